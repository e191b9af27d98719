/*
 * Drives the scheduler tick by tick at hand-picked clock times and checks which starts it
 * launches, holds back, reports as missed or shows as errors. A fake host stands in for the window
 * and the recorders: the scheduler reads blocks, range texts and slots from it and calls back to
 * launch or report, and the host records those calls for the assertions. Blocks, the reservation
 * table and the scheduler keep their state from tick to tick, so the order of ticks, edits and
 * recorder endings within a test matters. Later tests check the parts the tick relies on: the
 * launch moment, the coming start, the sorted start list and the timer interval.
 */
#include "schedule/Scheduler.h"
#include "platform/AppError.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

using namespace DateTimeUtil;

namespace {

// Passed to every tick in this file in place of the default of that argument, so that the expected
// Japanese texts do not hang on the locale of the machine running the tests.
const QLocale kJapanese(QLocale::Japanese, QLocale::Japan);

// 1 May 2011 is a Sunday; day 2 a Monday.
TDateTime at(int day, int hour, int minute, int second = 0)
{
    return encode(2011, 5, day, hour, minute, second);
}

// The window and recorder side as plain values: held that a launch takes and that stay taken
// until a test ends the recorder in them.
class SlotHost : public TickHost {
public:
    explicit SlotHost(int slotCount)
        : held(static_cast<size_t>(slotCount))
    {
        // Numbers run from 1 because a start's source minus 1 is the index of its block. The texts
        // are set to "00" so that a block no test touches still holds readable numbers.
        for (int i = 0; i < BLOCK_COUNT; ++i) {
            ScheduleBlock &b = blocks[static_cast<size_t>(i)];
            b.number = i + 1;
            b.hour = b.minute = b.duration = QStringLiteral("00");
        }
    }

    const std::array<QString, 6> &dateRangeTexts() const override { return range; }
    const ScheduleBlocks &readBlocks() const override { return blocks; }
    const OverrideFolders &overrideFolders() const override
    {
        // Static because a reference is returned: the empty object must outlive the call.
        static const OverrideFolders none;
        return none;
    }
    int busyCount() const override
    {
        int busy = 0;
        for (const auto &s : held)
            busy += s.has_value() ? 1 : 0;
        return busy;
    }
    // Does nothing, so a tick never frees a slot by itself; a recorder ends only where a test
    // calls endRecorder or resets its slot.
    void pollRecorderSlots() override { }
    QString statusText() const override { return status; }
    void setStatusText(const QString &text) override { status = text; }
    void setTrayHint(const QString &) override { }
    int launch(const NextStart &next) override
    {
        // Thrown before any slot is touched, so a failed launch leaves no slot taken, no running
        // flag set and no entry in launches.
        if (!launchError.isEmpty())
            throw AppError(launchError);
        // Searching from the front gives the lowest free slot. The result counts from 1, which
        // leaves 0 to mean that every slot is taken.
        for (size_t i = 0; i < held.size(); ++i) {
            if (held[i])
                continue;
            held[i] = next;
            // The running flag must follow the slot, since the scheduler sees a block or record as
            // recording through that flag and not through the slot.
            setRunning(next, true, table);
            launches.push_back({next, static_cast<int>(i) + 1});
            return static_cast<int>(i) + 1;
        }
        return 0;
    }
    bool records(const NextStart &start) const override
    {
        // Compares whole start keys, not just the source: a slot held for block 1's start on day 1
        // does not count as recording block 1's start on day 2.
        return std::any_of(held.begin(), held.end(),
            [&](const std::optional<NextStart> &s) { return s && StartKey::of(*s) == StartKey::of(start); });
    }
    void showError(const QString &text) override { errors.push_back(text); }
    void reportMissed(const std::vector<UnlaunchedStart> &found) override
    {
        // Appends over all ticks instead of replacing, so a start reported twice shows up as a
        // wrong count at the end of a test.
        missed.insert(missed.end(), found.begin(), found.end());
    }

    // The recorder in `slot` (1-based) ends; the scheduler hears of it as the window tells it.
    void endRecorder(Scheduler &scheduler, int slot, bool beforeStart)
    {
        // ASSERT leaves only this function, so an empty slot fails the test without the lines
        // below reading it. The slot is reset last because both calls before it still use the
        // start it holds.
        std::optional<NextStart> &s = held[static_cast<size_t>(slot - 1)];
        ASSERT_TRUE(s.has_value());
        setRunning(*s, false, table);
        scheduler.recorderEnded(StartKey::of(*s), beforeStart);
        s.reset();
    }

