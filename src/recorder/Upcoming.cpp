#include "recorder/Upcoming.h"

#include "platform/AppError.h"
#include "platform/ProfileFile.h"
#include "recorder/JobSection.h"
#include "recorder/SlotRecord.h"
#include "schedule/Tick.h"

#include <QFileInfo>
#include <QHash>

#include <cstdint>
#include <optional>

namespace {

using namespace DateTimeUtil;

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString dateText(TDateTime value)
{
    const Parts p = decode(value);
    return QStringLiteral("%1/%2/%3").arg(QString::number(p.year), twoDigits(p.month), twoDigits(p.day));
}

// Whether a running recording and a listed start are the same start of the same source.
bool sameStart(const ListedStart &a, const ListedStart &b)
{
    // Times are compared as milliseconds, not as raw TDateTime values, so a difference too small
    // to change the millisecond does not part two equal starts.
    return a.source == b.source && a.fileNumber == b.fileNumber && a.line == b.line
        && toMilliseconds(a.start) == toMilliseconds(b.start);
}

// The listing's errors name blocks and the range by their settings names; the page speaks
// the window's language.
QString problemText(const QString &error)
{
    static const QString block = QStringLiteral("Block");
    static const QString range = QStringLiteral("DateRange: ");
    if (error.startsWith(range))
        return QStringLiteral("有効範囲：") + error.mid(range.size());
    // "Block3: x" becomes "ブロック3：x". The size test guarantees that the digit at index 5 and the ":
    // " at 6 and 7 exist; the message proper begins at index 8. Texts of another form pass through
    // unchanged.
    if (error.startsWith(block) && error.size() > block.size() + 2 && error.at(block.size()).isDigit()
        && error.mid(block.size() + 1, 2) == QStringLiteral(": "))
        return QStringLiteral("ブロック") + error.at(block.size()) + QStringLiteral("：")
            + error.mid(block.size() + 3);
    return error;
}

// A date range that ends before starts that would otherwise come: the first such start, if any.
std::optional<ListedStart> firstStartAfterRange(const UpcomingSources &sources)
{
    DateRange range;
    try {
        range = DateRangeOf(sources.settings);
    } catch (const ConvertError &) {
        return std::nullopt; // the listing names the range already
    }
    // A range that reaches the end of the listed days cuts nothing off within them, so the second
    // listing is spared.
    const TDateTime horizon = addDays(sources.clockNow, std::clamp(sources.days, 0, LISTING_MAX_DAYS));
    if (range.last >= horizon)
        return std::nullopt;
    // Only the end of the range is opened, and only in this copy. All other settings still apply,
    // so a start found below is held back by the end date alone.
    Settings open = sources.settings;
    open.end_yyyy = 9999;
    open.end_mm = 12;
    open.end_dd = 31;
    const Listing unbounded = ListStarts(
        sources.clockNow, sources.days, sources.blocks, sources.table, sources.overrideFolders, open);
    for (const ListedStart &start : unbounded.starts) {
        if (start.start > range.last)
            return start;
    }
    return std::nullopt;
}

} // namespace

std::vector<RunningRecording> CurrentRecordings(
    const SlotTable &slotTable, const ReservationTable &table, const ScheduleBlocks &blocks)
{
    std::vector<RunningRecording> running;
    for (int n = 1; n <= SlotTable::SLOT_COUNT; ++n) {
        const RecorderSlot &slot = slotTable.slot(n);
        // An ended recorder keeps its slot until the next tick collects it; it records no more.
        if (!slot.isBusy() || slot.process.hasExited() || slotTable.watcher().endSeen(n))
            continue;
        RunningRecording r;
        r.slot = n;
        r.start.source = slot.source;
        r.start.powerOff = slot.powerOff > 0;
        r.recordNumber = slot.recordNumber;
        if (slot.source >= SOURCE_RESERVATION) {
            if (slot.recordNumber < 1 || slot.recordNumber > table.count()) {
                // Taken back at a start of the program after its reservation's start, which that
                // start's reading no longer took: what its launch left in the slot folder tells.
                const std::optional<SlotRecord> record = ReadSlotRecord(slot.recordFile);
                if (!record)
                    continue;
                r.recordNumber = 0;
                r.start.start = record->start;
                r.start.end = record->end;
                r.start.fileNumber = record->fileNumber;
                r.start.line = record->line;
                r.start.powerOff = record->powerOff > 0;
                const ProfileFile job(QFileInfo(slot.recordFile).path() + QStringLiteral("/tunra.ini"),
                    MarklessRule::WindowsAnsi);
                r.start.folder
                    = job.readString(QStringLiteral("TPNadd"), QStringLiteral("RecFolder"), QString());
                r.start.filePrefix
                    = job.readString(QStringLiteral("TPNadd"), QStringLiteral("RecFilePre"), QString());
                running.push_back(r);
                continue;
            }
            const ReservationRecord &record = table.record(slot.recordNumber);
            r.start.start = record.start;
            r.start.end = addSeconds(record.start, std::int64_t(record.duration) * 60);
            r.start.fileNumber = record.fileNumber;
            r.start.line = record.line;
            r.start.folder = record.folder;
            r.start.powerOff = record.powerOff > 0;
            running.push_back(r);
            continue;
        }
        const std::optional<SlotRecord> record = ReadSlotRecord(slot.recordFile);
        if (record) {
            r.start.start = record->start;
            r.start.end = record->end;
        }
        if (slot.source >= 1 && slot.source <= BLOCK_COUNT) {
            const ScheduleBlock &block = blocks[static_cast<size_t>(slot.source - 1)];
            r.start.folder = block.folder;
            try {
                r.start.filePrefix = JobFilePrefix(BlockNextStart(block, r.start.start));
            } catch (const AppError &) {
                // A pattern edited since the launch: the recorder has its prefix already.
            }
        }
        running.push_back(r);
    }
    return running;
}

