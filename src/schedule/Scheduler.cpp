#include "schedule/Scheduler.h"

#include "platform/AppError.h"
#include "platform/Convert.h"

#include <QScopeGuard>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

using namespace DateTimeUtil;

QString blockError(int number, const QString &field, const ConvertError &error)
{
    return QStringLiteral("ブロック%1の%2：%3").arg(QString::number(number), field, error.message());
}

// Texts read again each tick are mostly the very ones read before, shared: no need to compare
// their characters then.
inline bool sameText(const QString &a, const QString &b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// A block's start stays today's through its own second; a record's only up to its start.
// `key` is the start's own (its startMs that of the start).
bool windowClosed(const StartKey &key, std::int64_t nowMs)
{
    const bool block = key.source > 0 && key.source < SOURCE_RESERVATION;
    return block ? nowMs >= key.startMs + 1000 : nowMs > key.startMs;
}

BlockReading readBlock(const ScheduleBlock &block)
{
    BlockReading reading{block.number, block.hour, block.minute, block.duration, {}, {}};
    try {
        // Every field is checked on every day, so that a mistake shows before its day comes.
        reading.time = ReadBlockTime(block);
        BlockStartOn(block, reading.time, 0);
    } catch (const ConvertError &e) {
        reading.error = blockError(block.number, QStringLiteral("開始時刻"), e);
        return reading;
    }
    try {
        strToInt(block.duration);
    } catch (const ConvertError &e) {
        reading.error = blockError(block.number, QStringLiteral("録音分数"), e);
    }
    return reading;
}

} // namespace

StartKey StartKey::of(int source, int fileNumber, int line, TDateTime start)
{
    // A record is identified by file and line, not by its record number, which changes when
    // records are removed from the table. Whole milliseconds make the start compare exactly, and
    // the same block on another day gets another key.
    const bool block = source < SOURCE_RESERVATION;
    return StartKey{source, block ? 0 : fileNumber, block ? 0 : line, toMilliseconds(start)};
}

StartKey StartKey::of(const NextStart &next)
{
    return of(next.source, next.fileNumber, next.line, next.start);
}

TimerIntervalChoice EffectiveTimerInterval(const Settings &settings)
{
    TimerIntervalChoice choice;
    const qint32 asked = settings.TimerInterval;
    choice.seconds = asked < 1 ? 60 : asked;
    // A start is due only within PreIdol2 seconds, so a longer interval could step right over that
    // span. Asking for 0 with PreIdol2 at 30 gives 60 first and then 30; a PreIdol2 below 1 sets
    // no limit.
    if (settings.PreIdol2 >= 1 && choice.seconds > settings.PreIdol2)
        choice.seconds = settings.PreIdol2;
    if (asked < 1)
        choice.notice = QStringLiteral("TimerInterval=%1 は使えないため %2 秒ごとに動きます")
                            .arg(QString::number(asked), QString::number(choice.seconds));
    else if (choice.seconds != asked)
        choice.notice = QStringLiteral("TimerInterval=%1 は PreIdol2=%2 より長いため %3 秒ごとに動きます")
                            .arg(QString::number(asked), QString::number(settings.PreIdol2),
                                QString::number(choice.seconds));
    return choice;
}

QString LaunchWindowNotice(const Settings &settings)
{
    if (settings.PreIdol2 >= 0)
        return QString();
    return QStringLiteral("PreIdol2=%1 は 0 より小さいため、どの予約も起動されません")
        .arg(QString::number(settings.PreIdol2));
}

StartCandidates CollectStarts(TDateTime now, const ScheduleBlocks &blocks, const ReservationTable &table,
    const OverrideFolders &overrideFolders, const DateRange &range, std::optional<TDateTime> through,
    BlockReadings *readings)
{
    StartCandidates found;
    CollectStarts(found, now, blocks, table, overrideFolders, range, through, readings);
    return found;
}

