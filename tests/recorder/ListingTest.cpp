/*
 * Checks which coming recordings the listing reports for a moment and a number of days, and which
 * of them it marks "over" because no recorder slot is free. The first tests write settings and
 * reservation texts into a new folder, call ListComingStarts and compare its lines and errors with
 * literal ones. The later tests build blocks and reservations in memory and call ListStarts. One
 * of them compares the result with a real Scheduler, ticked through a simulated host that holds
 * the slots and records each launch and miss. The last hands in a recording that is already
 * running.
 */
#include "recorder/Listing.h"
#include "schedule/Scheduler.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace {

using DateTimeUtil::encode;

// A program folder with its settings file and up to three reservation files r1.txt .. r3.txt;
// "@" in the texts stands for the folder.
struct Case {
    // Shown by SCOPED_TRACE when a check fails, so it should tell which rule the case covers.
    const char *name;
    // Only a pointer is kept, so the text behind it has to outlive the table of cases.
    const char *ini;
    // Element 0 becomes r1.txt, element 1 r2.txt. A file takes part only if the settings text
    // names it under a YoyakuFile key.
    std::vector<QByteArray> files;
    TDateTime clock;
    int days;
    // Compared in order. The tab-separated columns are start, end, origin, folder, file name, the
    // last value of the reservation line (0 for a block), and "over" or nothing.
    std::vector<const char *> lines; // "@" for the folder
    std::vector<const char *> errors;
};

// Used on the settings text as well as on the expected lines and errors, so both sides name the
// same folder. The text is read as UTF-8 because the expected messages are Japanese.
QString expand(const char *text, const QString &folder)
{
    return QString::fromUtf8(text).replace(QLatin1Char('@'), folder);
}

// Monday 2 May 2011, 12:00.
const TDateTime kMonday = encode(2011, 5, 2, 12, 0, 0);

const char *const kTwoBlocksAndFiles = R"([Block1]
Mode=0
WeekMon=1
WeekWed=1
StartTimeHour=21
StartTimeSecond=00
minute=60
Folder=/b1
Prefix1=NEWS
[Block2]
Mode=0
WeekTue=1
StartTimeHour=7
StartTimeSecond=5
minute=30
Folder=/b2
Prefix1=MORNING
Prefix2=yymmddhhmm
[Block3]
Mode=1
WeekMon=1
StartTimeHour=9
minute=10
[DEFAULT]
YoyakuFile=@/r1.txt
Yoyaku_dir=/over
YoyakuFile2=@/r2.txt
YoyakuFile3=@/missing.txt
)";

// Two cases one second apart use this block to fix the boundary for a start at 21:00. PreIdol1 is
// not set here, and 30 seconds are added to the clock: 20:59:30 becomes 21:00:00 and the start is
// still taken, 20:59:31 becomes 21:00:01 and it has passed.
const char *const kSundayMonday = R"([Block4]
Mode=0
WeekSun=1
WeekMon=1
StartTimeHour=21
StartTimeSecond=0
minute=90
Folder=/b4
Prefix1=NIGHT
Prefix2=
)";

// The block is on every day, so the date range alone limits the result. Both ends count: 4, 5 and
// 6 May are listed out of 30 days. Month and day are accepted with or without a leading zero.
const char *const kDailyWithinRange = R"([Block1]
Mode=0
WeekMon=1
WeekTue=1
WeekWed=1
WeekThu=1
WeekFri=1
WeekSat=1
WeekSun=1
StartTimeHour=6
StartTimeSecond=0
minute=15
Folder=/d
Prefix1=D
Prefix2=mmdd
[DateRange]
Start_yyyy=2011
Start_mm=05
Start_dd=04
end_yyyy=2011
end_mm=5
end_dd=6
)";

// The %1 is filled in by QString::arg with the number of slots, so the same text serves the
// one-slot and the two-slot case.
const char *const kOneSlot = R"([Block1]
Mode=0
WeekMon=1
StartTimeHour=21
StartTimeSecond=0
minute=60
Folder=/b
Prefix1=B
[DEFAULT]
YoyakuFile=@/r1.txt
Process_max=%1
)";

