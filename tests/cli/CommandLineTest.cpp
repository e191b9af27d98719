// The executable's modes without a window, run as a user runs them: the built program copied
// into a program folder of its own, without a display.
#include "cli/ProgramFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace {

// Gives each test a program folder with one block, two reservation files for the check and one
// that the settings name. The program runs as a separate process by the real clock, so the data
// must hold on whatever day the tests run.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Block 1 is on for all seven weekdays, so a listing contains it whatever the day. Its
        // folder /rec is expected not to exist, which is what the plain check reports.
        dir.write(QStringLiteral("tempolin.ini"),
            "[Block1]\nMode=0\nWeekMon=1\nWeekTue=1\nWeekWed=1\nWeekThu=1\nWeekFri=1\nWeekSat=1\nWeekSun=1\n"
            "StartTimeHour=21\nminute=60\nFolder=/rec\nPrefix1=NEWS\n"
            "[DEFAULT]\nYoyakuFile=reservations.txt\n");
        // A well-formed line whose date is long past: it counts as outside the window, not as a
        // record and not as an error.
        dir.write(QStringLiteral("clean.txt"), "# nothing due\n2011/05/03 21:00,60,/radio,news,1\n");
        // Two kinds of bad date, a month 13 and an empty field, so the numbering of the reported
        // lines can be checked too.
        dir.write(QStringLiteral("bad.txt"), "2011/13/03 21:00,60,/radio,news,1\n,60,/a,b,0\n");
        dir.write(QStringLiteral("reservations.txt"), "# nothing due\n");
    }

    // No display of any kind: a mode that made a GUI application would fail here.
    Outcome run(const QStringList &arguments)
    {
        return runProgram(folder.program, arguments, programEnvironment(false));
    }

    ProgramFolder folder;
    // Refers into folder, so it has to be declared after it: members are initialised in the order
    // of their declaration.
    const TempDir &dir = folder.dir;
};

TEST_F(CommandLineTest, ExitStatusesAndWhereTheTextsGo)
{
    struct Case {
        QStringList arguments;
        int exitCode;
        const char *outContains; // nullptr: standard output stays empty
        // The number of line ends on standard error, so a refusal must be said in exactly one
        // line.
        int errLines;
    };
    // Status 0 means done, 1 that the check found faults, and 2 that the arguments were wrong or a
    // file could not be opened. The 2 outweighs the 1, as the last case shows: bad.txt has faults
    // and missing.txt is absent. The day count runs from 1 to 366, so 0 and 367 are refused, and
    // it is accepted with --list but not alone. Faults found by a check are its result and go to
    // standard output; refusals and unopened files go to standard error.
    const std::vector<Case> cases = {
        {{QStringLiteral("--help")}, 0, "--check", 0},
        {{QStringLiteral("-h")}, 0, "--list", 0},
        {{QStringLiteral("--version")}, 0, "Tempolin 1.6.0.0\n", 0},
        {{QStringLiteral("--no-such-option")}, 2, nullptr, 1},
        {{QStringLiteral("-x")}, 2, nullptr, 1},
        {{QStringLiteral("stray")}, 2, nullptr, 1},
        {{QStringLiteral("--days"), QStringLiteral("3")}, 2, nullptr, 1},
        {{QStringLiteral("--list"), QStringLiteral("--days"), QStringLiteral("0")}, 2, nullptr, 1},
        {{QStringLiteral("--list"), QStringLiteral("--days"), QStringLiteral("367")}, 2, nullptr, 1},
        {{QStringLiteral("--list"), QStringLiteral("--days")}, 2, nullptr, 1},
        {{QStringLiteral("--list"), QStringLiteral("--check"), QStringLiteral("clean.txt")}, 2, nullptr, 1},
        // Without files: the program folder's setup, here with a block saving into nothing.
        {{QStringLiteral("--check")}, 1, "Block1: 保存フォルダ /rec がありません\n", 0},
        {{QStringLiteral("--list")}, 0, "\tblock 1\t/rec\tNEWS", 0},
        {{QStringLiteral("--list"), QStringLiteral("--days"), QStringLiteral("366")}, 0,
            "\tblock 1\t/rec\tNEWS", 0},
        {{QStringLiteral("--check"), QStringLiteral("clean.txt")}, 0,
            "clean.txt: records 0, outside the window 1, errors 0", 0},
        {{QStringLiteral("--check"), QStringLiteral("clean.txt"), QStringLiteral("bad.txt")}, 1,
            "bad.txt:1: ''2011/13/03 21:00'' は日付または時刻ではありません\nbad.txt:2: '''' は", 0},
        {{QStringLiteral("--check"), QStringLiteral("bad.txt"), QStringLiteral("missing.txt")}, 2,
            "bad.txt: records", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const Outcome r = run(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        if (c.outContains)
            EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.outContains))) << r.out.toStdString();
        else
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), c.errLines) << r.err.toStdString();
    }
}

