#include "platform/AppError.h"
#include "schedule/MissedStarts.h"
#include "schedule/Scheduler.h"
#include "support/SeededRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace DateTimeUtil;

namespace {

// Ticks just on, after and before the second of a start, where a launch window begins and ends.
const std::int64_t nearSecond[] = {0, 1, 999, 500};

using Random = SeededRandom;

StartKey blockKey(int number, std::int64_t startMs)
{
    return StartKey{number, 0, 0, startMs};
}

std::string describe(const StartKey &k)
{
    std::ostringstream out;
    out << (k.source < SOURCE_RESERVATION ? "block " : "record ") << k.source << " file " << k.fileNumber
        << " line " << k.line << " at " << toText(fromMilliseconds(k.startMs)).toStdString();
    return out.str();
}

// How a launched recorder ends: at its recording's end, before its start, or not at all.
enum class Fate { Records, EndsEarly, Hangs };

// The window and recorder control over simulated time: slots that a launch takes, recorders that
// end as their fate says and are collected when the tick polls, and every report kept as made.
class SimHost final : public TickHost {
public:
    struct Slot {
        bool busy = false;
        NextStart next;
        std::int64_t endMs = 0; // the clock at which the recorder ends; hangs: never
        bool hangs = false;
    };
    struct Launch {
        StartKey key;
        std::int64_t clockMs;
        Fate fate;
    };

    SimHost(Random &random, int slotCount, bool failures)
        : held(static_cast<size_t>(slotCount))
        , m_random(random)
        , m_failures(failures)
    {
    }

    const std::array<QString, 6> &dateRangeTexts() const override { return range; }
    const ScheduleBlocks &readBlocks() const override { return blocks; }
    const OverrideFolders &overrideFolders() const override
    {
        static const OverrideFolders none;
        return none;
    }
    int busyCount() const override
    {
        return int(std::count_if(held.begin(), held.end(), [](const Slot &s) { return s.busy; }));
    }
    void pollRecorderSlots() override
    {
        for (Slot &s : held) {
            if (!s.busy || s.hangs || s.endMs > clockMs)
                continue;
            s.busy = false;
            setRunning(s.next, false);
            scheduler->recorderEnded(StartKey::of(s.next), s.endMs < toMilliseconds(s.next.start));
        }
    }
    QString statusText() const override { return m_status; }
    void setStatusText(const QString &text) override { m_status = text; }
    void setTrayHint(const QString &) override { }
    bool showsTexts() const override { return false; }
    int launch(const NextStart &next) override
    {
        if (m_failures && m_random.chance(25))
            throw AppError(QStringLiteral("tunra.ini に書き込めません"));
        for (size_t i = 0; i < held.size(); ++i) {
            Slot &s = held[i];
            if (s.busy)
                continue;
            const std::int64_t startMs = toMilliseconds(next.start);
            Fate fate = Fate::Records;
            if (m_failures && m_random.chance(6) && clockMs < startMs)
                fate = Fate::EndsEarly;
            else if (m_failures && m_random.chance(10))
                fate = Fate::Hangs;
            s.busy = true;
            s.next = next;
            s.hangs = fate == Fate::Hangs;
            s.endMs = fate == Fate::EndsEarly ? m_random.between(clockMs, startMs - 1)
                                              : startMs + std::int64_t(next.duration.toInt()) * 60'000;
            setRunning(next, true);
            launches.push_back({StartKey::of(next), clockMs, fate});
            return int(i) + 1;
        }
        return 0;
    }
    void reportMissed(const std::vector<UnlaunchedStart> &found) override
    {
        for (const UnlaunchedStart &u : found)
            reported.push_back({keyOf(u.start), clockMs});
    }

    static StartKey keyOf(const MissedStart &m)
    {
        return StartKey::of(m.source, m.fileNumber, m.line, m.start);
    }

    void setRunning(const NextStart &next, bool running)
    {
        if (next.isBlock())
            blocks[static_cast<size_t>(next.source - 1)].running = running;
        else
            table->setRunning(next.recordNumber, running);
    }