// Each case is written to disk, listed, turned into text and compared whole, so a missing, extra
// or misplaced start fails as well as a wrong one.
TEST(ListComingStarts, ListsWhatTheProgramWouldStart)
{
    // The header counts as a line, so the talk reservation is reported as "file 1:2". The 11:00
    // entry lies before the noon clock and must not appear.
    const QByteArray reservations1 = "# header\n"
                                     "2011/05/03 21:30,45,/own,talk,1\n"
                                     "2011/05/02 11:00,30,/own,past,0\n";
    const QByteArray reservations2 = "2011/05/04 08:00,10,/own2,quiz,0\n";
    // Made to collide with the block that records from 21:00 to 22:00. With one slot, 21:30 finds
    // it taken and so does 22:00, because a slot is not free again for a start at the very minute
    // a recording ends; 22:10 fits. With two slots, 21:30 takes the second one, both end at 22:00,
    // and only the 22:00 start is over.
    const QByteArray overlapping = "2011/05/02 21:30,30,/r,overlap,0\n"
                                   "2011/05/02 22:00,30,/r,back-to-back,0\n"
                                   "2011/05/02 22:10,30,/r,after,0\n";
    // These arrays must stay alive as long as the cases, which point into them instead of copying
    // the text.
    const QByteArray oneSlot = QString::fromUtf8(kOneSlot).arg(1).toUtf8();
    const QByteArray twoSlots = QString::fromUtf8(kOneSlot).arg(2).toUtf8();

    // Days are spans of 24 hours from the clock, not calendar days: one day from Monday 12:00
    // takes in Tuesday 07:05 but not Tuesday 21:30. With PreIdol1=-60, a clock of 21:30:20 counts
    // as 21:29:20, so the 21:30 start is still due. In a failing reservation file, the entries
    // before the bad line stay, the ones after it are dropped, and the next file is still read. A
    // bad block length is reported only if the block has a start in the days listed.
    const std::vector<Case> cases = {
        {"two blocks and two reservation files, one with a replacement folder, a third missing",
            kTwoBlocksAndFiles, {reservations1, reservations2}, kMonday, 8,
            {"2011-05-02 21:00\t2011-05-02 22:00\tblock 1\t/b1\tNEWS201105022100_\t0\t",
                "2011-05-03 07:05\t2011-05-03 07:35\tblock 2\t/b2\tMORNING1105030705\t0\t",
                "2011-05-03 21:30\t2011-05-03 22:15\tfile 1:2\t/over\ttalk201105032130_\t1\t",
                "2011-05-04 08:00\t2011-05-04 08:10\tfile 2:1\t/own2\tquiz201105040800_\t0\t",
                "2011-05-04 21:00\t2011-05-04 22:00\tblock 1\t/b1\tNEWS201105042100_\t0\t",
                "2011-05-09 21:00\t2011-05-09 22:00\tblock 1\t/b1\tNEWS201105092100_\t0\t",
                "2011-05-10 07:05\t2011-05-10 07:35\tblock 2\t/b2\tMORNING1105100705\t0\t"},
            {"@/missing.txt: 予約ファイル @/missing.txt を開けません（ファイルがありません）"}},
        {"fewer days list fewer starts", kTwoBlocksAndFiles, {reservations1, reservations2}, kMonday, 1,
            {"2011-05-02 21:00\t2011-05-02 22:00\tblock 1\t/b1\tNEWS201105022100_\t0\t",
                "2011-05-03 07:05\t2011-05-03 07:35\tblock 2\t/b2\tMORNING1105030705\t0\t"},
            {"@/missing.txt: 予約ファイル @/missing.txt を開けません（ファイルがありません）"}},
        {"a block on two days, today's start still taken with PreIdol1 added", kSundayMonday, {},
            encode(2011, 5, 2, 20, 59, 30), 8,
            {"2011-05-02 21:00\t2011-05-02 22:30\tblock 4\t/b4\tNIGHT_\t0\t",
                "2011-05-08 21:00\t2011-05-08 22:30\tblock 4\t/b4\tNIGHT_\t0\t",
                "2011-05-09 21:00\t2011-05-09 22:30\tblock 4\t/b4\tNIGHT_\t0\t"},
            {}},
        {"a block on two days, today's start passed for the selection", kSundayMonday, {},
            encode(2011, 5, 2, 20, 59, 31), 8,
            {"2011-05-08 21:00\t2011-05-08 22:30\tblock 4\t/b4\tNIGHT_\t0\t",
                "2011-05-09 21:00\t2011-05-09 22:30\tblock 4\t/b4\tNIGHT_\t0\t"},
            {}},
        {"a PreIdol1 below 0: a reservation the clock just passed is still due",
            "[DEFAULT]\nYoyakuFile=@/r1.txt\nPreIdol1=-60\n", {"2011/05/02 21:30,5,/r,late,0\n"},
            encode(2011, 5, 2, 21, 30, 20), 1,
            {"2011-05-02 21:30\t2011-05-02 21:35\tfile 1:1\t/r\tlate201105022130_\t0\t"}, {}},
        {"the date range cuts the week", kDailyWithinRange, {}, kMonday, 30,
            {"2011-05-04 06:00\t2011-05-04 06:15\tblock 1\t/d\tD0504\t0\t",
                "2011-05-05 06:00\t2011-05-05 06:15\tblock 1\t/d\tD0505\t0\t",
                "2011-05-06 06:00\t2011-05-06 06:15\tblock 1\t/d\tD0506\t0\t"},
            {}},
        {"one slot: an overlapping and a back-to-back start are over, a later one is not", oneSlot,
            {overlapping}, kMonday, 1,
            {"2011-05-02 21:00\t2011-05-02 22:00\tblock 1\t/b\tB201105022100_\t0\t",
                "2011-05-02 21:30\t2011-05-02 22:00\tfile 1:1\t/r\toverlap201105022130_\t0\tover",
                "2011-05-02 22:00\t2011-05-02 22:30\tfile 1:2\t/r\tback-to-back201105022200_\t0\tover",
                "2011-05-02 22:10\t2011-05-02 22:40\tfile 1:3\t/r\tafter201105022210_\t0\t"},
            {}},
        {"two slots hold both overlapping recordings", twoSlots, {overlapping}, kMonday, 1,
            {"2011-05-02 21:00\t2011-05-02 22:00\tblock 1\t/b\tB201105022100_\t0\t",
                "2011-05-02 21:30\t2011-05-02 22:00\tfile 1:1\t/r\toverlap201105022130_\t0\t",
                "2011-05-02 22:00\t2011-05-02 22:30\tfile 1:2\t/r\tback-to-back201105022200_\t0\tover",
                "2011-05-02 22:10\t2011-05-02 22:40\tfile 1:3\t/r\tafter201105022210_\t0\t"},
            {}},
        {"a file that fails: the starts before its error, and the later files", kTwoBlocksAndFiles,
            {"2011/05/03 21:30,45,/own,talk,1\n2011/05/03 22:30,abc,/own,bad,0\n2011/05/04 "
             "21:30,5,/own,x,0\n",
                reservations2},
            kMonday, 3,
            {"2011-05-02 21:00\t2011-05-02 22:00\tblock 1\t/b1\tNEWS201105022100_\t0\t",
                "2011-05-03 07:05\t2011-05-03 07:35\tblock 2\t/b2\tMORNING1105030705\t0\t",
                "2011-05-03 21:30\t2011-05-03 22:15\tfile 1:1\t/over\ttalk201105032130_\t1\t",
                "2011-05-04 08:00\t2011-05-04 08:10\tfile 2:1\t/own2\tquiz201105040800_\t0\t",
                "2011-05-04 21:00\t2011-05-04 22:00\tblock 1\t/b1\tNEWS201105042100_\t0\t"},
            {"@/r1.txt:2: ''abc'' は整数ではありません",
                "@/missing.txt: 予約ファイル @/missing.txt を開けません（ファイルがありません）"}},
        {"a block whose length is no number lists nothing and is named",
            "[Block2]\nMode=0\nWeekMon=1\nStartTimeHour=21\nminute=1h\n[Block3]\nMode=0\nWeekTue=1\n"
            "StartTimeHour=22\nminute=5\nFolder=/c\nPrefix1=C\n",
            {}, kMonday, 2, {"2011-05-03 22:00\t2011-05-03 22:05\tblock 3\t/c\tC201105032200_\t0\t"},
            {"@/tempolin.ini: Block2: ''1h'' は整数ではありません"}},
        {"a length that is no number says nothing while the block has no start in the days listed",
            "[Block2]\nMode=0\nWeekWed=1\nStartTimeHour=21\nminute=1h\n", {}, kMonday, 1, {}, {}},
    };

    // The expected error texts are Japanese, so the locale is passed explicitly and the result
    // does not depend on the machine's own.
    const QLocale ja(QStringLiteral("ja_JP"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no reservation file of an earlier case can be picked
        // up.
        TempDir dir;
        const QString folder = dir.path();
        dir.write(QStringLiteral("tempolin.ini"), expand(c.ini, folder).toUtf8());
        for (size_t k = 0; k < c.files.size(); ++k)
            dir.write(QStringLiteral("r%1.txt").arg(k + 1), c.files[k]);
        // Taken after the input files are written, so any further entry found later came from the
        // listing.
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        const Listing listing
            = ListComingStarts(folder + QStringLiteral("/tempolin.ini"), c.clock, c.days, ja);

        QStringList lines;
        for (const ListedStart &start : listing.starts)
            lines << ListedStartLine(start);
        QStringList expectedLines;
        for (const char *line : c.lines)
            expectedLines << expand(line, folder);
        EXPECT_EQ(lines, expectedLines);
        QStringList expectedErrors;
        for (const char *error : c.errors)
            expectedErrors << expand(error, folder);
        EXPECT_EQ(listing.errors, expectedErrors);
        // Listing changes nothing on disk.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
}

// A missing settings file is not an error. Even over 366 days the result is empty, and the file
// must not be created by the attempt to read it.
TEST(ListComingStarts, WithoutSettingsFileNothingIsOnAndNothingIsListed)
{
    TempDir dir;
    const Listing listing = ListComingStarts(dir.filePath(QStringLiteral("tempolin.ini")), kMonday, 366);
    EXPECT_TRUE(listing.starts.empty());
    EXPECT_TRUE(listing.errors.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("tempolin.ini"))));
}

} // namespace

