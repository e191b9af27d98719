#include "schedule/MissedStarts.h"
#include "schedule/KeepAwake.h"
#include "schedule/Scheduler.h"
#include "schedule/Tick.h"

#include <gtest/gtest.h>

using namespace DateTimeUtil;

void PrintTo(const MissedStart &m, std::ostream *os)
{
    *os << toText(m.start).toStdString() << " source " << m.source << " record " << m.recordNumber << " file "
        << m.fileNumber << " line " << m.line;
}

namespace {

enum Day { Mon = 1, Tue, Wed, Thu, Fri, Sat, Sun };

// 2011-05-02 is a Monday.
TDateTime at(int day, int h, int m, int s = 0, int ms = 0)
{
    return encode(2011, 5, day, h, m, s, ms);
}

class Missed : public ::testing::Test {
protected:
    Missed()
    {
        for (int i = 0; i < BLOCK_COUNT; ++i) {
            ScheduleBlock &b = blocks[static_cast<size_t>(i)];
            b.number = i + 1;
            b.hour = b.minute = b.duration = QStringLiteral("00");
        }
    }

    ScheduleBlock &block(int n, std::initializer_list<int> days, int hour, int minute)
    {
        ScheduleBlock &b = blocks[static_cast<size_t>(n - 1)];
        b.on = true;
        for (int d : days)
            b.days[static_cast<size_t>(d - 1)] = true;
        b.hour = QString::number(hour);
        b.minute = QString::number(minute);
        b.duration = QStringLiteral("60");
        return b;
    }

    void record(TDateTime start, int fileNumber, int line, bool running = false)
    {
        ReservationRecord r;
        r.start = start;
        r.duration = 30;
        r.fileNumber = fileNumber;
        r.line = line;
        ASSERT_TRUE(table.append(r));
        table.setRunning(table.count(), running);
    }

    std::vector<MissedStart> find(TDateTime from, TDateTime to)
    {
        return FindMissedStarts(blocks, table, settings, from, to);
    }

