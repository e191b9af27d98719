// The executable's modes without a window, run as a user runs them: the built program copied
// into a program folder of its own, without a display.
#include "cli/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace {

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write(QStringLiteral("tempolin.ini"),
            "[Block1]\nMode=0\nWeekMon=1\nWeekTue=1\nWeekWed=1\nWeekThu=1\nWeekFri=1\nWeekSat=1\nWeekSun=1\n"
            "StartTimeHour=21\nminute=60\nFolder=/rec\nPrefix1=NEWS\n"
            "[DEFAULT]\nYoyakuFile=reservations.txt\n");
        dir.write(QStringLiteral("clean.txt"), "# nothing due\n2011/05/03 21:00,60,/radio,news,1\n");
        dir.write(QStringLiteral("bad.txt"), "2011/13/03 21:00,60,/radio,news,1\n,60,/a,b,0\n");
        dir.write(QStringLiteral("reservations.txt"), "# nothing due\n");
    }

    // No display of any kind: a mode that made a GUI application would fail here.
    Outcome run(const QStringList &arguments)
    {
        return runProgram(folder.program, arguments, programEnvironment(false));
    }

    ProgramFolder folder;
    const TempDir &dir = folder.dir;
};

TEST_F(CommandLineTest, ExitStatusesAndWhereTheTextsGo)
{
    struct Case {
        QStringList arguments;
        int exitCode;
        const char *outContains; // nullptr: standard output stays empty
        int errLines;
    };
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
        {{QStringLiteral("--check")}, 2, nullptr, 1},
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

TEST_F(CommandLineTest, ListReportsAFailingReservationFileAndStillListsTheBlocks)
{
    dir.write(QStringLiteral("reservations.txt"), "# due\n,60,/a,b,0\n");
    const Outcome r = run({QStringLiteral("--list"), QStringLiteral("--days"), QStringLiteral("2")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("reservations.txt:2: '''' は日付または時刻ではありません\n"));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 1);
    for (const QString &line : lines)
        EXPECT_EQ(line.split(QLatin1Char('\t')).size(), 7) << line.toStdString();
    // Nothing was written beside the program: no slot folders, the settings unchanged.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("01"))));
}

TEST_F(CommandLineTest, AReservationFileThatCannotBeReadIsSaidWithoutWaitingOnIt)
{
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
            QFile::remove(path);
            QDir(path).removeRecursively();
            c.make(path);
        }
        const QString message
            = QStringLiteral("予約ファイル %1 を開けません（%2）").arg(path, QString::fromUtf8(c.reason));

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
        const Outcome list = run({QStringLiteral("--list"), QStringLiteral("--days"), QStringLiteral("2")});
        EXPECT_EQ(list.exitCode, 1);
        EXPECT_EQ(list.err, path + QStringLiteral(": ") + message + QLatin1Char('\n'));
        EXPECT_TRUE(list.out.contains(QStringLiteral("\tblock 1\t"))) << list.out.toStdString();
    }
}

} // namespace
