/*
 * Checks which block or reservation SelectNextStart picks as the next start for a given now, and
 * how ReservationTable keeps, numbers and orders its records. The Selection tests set up blocks,
 * table and override folders in a fixture, then call select(), which passes that state on with a
 * chosen time. The result names its source: 0 for no start, a block's number, or
 * SOURCE_RESERVATION with a record number. The ReservationTable tests work on a table of their own
 * and need no blocks.
 */
#include "platform/AppError.h"
#include "schedule/Schedule.h"

#include <gtest/gtest.h>

using namespace DateTimeUtil;

namespace {

// Numbered from 1, so block() subtracts one: Mon sets days[0] and Sun sets days[6].
enum Day { Mon = 1, Tue, Wed, Thu, Fri, Sat, Sun };

// 2011-05-01 is a Sunday; 2011-05-02 a Monday.
TDateTime at(int day, int h, int m, int s = 0, int ms = 0)
{
    return encode(2011, 5, day, h, m, s, ms);
}

class Selection : public ::testing::Test {
protected:
    // Numbers run one ahead of the array index, because tests compare next.source with them and 0
    // has to stay free for no start.
    Selection()
    {
        for (int i = 0; i < BLOCK_COUNT; ++i) {
            ScheduleBlock &b = blocks[static_cast<size_t>(i)];
            b.number = i + 1;
            b.hour = b.minute = b.duration = QStringLiteral("00");
            b.dateFormat = QStringLiteral("yymmddhhmm");
        }
    }

    // Switches block n on and gives it times, leaving day flags from earlier calls set. A second
    // call for the same block therefore moves its time but can only add days.
    ScheduleBlock &block(int n, std::initializer_list<int> days, const QString &hour, const QString &minute)
    {
        ScheduleBlock &b = blocks[static_cast<size_t>(n - 1)];
        b.on = true;
        for (int d : days)
            b.days[static_cast<size_t>(d - 1)] = true;
        b.hour = hour;
        b.minute = minute;
        b.duration = QStringLiteral("60");
        b.folder = QStringLiteral("/rec/b%1").arg(n);
        b.prefix = QStringLiteral("B%1_").arg(n);
        return b;
    }

    // Appends a reservation; its record number is its place in the table, counted from 1, whatever
    // its start. A failed ASSERT_TRUE here leaves only this helper, and the calling test runs on.
    void record(TDateTime start, int fileNumber = 1, qint32 powerOff = 0)
    {
        ReservationRecord r;
        r.start = start;
        r.duration = 30;
        r.folder = QStringLiteral("/rec/file%1").arg(fileNumber);
        r.prefix = QStringLiteral("R");
        r.powerOff = powerOff;
        r.fileNumber = fileNumber;
        ASSERT_TRUE(table.append(r));
    }

    NextStart select(TDateTime now) { return SelectNextStart(now, blocks, table, overrides); }

    ScheduleBlocks blocks;
    ReservationTable table;
    OverrideFolders overrides;
};

} // namespace

TEST_F(Selection, NothingOnGivesNoStart)
{
    blocks[0].days.fill(true); // days alone do not make a block take part
    const NextStart next = select(at(1, 12, 0));
    EXPECT_EQ(next.source, 0);
    EXPECT_TRUE(next.hour.isEmpty());
}

TEST_F(Selection, TodayOrTomorrowBoundaryAtSecondZero)
{
    block(1, {Sun}, QStringLiteral("21"), QStringLiteral("00"));
    struct Case {
        TDateTime now;
        int source;
        TDateTime start;
    };
    // Only today and tomorrow are searched, and a start still counts during its whole first
    // second. With only Sunday set, 21:00:00.999 gives 21:00 today, while 21:00:01 would need a
    // Monday flag and gives 0.
    const Case cases[] = {
        {at(1, 20, 0, 30), 1, at(1, 21, 0)},
        {at(1, 21, 0, 0), 1, at(1, 21, 0)}, // exactly at the start: still today
        {at(1, 21, 0, 0, 999), 1, at(1, 21, 0)}, // milliseconds do not count
        {at(1, 21, 0, 1), 0, 0}, // from second 1 on it needs Monday
        {at(7, 21, 0, 1), 1, at(8, 21, 0)}, // Saturday evening looks at Sunday
        {at(6, 21, 0, 0), 0, 0}, // Friday: Sunday is two days away
    };
    for (const Case &c : cases) {
        const NextStart next = select(c.now);
        EXPECT_EQ(next.source, c.source) << toText(c.now).toStdString();
        if (c.source) {
            EXPECT_EQ(next.start, c.start) << toText(c.now).toStdString();
        }
    }
}

TEST_F(Selection, SundayWrapsToMonday)
{
    block(2, {Mon}, QStringLiteral("6"), QStringLiteral("30"));
    const NextStart next = select(at(1, 22, 0)); // Sunday night
    EXPECT_EQ(next.source, 2);
    EXPECT_EQ(next.start, at(2, 6, 30));
}