    void setRunning(const NextStart &next, bool running, ReservationTable *records)
    {
        // Record numbers start at 1, so a start below that names no row of the table and is
        // skipped, as it is when no table was given.
        if (next.isBlock())
            blocks[static_cast<size_t>(next.source - 1)].running = running;
        else if (records && next.recordNumber >= 1)
            records->setRunning(next.recordNumber, running);
    }

    // First day, then last day, each as year, month and day. The default covers every May 2011
    // date used here, so the range only plays a part where a test changes it.
    std::array<QString, 6> range{QStringLiteral("2010"), QStringLiteral("1"), QStringLiteral("1"),
        QStringLiteral("2099"), QStringLiteral("12"), QStringLiteral("31")};
    ScheduleBlocks blocks;
    // Not owned. It must be set before a reservation is launched, or its running flag is silently
    // left alone.
    ReservationTable *table = nullptr;
    // One entry per slot; an entry with a value is a busy slot, and the value is the start it
    // records.
    std::vector<std::optional<NextStart>> held;
    QString status;
    // While this is not empty, every launch throws it.
    QString launchError;
    std::vector<std::pair<NextStart, int>> launches;
    std::vector<QString> errors;
    std::vector<UnlaunchedStart> missed;
};

// The common setup: one scheduler, table, settings and host with five slots. GoogleTest builds a
// new fixture for each test, so nothing carries over between tests. The expectations rely on the
// default settings: a tick works with a time 30 s ahead of its clock, and a start is due from 180
// s before it.
class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { host.table = &table; }

    // Block `number` on every day at hour:minute for 60 minutes.
    void block(int number, int hour, int minute)
    {
        ScheduleBlock &b = host.blocks[static_cast<size_t>(number - 1)];
        b.on = true;
        // With every day on, a block has another start on the next day as soon as today's has
        // passed.
        b.days.fill(true);
        b.hour = QString::number(hour);
        b.minute = QString::number(minute);
        b.duration = QStringLiteral("60");
    }
    void record(TDateTime start, int line, qint32 powerOff = 0)
    {
        // Every record has file number 1, so the line is what tells two records with the same
        // start time apart.
        ReservationRecord r;
        r.start = start;
        r.duration = 30;
        r.fileNumber = 1;
        r.line = line;
        r.powerOff = powerOff;
        table.append(r);
    }
    TickResult tickAt(TDateTime clock)
    {
        // The clock is the real time of the tick; the scheduler adds PreIdol1 itself. A tick at
        // 20:57:00 therefore judges the starts as of 20:57:30.
        return scheduler.tick(host, settings, table, clock, QStringLiteral("v"), kJapanese);
    }

    // source, or 100 + line for a reservation
    static std::vector<int> sources(const std::vector<std::pair<NextStart, int>> &launches)
    {
        std::vector<int> out;
        for (const auto &[next, slot] : launches)
            out.push_back(next.isBlock() ? next.source : 100 + next.line);
        return out;
    }

    Scheduler scheduler;
    ReservationTable table;
    Settings settings;
    SlotHost host{5};
};