void CollectStarts(StartCandidates &found, TDateTime now, const ScheduleBlocks &blocks,
    const ReservationTable &table, const OverrideFolders &overrideFolders, const DateRange &range,
    std::optional<TDateTime> through, BlockReadings *readings)
{
    found.starts.clear();
    for (QString &error : found.blockErrors)
        error.clear();
    const std::int64_t throughMs
        = through ? toMilliseconds(*through) : std::numeric_limits<std::int64_t>::max();
    // The starts by their moment first; what a start carries is made only for those kept.
    struct Candidate {
        std::int64_t ms;
        TDateTime start;
        const ScheduleBlock *block; // or record `number`
        int number;
    };
    std::array<Candidate, BLOCK_COUNT> ofBlocks{};
    size_t blockCount = 0;
    const BlockClock clock = BlockClock::of(now);
    std::optional<BlockReading> fresh;
    for (const ScheduleBlock &block : blocks) {
        if (!block.on || block.running || block.number < 1 || block.number > BLOCK_COUNT)
            continue;
        const BlockReading *reading = nullptr;
        if (readings) {
            BlockReading &kept = (*readings)[static_cast<size_t>(block.number - 1)];
            if (kept.number != block.number || !sameText(kept.hour, block.hour)
                || !sameText(kept.minute, block.minute) || !sameText(kept.duration, block.duration))
                kept = readBlock(block);
            reading = &kept;
        } else {
            reading = &fresh.emplace(readBlock(block));
        }
        if (!reading->error.isEmpty()) {
            found.blockErrors[static_cast<size_t>(block.number - 1)] = reading->error;
            continue;
        }
        const std::optional<TDateTime> start = BlockCandidate(block, reading->time, clock);
        if (start && range.contains(*start) && blockCount < ofBlocks.size())
            ofBlocks[blockCount++] = Candidate{toMilliseconds(*start), *start, &block, block.number};
    }
    const auto earlier = [](const Candidate &a, const Candidate &b) { return a.ms < b.ms; };
    // At most five, in number order: an insertion that keeps equal starts in that order.
    for (auto it = ofBlocks.begin(); it != ofBlocks.begin() + long(blockCount); ++it)
        std::rotate(std::upper_bound(ofBlocks.begin(), it, *it, earlier), it, it + 1);
    // The records from now on in the order of their starts, merged with the blocks as they come
    // (equal starts: blocks first, by number, then the records by number); the list ends after the
    // first start later than `through`.
    const std::vector<int> &order = table.numbersByStart();
    const std::vector<std::int64_t> &orderMs = table.startsMsByStart();
    const std::int64_t nowMs = toMilliseconds(now);
    auto k = order.begin() + (std::lower_bound(orderMs.begin(), orderMs.end(), nowMs - 1) - orderMs.begin());
    const auto nextRecord = [&]() -> std::optional<Candidate> {
        for (; k != order.end(); ++k) {
            const ReservationRecord &r = table.record(*k);
            if (r.running || r.start < now || r.start >= NO_START_YET || !range.contains(r.start))
                continue;
            const Candidate c{toMilliseconds(r.start), r.start, nullptr, *k};
            ++k;
            return c;
        }
        return std::nullopt;
    };
    found.starts.reserve(blockCount + 1); // mostly the blocks and a record or two
    std::optional<Candidate> record = nextRecord();
    size_t b = 0;
    while (b < blockCount || record) {
        Candidate c;
        if (record && (b == blockCount || record->ms < ofBlocks[b].ms)) {
            c = *record;
            record = nextRecord();
        } else {
            c = ofBlocks[b++];
        }
        found.starts.push_back(
            c.block ? BlockNextStart(*c.block, c.start) : RecordNextStart(table, c.number, overrideFolders));
        if (c.ms > throughMs)
            break;
    }
}

bool IsDue(const NextStart &start, TDateTime now, qint32 preIdol2)
{
    // A block's start in its own second, while now carries milliseconds, is 0 seconds away.
    const std::int64_t distanceMs = std::llabs(toMilliseconds(start.start) - toMilliseconds(now));
    // The division drops part seconds, so with preIdol2 at 30 a start 30.9 seconds away is already
    // due.
    return distanceMs / 1000 <= std::int64_t(preIdol2);
}

std::optional<TDateTime> LaunchMoment(const NextStart &start, qint32 preIdol1, qint32 preIdol2)
{
    if (preIdol2 < 0)
        return std::nullopt;
    // IsDue counts whole seconds of the distance: up to 999 ms past PreIdol2 is still due.
    const std::int64_t earliestNowMs = toMilliseconds(start.start) - (std::int64_t(preIdol2) * 1000 + 999);
    return fromMilliseconds(earliestNowMs - std::int64_t(preIdol1) * 1000);
}