TEST_F(Selection, BlockValuesAreCarriedAsTexts)
{
    ScheduleBlock &b = block(3, {Sun}, QStringLiteral("7"), QStringLiteral("5"));
    // Selection reads hour and minute but not the duration, so a text that is no number passes
    // through unchanged instead of throwing.
    b.duration = QStringLiteral("not checked here");
    const NextStart next = select(at(1, 6, 0));
    EXPECT_EQ(next.source, 3);
    EXPECT_EQ(next.start, at(1, 7, 5));
    EXPECT_EQ(next.hour, QStringLiteral("7"));
    EXPECT_EQ(next.minute, QStringLiteral("5"));
    EXPECT_EQ(next.duration, QStringLiteral("not checked here"));
    EXPECT_EQ(next.folder, QStringLiteral("/rec/b3"));
    EXPECT_EQ(next.prefix, QStringLiteral("B3_"));
    EXPECT_EQ(next.dateFormat, QStringLiteral("yymmddhhmm"));
    EXPECT_EQ(next.powerOff, 0);
    EXPECT_EQ(next.recordNumber, 0);
}

TEST_F(Selection, EarliestWinsAndTiesGoToTheLowerBlock)
{
    block(4, {Sun}, QStringLiteral("21"), QStringLiteral("00"));
    block(2, {Sun}, QStringLiteral("21"), QStringLiteral("00"));
    block(5, {Sun}, QStringLiteral("22"), QStringLiteral("00"));
    EXPECT_EQ(select(at(1, 20, 0)).source, 2);
    // Moves block 5 from 22:00 to 20:59, one minute ahead of the tied pair, so the earlier time
    // now beats the lower number.
    block(5, {Sun}, QStringLiteral("20"), QStringLiteral("59"));
    EXPECT_EQ(select(at(1, 20, 0)).source, 5);
}

TEST_F(Selection, BlockAndRecordAtTheSameInstantGiveTheBlock)
{
    block(1, {Sun}, QStringLiteral("21"), QStringLiteral("00"));
    record(at(1, 21, 0));
    EXPECT_EQ(select(at(1, 20, 0)).source, 1);
    // One second before the block is enough for the record to win; the tie rule applies to equal
    // starts only.
    record(at(1, 20, 59, 59));
    const NextStart next = select(at(1, 20, 0));
    EXPECT_EQ(next.source, SOURCE_RESERVATION);
    EXPECT_EQ(next.recordNumber, 2);
}

TEST_F(Selection, RecordFieldsAndOverrideFolders)
{
    record(at(3, 21, 0), 1);
    record(at(3, 9, 5, 42), 2, 1);
    record(at(3, 8, 0), 3);
    // Override folders are indexed by file number less one: entry 1 serves file 2, whose record is
    // the second appended.
    overrides[1] = QStringLiteral("/override/two");

    NextStart next = select(at(3, 8, 0)); // record 3 starts exactly now: it qualifies
    EXPECT_EQ(next.recordNumber, 3);
    EXPECT_EQ(next.folder, QStringLiteral("/rec/file3")); // Edit6 empty keeps its own folder

    // One second on, record 3 has passed, and record 2 at 09:05:42 comes before record 1 at 21:00.
    next = select(at(3, 8, 0, 1));
    ASSERT_EQ(next.source, SOURCE_RESERVATION);
    EXPECT_EQ(next.recordNumber, 2);
    EXPECT_EQ(next.start, at(3, 9, 5, 42));
    // For a record the texts are made from its start, so 09:05:42 gives 9 and 5 without leading
    // zeros; the seconds remain only in start.
    EXPECT_EQ(next.hour, QStringLiteral("9"));
    EXPECT_EQ(next.minute, QStringLiteral("5"));
    EXPECT_EQ(next.duration, QStringLiteral("30"));
    EXPECT_EQ(next.folder, QStringLiteral("/override/two"));
    EXPECT_EQ(next.prefix, QStringLiteral("R"));
    EXPECT_EQ(next.dateFormat, QStringLiteral("yyyymmddhhnn_"));
    EXPECT_EQ(next.powerOff, 1);
}

TEST_F(Selection, EqualRecordsGoToTheEarlierInTheTable)
{
    record(at(3, 21, 0), 1);
    record(at(3, 21, 0), 2);
    EXPECT_EQ(select(at(3, 8, 0)).recordNumber, 1);
}

TEST_F(Selection, RunningFlagsKeepStartsOut)
{
    ScheduleBlock &b = block(1, {Sun, Mon}, QStringLiteral("21"), QStringLiteral("00"));
    b.running = true;
    EXPECT_EQ(select(at(1, 20, 58)).source, 0);
    EXPECT_EQ(select(at(1, 21, 30)).source, 0); // nor tomorrow's start while it records

    record(at(1, 21, 0));
    table.setRunning(1, true);
    EXPECT_EQ(select(at(1, 20, 58)).source, 0);
    table.setRunning(1, false);
    EXPECT_EQ(select(at(1, 20, 58)).recordNumber, 1);
}