QString MissingFolderProblem(const QString &folder)
{
    if (folder.trimmed().isEmpty())
        return QStringLiteral("保存フォルダが指定されていません");
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("保存フォルダ %1 がありません").arg(folder);
    return QString();
}

Upcoming BuildUpcoming(const UpcomingSources &sources, const FolderCheck &folderCheck)
{
    // A start that the running recorders leave no slot for is over, as the tick will find it; one
    // they record is not.
    std::vector<HeldSlot> held;
    held.reserve(sources.running.size());
    for (const RunningRecording &r : sources.running) {
        HeldSlot h;
        h.slot = r.slot;
        h.start.source = r.start.source;
        h.start.start = r.start.start;
        h.start.recordNumber = r.recordNumber;
        h.start.fileNumber = r.start.fileNumber;
        h.start.line = r.start.line;
        // One still running a minute after its recording's end may well run on (a recorder that
        // hangs): as the tick finds it, its slot stays taken, here for all that is listed.
        const bool pastItsEnd = DateTimeUtil::toMilliseconds(r.start.end) + 60'000
            < DateTimeUtil::toMilliseconds(sources.clockNow);
        h.end = pastItsEnd ? DateTimeUtil::addDays(sources.clockNow, std::int64_t(sources.days) + 1)
                           : r.start.end;
        held.push_back(std::move(h));
    }
    const Listing listing = ListStarts(sources.clockNow, sources.days, sources.blocks, sources.table,
        sources.overrideFolders, sources.settings, held);

    Upcoming result;
    result.problems = sources.readProblems;
    for (const QString &error : listing.errors)
        result.problems << problemText(error);
    if (const std::optional<ListedStart> after = firstStartAfterRange(sources)) {
        result.problems << QStringLiteral("有効範囲が %1 で終わるため、%2 から後の開始は録音されません")
                               .arg(dateText(DateRangeOf(sources.settings).last), UpcomingStartText(*after));
    }

    std::vector<bool> listed(sources.running.size(), false);
    std::vector<UpcomingRow> listedRows;
    listedRows.reserve(listing.starts.size());
    for (const ListedStart &start : listing.starts) {
        UpcomingRow row;
        row.start = start;
        for (size_t i = 0; i < sources.running.size(); ++i) {
            if (!listed[i] && sameStart(sources.running[i].start, start)) {
                row.slot = sources.running[i].slot;
                listed[i] = true;
                break;
            }
        }
        listedRows.push_back(std::move(row));
    }
    for (size_t i = 0; i < sources.running.size(); ++i) {
        if (listed[i])
            continue;
        UpcomingRow row;
        row.start = sources.running[i].start;
        row.slot = sources.running[i].slot;
        result.rows.push_back(std::move(row));
    }
    result.rows.insert(result.rows.end(), std::make_move_iterator(listedRows.begin()),
        std::make_move_iterator(listedRows.end()));

    // Who holds the slots when an over start is due: the recordings before it, in the order the
    // launches take them, that have not ended by its launch.
    const std::int64_t lead = std::int64_t(sources.settings.PreIdol1) + sources.settings.PreIdol2;
    std::vector<const UpcomingRow *> holders;
    QHash<QString, QString> folderProblems;
    for (UpcomingRow &row : result.rows) {
        const std::int64_t launch = toMilliseconds(addSeconds(row.start.start, -lead));
        std::erase_if(
            holders, [launch](const UpcomingRow *h) { return toMilliseconds(h->start.end) <= launch; });
        if (row.start.over) {
            for (const UpcomingRow *h : holders)
                row.clashes.push_back(h->start);
        } else {
            holders.push_back(&row);
        }
        // Many reservations share a folder: each is looked at once per refresh.
        auto known = folderProblems.constFind(row.start.folder);
        if (known == folderProblems.cend())
            known = folderProblems.insert(
                row.start.folder, folderCheck ? folderCheck(row.start.folder) : QString());
        row.folderProblem = *known;
    }
    return result;
}

QString UpcomingSourceText(const ListedStart &start)
{
    if (start.source > 0 && start.source < SOURCE_RESERVATION)
        return QStringLiteral("ブロック%1").arg(start.source);
    return QStringLiteral("予約ファイル%1 の %2 行目").arg(start.fileNumber).arg(start.line);
}

QString UpcomingStartText(const ListedStart &start)
{
    return UpcomingTimeText(start.start) + QLatin1Char(' ') + UpcomingSourceText(start);
}

QString UpcomingTimeText(TDateTime value)
{
    // Monday comes first, so a dayOfWeek of 1 picks 月 and 7 picks 日.
    static const QString weekdays[7] = {QStringLiteral("月"), QStringLiteral("火"), QStringLiteral("水"),
        QStringLiteral("木"), QStringLiteral("金"), QStringLiteral("土"), QStringLiteral("日")};
    const Parts p = decode(value);
    return QStringLiteral("%1/%2(%3) %4:%5")
        .arg(twoDigits(p.month), twoDigits(p.day), weekdays[dayOfWeek(value) - 1], twoDigits(p.hour),
            twoDigits(p.minute));
}

QString ReservationReadProblem(int fileNumber, const QString &path, int line, const QString &message)
{
    const QString head = QStringLiteral("予約ファイル%1 を読めません：").arg(fileNumber);
    // A reading through the file's button names the file and line in its message already.
    if (!path.isEmpty() && message.contains(path))
        return head + message;
    QString where = path;
    if (line > 0)
        where += QStringLiteral(" の %1 行目").arg(line);
    return head + where + QStringLiteral(": ") + message;
}