    ScheduleBlocks blocks;
    ReservationTable table;
    Settings settings; // PreIdol1 30, PreIdol2 180, TimerInterval 60
};

// A Monday block at 21:00 is launched by a tick at clock C with 20:56:29 < C < 20:59:31 (now =
// C + 30 s at most 180 whole seconds before the start, and still within the start's own second).
TEST_F(Missed, ABlockIsMissedOnlyWhenNoTickOnEitherSideOfTheGapCouldLaunchIt)
{
    block(1, {Mon}, 21, 0);
    struct Case {
        TDateTime from, to;
        bool missed;
    };
    const Case cases[] = {
        {at(2, 20, 0, 0), at(2, 22, 0, 0), true},
        {at(2, 20, 56, 29), at(2, 20, 59, 31), true}, // both ticks just outside the window
        {at(2, 20, 56, 29, 1), at(2, 22, 0, 0), false}, // the earlier tick launched it
        {at(2, 20, 0, 0), at(2, 20, 59, 30, 999), false}, // this tick still launches it
        {at(2, 20, 0, 0), at(2, 20, 58, 0), false}, // the window is not over yet
        {at(2, 21, 0, 0), at(2, 23, 0, 0), false}, // the start had passed before the gap
        {at(1, 20, 0, 0), at(1, 23, 0, 0), false}, // Sunday: no start
        {at(2, 22, 0, 0), at(2, 20, 0, 0), false}, // the clock went back
    };
    for (const Case &c : cases) {
        const auto found = find(c.from, c.to);
        if (c.missed) {
            ASSERT_EQ(found.size(), 1u) << toText(c.from).toStdString() << " " << toText(c.to).toStdString();
            EXPECT_EQ(found[0], (MissedStart{at(2, 21, 0), 1, 0, 0, 0}));
        } else {
            EXPECT_TRUE(found.empty()) << toText(c.from).toStdString() << " " << toText(c.to).toStdString();
        }
    }
}

TEST_F(Missed, ALongGapListsEveryDayOfEveryBlockThatCounts)
{
    block(1, {Mon, Wed}, 21, 0);
    block(2, {Tue}, 0, 5); // its launch window begins on Monday evening
    block(3, {Mon, Tue, Wed}, 7, 0).running = true; // still recording: the selection skips it
    block(4, {Mon, Tue, Wed}, 7, 0).on = false;
    block(5, {Mon, Tue, Wed}, 7, 0).hour = QStringLiteral("x"); // the tick reports this one

    const auto found = find(at(2, 12, 0), at(5, 12, 0)); // Monday noon to Thursday noon
    const std::vector<MissedStart> expected{
        {at(2, 21, 0), 1, 0, 0, 0}, {at(3, 0, 5), 2, 0, 0, 0}, {at(4, 21, 0), 1, 0, 0, 0}};
    EXPECT_EQ(found, expected);

    // A week and a half away: Monday and Wednesday of both weeks, plus the next Monday.
    EXPECT_EQ(find(at(2, 12, 0), at(12, 12, 0)).size(), 3u + 2u + 1u);
}

// The tick leaves out a block whose length does not convert, as one whose time does not: its starts
// were never to be launched, and a gap over them is no reason they were lost.
TEST_F(Missed, ABlockTheTickLeavesOutForItsTextsIsNotReported)
{
    struct Case {
        const char *what;
        QString hour, minute, duration;
        bool missed;
    };
    const Case cases[] = {
        {"good", QStringLiteral("21"), QStringLiteral("0"), QStringLiteral("60"), true},
        {"a length that is no integer", QStringLiteral("21"), QStringLiteral("0"), QStringLiteral("6O"),
            false},
        {"an empty length", QStringLiteral("21"), QStringLiteral("0"), QString(), false},
        {"no time of day", QStringLiteral("21"), QStringLiteral("60"), QStringLiteral("60"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScheduleBlock &b = block(1, {Mon}, 21, 0);
        b.hour = c.hour;
        b.minute = c.minute;
        b.duration = c.duration;
        EXPECT_EQ(find(at(2, 20, 0), at(2, 22, 0)).size(), c.missed ? 1u : 0u);
        // The tick agrees: over the same evening without a gap it launches it or nothing.
        const StartCandidates ticked
            = CollectStarts(at(2, 20, 58), blocks, table, {}, {at(1, 0, 0), at(9, 0, 0)});
        EXPECT_EQ(ticked.starts.size(), c.missed ? 1u : 0u);
    }
}

TEST_F(Missed, RecordsInTheGapThatAreNotRunningSortedWithTheBlocks)
{
    block(1, {Mon}, 21, 0);
    record(at(2, 21, 30), 2, 7);
    record(at(2, 20, 30), 1, 3);
    record(at(2, 20, 45), 1, 4, true);
    record(at(2, 23, 0), 3, 1); // its window lies after the gap
    record(at(2, 21, 0), 1, 9); // same start as the block: the block first

    const auto found = find(at(2, 19, 0), at(2, 22, 0));
    const std::vector<MissedStart> expected{{at(2, 20, 30), SOURCE_RESERVATION, 2, 1, 3},
        {at(2, 21, 0), 1, 0, 0, 0}, {at(2, 21, 0), SOURCE_RESERVATION, 5, 1, 9},
        {at(2, 21, 30), SOURCE_RESERVATION, 1, 2, 7}};
    EXPECT_EQ(found, expected);
}

TEST_F(Missed, ARecordCountsAsPassedRightAfterItsStartMoment)
{
    record(at(2, 21, 0), 1, 1);
    EXPECT_TRUE(find(at(2, 20, 0), at(2, 20, 59, 30)).empty()); // now == start: still launched
    EXPECT_EQ(find(at(2, 20, 0), at(2, 20, 59, 30, 1)).size(), 1u);
}

TEST_F(Missed, OnlyStartsTheDateRangeLetTheTickLaunch)
{
    block(1, {Mon, Tue}, 21, 0);
    settings.Start_yyyy = 2011;
    settings.Start_mm = 5;
    settings.Start_dd = 3;
    const auto found = find(at(2, 12, 0), at(4, 12, 0));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, at(3, 21, 0));

    settings.Start_dd = 31;
    settings.Start_mm = 4; // 31 April: the tick stops at it and launches nothing
    EXPECT_TRUE(find(at(2, 12, 0), at(4, 12, 0)).empty());
}

TEST_F(Missed, TheLaunchTimingSettingsMoveTheWindow)
{
    block(1, {Mon}, 21, 0);
    settings.PreIdol1 = 0;
    settings.PreIdol2 = 600; // launched from 20:49:59 on
    EXPECT_TRUE(find(at(2, 20, 50), at(2, 22, 0)).empty());
    EXPECT_EQ(find(at(2, 20, 49, 59), at(2, 22, 0)).size(), 1u);
    settings.PreIdol2 = -1; // nothing is ever launched, so nothing was missed for the gap
    EXPECT_TRUE(find(at(2, 12, 0), at(2, 22, 0)).empty());
}

TEST_F(Missed, FoundStartsAreTheOnesTheTickWouldHaveLaunched)
{
    // Cross-check with the tick itself: tick every minute through Monday evening, once without
    // a gap and once with the ticks between 20:40 and 21:20 left out.
    block(1, {Mon}, 21, 0);
    block(2, {Mon}, 20, 50);
    block(3, {Mon}, 21, 30);
    record(at(2, 21, 10), 1, 2);

    class Host final : public TickHost {
    public:
        const std::array<QString, 6> &dateRangeTexts() const override { return range; }
        const ScheduleBlocks &readBlocks() const override { return blocks; }
        const OverrideFolders &overrideFolders() const override
        {
            static const OverrideFolders none;
            return none;
        }
        int busyCount() const override { return 0; }
        void pollRecorderSlots() override { }
        QString statusText() const override { return status; }
        void setStatusText(const QString &text) override { status = text; }
        void setTrayHint(const QString &) override { }
        int launch(const NextStart &next) override
        {
            launched.push_back(next.start);
            if (next.isBlock())
                blocks[static_cast<size_t>(next.source - 1)].running = true;
            else
                table->setRunning(next.recordNumber, true);
            return 1;
        }
        std::array<QString, 6> range; // empty: the defaults
        ScheduleBlocks blocks;
        ReservationTable *table = nullptr;
        QString status;
        std::vector<TDateTime> launched;
    };
    const auto run = [this](bool withGap) {
        Host host;
        host.blocks = blocks;
        ReservationTable copy = table;
        host.table = &copy;
        for (TDateTime t = at(2, 20, 0, 17); t < at(2, 22, 0); t = addSeconds(t, 60)) {
            if (withGap && t > at(2, 20, 40) && t < at(2, 21, 20))
                continue;
            Settings s = settings;
            RunTick(host, s, copy, t, QStringLiteral("v"));
        }
        return host.launched;
    };
    const std::vector<TDateTime> all = run(false);
    const std::vector<TDateTime> gapped = run(true);
    ASSERT_EQ(all.size(), 4u);
    std::vector<TDateTime> lost;
    std::set_difference(all.begin(), all.end(), gapped.begin(), gapped.end(), std::back_inserter(lost));

    std::vector<TDateTime> found;
    for (const MissedStart &m : find(at(2, 20, 40, 17), at(2, 21, 20, 17)))
        found.push_back(m.start);
    EXPECT_EQ(found, lost);
    EXPECT_EQ(found, (std::vector<TDateTime>{at(2, 20, 50), at(2, 21, 0), at(2, 21, 10)}));
}

TEST(TimeJump, MoreThanTwoPeriodsAndAMinute)
{
    const TDateTime t = at(2, 20, 0);
    EXPECT_FALSE(IsTimeJump(t, addSeconds(t, 180), 60));
    EXPECT_TRUE(IsTimeJump(t, addSeconds(t, 181), 60));
    EXPECT_FALSE(IsTimeJump(t, addSeconds(t, 80), 10));
    EXPECT_TRUE(IsTimeJump(t, addSeconds(t, 81), 10));
    EXPECT_FALSE(IsTimeJump(t, addSeconds(t, -3600), 60));
}

TEST(MissedLedger, EachStartIsTakenOnce)
{
    MissedStartLedger ledger;
    const MissedStart b1{at(2, 21, 0), 1, 0, 0, 0};
    const MissedStart r1{at(2, 21, 0), SOURCE_RESERVATION, 4, 1, 7};
    EXPECT_EQ(ledger.takeNew({b1, r1}), (std::vector<MissedStart>{b1, r1}));
    EXPECT_TRUE(ledger.takeNew({b1, r1}).empty());
    // The same line read again under another record number is the same start.
    const MissedStart renumbered{at(2, 21, 0), SOURCE_RESERVATION, 9, 1, 7};
    EXPECT_TRUE(ledger.takeNew({renumbered}).empty());
    const MissedStart nextWeek{at(9, 21, 0), 1, 0, 0, 0};
    const MissedStart otherFile{at(2, 21, 0), SOURCE_RESERVATION, 5, 2, 7};
    EXPECT_EQ(ledger.takeNew({b1, nextWeek, otherFile}), (std::vector<MissedStart>{nextWeek, otherFile}));
}

TEST(MissedReport, NamesEachStartItsSourceAndTheReason)
{
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    const std::vector<MissedStart> missed{
        {at(2, 21, 0), 2, 0, 0, 0}, {at(3, 5, 30), SOURCE_RESERVATION, 1, 1, 12}, {at(3, 6, 0), 11, 2, 3, 4}};
    const std::array<QString, 3> files{QStringLiteral("/home/me/radio.txt"), QString(), QString()};
    EXPECT_EQ(missedStartReport(missed, MissedReason::Asleep, files, japanese),
        QStringLiteral("録音できなかった予約があります\n"
                       "2011/05/02 21:00:00　ブロック2　コンピュータが休止していました\n"
                       "2011/05/03 5:30:00　/home/me/radio.txt 12行目　コンピュータが休止していました\n"
                       "2011/05/03 6:00:00　予約ファイル3 4行目　コンピュータが休止していました"));
    EXPECT_EQ(missedReasonText(MissedReason::NotRunning), QStringLiteral("Tempolinが動いていませんでした"));
}

TEST(KeepAwake, HeldWhileRecordingAndFromTheLeadBeforeAStartUntilItIsLaunched)
{
    Settings settings;
    EXPECT_EQ(KeepAwakeLeadSeconds(settings), 3600); // AwakeMinutes 60
    settings.AwakeMinutes = 0; // never less than the way to the launching tick: 30 + 180 + 60 + 60
    EXPECT_EQ(KeepAwakeLeadSeconds(settings), 330);
    settings.TimerInterval = 0; // ticking every 60 s all the same
    EXPECT_EQ(KeepAwakeLeadSeconds(settings), 330);
    settings.AwakeMinutes = 90;
    EXPECT_EQ(KeepAwakeLeadSeconds(settings), 5400);
    settings.AwakeMinutes = 0;
    NextStart next;
    next.source = 1;
    next.start = at(2, 21, 0);
    NextStart none;
    struct Case {
        int busy;
        const NextStart *next;
        TDateTime clock;
        const char16_t *why;
    };
    const Case cases[] = {
        {0, &none, at(2, 20, 0), u""},
        {2, &none, at(2, 20, 0), u"録音中"},
        {0, &next, at(2, 20, 54, 29, 999), u""},
        {0, &next, at(2, 20, 54, 30), u"まもなく録音"},
        {0, &next, at(2, 21, 0, 0, 500), u"まもなく録音"}, // a start in its own second
        {1, &next, at(2, 20, 58), u"録音中"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeepAwakeReason(c.busy, *c.next, c.clock, settings), QString::fromUtf16(c.why))
            << toText(c.clock).toStdString();
}

} // namespace
