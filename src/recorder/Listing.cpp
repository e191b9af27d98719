#include "recorder/Listing.h"

#include "platform/AppError.h"
#include "platform/Convert.h"
#include "recorder/JobSection.h"
#include "recorder/SlotTable.h"
#include "schedule/ReservationFile.h"
#include "schedule/Scheduler.h"
#include "schedule/Tick.h"
#include "settings/SettingsFile.h"

#include <QFileInfo>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace DateTimeUtil;

// `minutes` is the recording's length as the launch converts it (ComputeJobTimes: its end lies
// that many minutes after its start), converted by the caller once for all starts of a block.
ListedStart listed(const NextStart &next, std::int64_t minutes)
{
    ListedStart item;
    item.start = next.start;
    item.end = addSeconds(next.start, minutes * 60);
    item.source = next.source;
    item.folder = next.folder;
    item.filePrefix = JobFilePrefix(next);
    item.powerOff = next.powerOff > 0;
    return item;
}

// The key of the start a listed entry stands for, as StartKey::of(next) gives it.
StartKey keyOf(const ListedStart &item)
{
    return StartKey::of(item.source, item.fileNumber, item.line, item.start);
}

// Order of the selection among equal starts: blocks by number, then records by number.
int rank(const ListedStart &item, int recordNumber)
{
    // Record numbers begin at 1, so each record ranks above SOURCE_RESERVATION and thus behind all
    // blocks.
    return item.source < SOURCE_RESERVATION ? item.source : SOURCE_RESERVATION + recordNumber;
}

// The program over simulated time: the same Scheduler deciding, slots that a launch takes until
// the recording's end and that the first tick after the end frees.
class SimulatedTick final : public TickHost {
public:
    SimulatedTick(Scheduler &scheduler, const std::vector<ListedStart> &entries, const ScheduleBlocks &blocks,
        ReservationTable table, const OverrideFolders &overrideFolders, const Settings &settings,
        const std::vector<HeldSlot> &held)
        : m_scheduler(scheduler)
        , m_entries(entries)
        , m_startMs(entries.size())
        , m_launched(entries.size(), false)
        , m_blocks(blocks)
        , m_table(std::move(table))
        , m_overrideFolders(overrideFolders)
        , m_slots(static_cast<size_t>(SlotTable::usableSlots(settings.Process_max)))
        , m_usable(m_slots.size())
        , m_range{QString::number(settings.Start_yyyy), QString::number(settings.Start_mm),
              QString::number(settings.Start_dd), QString::number(settings.end_yyyy),
              QString::number(settings.end_mm), QString::number(settings.end_dd)}
    {
        std::transform(entries.begin(), entries.end(), m_startMs.begin(),
            [](const ListedStart &e) { return toMilliseconds(e.start); });
        // Running is what the slots below say, not what the window's flags say: a record the
        // window launched is held here, or it would be left out as running and never take a slot.
        for (ScheduleBlock &block : m_blocks)
            block.running = false;
        for (int k = 1; k <= m_table.count(); ++k) {
            if (m_table.record(k).running)
                m_table.setRunning(k, false);
        }
        for (const HeldSlot &h : held) {
            if (h.slot < 1 || h.slot > SlotTable::SLOT_COUNT)
                continue;
            // One above Process_max, taken back from a run with more slots, holds its start
            // and counts as busy, but no launch uses it.
            if (h.slot > static_cast<int>(m_slots.size()))
                m_slots.resize(static_cast<size_t>(h.slot));
            Slot &slot = m_slots[static_cast<size_t>(h.slot - 1)];
            if (!slot.busy)
                ++m_busy;
            slot.busy = true;
            slot.endMs = toMilliseconds(h.end);
            slot.start = RunningStart::of(h.start);
            m_firstEndMs = std::min(m_firstEndMs, slot.endMs);
            setRunning(slot.start, true);
            if (const std::optional<size_t> entry = entryOf(StartKey::of(h.start)))
                m_launched[*entry] = true;
        }
    }

    const ReservationTable &table() const { return m_table; }
    // Per entry, whether some tick launched it.
    const std::vector<bool> &launched() const { return m_launched; }
    void setClock(std::int64_t ms) { m_clockMs = ms; }