namespace {

// The program ticking every period from the listing's moment, each tick with the scheduler's own
// decisions, slots freed by the first tick after the recording's end.
class TickingHost final : public TickHost {
public:
    // The blocks are copied but the table is kept by reference: the caller must pass that same
    // table to Scheduler::tick, or the running marks set here would not reach the scheduler.
    TickingHost(Scheduler &scheduler, const ScheduleBlocks &blocks, ReservationTable &table, int slotCount)
        : m_scheduler(scheduler)
        , m_blocks(blocks)
        , m_table(table)
        , m_held(static_cast<size_t>(slotCount))
    {
    }
    const std::array<QString, 6> &dateRangeTexts() const override
    {
        // Wide enough that the range never removes one of the starts in May 2011. It is static
        // because the method returns a reference.
        static const std::array<QString, 6> range{QStringLiteral("2010"), QStringLiteral("1"),
            QStringLiteral("1"), QStringLiteral("2099"), QStringLiteral("12"), QStringLiteral("31")};
        return range;
    }
    const ScheduleBlocks &readBlocks() const override { return m_blocks; }
    const OverrideFolders &overrideFolders() const override
    {
        static const OverrideFolders none;
        return none;
    }
    // A recording that has ended still counts until pollRecorderSlots has cleared its slot.
    int busyCount() const override
    {
        return static_cast<int>(
            std::count_if(m_held.begin(), m_held.end(), [](const auto &h) { return h.has_value(); }));
    }
    void pollRecorderSlots() override
    {
        for (auto &h : m_held) {
            // An end equal to the tick's time already frees the slot: a recording until 20:30:00
            // is kept by a tick at 20:29:59 and released by one at 20:30:00.
            if (!h || h->second > clockMs)
                continue;
            // The running mark and the scheduler are both updated from the held start, so the slot
            // can be emptied only after these two calls.
            setRunning(h->first, false);
            m_scheduler.recorderEnded(StartKey::of(h->first), false);
            h.reset();
        }
    }
    QString statusText() const override { return QString(); }
    void setStatusText(const QString &) override { }
    void setTrayHint(const QString &) override { }
    // Takes the lowest free slot and returns its number counted from 1; 0 means that all slots are
    // held and nothing was started.
    int launch(const NextStart &next) override
    {
        for (size_t i = 0; i < m_held.size(); ++i) {
            if (m_held[i])
                continue;
            // The length is a text in minutes: "30" adds 1,800,000 ms to the start. The end counts
            // from the planned start, not from the tick that launched it.
            const std::int64_t end
                = DateTimeUtil::toMilliseconds(next.start) + next.duration.toLongLong() * 60'000;
            m_held[i] = std::make_pair(next, end);
            setRunning(next, true);
            launched.push_back(StartKey::of(next));
            return static_cast<int>(i) + 1;
        }
        return 0;
    }
    // Appends, so misses reported in different ticks add up and a start reported twice shows as
    // two entries.
    void reportMissed(const std::vector<UnlaunchedStart> &found) override
    {
        for (const UnlaunchedStart &u : found)
            missed.push_back(StartKey::of(u.start.source, u.start.fileNumber, u.start.line, u.start.start));
    }

    // Must be set before each tick, since pollRecorderSlots compares the ends of the recordings
    // with it.
    std::int64_t clockMs = 0;
    std::vector<StartKey> launched;
    std::vector<StartKey> missed;

private:
    void setRunning(const NextStart &next, bool running)
    {
        // Block sources count from 1 and the array from 0, so source 1 is element 0. Reservations
        // are found by their record number instead.
        if (next.isBlock())
            m_blocks[static_cast<size_t>(next.source - 1)].running = running;
        else
            m_table.setRunning(next.recordNumber, running);
    }

    Scheduler &m_scheduler;
    ScheduleBlocks m_blocks;
    ReservationTable &m_table;
    // One element per slot, with the start it records and its end in milliseconds; an empty
    // optional is a free slot. The size stays as set in the constructor.
    std::vector<std::optional<std::pair<NextStart, std::int64_t>>> m_held;
};

} // namespace

// Lists a random schedule, then lets the scheduler tick through the same evening, and demands that
// each listed start was either launched once or missed once, as its over mark says.
TEST(ListStarts, OverIsExactlyWhatTheTickingProgramCannotLaunch)
{
    using namespace DateTimeUtil;
    // The fixed seed gives the same 40 schedules in every run, so the round number in a failure
    // message is enough to repeat it. Adding or moving a call to random() changes all that follow.
    std::mt19937 random(20110502);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Settings settings;
        settings.Process_max = 2 + static_cast<int>(random() % 2);
        // A 45-second period makes the ticks fall on changing seconds of the minute, while 60
        // seconds keeps them on the same one.
        settings.TimerInterval = round % 3 == 0 ? 60 : 45;
        // Starts on the minute between 20:00 and 21:00 on Monday, colliding often.
        const auto minute = [&] { return static_cast<int>(random() % 12) * 5; };
        ScheduleBlocks blocks;
        for (int n = 1; n <= BLOCK_COUNT; ++n) {
            ScheduleBlock &b = blocks[static_cast<size_t>(n - 1)];
            b.number = n;
            b.on = random() % 4 != 0;
            b.days.fill(true);
            b.hour = QStringLiteral("20");
            b.minute = QString::number(minute());
            // Lengths run from 5 to 34 minutes, so the latest possible recording, from 20:55, ends
            // at 21:29.
            b.duration = QString::number(5 + random() % 30);
        }
        ReservationTable table;
        const int records = static_cast<int>(random() % 6);
        for (int k = 1; k <= records; ++k) {
            ReservationRecord r;
            r.start = encode(2011, 5, 2, 20, minute());
            r.duration = 5 + static_cast<qint32>(random() % 30);
            r.fileNumber = 1;
            r.line = k;
            table.append(r);
        }
        // At least nine minutes before the earliest possible start at 20:00, so no start has
        // passed when the listing and the ticking begin.
        const TDateTime clockNow = encode(2011, 5, 2, 19, 50, static_cast<int>(random() % 60));
        const Listing listing = ListStarts(clockNow, 1, blocks, table, {}, settings);
        ASSERT_TRUE(listing.errors.isEmpty());

        // One scheduler serves the whole round, so what it remembers from one tick is there for
        // the next.
        Scheduler scheduler;
        // The ticks set running marks in this copy, and the table that was listed stays as it was.
        ReservationTable ticking = table;
        TickingHost host(scheduler, blocks, ticking, settings.Process_max);
        const std::int64_t periodMs = std::int64_t(settings.TimerInterval) * 1000;
        for (std::int64_t t = toMilliseconds(clockNow); t < toMilliseconds(encode(2011, 5, 2, 22, 0));
             t += periodMs) {
            host.clockMs = t;
            // A new copy for each tick, so nothing a tick might write into its settings carries
            // over to the next.
            Settings s = settings;
            scheduler.tick(host, s, ticking, fromMilliseconds(t), QString());
        }
        int listedBeforeTen = 0;
        for (const ListedStart &start : listing.starts) {
            if (start.start >= encode(2011, 5, 2, 21, 30))
                continue; // the ticking above stops before the next day's starts
            ++listedBeforeTen;
            const StartKey key = StartKey::of(start.source, start.fileNumber, start.line, start.start);
            // Counting instead of searching also catches a start that was launched twice.
            const auto times = std::count(host.launched.begin(), host.launched.end(), key);
            EXPECT_EQ(times, start.over ? 0 : 1) << ListedStartLine(start).toStdString();
            EXPECT_EQ(std::count(host.missed.begin(), host.missed.end(), key), start.over ? 1 : 0)
                << ListedStartLine(start).toStdString();
        }
        // The loop above sees only listed starts. The totals also catch a start that the program
        // launched or missed but the listing left out.
        EXPECT_EQ(static_cast<int>(host.launched.size() + host.missed.size()), listedBeforeTen);
    }
}

