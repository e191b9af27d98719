#include "recorder/Listing.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <vector>

namespace {

using DateTimeUtil::encode;

// A program folder with its settings file and up to three reservation files r1.txt .. r3.txt;
// "@" in the texts stands for the folder.
struct Case {
    const char *name;
    const char *ini;
    std::vector<QByteArray> files;
    TDateTime clock;
    int days;
    std::vector<const char *> lines; // "@" for the folder
    std::vector<const char *> errors;
};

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

TEST(ListComingStarts, ListsWhatTheProgramWouldStart)
{
    const QByteArray reservations1 = "# header\n"
                                     "2011/05/03 21:30,45,/own,talk,1\n"
                                     "2011/05/02 11:00,30,/own,past,0\n";
    const QByteArray reservations2 = "2011/05/04 08:00,10,/own2,quiz,0\n";
    const QByteArray overlapping = "2011/05/02 21:30,30,/r,overlap,0\n"
                                   "2011/05/02 22:00,30,/r,back-to-back,0\n"
                                   "2011/05/02 22:10,30,/r,after,0\n";
    const QByteArray oneSlot = QString::fromUtf8(kOneSlot).arg(1).toUtf8();
    const QByteArray twoSlots = QString::fromUtf8(kOneSlot).arg(2).toUtf8();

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
        {"a file that fails: the starts before its error, no later file", kTwoBlocksAndFiles,
            {"2011/05/03 21:30,45,/own,talk,1\n2011/05/03 22:30,abc,/own,bad,0\n2011/05/04 "
             "21:30,5,/own,x,0\n",
                reservations2},
            kMonday, 2,
            {"2011-05-02 21:00\t2011-05-02 22:00\tblock 1\t/b1\tNEWS201105022100_\t0\t",
                "2011-05-03 07:05\t2011-05-03 07:35\tblock 2\t/b2\tMORNING1105030705\t0\t",
                "2011-05-03 21:30\t2011-05-03 22:15\tfile 1:1\t/over\ttalk201105032130_\t1\t"},
            {"@/r1.txt:2: ''abc'' は整数ではありません"}},
        {"a block whose length is no number lists nothing and is named",
            "[Block2]\nMode=0\nWeekMon=1\nStartTimeHour=21\nminute=1h\n[Block3]\nMode=0\nWeekTue=1\n"
            "StartTimeHour=22\nminute=5\nFolder=/c\nPrefix1=C\n",
            {}, kMonday, 2, {"2011-05-03 22:00\t2011-05-03 22:05\tblock 3\t/c\tC201105032200_\t0\t"},
            {"@/tempolin.ini: Block2: ''1h'' は整数ではありません"}},
    };

    const QLocale ja(QStringLiteral("ja_JP"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString folder = dir.path();
        dir.write(QStringLiteral("tempolin.ini"), expand(c.ini, folder).toUtf8());
        for (size_t k = 0; k < c.files.size(); ++k)
            dir.write(QStringLiteral("r%1.txt").arg(k + 1), c.files[k]);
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

TEST(ListComingStarts, WithoutSettingsFileNothingIsOnAndNothingIsListed)
{
    TempDir dir;
    const Listing listing = ListComingStarts(dir.filePath(QStringLiteral("tempolin.ini")), kMonday, 366);
    EXPECT_TRUE(listing.starts.empty());
    EXPECT_TRUE(listing.errors.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("tempolin.ini"))));
}

} // namespace