    const std::array<QString, 6> &dateRangeTexts() const override { return m_range; }
    const ScheduleBlocks &readBlocks() const override { return m_blocks; }
    const OverrideFolders &overrideFolders() const override { return m_overrideFolders; }
    int busyCount() const override { return m_busy; }
    void pollRecorderSlots() override
    {
        if (m_clockMs < m_firstEndMs)
            return; // no recording has ended yet
        m_firstEndMs = kNoEnd;
        for (Slot &slot : m_slots) {
            if (!slot.busy)
                continue;
            if (slot.endMs > m_clockMs) {
                m_firstEndMs = std::min(m_firstEndMs, slot.endMs);
                continue;
            }
            slot.busy = false;
            --m_busy;
            setRunning(slot.start, false);
            m_scheduler.recorderEnded(slot.start.key, false);
        }
    }
    QString statusText() const override { return QString(); }
    void setStatusText(const QString &) override { }
    void setTrayHint(const QString &) override { }
    bool showsTexts() const override { return false; }
    bool reportsLosses() const override { return false; }
    int launch(const NextStart &next) override
    {
        for (size_t i = 0; i < m_usable; ++i) {
            Slot &slot = m_slots[i];
            if (slot.busy)
                continue;
            slot.busy = true;
            ++m_busy;
            slot.start = RunningStart::of(next);
            // The listed end is the launch's own (ComputeJobTimes of the same start).
            if (const std::optional<size_t> entry = entryOf(slot.start.key)) {
                slot.endMs = toMilliseconds(m_entries[*entry].end);
                m_launched[*entry] = true;
            } else {
                const JobTimes job = ComputeJobTimes(next.start, next.hour, next.minute, next.duration);
                slot.endMs = toMilliseconds(addSeconds(next.start, job.end - job.start));
            }
            m_firstEndMs = std::min(m_firstEndMs, slot.endMs);
            setRunning(slot.start, true);
            return static_cast<int>(i) + 1;
        }
        return 0;
    }

private:
    // What a slot needs of the start it records: whose flag it holds, and its key.
    struct RunningStart {
        int source = 0;
        int recordNumber = 0;
        StartKey key;
        static RunningStart of(const NextStart &next)
        {
            return {next.source, next.recordNumber, StartKey::of(next)};
        }
    };
    struct Slot {
        bool busy = false;
        std::int64_t endMs = 0;
        RunningStart start;
    };
    static constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

    // The listed entry of a start: the entries are in order of start, so of their keys' startMs.
    std::optional<size_t> entryOf(const StartKey &key) const
    {
        const auto first = std::lower_bound(m_startMs.begin(), m_startMs.end(), key.startMs);
        for (auto at = first; at != m_startMs.end() && *at == key.startMs; ++at) {
            const size_t i = static_cast<size_t>(at - m_startMs.begin());
            if (keyOf(m_entries[i]) == key)
                return i;
        }
        return std::nullopt;
    }

    void setRunning(const RunningStart &start, bool running)
    {
        if (start.source > 0 && start.source < SOURCE_RESERVATION)
            m_blocks[static_cast<size_t>(start.source - 1)].running = running;
        else if (start.recordNumber >= 1 && start.recordNumber <= m_table.count())
            m_table.setRunning(start.recordNumber, running);
    }

    Scheduler &m_scheduler;
    const std::vector<ListedStart> &m_entries;
    std::vector<std::int64_t> m_startMs; // of the entries, at the same places
    std::vector<bool> m_launched;
    ScheduleBlocks m_blocks;
    ReservationTable m_table;
    OverrideFolders m_overrideFolders;
    std::vector<Slot> m_slots;
    size_t m_usable = 0; // the slots a launch may take, the first of m_slots
    int m_busy = 0;
    std::int64_t m_firstEndMs = kNoEnd; // no busy slot's recording ends before it
    std::array<QString, 6> m_range;
    std::int64_t m_clockMs = 0;
};