TEST_F(SchedulerTest, EveryDueStartIsLaunchedInOneTickEarliestFirstIntoTheLowestFreeSlots)
{
    // Blocks 3, 1 and 5 and two reservations at 21:00, one reservation a minute earlier.
    block(3, 21, 0);
    block(1, 21, 0);
    block(5, 21, 0);
    record(at(1, 21, 0), 7);
    record(at(1, 20, 59), 8);
    record(at(1, 21, 0), 9);
    host.held[1] = NextStart(); // slot 2 held by a recording of an earlier start
    host.held[1]->source = 4;

    EXPECT_EQ(tickAt(at(1, 20, 56, 30)), TickResult::Launched);
    EXPECT_EQ(sources(host.launches), (std::vector<int>{108, 1, 3, 5}));
    std::vector<int> slotsTaken;
    for (const auto &[next, slot] : host.launches)
        slotsTaken.push_back(slot);
    EXPECT_EQ(slotsTaken, (std::vector<int>{1, 3, 4, 5}));
    // Running out of slots is not an error to show at once; the starts left over simply wait.
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(SchedulerTest, StartsBeyondTheSlotsAreTriedWhileTheirWindowLastsThenReported)
{
    for (int n = 1; n <= 5; ++n)
        block(n, 21, 0);
    record(at(1, 21, 0), 3);
    record(at(1, 21, 0), 4);
    host.held[4] = NextStart(); // slot 5 holds a recording of an earlier reservation
    host.held[4]->source = SOURCE_RESERVATION;

    tickAt(at(1, 20, 57, 0));
    EXPECT_EQ(sources(host.launches), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(host.missed.empty());

    // A slot comes free within the window: the earliest waiting start (block 5) takes it.
    host.endRecorder(scheduler, 5, false);
    // Cleared so that the next check sees only what the following tick launches.
    host.launches.clear();
    tickAt(at(1, 20, 58, 0));
    EXPECT_EQ(sources(host.launches), (std::vector<int>{5}));
    // A recorder that ran through its start frees its slot: the next one waiting takes it, and
    // the recorded start is not launched again.
    host.endRecorder(scheduler, 1, false);
    host.launches.clear();
    tickAt(at(1, 20, 59, 0));
    EXPECT_EQ(sources(host.launches), (std::vector<int>{103}));
    EXPECT_TRUE(host.missed.empty()) << "reported before its window closed";

    // The window closes (now = clock + 30 s passes 21:00): the other one is reported, once.
    tickAt(at(1, 20, 59, 31));
    // A further tick after the window has closed, to show that the report is not repeated.
    tickAt(at(1, 21, 0, 31));
    ASSERT_EQ(host.missed.size(), 1u);
    EXPECT_EQ(host.missed[0].start.line, 4);
    EXPECT_EQ(host.missed[0].start.start, at(1, 21, 0));
    EXPECT_EQ(host.missed[0].why, QStringLiteral("空いているTunraがありませんでした"));
}

TEST_F(SchedulerTest, AStartTakenBackInsideItsWindowIsNeitherLaunchedNorReported)
{
    // Every slot busy: blocks 1 and 2 and a reservation wait for one inside their windows.
    for (int slot = 0; slot < 5; ++slot) {
        // These starts have no date or line of their own from the test, so their keys match none
        // of the starts waiting below.
        host.held[static_cast<size_t>(slot)] = NextStart();
        host.held[static_cast<size_t>(slot)]->source = SOURCE_RESERVATION;
    }
    block(1, 21, 0);
    block(2, 21, 0);
    block(3, 21, 0);
    record(at(1, 21, 0), 5);
    tickAt(at(1, 20, 57, 0));
    EXPECT_TRUE(host.launches.empty());

    // The user switches block 1 Off, moves block 2 to 22:00 and removes the reservation; block 3
    // stays as it was.
    host.blocks[0].on = false;
    host.blocks[1].hour = QStringLiteral("22");
    table.clear();
    // This tick runs while all slots are still busy, so the scheduler meets the changed blocks and
    // the emptied table before anything could be launched.
    tickAt(at(1, 20, 58, 0));
    // A slot comes free: only what is still wanted may take it.
    host.held[0].reset();
    // The slot was reset directly, without recorderEnded: what counts here is only that a slot is
    // free, not how the recording in it ended.
    tickAt(at(1, 20, 59, 0));
    EXPECT_EQ(sources(host.launches), (std::vector<int>{3}));
    host.launches.clear();

    host.blocks[0].on = true; // on again, after its window closed: nothing is owed for it
    tickAt(at(1, 21, 0, 31));
    tickAt(at(1, 21, 1, 31));
    EXPECT_TRUE(host.launches.empty());
    EXPECT_TRUE(host.missed.empty());
}

TEST_F(SchedulerTest, SevenStartsWithFiveSlotsReportTheTwoLastInTheSelectionsOrder)
{
    for (int n = 1; n <= 5; ++n)
        block(n, 21, 0);
    record(at(1, 21, 0), 11);
    record(at(1, 21, 0), 12);
    // Ticks run from 20:56:10 to 21:01:10. The first judges 20:56:40, 200 s ahead, and launches
    // nothing; the one at 20:57:10 fills the five slots. At 21:00:10 the judged time has passed
    // 21:00 and the two left over are reported; the last tick would reveal a second report.
    for (TDateTime t = at(1, 20, 56, 10); t < at(1, 21, 2); t = addSeconds(t, 60))
        tickAt(t);
    EXPECT_EQ(sources(host.launches), (std::vector<int>{1, 2, 3, 4, 5}));
    ASSERT_EQ(host.missed.size(), 2u);
    EXPECT_EQ(host.missed[0].start.line, 11);
    EXPECT_EQ(host.missed[1].start.line, 12);
}

TEST_F(SchedulerTest, ABadBlockStopsOnlyItselfAndIsSaidOncePerChange)
{
    block(1, 21, 0);
    // The last character is a letter l, not a one, so the text is no number although it looks like
    // 21.
    host.blocks[0].hour = QStringLiteral("2l");
    block(2, 21, 0);
    record(at(1, 21, 0), 5);
    const QString error = QStringLiteral("ブロック1の開始時刻：''2l'' は整数ではありません");

    tickAt(at(1, 20, 57, 0));
    EXPECT_EQ(sources(host.launches), (std::vector<int>{2, 105}));
    EXPECT_EQ(host.errors, (std::vector<QString>{error}));

    tickAt(at(1, 20, 58, 0));
    EXPECT_EQ(host.errors.size(), 1u) << "said again without a change";

    struct Case {
        const char *what;
        QString hour, minute, duration;
        QString error; // the new text said, empty: nothing new
    };
    // The rows build on each other, since the scheduler remembers what it last said about a block.
    // The mended row must come before the last one: it ends the old error, so the same typo counts
    // as new and is said again.
    const Case cases[] = {
        {"another typo", QStringLiteral("2x"), QStringLiteral("0"), QStringLiteral("60"),
            QStringLiteral("ブロック1の開始時刻：''2x'' は整数ではありません")},
        {"no time of day", QStringLiteral("25"), QStringLiteral("0"), QStringLiteral("60"),
            QStringLiteral("ブロック1の開始時刻：''25:0'' は正しい時刻ではありません")},
        {"a bad length", QStringLiteral("21"), QStringLiteral("0"), QStringLiteral("sixty"),
            QStringLiteral("ブロック1の録音分数：''sixty'' は整数ではありません")},
        {"mended", QStringLiteral("22"), QStringLiteral("0"), QStringLiteral("60"), QString()},
        {"the first typo again", QStringLiteral("2l"), QStringLiteral("0"), QStringLiteral("60"), error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host.errors.clear();
        host.blocks[0].hour = c.hour;
        host.blocks[0].minute = c.minute;
        host.blocks[0].duration = c.duration;
        // The clock stays the same for every row, so a new message can only come from the changed
        // texts.
        tickAt(at(1, 20, 58, 30));
        EXPECT_EQ(host.errors, c.error.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.error});
    }
}

TEST_F(SchedulerTest, ARecorderEndingBeforeItsStartIsLaunchedOnceMoreThenReported)
{
    block(1, 21, 0);
    tickAt(at(1, 20, 57, 0));
    ASSERT_EQ(host.launches.size(), 1u);

    host.endRecorder(scheduler, 1, true);
    tickAt(at(1, 20, 58, 0));
    ASSERT_EQ(host.launches.size(), 2u) << "launched again at the next tick";

    host.endRecorder(scheduler, 1, true);
    // This tick still judges 20:59:30, inside the window. Both launches are used up, so nothing is
    // launched, but the report waits until the window closes.
    tickAt(at(1, 20, 59, 0));
    EXPECT_EQ(host.launches.size(), 2u) << "a third launch of the same start";
    EXPECT_TRUE(host.missed.empty());

    tickAt(at(1, 21, 0, 0));
    ASSERT_EQ(host.missed.size(), 1u);
    EXPECT_EQ(host.missed[0].why, QStringLiteral("録音開始前に終了しました"));
    EXPECT_EQ(host.missed[0].start.source, 1);
}

// A block whose recording still runs is left out of the selection with its later starts: one that
// comes due meanwhile is launched once that recording ends inside its window, else reported when
// the window closes. The start its own recorder waits for is neither.
TEST(SchedulerHeldStarts, AStartDueWhileItsBlocksRecordingRunsIsLaunchedAfterItOrReported)
{
    enum class Then { EndsInWindow, RunsOn, TakenBack };
    const struct {
        const char *what;
        Then then;
        size_t launches;
        bool reported;
    } cases[] = {
        {"the earlier recording ends inside the window", Then::EndsInWindow, 2, false},
        {"the earlier recording runs on past the window", Then::RunsOn, 1, true},
        {"the recorder waiting for this start was taken back from an earlier run", Then::TakenBack, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Everything is built anew for each row, so a recording left running in one row cannot
        // hold back the block in the next.
        Scheduler scheduler;
        ReservationTable table;
        Settings settings;
        SlotHost host{5};
        host.table = &table;
        ScheduleBlock &b = host.blocks[0];
        b.on = true;
        b.days.fill(true);
        b.hour = QStringLiteral("21");
        b.minute = QStringLiteral("0");
        b.duration = QStringLiteral("60");
        const auto tickAt = [&](TDateTime clock) {
            scheduler.tick(host, settings, table, clock, QStringLiteral("v"), kJapanese);
        };
        // The start on day 2 built by hand. It serves both as the content of a slot and as the
        // expected time in the checks below.
        const NextStart secondDay = [&] {
            NextStart n;
            n.source = 1;
            n.start = at(2, 21, 0);
            return n;
        }();
        // The slot and the running flag are set by hand because this scheduler never launched the
        // start itself. It can learn only from the host's records() that the start is being looked
        // after, and so must neither launch nor report it.
        if (c.then == Then::TakenBack) {
            host.held[0] = secondDay;
            host.blocks[0].running = true;
        } else {
            tickAt(at(1, 20, 57, 0));
            tickAt(at(1, 20, 58, 0)); // its recorder waits for its start
            tickAt(at(1, 21, 0, 0));
            ASSERT_EQ(host.launches.size(), 1u);
            ASSERT_TRUE(host.missed.empty());
        }
        // The block's start on day 2 is now 150 s away, but the recording from day 1 has not been
        // ended, so the start is held back.
        tickAt(at(2, 20, 57, 0));
        tickAt(at(2, 20, 58, 0));
        if (c.then == Then::EndsInWindow) {
            host.endRecorder(scheduler, 1, false);
            // Judged as 20:59:00, still before 21:00, so the start held back can be launched now
            // that its block is free.
            tickAt(at(2, 20, 58, 30));
        }
        tickAt(at(2, 20, 59, 0));
        // The judged time is 21:00:30, past the start: a start still held back is reported here,
        // and the tick after it checks that this happens once.
        tickAt(at(2, 21, 0, 0));
        tickAt(at(2, 21, 1, 0));
        EXPECT_EQ(host.launches.size(), c.launches);
        if (c.launches == 2) {
            EXPECT_EQ(toMilliseconds(host.launches[1].first.start), toMilliseconds(secondDay.start));
        }
        ASSERT_EQ(host.missed.size(), c.reported ? 1u : 0u) << "reported once";
        if (c.reported) {
            EXPECT_EQ(toMilliseconds(host.missed[0].start.start), toMilliseconds(secondDay.start));
            EXPECT_EQ(host.missed[0].start.source, 1);
            EXPECT_EQ(
                host.missed[0].why, QStringLiteral("同じブロックの前の録音がまだ終わっていませんでした"));
        }
    }
}

// The start a later tick would launch, as the last tick decided it: a start whose recorder runs
// or has recorded it, or that had its two launches, is passed over while its window lasts.
TEST_F(SchedulerTest, TheNextLaunchPassesOverStartsNoTickLaunchesAgain)
{
    EXPECT_FALSE(scheduler.nextLaunch().has_value()) << "no tick yet";
    record(at(1, 21, 0), 1);
    record(at(1, 21, 2), 2);
    const auto next = [&] {
        const std::optional<NextStart> coming = scheduler.nextLaunch();
        // Lines start at 1, so 0 can stand for no coming launch.
        return coming ? coming->line : 0;
    };
    tickAt(at(1, 20, 56, 0));
    EXPECT_EQ(next(), 1) << "not due yet";
    tickAt(at(1, 20, 57, 0));
    // The second start is 270 s away from the judged 20:57:30 and stays out of this tick.
    ASSERT_EQ(host.launches.size(), 1u);
    EXPECT_EQ(next(), 2) << "the first records";

    host.endRecorder(scheduler, 1, true);
    tickAt(at(1, 20, 57, 10));
    ASSERT_EQ(host.launches.size(), 2u) << "ended before its start: launched once more";
    EXPECT_EQ(next(), 2);
    host.endRecorder(scheduler, 1, true);
    tickAt(at(1, 20, 57, 20));
    EXPECT_EQ(host.launches.size(), 2u);
    // The two queries differ here: nextStart gives the earliest start whatever became of it,
    // nextLaunch only one that a tick would still launch.
    EXPECT_EQ(scheduler.nextStart().line, 1) << "still the earliest start";
    EXPECT_EQ(next(), 2) << "but its launches are used up";

    tickAt(at(1, 20, 59, 0));
    ASSERT_EQ(host.launches.size(), 3u);
    host.endRecorder(scheduler, 1, false);
    // Judged as 21:01:30, still ahead of 21:02, so the second start is passed over because it was
    // recorded and not because its window has closed.
    tickAt(at(1, 21, 1, 0));
    EXPECT_EQ(next(), 0) << "the second recorded: nothing is left to launch";
}

TEST_F(SchedulerTest, ARecorderThatRanThroughItsStartIsNotReported)
{
    record(at(1, 21, 0), 2);
    tickAt(at(1, 20, 57, 0));
    // A tick long after the start while the recorder still runs: the closed window must not be
    // taken for a miss.
    tickAt(at(1, 21, 10, 0));
    host.endRecorder(scheduler, 1, false);
    tickAt(at(1, 21, 40, 0));
    EXPECT_TRUE(host.missed.empty());
    EXPECT_EQ(host.launches.size(), 1u);
}

TEST_F(SchedulerTest, ALaunchThatThrowsIsShownTriedOnceMoreAndReportedWithItsError)
{
    record(at(1, 21, 0), 2);
    host.launchError = QStringLiteral("/prog/01/tunra.ini に書き込めません");
    tickAt(at(1, 20, 57, 0));
    tickAt(at(1, 20, 58, 0));
    tickAt(at(1, 20, 59, 0));
    // Three ticks lie inside the window but only two errors appear: a launch that throws uses up
    // one of the two tries just as a real one does.
    EXPECT_EQ(host.errors, (std::vector<QString>(2, host.launchError)));
    tickAt(at(1, 21, 0, 0));
    ASSERT_EQ(host.missed.size(), 1u);
    EXPECT_EQ(host.missed[0].why, host.launchError);
}

TEST_F(SchedulerTest, TheDateRangeIsDecidedByTheStart)
{
    struct Case {
        const char *what;
        std::array<QString, 6> range;
        TDateTime start, clock;
        bool launched;
        TickResult result;
    };
    const auto range = [](int y1, int m1, int d1, int y2, int m2, int d2) {
        return std::array<QString, 6>{QString::number(y1), QString::number(m1), QString::number(d1),
            QString::number(y2), QString::number(m2), QString::number(d2)};
    };
    // In the first row the start is 150 s from the judged 23:58:30 and so due, yet it falls on 3
    // May, after the range. In the second the clock is still on 30 April, but the start lies
    // inside. The third shows that the last day counts to its end.
    const Case cases[] = {
        {"a start just after the last day", range(2010, 1, 1, 2011, 5, 2), encode(2011, 5, 3, 0, 1),
            encode(2011, 5, 2, 23, 58, 0), false, TickResult::NoStart},
        {"a start on the first day, the clock still before it", range(2011, 5, 1, 2099, 12, 31),
            encode(2011, 5, 1, 0, 1), encode(2011, 4, 30, 23, 58, 0), true, TickResult::Launched},
        {"a start at the very end of the last day", range(2010, 1, 1, 2011, 5, 2), encode(2011, 5, 2, 23, 59),
            encode(2011, 5, 2, 23, 56, 30), true, TickResult::Launched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scheduler fresh;
        SlotHost h(5);
        ReservationTable records;
        h.table = &records;
        h.range = c.range;
        ReservationRecord r;
        r.start = c.start;
        r.duration = 10;
        r.fileNumber = 1;
        r.line = 1;
        records.append(r);
        Settings s;
        EXPECT_EQ(fresh.tick(h, s, records, c.clock, QStringLiteral("v"), kJapanese), c.result);
        EXPECT_EQ(h.launches.size(), c.launched ? 1u : 0u);
    }
}

TEST_F(SchedulerTest, TheDateRangeTextsAreReadAgainByEachTickOnceChanged)
{
    block(1, 21, 0);
    const auto range = [](int y1, int m1, int d1, int y2, int m2, int d2) {
        return std::array<QString, 6>{QString::number(y1), QString::number(m1), QString::number(d1),
            QString::number(y2), QString::number(m2), QString::number(d2)};
    };
    struct Case {
        const char *what;
        std::array<QString, 6> range;
        std::optional<TickResult> result; // none: the tick throws
        int endYear; // as the tick stores it into the settings
    };
    // 30 February passes as three numbers but is no date, so the tick throws, and does so again
    // for unchanged texts. The end year is 2011 all the same: the numbers are stored before the
    // date is checked.
    const Case cases[] = {
        {"the whole range", range(2010, 1, 1, 2099, 12, 31), TickResult::CountingDown, 2099},
        {"the same texts again", range(2010, 1, 1, 2099, 12, 31), TickResult::CountingDown, 2099},
        {"a range that ended the day before", range(2010, 1, 1, 2011, 4, 30), TickResult::OutOfRange, 2011},
        {"no calendar date", range(2010, 1, 1, 2011, 2, 30), std::nullopt, 2011},
        {"no calendar date again", range(2010, 1, 1, 2011, 2, 30), std::nullopt, 2011},
        {"mended", range(2010, 1, 1, 2012, 12, 31), TickResult::CountingDown, 2012},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host.range = c.range;
        // A value no row expects, so a tick that skipped storing because the texts were unchanged
        // would be noticed.
        settings.end_yyyy = 0; // each tick stores what the texts say
        if (c.result)
            EXPECT_EQ(tickAt(at(1, 20, 0, 0)), *c.result);
        else
            EXPECT_THROW(tickAt(at(1, 20, 0, 0)), ConvertError);
        EXPECT_EQ(settings.end_yyyy, c.endYear);
    }
}

TEST_F(SchedulerTest, OutsideTheRangeWithNothingDueTheRangeTextShows)
{
    host.range = {QStringLiteral("2011"), QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("2011"),
        QStringLiteral("5"), QStringLiteral("9")};
    // The block's coming start is 2 May at 0:01, inside the range, while the tick at noon on 1 May
    // lies before it. Nothing is due, so the range message wins over a countdown.
    block(1, 0, 1);
    EXPECT_EQ(tickAt(at(1, 12, 0, 0)), TickResult::OutOfRange);
    EXPECT_EQ(host.status, QStringLiteral("2011/05/02～2011/05/09 23:59:59の日付範囲外"));
    EXPECT_EQ(scheduler.nextStart().start, at(2, 0, 1)) << "the coming start is still known (keep-awake)";
}

// The launch moment is when the tick itself first launches the start: a tick one millisecond
// earlier counts down, a tick at it launches, whatever PreIdol1 and PreIdol2 are.
TEST_F(SchedulerTest, TheLaunchMomentIsTheFirstTickThatLaunches)
{
    struct Case {
        qint32 preIdol1;
        qint32 preIdol2;
    };
    // The rows cover no lead at all, a negative PreIdol1, where the judged time runs 20 s behind
    // the clock, and a lead much longer than the window.
    for (const Case c : {Case{30, 180}, Case{0, 0}, Case{-20, 45}, Case{600, 5}}) {
        SCOPED_TRACE(testing::Message() << "PreIdol1=" << c.preIdol1 << " PreIdol2=" << c.preIdol2);
        settings.PreIdol1 = c.preIdol1;
        settings.PreIdol2 = c.preIdol2;
        block(1, 21, 30);
        NextStart coming;
        coming.start = at(1, 21, 30);
        const std::optional<TDateTime> moment = LaunchMoment(coming, c.preIdol1, c.preIdol2);
        ASSERT_TRUE(moment.has_value());
        // A new scheduler per row: all rows use the same start, which one that had already
        // launched it would pass over.
        Scheduler fresh;
        const auto tick = [&](TDateTime clock) {
            return fresh.tick(host, settings, table, clock, QStringLiteral("v"), kJapanese);
        };
        EXPECT_EQ(tick(fromMilliseconds(toMilliseconds(*moment) - 1)), TickResult::CountingDown);
        EXPECT_TRUE(host.launches.empty());
        EXPECT_EQ(tick(*moment), TickResult::Launched);
        ASSERT_EQ(host.launches.size(), 1u);
        // Frees the slot and clears the block's running flag in the shared host; otherwise the
        // next row would find its block still recording.
        host.endRecorder(fresh, 1, false);
        host.launches.clear();
    }
    EXPECT_FALSE(LaunchMoment(NextStart{}, 30, -1).has_value()) << "nothing is launched at all";
}

TEST_F(SchedulerTest, TheComingStartAPowerOffWaitsFor)
{
    block(1, 21, 6);
    record(at(1, 23, 0), 1);
    const ScheduleBlocks blocks = host.blocks;
    const auto coming
        = [&](TDateTime clock) { return scheduler.comingStart(clock, 30 * 60, blocks, table, {}, settings); };
    ASSERT_TRUE(coming(at(1, 21, 0)).has_value());
    EXPECT_EQ(coming(at(1, 21, 0))->start, at(1, 21, 6));
    // The look-ahead is 30 minutes. At 21:00 block 1 is 6 minutes away and found; at 21:07 the
    // record at 23:00 is 113 minutes away and is not; at 22:31 it is 29 minutes away and is found.
    EXPECT_FALSE(coming(at(1, 21, 7)).has_value()) << "the next starts lie 2 hours and a day ahead";
    ASSERT_TRUE(coming(at(1, 22, 31)).has_value());
    EXPECT_TRUE(coming(at(1, 22, 31))->isReservation());
}

// A tick asks only for the starts up to the end of its launch window and the first after it:
// that must be the beginning of the whole list, in the same order, whatever the table holds
// (equal starts across blocks and records, records running, before now, outside the range,
// in no order).
TEST(CollectStarts, TheListCutAfterALimitIsTheBeginningOfTheWholeList)
{
    std::uint32_t seed = 20110501;
    const auto next = [&](std::uint32_t bound) {
        // Unsigned arithmetic wraps around by definition, so the sequence is the same on every run
        // and platform. The low 8 bits are dropped because in such a generator they repeat after
        // short periods.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    const auto keys = [](const std::vector<NextStart> &starts) {
        std::vector<std::pair<StartKey, int>> out;
        for (const NextStart &s : starts)
            out.emplace_back(StartKey::of(s), s.recordNumber);
        return out;
    };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        ScheduleBlocks blocks;
        for (int i = 0; i < BLOCK_COUNT; ++i) {
            ScheduleBlock &b = blocks[static_cast<size_t>(i)];
            b.number = i + 1;
            b.on = next(4) != 0;
            b.days.fill(true);
            // Hours 20 to 22 with minutes 0, 5, 10 or 15 give only 12 times, for blocks and
            // records alike, so equal starts are frequent and their order is really tested.
            b.hour = QString::number(20 + next(3));
            b.minute = QString::number(next(4) * 5);
            b.duration = QStringLiteral("30");
        }
        ReservationTable table;
        const int records = static_cast<int>(next(40));
        for (int k = 1; k <= records; ++k) {
            ReservationRecord r;
            r.start = at(1, 20 + static_cast<int>(next(3)), static_cast<int>(next(4)) * 5);
            r.duration = 30;
            r.fileNumber = 1 + static_cast<int>(next(3));
            r.line = k;
            table.append(r);
            // The record just appended has number k, as numbers count from 1 in the order of
            // appending.
            if (next(6) == 0)
                table.setRunning(k, true);
        }
        DateRange range;
        range.first = at(1, 0, 0);
        // One round in five on average ends the range at 21:00, which shuts out part of the
        // starts.
        range.last = next(5) == 0 ? at(1, 21, 0) : at(9, 0, 0);
        const TDateTime now = at(1, 20, static_cast<int>(next(30)));
        const StartCandidates whole = CollectStarts(now, blocks, table, {}, range);
        for (int step = 0; step <= 40; ++step) {
            // The limit moves from 5 minutes before now to 95 minutes after it in steps of 150 s,
            // so it also falls before the first start, exactly on starts and between them.
            const TDateTime through = addSeconds(now, std::int64_t(step) * 150 - 300);
            const StartCandidates cut = CollectStarts(now, blocks, table, {}, range, through);
            size_t expected = 0;
            while (expected < whole.starts.size() && whole.starts[expected].start <= through)
                ++expected;
            // One start beyond the limit belongs to the cut list, if there is one. With starts at
            // 20:05, 20:10, 20:10 and 20:15 and a limit of 20:10, three lie within it and the
            // fourth is added; with a limit of 20:30 the count stays at four.
            expected = std::min(whole.starts.size(), expected + 1);
            const std::vector<NextStart> prefix(whole.starts.begin(), whole.starts.begin() + long(expected));
            ASSERT_EQ(keys(cut.starts), keys(prefix)) << "through " << step;
        }
    }
}

TEST(TimerInterval, ValuesThatWouldLoseStartsAreReplacedAndSaid)
{
    struct Case {
        qint32 interval, preIdol2, seconds;
        QString notice;
    };
    // A value of zero or less becomes 60 first, and the result is then cut to PreIdol2 if that is
    // above zero: 0 with 30 gives 60, then 30, and the notice still names the 0. An interval equal
    // to PreIdol2 stays, as only a longer step could jump over a launch window.
    const Case cases[] = {
        {60, 180, 60, QString()},
        {0, 180, 60, QStringLiteral("TimerInterval=0 は使えないため 60 秒ごとに動きます")},
        {-5, 180, 60, QStringLiteral("TimerInterval=-5 は使えないため 60 秒ごとに動きます")},
        {600, 180, 180,
            QStringLiteral("TimerInterval=600 は PreIdol2=180 より長いため 180 秒ごとに動きます")},
        {0, 30, 30, QStringLiteral("TimerInterval=0 は使えないため 30 秒ごとに動きます")},
        {600, 0, 600, QString()}, // no launch window to fit into
        {180, 180, 180, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interval);
        Settings s;
        s.TimerInterval = c.interval;
        s.PreIdol2 = c.preIdol2;
        const TimerIntervalChoice choice = EffectiveTimerInterval(s);
        EXPECT_EQ(choice.seconds, c.seconds);
        EXPECT_EQ(choice.notice, c.notice);
    }
}

} // namespace