// Process_max went down to 1 while slot 03 recorded, and the program took that recorder back: its
// start is launched already and slot 01 stays free for the next one, as the tick finds them.
TEST(ListStarts, ARecordingHeldAboveProcessMaxIsLaunchedAndLeavesTheUsableSlotsFree)
{
    using namespace DateTimeUtil;
    Settings settings;
    settings.Process_max = 1;
    ScheduleBlocks blocks;
    ReservationTable table;
    for (int k = 1; k <= 2; ++k) {
        ReservationRecord r;
        // 20:00 and 20:05, each 30 minutes long, so the two overlap and cannot share a slot.
        r.start = encode(2011, 5, 2, 20, k == 1 ? 0 : 5);
        r.duration = 30;
        r.fileNumber = 1;
        r.line = k;
        table.append(r);
    }
    HeldSlot held;
    // Source, file, line and start are those of the first record in the table, so the listing can
    // recognise that start as already launched.
    held.start.source = SOURCE_RESERVATION;
    held.start.start = encode(2011, 5, 2, 20, 0);
    held.start.recordNumber = 1;
    held.start.fileNumber = 1;
    held.start.line = 1;
    held.end = encode(2011, 5, 2, 20, 30);
    // With Process_max at 1, slot 1 is the only usable one and slot 3 lies above the limit.
    for (const int slot : {1, 3}) {
        SCOPED_TRACE(slot);
        held.slot = slot;
        const Listing listing
            = ListStarts(encode(2011, 5, 2, 19, 58), 1, blocks, table, {}, settings, {held});
        // An assertion that stops the test, because the next checks index both elements.
        ASSERT_EQ(listing.starts.size(), 2u);
        EXPECT_FALSE(listing.starts[0].over) << "recording";
        // Held in the only usable slot, it leaves none for 20:05; held above, slot 01 takes 20:05.
        EXPECT_EQ(listing.starts[1].over, slot == 1);
    }
}