// A program folder set up as the window would run it, then broken in every place the check
// looks at.
TEST_F(CommandLineTest, CheckWithoutFilesFindsABrokenSetup)
{
    const QString d = dir.path();
    const QByteArray recorder = "#!/bin/sh\nexit 0\n";
    dir.write(QStringLiteral("tunra/tunra.sh"), recorder);
    QFile::setPermissions(
        d + QStringLiteral("/tunra/tunra.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // One copy for each of the two slots that Process_max=2 below asks for.
    for (const char *slot : {"01", "02"})
        dir.write(QString::fromLatin1(slot) + QStringLiteral("/tunra.sh"), recorder);
    QDir().mkpath(d + QStringLiteral("/rec"));
    // Inside the reading window whatever the day: two days from now.
    const QByteArray soon
        = QDateTime::currentDateTime().addDays(2).toString(QStringLiteral("yyyy/MM/dd HH:mm")).toUtf8();
    // Block2 has a mistyped hour and a missing folder, but Mode=1 switches it off, so the check
    // must pass over both. The broken version below turns it on with Mode=0.
    const QByteArray good = "[Block1]\nMode=0\nWeekMon=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=60\n"
                            "Folder="
        + d.toUtf8()
        + "/rec\nPrefix1=NEWS\n"
          "[Block2]\nMode=1\nStartTimeHour=xx\nFolder=/nowhere\n"
          "[DEFAULT]\nProcess_max=2\nYoyakuFile="
        + d.toUtf8()
        + "/week.txt\n"
          "[ZipProgram]\nName1="
        + d.toUtf8() + "/tunra/tunra.sh\n";
    dir.write(QStringLiteral("tempolin.ini"), good);
    dir.write(QStringLiteral("week.txt"), "# 🎵\n" + soon + ",30," + d.toUtf8() + "/rec,news,0\n");
    Outcome r = run({QStringLiteral("--check")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("OK\n"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    // Broken: the recorder gone, a block's hour mistyped and another's folder missing, the
    // date range over, a reservation's folder relative and one line unreadable, a slot empty.
    QFile::remove(d + QStringLiteral("/tunra/tunra.sh"));
    QFile::remove(d + QStringLiteral("/02/tunra.sh"));
    QByteArray broken = good;
    // QByteArray::replace changes broken in place and returns it, so the second call works on the
    // result of the first; good stays as it was. The new sections go in front of DEFAULT, and
    // PreIdol2 lands directly below that heading.
    broken.replace("[Block2]\nMode=1", "[Block2]\nMode=0")
        .replace("[DEFAULT]\n",
            QByteArray("[Block3]\nMode=0\nStartTimeHour=7\nminute=30\nFolder=" + d.toUtf8()
                + "/gone\n[DateRange]\nend_yyyy=2011\n[DEFAULT]\nPreIdol2=-1\n"));
    dir.write(QStringLiteral("tempolin.ini"), broken);
    dir.write(QStringLiteral("week.txt"), "# 🎵\n" + soon + ",30,rokuon,news,0\n" + soon + ",x,/a,b,0\n");
    r = run({QStringLiteral("--check")});
    EXPECT_EQ(r.exitCode, 1);
    // The findings come in a fixed order: recorder, blocks, general settings, date range,
    // reservation lines, slots. Block2 is reported for its hour alone, although its folder is
    // missing as well. With just end_yyyy=2011 given, the range ends on 2011/12/31.
    const QString expected = QStringList{
        QStringLiteral("Tunra: %1/tunra/tunra.sh がありません").arg(d),
        QStringLiteral("Block2: ''xx'' は整数ではありません"),
        QStringLiteral("Block3: 保存フォルダ %1/gone がありません").arg(d),
        QStringLiteral("DEFAULT: PreIdol2=-1 は 0 より小さいため、どの予約も起動されません"),
        QStringLiteral("DateRange: 予約の日付範囲は 2011/12/31 で終わっています"),
        QStringLiteral("%1/week.txt:2: 保存フォルダは / から始まる絶対パスで指定してください（rokuon）").arg(d),
        QStringLiteral("%1/week.txt:3: ''x'' は整数ではありません").arg(d),
        QStringLiteral("%1/02: tunra.sh がありません（環境コピーで作られます）").arg(d),
    }.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // The whole output is compared, so a finding too many or in another place fails as well.
    EXPECT_EQ(r.out, expected);
}

TEST_F(CommandLineTest, CheckWithFilesChecksTheFoldersOfTheirRecords)
{
    // Taken from the real clock, because the started program cannot be given a test clock.
    const QByteArray soon
        = QDateTime::currentDateTime().addDays(1).toString(QStringLiteral("yyyy/MM/dd HH:mm")).toUtf8();
    // The two records differ in their folder, and the first one's does not exist.
    dir.write(QStringLiteral("folders.txt"),
        soon + ",60,/no/such/folder,a,0\n" + soon + ",60," + dir.path().toUtf8() + ",b,0\n");
    const Outcome r = run({QStringLiteral("--check"), QStringLiteral("folders.txt")});
    EXPECT_EQ(r.exitCode, 1);
    // The record with the missing folder is counted under records and under errors: 2 records, 1
    // error.
    EXPECT_EQ(r.out,
        QStringLiteral("folders.txt:1: 保存フォルダ /no/such/folder がありません\n"
                       "folders.txt: records 2, outside the window 0, errors 1, encoding UTF-8\n"));
}

TEST_F(CommandLineTest, ListReportsAFailingReservationFileAndStillListsTheBlocksAndTheLaterFiles)
{
    dir.write(QStringLiteral("reservations.txt"), "# due\n,60,/a,b,0\n");
    const QByteArray soon
        = QDateTime::currentDateTime().addDays(1).toString(QStringLiteral("yyyy/MM/dd HH:mm")).toUtf8();
    dir.write(QStringLiteral("second.txt"), soon + ",60,/radio,second,0\n");
    // DEFAULT is the last section of the file, so a line appended at the end belongs to it.
    dir.write(QStringLiteral("tempolin.ini"),
        dir.read(QStringLiteral("tempolin.ini")) + "YoyakuFile2=second.txt\n");
    // Two days reach past the record of second.txt, which is due one day from now.
    const Outcome r = run({QStringLiteral("--list"), QStringLiteral("--days"), QStringLiteral("2")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("\tfile 2:1\t"))) << r.out.toStdString();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("reservations.txt:2: '''' は日付または時刻ではありません\n"));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Without at least one line the loop below would pass without checking anything.
    ASSERT_GE(lines.size(), 1);
    // Seven columns mean six tabs in each line, so an error text that strayed into the listing
    // would be noticed.
    for (const QString &line : lines)
        EXPECT_EQ(line.split(QLatin1Char('\t')).size(), 7) << line.toStdString();
    // Nothing was written beside the program: no slot folders, the settings unchanged.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("01"))));
}

TEST_F(CommandLineTest, AReservationFileThatCannotBeReadIsSaidWithoutWaitingOnIt)
{
    // The lambdas capture nothing and so convert to plain function pointers. A null make means
    // that nothing is created and /dev/null is used. The FIFO has no writer, so an ordinary
    // blocking open for reading would hang on it.
    const struct {
        const char *what;
        const char *reason;
        void (*make)(const QString &path);
    } cases[] = {
        {"missing", "ファイルがありません", [](const QString &path) { QFile::remove(path); }},
        {"a folder", "フォルダです", [](const QString &path) { QDir().mkpath(path); }},
        {"a FIFO", "FIFO です",
            [](const QString &path) { ::mkfifo(QFile::encodeName(path).constData(), 0644); }},
        {"a device", "デバイスです", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString path = QStringLiteral("/dev/null");
        if (c.make) {
            path = dir.filePath(QStringLiteral("unreadable"));
            // Clears what the previous case left at the same path. QFile::remove takes away a file
            // or a FIFO but not a folder, hence the second call.
            QFile::remove(path);
            QDir(path).removeRecursively();
            c.make(path);
        }
        const QString message
            = QStringLiteral("予約ファイル %1 を開けません（%2）").arg(path, QString::fromUtf8(c.reason));

        // An unopened file makes the check end with 2, although clean.txt has no faults.
        const Outcome check = run({QStringLiteral("--check"), path, QStringLiteral("clean.txt")});
        EXPECT_EQ(check.exitCode, 2);
        EXPECT_EQ(check.err, message + QLatin1Char('\n'));
        EXPECT_TRUE(check.out.contains(QStringLiteral("clean.txt: records 0")))
            << "the other file is still checked";

        dir.write(QStringLiteral("tempolin.ini"),
            "[Block1]\nMode=0\nWeekMon=1\nWeekTue=1\nWeekWed=1\nWeekThu=1\nWeekFri=1\nWeekSat=1\nWeekSun=1\n"
            "StartTimeHour=21\nminute=60\nFolder=/rec\nPrefix1=NEWS\n"
            "[DEFAULT]\nYoyakuFile="
                + path.toUtf8() + "\nYoyakuFile2=clean.txt\n");
        // The listing treats the same failure as partial: it ends with 1, puts the path before the
        // message and still lists block 1.
        const Outcome list = run({QStringLiteral("--list"), QStringLiteral("--days"), QStringLiteral("2")});
        EXPECT_EQ(list.exitCode, 1);
        EXPECT_EQ(list.err, path + QStringLiteral(": ") + message + QLatin1Char('\n'));
        EXPECT_TRUE(list.out.contains(QStringLiteral("\tblock 1\t"))) << list.out.toStdString();
    }
}

} // namespace

namespace {

// The modes without a window load Qt Core and nothing of the window's: the dynamic loader's own
// list of what the executable brings in, and the window's module left out of such a start.
TEST_F(CommandLineTest, TheModesWithoutAWindowLoadNoneOfTheWindowsLibraries)
{
    QProcessEnvironment env = programEnvironment(false);
    // With this variable set, the glibc loader prints the libraries it would load and exits
    // without running the program, as ldd does. The output is therefore that list and not the
    // version text.
    env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    const Outcome loaded = runProgram(folder.program, {QStringLiteral("--version")}, env);
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err.toStdString();
    // Shows that a real list was printed; on empty output the checks for absent libraries would
    // all pass.
    EXPECT_TRUE(loaded.out.contains(QStringLiteral("libQt6Core.so"))) << loaded.out.toStdString();
    for (const char *library : {"libQt6Gui", "libQt6Widgets", "libQt6DBus", "libQt6Network"})
        EXPECT_FALSE(loaded.out.contains(QString::fromLatin1(library))) << library;

    // Without the module, the modes without a window still answer; the window says what is missing.
    ASSERT_TRUE(QFile::remove(folder.folder + QStringLiteral("/tempolin-window.so")));
    const Outcome listed = run({QStringLiteral("--list")});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    // No arguments ask for the window. This environment allows for a display, so that the missing
    // module is what the start fails on.
    const Outcome window = runProgram(folder.program, {}, programEnvironment(true));
    EXPECT_EQ(window.exitCode, 1);
    EXPECT_TRUE(window.err.contains(QStringLiteral("tempolin-window.so"))) << window.err.toStdString();
}

} // namespace