// Per entry, whether the program, started at clockNow with every slot free, would launch it: its
// first tick comes at once, the next every tick period.
// The table is the simulation's own: its running flags change.
std::vector<bool> SimulateLaunches(TDateTime clockNow, const std::vector<ListedStart> &entries,
    const ScheduleBlocks &blocks, ReservationTable table, const OverrideFolders &overrideFolders,
    const Settings &settings, const std::vector<HeldSlot> &held)
{
    Scheduler scheduler;
    SimulatedTick host(scheduler, entries, blocks, std::move(table), overrideFolders, settings, held);
    if (settings.PreIdol2 < 0)
        return host.launched();
    // The ticks at which some start is due: now = clock + PreIdol1 lies less than PreIdol2 + 1
    // seconds before the start, and not after it (a block's start: within its own second).
    const std::int64_t periodMs = std::int64_t(EffectiveTimerInterval(settings).seconds) * 1000;
    const std::int64_t originMs = toMilliseconds(clockNow);
    const std::int64_t leadMs = std::int64_t(settings.PreIdol1) * 1000;
    // Per entry, the first and last tick numbers of its window (empty when last < first). The
    // entries are in order of start, so their first ticks never decrease: the ticks are swept in
    // order with the few entries whose windows are open.
    std::vector<std::pair<std::int64_t, std::int64_t>> window(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ListedStart &entry = entries[i];
        const std::int64_t startMs = toMilliseconds(entry.start);
        const std::int64_t earliest = startMs - (std::int64_t(settings.PreIdol2) + 1) * 1000 + 1 - leadMs;
        const std::int64_t latest = startMs + (entry.source < SOURCE_RESERVATION ? 999 : 0) - leadMs;
        window[i] = {std::max<std::int64_t>(0, -floorDiv(originMs - earliest, periodMs)),
            floorDiv(latest - originMs, periodMs)};
    }
    Settings simulated = settings;
    const QLocale locale; // the tick's default, made once
    std::vector<size_t> open;
    size_t next = 0;
    std::int64_t k = 0;
    while (next < entries.size() || !open.empty()) {
        k = open.empty() ? window[next].first : k + 1;
        for (; next < entries.size() && window[next].first <= k; ++next) {
            if (window[next].first <= window[next].second)
                open.push_back(next);
        }
        std::erase_if(open, [&](size_t i) { return window[i].second < k; });
        // A tick whose due starts were all launched before launches nothing: the slots that it
        // would free are freed by the next tick that is run, before that one launches.
        if (std::none_of(open.begin(), open.end(), [&](size_t i) { return !host.launched()[i]; }))
            continue;
        const std::int64_t clockMs = originMs + k * periodMs;
        host.setClock(clockMs);
        scheduler.tick(host, simulated, host.table(), fromMilliseconds(clockMs), QString(), locale);
    }
    return host.launched();
}

} // namespace

Listing ListStarts(TDateTime clockNow, int days, const ScheduleBlocks &blocks, const ReservationTable &table,
    const OverrideFolders &overrideFolders, const Settings &settings, const std::vector<HeldSlot> &held)
{
    return ListStarts(clockNow, days, blocks, ReservationTable(table), overrideFolders, settings, held);
}

Listing ListStarts(TDateTime clockNow, int days, const ScheduleBlocks &blocks, ReservationTable &&table,
    const OverrideFolders &overrideFolders, const Settings &settings, const std::vector<HeldSlot> &held)
{
    Listing listing;
    DateRange range;
    try {
        range = DateRangeOf(settings);
    } catch (const ConvertError &error) {
        listing.errors << QStringLiteral("DateRange: ") + error.message();
        return listing;
    }
    const TDateTime now = addSeconds(clockNow, settings.PreIdol1);
    const TDateTime horizon = addDays(clockNow, std::clamp(days, 0, LISTING_MAX_DAYS));
    const auto wanted
        = [&](TDateTime start) { return start >= now && start < horizon && range.contains(start); };

    // The starts as they are made, and their places in the listing's order.
    std::vector<ListedStart> entries;
    std::vector<std::tuple<TDateTime, int, size_t>> order; // start, rank, place in entries
    // Each block at most once a day and every record: made once at their size, not grown.
    const size_t most
        = static_cast<size_t>(BLOCK_COUNT * (datePart(horizon) - datePart(now) + 1) + table.count());
    entries.reserve(most);
    order.reserve(most);
    const auto add = [&](ListedStart item, int rank) {
        order.emplace_back(item.start, rank, entries.size());
        entries.push_back(std::move(item));
    };
    for (const ScheduleBlock &block : blocks) {
        if (!block.on)
            continue;
        const size_t before = entries.size();
        try {
            const BlockTime time = ReadBlockTime(block);
            // The launch's own conversions: a text it would refuse is refused here too, as the
            // launch meets it, at the block's first start.
            std::optional<qint32> minutes;
            for (std::int64_t day = datePart(now); day <= datePart(horizon); ++day) {
                if (!block.days[static_cast<size_t>(dayOfWeek(fromMilliseconds(day * kMsPerDay)) - 1)])
                    continue;
                const TDateTime start = BlockStartOn(block, time, day);
                if (!wanted(start))
                    continue;
                const NextStart next = BlockNextStart(block, start);
                if (!minutes)
                    minutes = strToInt(block.duration);
                ListedStart item = listed(next, *minutes);
                const int itemRank = rank(item, 0);
                add(std::move(item), itemRank);
            }
        } catch (const ConvertError &error) {
            // Nothing of a block that does not convert is listed.
            entries.resize(before);
            order.resize(before);
            listing.errors << QStringLiteral("Block%1: ").arg(block.number) + error.message();
        }
    }
    for (int k = 1; k <= table.count(); ++k) {
        const ReservationRecord &record = table.record(k);
        if (!wanted(record.start))
            continue;
        const NextStart next = RecordNextStart(table, k, overrideFolders);
        ListedStart item = listed(next, record.duration); // its texts are this number's
        item.fileNumber = record.fileNumber;
        item.line = record.line;
        const int itemRank = rank(item, k);
        add(std::move(item), itemRank);
    }
    {
        // Ordered through small keys, then put into that order in place: moving the entries
        // costs more than comparing, and a second list of them costs its memory's page faults.
        // Each cycle of the permutation is moved round once.
        std::sort(order.begin(), order.end());
        std::vector<bool> placed(order.size(), false);
        for (size_t i = 0; i < order.size(); ++i) {
            if (placed[i])
                continue;
            ListedStart moving = std::move(entries[i]);
            size_t to = i;
            for (size_t from = std::get<2>(order[to]); from != i; from = std::get<2>(order[to])) {
                placed[to] = true;
                entries[to] = std::move(entries[from]);
                to = from;
            }
            placed[to] = true;
            entries[to] = std::move(moving);
        }
    }

    // Over: the tick's own decision, run over the ticks that fall into some start's launch window
    // with recordings that hold their slots until they end, never finds a free slot for it.
    const std::vector<bool> launched
        = SimulateLaunches(clockNow, entries, blocks, std::move(table), overrideFolders, settings, held);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].over = !launched[i];
    listing.starts = std::move(entries);
    return listing;
}