TDateTime ReservationReadingMoment(TDateTime clockNow, qint32 preIdol1)
{
    if (preIdol1 > 0)
        return clockNow;
    return fromMilliseconds(toMilliseconds(clockNow) + std::int64_t(preIdol1) * 1000 - 1);
}

TickResult Scheduler::tick(TickHost &host, Settings &settings, const ReservationTable &table,
    TDateTime clockNow, const QString &versionText, const QLocale &locale)
{
    const TDateTime now = addSeconds(clockNow, settings.PreIdol1);
    m_launched.clear();
    m_starts.clear();

    const DateRange range = readDateRange(host, settings);

    // Finished recordings are collected whether or not now lies in the date range.
    if (host.needsPoll())
        host.pollRecorderSlots();

    // Starts later than the launch window, and than every start still tracked, decide nothing in
    // this tick but the countdown, which needs only the first of them.
    const TDateTime through
        = std::max(addSeconds(now, std::int64_t(std::max(settings.PreIdol2, 0)) + 1), m_trackedLatest);
    // The list's storage is kept for the next tick, which then allocates nothing for it, and the
    // list itself for nextLaunch().
    StartCandidates found;
    found.starts.swap(m_starts);
    const auto keep = qScopeGuard([&] { m_starts.swap(found.starts); });
    const ScheduleBlocks &blocks = host.readBlocks();
    CollectStarts(found, now, blocks, table, host.overrideFolders(), range, through, &m_blockReadings);
    // What it tracks decides no launch: only a report, which a simulation does not make.
    if (host.reportsLosses())
        trackHeldStarts(host, blocks, range, now, settings.PreIdol2);
    else
        m_heldKeys.clear();
    forgetWithdrawn(found.starts, now);
    sayBlockErrors(host, found.blockErrors);
    m_next = found.starts.empty() ? NextStart() : found.starts.front();
    const bool anyDue = !found.starts.empty() && IsDue(found.starts.front(), now, settings.PreIdol2);

    const bool texts = host.showsTexts();
    if (!range.contains(now) && !anyDue) {
        if (texts)
            host.setStatusText(toText(range.first, locale) + QStringLiteral("～") + toText(range.last, locale)
                + QStringLiteral("の日付範囲外"));
        closeWindows(host, now);
        return TickResult::OutOfRange;
    }
    if (texts)
        host.setTrayHint(versionText);
    if (found.starts.empty()) {
        closeWindows(host, now);
        return TickResult::NoStart;
    }

    if (texts) {
        // Computed on whole milliseconds, so an exact hour reads 60 and not 59.
        const std::int64_t distanceMs = std::llabs(toMilliseconds(m_next.start) - toMilliseconds(now));
        host.setStatusText(toText(m_next.start, locale) + QLatin1Char('=')
            + QString::number(distanceMs / 60'000) + QStringLiteral("分後に予約開始時刻"));
        host.setTrayHint(host.statusText());
    }

    if (!anyDue) {
        closeWindows(host, now);
        return TickResult::CountingDown;
    }
    launchDue(host, found.starts, now, settings.PreIdol2);
    m_next = NextStart();
    QVarLengthArray<StartKey, 8> launchedKeys;
    for (const auto &done : m_launched)
        launchedKeys.push_back(StartKey::of(done.first));
    for (const NextStart &start : found.starts) {
        const StartKey key = StartKey::of(start);
        if (std::find(launchedKeys.begin(), launchedKeys.end(), key) == launchedKeys.end()) {
            m_next = start;
            break;
        }
    }
    closeWindows(host, now);
    return TickResult::Launched;
}

DateRange Scheduler::readDateRange(TickHost &host, Settings &settings)
{
    const std::array<QString, 6> &texts = host.dateRangeTexts();
    if (m_rangeReading && std::equal(texts.begin(), texts.end(), m_rangeReading->texts.begin(), sameText)) {
        const std::array<qint32, 6> &v = m_rangeReading->values;
        settings.Start_yyyy = v[0];
        settings.Start_mm = v[1];
        settings.Start_dd = v[2];
        settings.end_yyyy = v[3];
        settings.end_mm = v[4];
        settings.end_dd = v[5];
        return m_rangeReading->range;
    }
    m_rangeReading.reset();
    ReadDateRange(texts, settings);
    const DateRange range = DateRangeOf(settings); // an impossible range throws, and is not kept
    m_rangeReading = RangeReading{texts,
        {settings.Start_yyyy, settings.Start_mm, settings.Start_dd, settings.end_yyyy, settings.end_mm,
            settings.end_dd},
        range};
    return range;
}

void Scheduler::launchDue(
    TickHost &host, const std::vector<NextStart> &starts, TDateTime now, qint32 preIdol2)
{
    for (const NextStart &start : starts) {
        if (!IsDue(start, now, preIdol2))
            break; // the rest lie further ahead
        auto [place, isNew] = m_tracked.try_emplace(StartKey::of(start));
        Tracked &tracked = place->second;
        if (isNew) {
            tracked.start = start;
            m_trackedLatest = std::max(m_trackedLatest, start.start);
        }
        tracked.heldByBlock = false; // offered now: what happens next is its reason
        if (!tracked.launchable())
            continue;
        int slot = 0;
        try {
            slot = host.launch(start);
        } catch (const AppError &error) {
            ++tracked.launches;
            tracked.error = error.message();
            host.showError(error.message());
            continue;
        }
        // No slot: every later start finds none either, but each is still offered, so that the
        // host tells the user of every start that waits for one, not only of the first.
        if (slot == 0)
            continue;
        ++tracked.launches;
        tracked.recorderRunning = true;
        m_launched.emplace_back(start, slot);
    }
}

QString Scheduler::reasonOf(const Tracked &t)
{
    return t.failed          ? missedReasonText(MissedReason::EndedBeforeStart)
        : !t.error.isEmpty() ? t.error
        : t.heldByBlock      ? missedReasonText(MissedReason::BlockStillRecording)
                             : missedReasonText(MissedReason::NoFreeSlot);
}

std::vector<WaitingStart> Scheduler::waiting() const
{
    std::vector<WaitingStart> found;
    for (const auto &[key, t] : m_tracked) {
        if (t.recorderRunning || t.recorded)
            continue;
        found.push_back({key.source, key.fileNumber, key.line, t.start.start, t.launches, t.failed,
            t.heldByBlock, t.error});
    }
    return found;
}

void Scheduler::restoreWaiting(const std::vector<WaitingStart> &waiting)
{
    for (const WaitingStart &w : waiting) {
        NextStart start;
        start.source = w.source;
        start.fileNumber = w.fileNumber;
        start.line = w.line;
        start.start = w.start;
        auto [place, isNew] = m_tracked.try_emplace(StartKey::of(start));
        if (!isNew)
            continue;
        Tracked &t = place->second;
        t.start = start;
        t.launches = std::clamp(w.launches, 0, MAX_LAUNCHES_PER_START);
        t.failed = w.failed;
        t.heldByBlock = w.heldByBlock;
        t.error = w.error;
        m_trackedLatest = std::max(m_trackedLatest, start.start);
    }
}

void Scheduler::closeWindows(TickHost &host, TDateTime now)
{
    std::vector<UnlaunchedStart> missed;
    const std::int64_t nowMs = toMilliseconds(now);
    m_trackedLatest = kNoneTracked;
    for (auto it = m_tracked.begin(); it != m_tracked.end();) {
        const Tracked &t = it->second;
        if (t.recorderRunning || !windowClosed(it->first, nowMs)) {
            m_trackedLatest = std::max(m_trackedLatest, t.start.start);
            ++it;
            continue;
        }
        if (!t.recorded) {
            const MissedStart m{
                t.start.start, t.start.source, t.start.recordNumber, t.start.fileNumber, t.start.line};
            missed.push_back({m, reasonOf(t)});
        }
        it = m_tracked.erase(it);
    }
    if (!missed.empty())
        host.reportMissed(missed);
}

void Scheduler::forgetWithdrawn(const std::vector<NextStart> &starts, TDateTime now)
{
    // A start that leaves the selection while its launch window is still open was taken back by
    // the user (its block switched Off or moved, its reservation removed, the range changed):
    // it is neither launched any more nor reported as lost when its window closes.
    const std::int64_t nowMs = toMilliseconds(now);
    for (auto it = m_tracked.begin(); it != m_tracked.end();) {
        const Tracked &t = it->second;
        if (t.recorderRunning || t.recorded || windowClosed(it->first, nowMs)
            || std::any_of(starts.begin(), starts.end(),
                [&](const NextStart &s) { return StartKey::of(s) == it->first; })
            || std::find(m_heldKeys.begin(), m_heldKeys.end(), it->first) != m_heldKeys.end())
            ++it;
        else
            it = m_tracked.erase(it);
    }
}

void Scheduler::trackHeldStarts(
    TickHost &host, const ScheduleBlocks &blocks, const DateRange &range, TDateTime now, qint32 preIdol2)
{
    // A block whose recording still runs takes no part in the selection, with its later starts. One
    // of those that comes due meanwhile is tracked: launched as any start once the recording ends
    // inside its window, and else reported when its window closes, not passed over without a word.
    m_heldKeys.clear();
    if (preIdol2 < 0
        || std::none_of(blocks.begin(), blocks.end(), [](const ScheduleBlock &b) { return b.running; }))
        return;
    ScheduleBlocks held = blocks;
    for (ScheduleBlock &b : held)
        b.running = !b.running; // the selection then sees only the blocks whose recording runs
    const ReservationTable noRecords;
    // The blocks' texts as this tick's selection converted them.
    const StartCandidates found = CollectStarts(now, held, noRecords, host.overrideFolders(), range,
        addSeconds(now, std::int64_t(preIdol2) + 1), &m_blockReadings);
    for (const NextStart &start : found.starts) {
        if (!IsDue(start, now, preIdol2))
            break;
        const StartKey key = StartKey::of(start);
        const auto known = m_tracked.find(key);
        // The start its own recorder waits for, launched by this run or taken back from another.
        if ((known != m_tracked.end() && known->second.launches > 0) || host.records(start))
            continue;
        auto [place, isNew] = m_tracked.try_emplace(key);
        if (isNew) {
            place->second.start = start;
            place->second.heldByBlock = true;
            m_trackedLatest = std::max(m_trackedLatest, start.start);
        }
        m_heldKeys.push_back(key);
    }
}

void Scheduler::sayBlockErrors(TickHost &host, const std::array<QString, BLOCK_COUNT> &errors)
{
    for (size_t i = 0; i < errors.size(); ++i) {
        if (sameText(errors[i], m_blockErrors[i]))
            continue;
        m_blockErrors[i] = errors[i];
        if (!errors[i].isEmpty())
            host.showError(errors[i]);
    }
}

std::optional<NextStart> Scheduler::nextLaunch() const
{
    for (const NextStart &start : m_starts) {
        const auto it = m_tracked.find(StartKey::of(start));
        if (it == m_tracked.end())
            return start;
        if (it->second.launchable())
            return start;
    }
    return std::nullopt;
}

void Scheduler::recorderEnded(const StartKey &key, bool beforeStart)
{
    const auto it = m_tracked.find(key);
    if (it == m_tracked.end())
        return;
    // A start marked failed may be launched again while its attempts last; one marked recorded is
    // neither relaunched nor reported as missed.
    it->second.recorderRunning = false;
    if (beforeStart)
        it->second.failed = true;
    else
        it->second.recorded = true;
}

std::optional<NextStart> Scheduler::comingStart(TDateTime clockNow, std::int64_t seconds,
    const ScheduleBlocks &blocks, const ReservationTable &table, const OverrideFolders &overrideFolders,
    const Settings &settings) const
{
    DateRange range;
    try {
        range = DateRangeOf(settings);
    } catch (const ConvertError &) {
        return std::nullopt; // no tick launches anything with such a range
    }
    const StartCandidates found = CollectStarts(clockNow, blocks, table, overrideFolders, range, clockNow);
    if (found.starts.empty())
        return std::nullopt;
    const NextStart &first = found.starts.front();
    if (toMilliseconds(first.start) - toMilliseconds(clockNow) >= seconds * 1000)
        return std::nullopt;
    return first;
}