    Scheduler *scheduler = nullptr;
    ReservationTable *table = nullptr;
    std::array<QString, 6> range;
    ScheduleBlocks blocks;
    std::vector<Slot> held; // the slots
    std::int64_t clockMs = 0;
    std::vector<Launch> launches;
    std::vector<std::pair<StartKey, std::int64_t>> reported; // with the clock of the report

private:
    Random &m_random;
    bool m_failures;
    QString m_status;
};

// One random case: its inputs, the starts they give as the user set them up, and the run.
struct Case {
    Settings settings;
    qint32 period = 60;
    std::int64_t firstTickMs = 0, endMs = 0; // the ticks' clock
    std::int64_t rangeFirstMs = 0, rangeLastMs = 0;
    std::array<QString, 6> range;
    ScheduleBlocks blocks;
    ReservationTable table;
    std::vector<StartKey> starts; // every start of the blocks and records near the run, in range or not
};

// `ideal`: slots for everything, recorders that all record, ticks exactly at their period.
Case makeCase(Random &r, bool ideal)
{
    Case c;
    Settings &s = c.settings;
    s.PreIdol1 = qint32(r.between(0, 120));
    s.PreIdol2 = qint32(ideal ? r.between(1, 300) : r.between(0, 300));
    s.TimerInterval = qint32(r.between(1, 300));
    s.Process_max = qint32(r.between(1, 4));
    c.period = EffectiveTimerInterval(s).seconds;

    // Monday 2 May 2011, in the evening or just before midnight, so that some starts are Tuesday's.
    const std::int64_t baseMs
        = toMilliseconds(encode(2011, 5, 2, r.chance(3) ? 23 : 20, int(r.below(60)), int(r.below(60))));
    // The starts lie in a quarter of an hour to two and a half hours: some hundred ticks or more.
    const std::int64_t spanMin = std::clamp<std::int64_t>(std::int64_t(c.period) * 300 / 60, 15, 150);
    // Often on the second of the starts, where the ends of a launch window lie.
    c.firstTickMs = baseMs + nearSecond[r.below(4)];
    c.endMs = baseMs + (spanMin + 5) * 60'000;

    const int rangeKind = int(r.below(5));
    const int y1 = rangeKind == 3 ? 2011 : 2010, m1 = rangeKind == 3 ? 5 : 1, d1 = rangeKind == 3 ? 3 : 1;
    const int y2 = rangeKind == 4 ? 2011 : 2099, m2 = rangeKind == 4 ? 5 : 12, d2 = rangeKind == 4 ? 2 : 31;
    c.range = {QString::number(y1), QString::number(m1), QString::number(d1), QString::number(y2),
        QString::number(m2), QString::number(d2)};
    c.rangeFirstMs = toMilliseconds(encode(y1, m1, d1));
    c.rangeLastMs = toMilliseconds(encode(y2, m2, d2, 23, 59, 59));

    std::vector<std::int64_t> blockStarts;
    for (int i = 0; i < BLOCK_COUNT; ++i) {
        ScheduleBlock &b = c.blocks[static_cast<size_t>(i)];
        b.number = i + 1;
        b.on = !r.chance(4);
        for (bool &day : b.days)
            day = !r.chance(4);
        const std::int64_t startMs = baseMs + (5 + r.below(spanMin - 10)) * 60'000;
        const Parts p = decode(fromMilliseconds(startMs));
        b.hour = QString::number(p.hour);
        b.minute = QString::number(p.minute);
        b.duration = QString::number(r.between(1, 60));
        bool good = true;
        if (!ideal && r.chance(8)) {
            const QString bad[] = {QStringLiteral("2x"), QStringLiteral("25"), QStringLiteral("")};
            b.hour = bad[r.below(3)];
            good = false;
        } else if (!ideal && r.chance(8)) {
            b.minute = QStringLiteral("60");
            good = false;
        } else if (!ideal && r.chance(8)) {
            b.duration = QStringLiteral("6O");
            good = false;
        }
        if (!good || !b.on)
            continue;
        // Monday's and Tuesday's start at that time, each on its own day flag.
        const std::int64_t ofDay = (startMs % kMsPerDay) / 60'000 * 60'000;
        for (std::int64_t day = baseMs / kMsPerDay - 1; day <= baseMs / kMsPerDay + 1; ++day) {
            const std::int64_t ms = day * kMsPerDay + ofDay;
            if (b.days[static_cast<size_t>(dayOfWeek(fromMilliseconds(ms)) - 1)]) {
                c.starts.push_back(blockKey(b.number, ms));
                blockStarts.push_back(ms);
            }
        }
    }
    const int records = int(r.below(13));
    std::vector<std::int64_t> recordStarts;
    for (int k = 1; k <= records; ++k) {
        ReservationRecord rec;
        std::int64_t ms = baseMs + 5 * 60'000 + r.below((spanMin - 10) * 60) * 1000;
        if (!recordStarts.empty() && r.chance(3))
            ms = recordStarts[static_cast<size_t>(r.below(std::int64_t(recordStarts.size())))];
        else if (!blockStarts.empty() && r.chance(3))
            ms = blockStarts[static_cast<size_t>(r.below(std::int64_t(blockStarts.size())))];
        else if (r.chance(2))
            ms = ms / 60'000 * 60'000;
        recordStarts.push_back(ms);
        rec.start = fromMilliseconds(ms);
        rec.duration = qint32(r.between(1, 60));
        rec.fileNumber = int(r.between(1, 3));
        rec.line = k;
        rec.powerOff = r.chance(4) ? 1 : 0;
        c.table.append(rec);
        c.starts.push_back(StartKey::of(SOURCE_RESERVATION, rec.fileNumber, rec.line, rec.start));
    }
    return c;
}

// Runs the case and checks what must hold whatever the inputs; failures name the seed.
void runCase(std::uint32_t seed, bool ideal)
{
    Random r(seed);
    Case c = makeCase(r, ideal);
    const Settings &s = c.settings;
    Scheduler scheduler;
    SimHost host(r, ideal ? 64 : s.Process_max, !ideal);
    host.scheduler = &scheduler;
    host.table = &c.table;
    host.range = c.range;
    host.blocks = c.blocks;

    std::vector<std::pair<StartKey, std::int64_t>> gapReports;
    std::vector<std::int64_t> tickNows; // now (clock + PreIdol1) of each tick
    const std::int64_t endMs = c.endMs;
    std::optional<std::int64_t> last;
    // One set of settings, as the window keeps: each tick stores the date range into it.
    Settings settings = s;
    for (std::int64_t clock = c.firstTickMs; clock < endMs;) {
        host.clockMs = clock;
        // As the window does before each tick: the starts whose whole window lay in the gap.
        if (last) {
            for (const MissedStart &m : FindMissedStarts(
                     host.readBlocks(), c.table, settings, fromMilliseconds(*last), fromMilliseconds(clock)))
                gapReports.push_back({SimHost::keyOf(m), clock});
        }
        const std::size_t before = host.launches.size();
        scheduler.tick(host, settings, c.table, fromMilliseconds(clock), QStringLiteral("v"));
        const std::int64_t nowMs = clock + std::int64_t(s.PreIdol1) * 1000;
        for (std::size_t i = before; i < host.launches.size(); ++i) {
            const StartKey &k = host.launches[i].key;
            ASSERT_LE(std::llabs(k.startMs - nowMs) / 1000, s.PreIdol2)
                << "seed " << seed << ": launched outside its window: " << describe(k);
            ASSERT_TRUE(k.startMs >= c.rangeFirstMs && k.startMs <= c.rangeLastMs)
                << "seed " << seed << ": launched outside the date range: " << describe(k);
        }
        tickNows.push_back(nowMs);
        last = clock;
        std::int64_t step = std::int64_t(c.period) * 1000;
        if (!ideal) {
            // Late by whole seconds, which keeps the ticks' phase to the starts' seconds, or now
            // and then onto another phase.
            if (r.chance(3))
                step += r.between(1, 2) * 1000;
            if (r.chance(30))
                step += 1000 - (clock + step) % 1000 + nearSecond[r.below(4)];
            if (r.chance(60))
                step += r.between(2, 40) * 60'000; // held up, or asleep
        }
        clock += step;
    }

    // Per start: its launches, whether a recorder ran through it, its reports as made (the window's
    // ledger would hide a second one: none is to be made in the first place).
    struct Seen {
        int launches = 0;
        bool recorded = false;
        bool launchedAfterRecorded = false;
        int reports = 0;
    };
    std::map<StartKey, Seen> seen;
    for (const SimHost::Launch &l : host.launches) {
        Seen &e = seen[l.key];
        ++e.launches;
        if (e.recorded)
            e.launchedAfterRecorded = true;
        if (l.fate != Fate::EndsEarly)
            e.recorded = true;
    }
    for (const auto &[key, at] : host.reported)
        ++seen[key].reports;
    for (const auto &[key, at] : gapReports)
        ++seen[key].reports;

    const std::int64_t threshold = (std::int64_t(s.PreIdol2) + 1) * 1000;
    for (const auto &[key, e] : seen) {
        SCOPED_TRACE(describe(key));
        ASSERT_LE(e.launches, MAX_LAUNCHES_PER_START) << "seed " << seed;
        ASSERT_FALSE(e.launchedAfterRecorded) << "seed " << seed;
        ASSERT_FALSE(e.recorded && e.reports > 0) << "seed " << seed << ": recorded and reported";
        ASSERT_LE(e.reports, 1) << "seed " << seed << ": reported " << e.reports << " times";
        if (e.reports > 0) {
            ASSERT_TRUE(std::find(c.starts.begin(), c.starts.end(), key) != c.starts.end())
                << "seed " << seed << ": reported, but no start of the blocks and records";
        }
    }
    for (const StartKey &key : c.starts) {
        SCOPED_TRACE(describe(key));
        const bool inRange = key.startMs >= c.rangeFirstMs && key.startMs <= c.rangeLastMs;
        const Seen e = seen.count(key) ? seen[key] : Seen();
        if (!inRange) {
            ASSERT_EQ(e.launches + e.reports, 0) << "seed " << seed << ": outside the date range";
            continue;
        }
        // Its launch window lies between the first tick and the last, and a recorder that ended before
        // its start has been seen ended by the last tick's clock.
        if (key.startMs - threshold <= tickNows.front() || key.startMs + 1000 >= *last)
            continue;
        ASSERT_TRUE(e.recorded || e.reports == 1)
            << "seed " << seed << ": lost without a word (" << e.launches << " launches)";
        if (ideal) {
            ASSERT_EQ(e.launches, 1) << "seed " << seed;
            ASSERT_EQ(e.reports, 0) << "seed " << seed;
        }
    }
}

// Random blocks, records, settings, ticks and recorders: however they combine, each start is
// launched at most twice and only inside its window and range, and each one the run passed is
// either recorded or reported once.
TEST(SchedulerProperties, EveryStartIsRecordedOrReportedOnce)
{
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        runCase(seed, false);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// With slots for every start, recorders that all record and ticks on time, every start is
// launched once and nothing is reported.
TEST(SchedulerProperties, OnTimeTicksWithFreeSlotsLaunchEveryStartOnce)
{
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        runCase(seed, true);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace
