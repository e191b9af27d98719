/*
 * Tests the path from schedule data to the table of coming recordings. Small builders make blocks,
 * reservations, running recordings and settings; BuildUpcoming turns them into rows and problems,
 * and UpcomingModel shows these through refresh. The clock is fixed at a Monday noon, so the
 * expected dates and weekdays can be written out. Further tests cover the clashes of a start
 * without a slot, the signals a refresh sends, and how the running recordings are read from the
 * slot table.
 */
#include "recorder/UpcomingModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using DateTimeUtil::encode;

// Monday 2 May 2011, 12:00.
const TDateTime kMonday = encode(2011, 5, 2, 12, 0, 0);

// The times are kept as text, as a block holds them, so that a case can pass one that does not
// convert, such as "2l".
struct BlockSpec {
    int number;
    std::vector<int> days; // 1 = Monday
    const char *hour;
    const char *minute;
    const char *duration;
    const char *folder;
    const char *prefix;
};

// Every block gets its number, but just those with a spec are switched on. Numbers and weekdays
// count from 1 and are used as indexes less one, so block 3 on Monday becomes blocks[2] with
// days[0] set. A number outside 1 to BLOCK_COUNT or a day of 0 would index out of range.
ScheduleBlocks makeBlocks(const std::vector<BlockSpec> &specs)
{
    ScheduleBlocks blocks;
    for (int n = 1; n <= BLOCK_COUNT; ++n)
        blocks[static_cast<size_t>(n - 1)].number = n;
    for (const BlockSpec &spec : specs) {
        ScheduleBlock &b = blocks[static_cast<size_t>(spec.number - 1)];
        b.on = true;
        for (int day : spec.days)
            b.days[static_cast<size_t>(day - 1)] = true;
        b.hour = QString::fromUtf8(spec.hour);
        b.minute = QString::fromUtf8(spec.minute);
        b.duration = QString::fromUtf8(spec.duration);
        b.folder = QString::fromUtf8(spec.folder);
        b.prefix = QString::fromUtf8(spec.prefix);
    }
    return blocks;
}

// The line and file number become the source text of the row, as in "予約ファイル1 の 3 行目", so a test
// that tells rows apart gives them different pairs.
ReservationRecord record(
    int fileNumber, int line, TDateTime start, int minutes, const char *folder, int powerOff = 0)
{
    ReservationRecord r;
    r.start = start;
    r.duration = minutes;
    r.folder = QString::fromUtf8(folder);
    r.prefix = QStringLiteral("res");
    r.powerOff = powerOff;
    r.fileNumber = fileNumber;
    r.line = line;
    return r;
}

// The source is a block number or SOURCE_RESERVATION. The file and line matter for a reservation
// alone and stay 0 for a block.
RunningRecording running(int slot, int source, TDateTime start, TDateTime end, const char *folder,
    int fileNumber = 0, int line = 0)
{
    RunningRecording r;
    r.start.folder = QString::fromUtf8(folder);
    r.slot = slot;
    r.start.source = source;
    r.start.start = start;
    r.start.end = end;
    r.start.fileNumber = fileNumber;
    r.start.line = line;
    return r;
}

// By default the date range ends in 2099, far behind any start in these tests, so it cuts
// something off just where a case gives its own end.
Settings settingsWith(int processMax, int endYear = 2099, int endMonth = 12, int endDay = 31)
{
    Settings s;
    s.Process_max = processMax;
    s.end_yyyy = endYear;
    s.end_mm = endMonth;
    s.end_dd = endDay;
    return s;
}

// Start, source, folder and marks of a row as the table shows them.
struct Shown {
    const char *start;
    const char *source;
    const char *folder;
    const char *marks;
};

// One input for BuildUpcoming together with the rows and problem lines expected from it.
struct Case {
    const char *name;
    std::vector<BlockSpec> blocks;
    std::vector<ReservationRecord> records;
    OverrideFolders overrideFolders;
    Settings settings;
    std::vector<RunningRecording> running;
    // The injected check reports these folders and passes the others, so the cases do not depend
    // on which folders the machine has.
    std::set<QString> missingFolders;
    QStringList readProblems;
    size_t runningBeforeListing; // rows of recordings already past their start
    std::vector<Shown> rows;
    QStringList problems;
};

QString cell(const UpcomingModel &model, int row, int column)
{
    return model.data(model.index(row, column)).toString();
}

// Each case is checked twice: against ListStarts, so that the table and the command line cannot
// drift apart, and against texts written out by hand, which would also catch a mistake the two
// share.
TEST(Upcoming, RowsAreTheListingsStartsWithTheirMarksAndProblems)
{
    // In the first case block 1 holds the single slot from 21:00 to 22:00, so the start at 21:30
    // finds none and the one at 22:10 does. In the third, Monday 06:00 is already past at noon and
    // the range ends on 3 May, which leaves one row and names 4 May as the first start lost. In
    // the fifth, the 11:00 reservation runs until 13:00 but lies before the listing and adds a
    // row, while block 2 at 12:02 is both listed and launched and must show once.
    const std::vector<Case> cases = {
        {"one slot: a start inside another recording is over", {{1, {1}, "21", "00", "60", "/b", "B"}},
            {record(1, 3, encode(2011, 5, 2, 21, 30), 30, "/r"),
                record(1, 4, encode(2011, 5, 2, 22, 10), 30, "/r")},
            {}, settingsWith(1), {}, {}, {}, 0,
            {{"05/02(月) 21:00", "ブロック1", "/b", ""},
                {"05/02(月) 21:30", "予約ファイル1 の 3 行目", "/r", "空きなし"},
                {"05/02(月) 22:10", "予約ファイル1 の 4 行目", "/r", ""},
                {"05/09(月) 21:00", "ブロック1", "/b", ""}},
            {}},
        {"a block that does not convert stops itself only and is named",
            {{1, {2}, "7", "05", "30", "/b", "M"}, {3, {1}, "2l", "00", "60", "/c", "C"}}, {}, {},
            settingsWith(5), {}, {}, {}, 0,
            {{"05/03(火) 07:05", "ブロック1", "/b", ""}, {"05/10(火) 07:05", "ブロック1", "/b", ""}},
            {QStringLiteral("ブロック3：''2l'' は整数ではありません")}},
        {"the date range ends before later starts", {{1, {1, 2, 3, 4, 5, 6, 7}, "6", "00", "15", "/d", "D"}},
            {}, {}, settingsWith(5, 2011, 5, 3), {}, {}, {}, 0, {{"05/03(火) 06:00", "ブロック1", "/d", ""}},
            {QStringLiteral("有効範囲が 2011/05/03 で終わるため、05/04(水) 06:00 ブロック1 "
                            "から後の開始は録音されません")}},
        {"replacement folders of the files, checked by the injected check", {},
            {record(1, 1, encode(2011, 5, 3, 9, 0), 10, "/own1"),
                record(2, 1, encode(2011, 5, 3, 10, 0), 10, "/own2"),
                record(3, 1, encode(2011, 5, 3, 11, 0), 10, "/own3")},
            {QString(), QStringLiteral("/over2"), QStringLiteral("/over3")}, settingsWith(5), {},
            {QStringLiteral("/over3")}, {}, 0,
            {{"05/03(火) 09:00", "予約ファイル1 の 1 行目", "/own1", ""},
                {"05/03(火) 10:00", "予約ファイル2 の 1 行目", "/over2", ""},
                {"05/03(火) 11:00", "予約ファイル3 の 1 行目", "/over3", "フォルダ"}},
            {}},
        {"running recordings: one past its start before the listing, one launched and not yet started",
            {{2, {1}, "12", "02", "30", "/b2", "N"}}, {record(1, 7, encode(2011, 5, 2, 11, 0), 120, "/r")},
            {}, settingsWith(5),
            {running(4, SOURCE_RESERVATION, encode(2011, 5, 2, 11, 0), encode(2011, 5, 2, 13, 0), "/r", 1, 7),
                running(2, 2, encode(2011, 5, 2, 12, 2), encode(2011, 5, 2, 12, 32), "/b2")},
            {}, {}, 1,
            {{"05/02(月) 11:00", "予約ファイル1 の 7 行目", "/r", "録音中（04）"},
                {"05/02(月) 12:02", "ブロック2", "/b2", "録音中（02）"},
                {"05/09(月) 12:02", "ブロック2", "/b2", ""}},
            {}},
        {"a reservation file that failed to read is a problem line", {}, {}, {}, settingsWith(5), {}, {},
            {QStringLiteral("予約ファイル2 を読めません：/x.txt の 4 行目: ''sixty'' は整数ではありません")},
            0, {},
            {QStringLiteral("予約ファイル2 を読めません：/x.txt の 4 行目: ''sixty'' は整数ではありません")}},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScheduleBlocks blocks = makeBlocks(c.blocks);
        ReservationTable table;
        for (const ReservationRecord &r : c.records)
            table.append(r);
        // An empty string means that the folder is in order.
        const FolderCheck check = [&c](const QString &folder) {
            return c.missingFolders.count(folder) ? QStringLiteral("missing") : QString();
        };

        UpcomingModel model;
        // Attached before the refresh so that it watches the rows being put in; in this mode a
        // breach of the model rules ends the test run at once.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.refresh(BuildUpcoming(
            {kMonday, blocks, table, c.overrideFolders, c.settings, c.running, c.readProblems}, check));

        // The same starts, in the same order, with the same values as the command line lists.
        const Listing listing
            = ListStarts(kMonday, LISTING_DEFAULT_DAYS, blocks, table, c.overrideFolders, c.settings);
        // An assertion and not an expectation, because the loop below indexes the rows by this
        // sum.
        ASSERT_EQ(model.rows().size(), c.runningBeforeListing + listing.starts.size());
        // Rows for recordings past their start stand first, so entry k of the listing is found
        // that many rows further down.
        for (size_t k = 0; k < listing.starts.size(); ++k)
            EXPECT_EQ(ListedStartLine(model.rows()[c.runningBeforeListing + k].start),
                ListedStartLine(listing.starts[k]));

        ASSERT_EQ(model.rowCount(), static_cast<int>(c.rows.size()));
        for (int row = 0; row < model.rowCount(); ++row) {
            const Shown &want = c.rows[static_cast<size_t>(row)];
            EXPECT_EQ(cell(model, row, UpcomingModel::StartColumn), QString::fromUtf8(want.start)) << row;
            EXPECT_EQ(cell(model, row, UpcomingModel::SourceColumn), QString::fromUtf8(want.source)) << row;
            EXPECT_EQ(cell(model, row, UpcomingModel::FolderColumn), QString::fromUtf8(want.folder)) << row;
            EXPECT_EQ(cell(model, row, UpcomingModel::MarkColumn), QString::fromUtf8(want.marks)) << row;
            // A start without a slot or with a missing folder counts as a problem; a running
            // recording does not.
            const bool problem = QString::fromUtf8(want.marks).contains(QStringLiteral("空きなし"))
                || QString::fromUtf8(want.marks).contains(QStringLiteral("フォルダ"));
            EXPECT_EQ(model.data(model.index(row, 0), UpcomingModel::ProblemRole).toBool(), problem) << row;
            // The mark goes on with the slot number, as in "録音中（04）", so just its beginning is
            // compared.
            EXPECT_EQ(model.data(model.index(row, 0), UpcomingModel::RunningRole).toBool(),
                QString::fromUtf8(want.marks).startsWith(QStringLiteral("録音中")))
                << row;
        }
        EXPECT_EQ(model.problems(), c.problems);
    }
}

TEST(Upcoming, AnOverStartNamesTheRecordingsHoldingTheSlots)
{
    // Two slots: blocks 1 and 2 hold them at 21:00; the reservation at 21:30 finds none, the one
    // at 22:10 finds block 1's slot free again.
    const ScheduleBlocks blocks
        = makeBlocks({{1, {1}, "21", "00", "60", "/b", "B"}, {2, {1}, "21", "00", "90", "/b", "C"}});
    ReservationTable table;
    table.append(record(1, 1, encode(2011, 5, 2, 21, 30), 30, "/r"));
    table.append(record(1, 2, encode(2011, 5, 2, 22, 10), 30, "/r"));
    const std::vector<RunningRecording> none;
    const Settings settings = settingsWith(2);
    // No folder check is passed here, so folder marks may depend on the machine; the test looks at
    // slots and clashes alone.
    const Upcoming upcoming = BuildUpcoming({kMonday, blocks, table, {}, settings, none, {}});

    // Rows 0 and 1 are the two blocks at 21:00, row 2 the reservation at 21:30 and row 3 the one
    // at 22:10. By then block 1 has ended at 22:00 and block 2 holds one slot until 22:30, so one
    // of the two is free.
    ASSERT_GE(upcoming.rows.size(), 4u);
    EXPECT_TRUE(upcoming.rows[2].start.over);
    QStringList clashes;
    for (const ListedStart &clash : upcoming.rows[2].clashes)
        clashes << UpcomingStartText(clash);
    EXPECT_EQ(clashes,
        QStringList(
            {QStringLiteral("05/02(月) 21:00 ブロック1"), QStringLiteral("05/02(月) 21:00 ブロック2")}));
    EXPECT_FALSE(upcoming.rows[3].start.over);
    EXPECT_TRUE(upcoming.rows[3].clashes.empty());

    UpcomingModel model;
    model.refresh(upcoming);
    // The same clashes must reach the user as the tooltip of the mark cell.
    const QString tip = model.data(model.index(2, UpcomingModel::MarkColumn), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("05/02(月) 21:00 ブロック1"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("05/02(月) 21:00 ブロック2"))) << tip.toStdString();
}

TEST(Upcoming, TheDefaultFolderCheckFindsMissingAndEmptyFolders)
{
    // The root folder exists on any system with such paths. A name made of blanks must be reported
    // like an empty one.
    EXPECT_TRUE(MissingFolderProblem(QStringLiteral("/")).isEmpty());
    EXPECT_FALSE(MissingFolderProblem(QStringLiteral("/no/such/folder/here")).isEmpty());
    EXPECT_FALSE(MissingFolderProblem(QStringLiteral("  ")).isEmpty());
}

// Rows identified by their start text and source, as a user tells them apart.
QStringList rowNames(const UpcomingModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << cell(model, row, UpcomingModel::StartColumn) + QLatin1Char(' ')
                + cell(model, row, UpcomingModel::SourceColumn);
    return names;
}

// Follows one table through several refreshes. Signal spies count what the model announces, and a
// persistent index on one reservation shows whether a view would keep its selected row.
TEST(Upcoming, ARefreshChangesOnlyWhatChangedSoViewsKeepTheirPlace)
{
    ReservationTable table;
    for (int day = 3; day <= 8; ++day)
        table.append(record(1, day, encode(2011, 5, day, 20, 0), 30, "/r"));
    const std::vector<RunningRecording> none;
    const Settings settings = settingsWith(5);
    auto build = [&](const ScheduleBlocks &blocks) {
        return BuildUpcoming({kMonday, blocks, table, {}, settings, none, {}});
    };

    UpcomingModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.refresh(build(makeBlocks({{1, {3}, "21", "00", "60", "/b", "B"}})));
    // Six reservations and one start of block 1, on Wednesday 4 May at 21:00. That start is row 2,
    // which puts Friday 6 May at row 4.
    ASSERT_EQ(model.rowCount(), 7);
    // Qt moves a persistent index along with its row when the model announces insertions, removals
    // and moves properly; a model reset would make it invalid.
    const QPersistentModelIndex friday(model.index(4, UpcomingModel::SourceColumn)); // 05/06 20:00
    ASSERT_EQ(cell(model, 4, UpcomingModel::StartColumn), QStringLiteral("05/06(金) 20:00"));

    // Created after the first fill, so that they count the later refreshes alone.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Nothing changed: nothing said.
    model.refresh(build(makeBlocks({{1, {3}, "21", "00", "60", "/b", "B"}})));
    EXPECT_EQ(inserted.count() + removed.count() + changed.count(), 0);

    // Block 1 moves from Wednesday 21:00 to Wednesday 19:00, before that day's reservation: its
    // start is taken out and put in at its new place.
    model.refresh(build(makeBlocks({{1, {3}, "19", "00", "60", "/b", "B"}})));
    EXPECT_EQ(rowNames(model),
        QStringList({QStringLiteral("05/03(火) 20:00 予約ファイル1 の 3 行目"),
            QStringLiteral("05/04(水) 19:00 ブロック1"),
            QStringLiteral("05/04(水) 20:00 予約ファイル1 の 4 行目"),
            QStringLiteral("05/05(木) 20:00 予約ファイル1 の 5 行目"),
            QStringLiteral("05/06(金) 20:00 予約ファイル1 の 6 行目"),
            QStringLiteral("05/07(土) 20:00 予約ファイル1 の 7 行目"),
            QStringLiteral("05/08(日) 20:00 予約ファイル1 の 8 行目")}));
    // With a reset, views would lose their selection and scroll position; a changed layout would
    // say more than one moved start calls for.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(layouts.count(), 0);
    ASSERT_TRUE(friday.isValid());
    EXPECT_EQ(friday.data().toString(), QStringLiteral("予約ファイル1 の 6 行目"));

    // Only a folder changes: the rows stay, their data changes.
    inserted.clear();
    removed.clear();
    changed.clear();
    model.refresh(build(makeBlocks({{1, {3}, "19", "00", "60", "/other", "B"}})));
    EXPECT_EQ(inserted.count() + removed.count(), 0);
    // The folder is no part of what identifies a row, so row 1 is updated in place and announced
    // with a single signal.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cell(model, 1, UpcomingModel::FolderColumn), QStringLiteral("/other"));

    // Latest first, and a refresh keeps that order.
    model.sort(UpcomingModel::StartColumn, Qt::DescendingOrder);
    // With the seven rows reversed, 8 and 7 May come first and 6 May is row 2. The index made
    // before the sort must have moved there from row 4.
    EXPECT_EQ(friday.row(), 2);
    EXPECT_EQ(cell(model, 0, UpcomingModel::StartColumn), QStringLiteral("05/08(日) 20:00"));
    // Without blocks the start at 19:00 goes and the six reservations remain. The rows are built
    // earliest first, so the model has to apply the chosen order again.
    model.refresh(build(makeBlocks({})));
    EXPECT_EQ(model.rowCount(), 6);
    EXPECT_EQ(cell(model, 0, UpcomingModel::StartColumn), QStringLiteral("05/08(日) 20:00"));
    EXPECT_EQ(friday.data().toString(), QStringLiteral("予約ファイル1 の 6 行目"));
    // Other columns do not sort.
    model.sort(UpcomingModel::FolderColumn, Qt::AscendingOrder);
    EXPECT_EQ(cell(model, 0, UpcomingModel::StartColumn), QStringLiteral("05/08(日) 20:00"));
}

// A slot can be busy although its recorder has ended, because freeing it is a separate step. The
// list of current recordings must go by the end that was seen and not by the busy slot.
TEST(Upcoming, CurrentRecordingsLeaveOutFreeSlotsAndEndedRecorders)
{
    SlotTable slotTable;
    ReservationTable table;
    table.append(record(2, 9, encode(2011, 5, 2, 11, 0), 90, "/r", 1));
    NextStart reservation;
    reservation.source = SOURCE_RESERVATION;
    reservation.recordNumber = 1;
    reservation.powerOff = 1;
    // The slot gets an empty Process. No end has been seen for it, so the slot still counts as
    // recording.
    slotTable.fill(3, reservation, Process());

    const std::vector<RunningRecording> running = CurrentRecordings(slotTable, table, makeBlocks({}));
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].slot, 3);
    EXPECT_EQ(running[0].start.start, encode(2011, 5, 2, 11, 0));
    EXPECT_EQ(running[0].start.end, encode(2011, 5, 2, 12, 30));
    EXPECT_EQ(running[0].start.fileNumber, 2);
    EXPECT_EQ(running[0].start.line, 9);
    EXPECT_TRUE(running[0].start.powerOff);

    // A recorder whose end the event loop has seen records no more, though its slot waits for the
    // next tick to be collected.
    NextStart block;
    block.source = 2;
    // This program exits at once, so the slot soon holds a recorder that has ended but has not
    // been collected.
    slotTable.fill(5, block, Process::start(QStringLiteral("/bin/true")));
    ASSERT_TRUE(slotTable.slot(5).process.isValid());
    // qWaitFor runs the event loop while it waits, up to five seconds. A plain sleep would not let
    // the watcher hear of the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return slotTable.watcher().endSeen(5); }, 5000));
    EXPECT_TRUE(slotTable.slot(5).isBusy());
    // One entry is left, that of slot 3, though two slots are busy.
    EXPECT_EQ(CurrentRecordings(slotTable, table, makeBlocks({})).size(), 1u);
    // No poll runs in this test, so the slots are emptied by hand.
    slotTable.release(5);
    slotTable.release(3);
}

} // namespace