TEST_F(Selection, PastAndFarRecordsAreNeverChosen)
{
    record(at(1, 7, 0));
    record(encode(2173, 10, 13, 0, 0, 1));
    EXPECT_EQ(select(at(1, 8, 0)).source, 0);
}

TEST_F(Selection, BadTimeTextsOfActiveBlocksAreErrors)
{
    struct Case {
        QString hour, minute;
        bool error;
    };
    const Case cases[] = {
        {QStringLiteral("x"), QStringLiteral("00"), true},
        {QStringLiteral("21"), QStringLiteral(""), true},
        {QStringLiteral("24"), QStringLiteral("00"), true},
        {QStringLiteral("21"), QStringLiteral("60"), true},
        {QStringLiteral("-1"), QStringLiteral("00"), true},
        {QStringLiteral(" 21"), QStringLiteral("+0"), false},
    };
    for (const Case &c : cases) {
        // The block covers Sunday and Monday, so its texts are needed at Sunday noon. Each row
        // overwrites both, and the last shows that a leading space and a plus sign are accepted.
        block(1, {Sun, Mon}, c.hour, c.minute);
        if (c.error) {
            EXPECT_THROW(select(at(1, 12, 0)), ConvertError)
                << c.hour.toStdString() << ":" << c.minute.toStdString();
        } else {
            EXPECT_EQ(select(at(1, 12, 0)).start, at(1, 21, 0));
        }
    }
}

TEST_F(Selection, OffBlocksAreNotConverted)
{
    ScheduleBlock &b = block(1, {Sun}, QStringLiteral("x"), QStringLiteral("y"));
    b.on = false;
    EXPECT_EQ(select(at(1, 12, 0)).source, 0);
    // An impossible time on a day the block does not cover is not looked at either.
    block(2, {Wed}, QStringLiteral("25"), QStringLiteral("00"));
    EXPECT_EQ(select(at(1, 12, 0)).source, 0);
}

TEST(ReservationTableTest, AppendStopsAtTheLimitAndNumbersStay)
{
    ReservationTable table;
    ReservationRecord r;
    r.fileNumber = 1;
    for (int i = 0; i < ReservationTable::MAX_RESERVATIONS; ++i) {
        r.duration = i;
        ASSERT_TRUE(table.append(r));
    }
    EXPECT_TRUE(table.isFull());
    EXPECT_FALSE(table.append(r));
    EXPECT_EQ(table.count(), ReservationTable::MAX_RESERVATIONS);
    table.setRunning(7, true);
    EXPECT_TRUE(table.record(7).running);
    EXPECT_EQ(table.record(7).duration, 6);
    table.clear();
    EXPECT_EQ(table.count(), 0);
}

TEST(ReservationTableTest, RemoveFileNumberKeepsTheOthersInOrder)
{
    ReservationTable table;
    for (int file : {1, 2, 1, 3, 2}) {
        ReservationRecord r;
        r.fileNumber = file;
        // The count before appending runs 0 to 4 and serves as a mark of the original place.
        // Removing file 2 drops marks 1 and 4, and the later records move up: mark 3 goes from
        // record 4 to record 3.
        r.duration = table.count();
        table.append(r);
    }
    table.removeFileNumber(2);
    ASSERT_EQ(table.count(), 3);
    EXPECT_EQ(table.record(1).duration, 0);
    EXPECT_EQ(table.record(2).duration, 2);
    EXPECT_EQ(table.record(3).duration, 3);
    EXPECT_EQ(table.record(3).fileNumber, 3);
}

// The order by start is made again after the records change, its starts beside their numbers.
TEST(ReservationTableTest, OrderByStartFollowsTheRecordsItWasMadeFrom)
{
    ReservationTable table;
    const auto add = [&](TDateTime start, int file) {
        ReservationRecord r;
        r.start = start;
        r.fileNumber = file;
        table.append(r);
    };
    // Builds the expected starts from the numbers, so both lists must match place by place.
    const auto expectOrder = [&](std::vector<int> numbers) {
        EXPECT_EQ(table.numbersByStart(), numbers);
        std::vector<std::int64_t> starts;
        for (int k : numbers)
            starts.push_back(toMilliseconds(table.record(k).start));
        EXPECT_EQ(table.startsMsByStart(), starts);
    };
    add(at(2, 21, 0), 1);
    add(at(2, 20, 0), 2);
    add(at(2, 21, 0), 1);
    expectOrder({2, 1, 3});
    table.setRunning(2, true); // running flags leave the order as it is
    expectOrder({2, 1, 3});
    // Milliseconds count in this order: 19:59:59.999 sorts ahead of 20:00.
    add(at(2, 19, 59, 59, 999), 1);
    expectOrder({4, 2, 1, 3});
    table.setRunning(2, false);
    // Removing the 20:00 record renumbers those after it: 3 becomes 2 and 4 becomes 3, so {4, 2,
    // 1, 3} turns into {3, 1, 2}.
    table.removeFileNumber(2);
    expectOrder({3, 1, 2});
}