Listing ListComingStarts(const QString &settingsPath, TDateTime clockNow, int days, const QLocale &locale)
{
    // The start-up's load: blocks and values, then the reservation files and replacement folders.
    const auto [blockSettings, residentMode, settings, reservationFiles, overrideFolders]
        = LoadStartValues(SettingsFile(settingsPath));

    ScheduleBlocks blocks;
    for (int number = 1; number <= BLOCK_COUNT; ++number)
        blocks[static_cast<size_t>(number - 1)]
            = ScheduleBlockFromSettings(number, blockSettings[static_cast<size_t>(number - 1)]);

    ReservationTable table;
    QStringList readErrors;
    for (int number = 1; number <= 3; ++number) {
        const QString &path = reservationFiles[static_cast<size_t>(number - 1)];
        // As at start: an empty name is passed over; a file that cannot be read, or one with an
        // error inside, is named and the later files are still read.
        if (path.isEmpty())
            continue;
        if (const std::optional<QString> problem = ReservationFileProblem(path)) {
            readErrors << QStringLiteral("%1: %2").arg(path, *problem);
            continue;
        }
        ReservationReadReport report;
        try {
            LoadReservationFile(path, number, table, 0, ReservationReadingMoment(clockNow, settings.PreIdol1),
                locale, &report);
        } catch (const AppError &error) {
            const int line = report.problems.empty() ? 0 : report.problems.back().line;
            readErrors << QStringLiteral("%1:%2: %3").arg(path, QString::number(line), error.message());
        }
    }

    Listing listing = ListStarts(clockNow, days, blocks, std::move(table), overrideFolders, settings);
    for (QString &error : listing.errors)
        error = settingsPath + QStringLiteral(": ") + error;
    listing.errors = readErrors + listing.errors;
    return listing;
}

QString ListedStartLine(const ListedStart &start)
{
    QString line;
    line.reserve(48 + start.folder.size() + start.filePrefix.size());
    AppendListedStartLine(line, start);
    return line;
}

void AppendListedStartLine(QString &line, const ListedStart &start)
{
    // One formatter for all lines of a listing: a day's date text is made once, not per line.
    thread_local MinuteTextFormatter minutes;
    // The line is put together here and appended at once: an append to a QString costs far more
    // than the few characters most pieces have.
    QVarLengthArray<char16_t, 256> text;
    char16_t head[2 * MinuteTextFormatter::kMaxLength + 128];
    char16_t *at = minutes.write(head, start.start);
    *at++ = u'\t';
    at = minutes.write(at, start.end);
    *at++ = u'\t';
    const auto put = [&at](std::u16string_view piece) { at = std::copy(piece.begin(), piece.end(), at); };
    if (start.source < SOURCE_RESERVATION) {
        put(u"block ");
        at = writeFieldDigits(at, start.source, 1);
    } else {
        put(u"file ");
        at = writeFieldDigits(at, start.fileNumber, 1);
        *at++ = u':';
        at = writeFieldDigits(at, start.line, 1);
    }
    *at++ = u'\t';
    text.append(head, at - head);
    const auto putText = [&text](const QString &piece) {
        text.append(reinterpret_cast<const char16_t *>(piece.constData()), piece.size());
    };
    putText(start.folder);
    text.append(u'\t');
    putText(start.filePrefix);
    const std::u16string_view tail = start.powerOff ? u"\t1\t" : u"\t0\t";
    text.append(tail.data(), qsizetype(tail.size()));
    if (start.over) {
        const std::u16string_view over = u"over";
        text.append(over.data(), qsizetype(over.size()));
    }
    line.append(reinterpret_cast<const QChar *>(text.constData()), text.size());
}
