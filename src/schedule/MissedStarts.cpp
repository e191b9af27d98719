#include "schedule/MissedStarts.h"

#include "platform/AppError.h"
#include "platform/Convert.h"
#include "platform/HistoryLog.h"

#include <algorithm>

namespace {

using namespace DateTimeUtil;

// The launch test of the tick, seen from both ends of the gap.
struct LaunchWindow {
    std::int64_t fromNowMs; // now of the tick at `from`
    std::int64_t toNowMs; // now at `to`
    std::int64_t thresholdMs; // (PreIdol2 + 1) seconds: seconds left are truncated

    bool wholeInGap(std::int64_t startMs, bool isBlock) const
    {
        // The tick at `from` saw the start more than PreIdol2 seconds ahead, or already past.
        if (startMs - fromNowMs < thresholdMs)
            return false;
        // A block's start stays today's through its own second; a record's only up to its start.
        return isBlock ? toNowMs >= startMs + 1000 : toNowMs > startMs;
    }
};

struct DateRange {
    std::int64_t firstMs;
    std::int64_t lastMs;

    // The start itself lies in the range, as the tick takes it.
    bool admits(std::int64_t startMs) const { return startMs >= firstMs && startMs <= lastMs; }
};

} // namespace

QString missedReasonText(MissedReason reason)
{
    switch (reason) {
    case MissedReason::Asleep:
        return QStringLiteral("コンピュータが休止していました");
    case MissedReason::NotRunning:
        return QStringLiteral("Tempolinが動いていませんでした");
    case MissedReason::NoFreeSlot:
        return QStringLiteral("空いているTunraがありませんでした");
    case MissedReason::EndedBeforeStart:
        return QStringLiteral("録音開始前に終了しました");
    case MissedReason::NoTickInWindow:
        return QStringLiteral("起動できる間にタイマーが動きませんでした");
    case MissedReason::StoppedWhileRecording:
        return QStringLiteral("録音中にコンピュータが停止しました");
    case MissedReason::BlockStillRecording:
        return QStringLiteral("同じブロックの前の録音がまだ終わっていませんでした");
    }
    return QString();
}

bool IsTimeJump(TDateTime previousTick, TDateTime thisTick, qint32 timerInterval)
{
    const std::int64_t moved = toMilliseconds(thisTick) - toMilliseconds(previousTick);
    return moved > (2 * std::int64_t(timerInterval) + 60) * 1000;
}

std::vector<MissedStart> FindMissedStarts(const ScheduleBlocks &blocks, const ReservationTable &table,
    const Settings &settings, TDateTime from, TDateTime to)
{
    std::vector<MissedStart> missed;
    // With a negative threshold no tick ever launches anything: nothing was missed for the gap.
    if (settings.PreIdol2 < 0 || toMilliseconds(to) <= toMilliseconds(from))
        return missed;

    const LaunchWindow window{toMilliseconds(from) + std::int64_t(settings.PreIdol1) * 1000,
        toMilliseconds(to) + std::int64_t(settings.PreIdol1) * 1000,
        (std::int64_t(settings.PreIdol2) + 1) * 1000};
    const auto first = tryEncode(settings.Start_yyyy, settings.Start_mm, settings.Start_dd);
    const auto last = tryEncode(settings.end_yyyy, settings.end_mm, settings.end_dd, 23, 59, 59);
    if (!first || !last)
        return missed; // the tick stops at such a range and launches nothing
    const DateRange range{toMilliseconds(*first), toMilliseconds(*last)};

    // Each block's start of a day is what the selection picks for it at that day's midnight:
    // the same weekday, day-flag and time rules that the tick applies.
    const ReservationTable noRecords;
    const OverrideFolders noFolders;
    const std::int64_t firstDay = (window.fromNowMs + window.thresholdMs) / kMsPerDay - 1;
    const std::int64_t lastDay = window.toNowMs / kMsPerDay + 1;
    for (const ScheduleBlock &block : blocks) {
        if (!block.on || block.running || block.number < 1 || block.number > BLOCK_COUNT)
            continue;
        ScheduleBlocks alone;
        alone[static_cast<size_t>(block.number - 1)] = block; // at its own place, as the selection expects
        try {
            // A length that does not convert keeps the block from the selection, as a bad time does.
            strToInt(block.duration);
            for (std::int64_t day = firstDay; day <= lastDay; ++day) {
                const NextStart next
                    = SelectNextStart(fromMilliseconds(day * kMsPerDay), alone, noRecords, noFolders);
                if (next.source == 0)
                    continue;
                const std::int64_t startMs = toMilliseconds(next.start);
                if (datePart(next.start) != day)
                    continue; // a later day's start: that day's own midnight finds it
                if (window.wholeInGap(startMs, true) && range.admits(startMs))
                    missed.push_back({next.start, block.number, 0, 0, 0});
            }
        } catch (const AppError &) {
            // A block whose time or length does not convert is never launched; the tick reports it.
        }
    }

    for (int k = 1; k <= table.count(); ++k) {
        const ReservationRecord &r = table.record(k);
        const std::int64_t startMs = toMilliseconds(r.start);
        if (!r.running && window.wholeInGap(startMs, false) && range.admits(startMs))
            missed.push_back({r.start, SOURCE_RESERVATION, k, r.fileNumber, r.line});
    }

    std::stable_sort(missed.begin(), missed.end(), [](const MissedStart &a, const MissedStart &b) {
        return toMilliseconds(a.start) < toMilliseconds(b.start);
    });
    return missed;
}

std::vector<MissedStart> MissedStartLedger::takeNew(const std::vector<MissedStart> &found)
{
    std::vector<MissedStart> fresh;
    for (const MissedStart &m : found) {
        const int file = m.isBlock() ? 0 : m.fileNumber;
        const int place = m.isBlock() ? m.source : m.line;
        if (m_reported.emplace(m.source, file, place, toMilliseconds(m.start)).second)
            fresh.push_back(m);
    }
    return fresh;
}

QString missedSourceText(const MissedStart &missed, const std::array<QString, 3> &reservationFiles)
{
    if (missed.isBlock())
        return QStringLiteral("ブロック%1").arg(missed.source);
    QString file;
    if (missed.fileNumber >= 1 && missed.fileNumber <= 3)
        file = reservationFiles[static_cast<size_t>(missed.fileNumber - 1)];
    if (file.isEmpty())
        file = QStringLiteral("予約ファイル%1").arg(missed.fileNumber);
    return file + QStringLiteral(" %1行目").arg(missed.line);
}

QString missedStartReport(const std::vector<MissedStart> &missed, MissedReason reason,
    const std::array<QString, 3> &reservationFiles, const QLocale &locale)
{
    std::vector<UnlaunchedStart> withReason;
    for (const MissedStart &m : missed)
        withReason.push_back({m, missedReasonText(reason)});
    return missedStartReport(withReason, reservationFiles, locale);
}

QString missedStartReport(const std::vector<UnlaunchedStart> &missed,
    const std::array<QString, 3> &reservationFiles, const QLocale &locale)
{
    QString text = QStringLiteral("録音できなかった予約があります");
    for (const UnlaunchedStart &m : missed) {
        text += QLatin1Char('\n') + toText(m.start.start, locale) + QStringLiteral("　")
            + missedSourceText(m.start, reservationFiles) + QStringLiteral("　") + m.why;
    }
    return text;
}

QString historySource(int source, int fileNumber, int line, const std::array<QString, 3> &reservationFiles)
{
    if (source > 0 && source < SOURCE_RESERVATION)
        return QStringLiteral("block %1").arg(source);
    QString file;
    if (fileNumber >= 1 && fileNumber <= 3)
        file = reservationFiles[static_cast<size_t>(fileNumber - 1)];
    if (file.isEmpty())
        file = QStringLiteral("file %1").arg(fileNumber);
    return file + QLatin1Char(':') + QString::number(line);
}

QString missedHistoryDetails(
    const MissedStart &missed, MissedReason reason, const std::array<QString, 3> &reservationFiles)
{
    return missedHistoryDetails(missed, missedReasonText(reason), reservationFiles);
}

QString missedHistoryDetails(
    const MissedStart &missed, const QString &why, const std::array<QString, 3> &reservationFiles)
{
    return QStringLiteral("source=%1 start=%2 reason=%3")
        .arg(HistoryLog::quoted(
                 historySource(missed.source, missed.fileNumber, missed.line, reservationFiles)),
            HistoryLog::quoted(HistoryLog::timeText(missed.start)), HistoryLog::quoted(why));
}
