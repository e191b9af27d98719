// Starts that no tick could launch: over a jump of the clock, and while the program was not running.
#include "FormTestSupport.h"
#include "HistorySupport.h"

#include "app/RadioGroup.h"
#include "platform/LastTickFile.h"
#include "recorder/SlotRecord.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QToolButton>

using namespace DateTimeUtil;

namespace {

class MissedStarts : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // Block 1 on Sunday at 21:00 for 60 minutes; 1 May 2011 is a Sunday.
        dir.write(QStringLiteral("tempolin.ini"),
            "[Block1]\nMode=0\nWeekSun=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=60\n"
            "Prefix1=NEWS\nPrefix2=yymmddhhmm\n");
    }

    // Sets the test clock and calls the timer's handler directly. No real time passes, so two
    // calls in a row can stand for a gap of any length.
    void tickAt(int hour, int minute, int second = 0)
    {
        clock.value = encode(2011, 5, 1, hour, minute, second);
        form->Timer1Timer();
    }

    // A hidden box counts as no text, so words left over from a closed box cannot pass for a new
    // report.
    QString boxText() const { return form->errorBox()->isVisible() ? form->errorBox()->text() : QString(); }

    // Reads the file anew on each call, so the tests check what is on disk and not what the form
    // remembers.
    std::optional<TDateTime> lastTick() const
    {
        return LastTickFile(dir.filePath(QStringLiteral("tempolin.state"))).read();
    }

    // The record a launch of an earlier run left in a slot folder, its recorder no longer running.
    void writeSlotRecord(int slot, int source, TDateTime start, TDateTime end, const QByteArray &bootId,
        int fileNumber = 0, int line = 0, std::optional<TDateTime> quitAt = std::nullopt,
        std::optional<TDateTime> endedAt = std::nullopt)
    {
        const QString folder = SlotTable::slotFolder(dir.path(), slot);
        ASSERT_TRUE(QDir().mkpath(folder));
        SlotRecord r;
        r.pid = 0x3ffffff; // no process has it
        r.processStart = 1;
        r.source = source;
        r.start = start;
        r.end = end;
        r.program = folder + QStringLiteral("/tunra70.exe");
        r.fileNumber = fileNumber;
        r.line = line;
        r.bootId = QString::fromLatin1(bootId);
        r.quitAt = quitAt;
        r.endedAt = endedAt;
        WriteSlotRecord(SlotRecordPath(folder), r);
    }

    // The program started anew in boot `bootId`, begun `uptime` (seconds) before the clock; an
    // unknown boot id or uptime leaves its file out.
    void startProgram(std::optional<QByteArray> bootId, std::optional<QByteArray> uptime)
    {
        form = std::make_unique<TForm1>(clock);
        form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
        form->setSessionBus(QDBusConnection(QStringLiteral("no session bus in widget tests")));
        form->launchHook = [this](const NextStart &next) {
            launches.push_back(next);
            return 1;
        };
        form->bootIdFile = dir.filePath(QStringLiteral("boot_id"));
        form->uptimeFile = dir.filePath(QStringLiteral("uptime"));
        QFile::remove(form->bootIdFile);
        QFile::remove(form->uptimeFile);
        if (bootId)
            dir.write(QStringLiteral("boot_id"), *bootId + '\n');
        if (uptime)
            dir.write(QStringLiteral("uptime"), *uptime + " 1.00\n");
        form->FormCreate();
        form->reportMissedSinceLastRun();
    }

    static constexpr const char *earlierBoot = "3d1f6b2a-8c47-4e0b-a5f9-7b2e1c9d4a60";
    static constexpr const char *thisBoot = "0f3c9e21-54d8-4b7a-9a1e-2c6d0b8e7f43";
};

TEST_F(MissedStarts, AClockJumpOverALaunchWindowIsReportedOnceAndNothingIsLaunchedLate)
{
    clock.value = encode(2011, 5, 1, 20, 40);
    form->FormCreate();
    tickAt(20, 50);
    tickAt(21, 10); // twenty minutes later: the computer slept through 20:56:29 .. 20:59:30
    // At 21:10 the hour from 21:00 would still have 50 minutes to run, yet a start whose launch
    // window has passed is only reported.
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(boxText(),
        QStringLiteral("録音できなかった予約があります\n2011/05/01 "
                       "21:00:00　ブロック1　コンピュータが休止していました"));
    EXPECT_EQ(historyOf(dir, "missed"),
        QStringList{QStringLiteral(
            "source=\"block 1\" start=\"2011-05-01 21:00:00\" reason=\"コンピュータが休止していました\"")});
    // The box itself is one error entry, beside the missed entry for the start.
    EXPECT_EQ(historyOf(dir, "error").size(), 1);

    // Hidden first, so that a visible box further down could only come from a second report.
    form->errorBox()->hide();
    form->computerResumed(); // logind's word on the same gap comes late: nothing new
    tickAt(21, 11);
    EXPECT_FALSE(form->errorBox()->isVisible());
    EXPECT_EQ(historyOf(dir, "missed").size(), 1);
}

TEST_F(MissedStarts, AResumeInsideALaunchWindowLaunchesTheStartAtOnce)
{
    // The tick timer counts on a clock that stands still while the computer sleeps: armed for a
    // whole period at 20:10, it would fire only a minute after the resume, at 21:00:15, when the
    // start's window (up to 20:59:30) has closed.
    clock.value = encode(2011, 5, 1, 20, 0);
    form->FormCreate();
    for (const bool tickRunning : {false, true}) {
        SCOPED_TRACE(tickRunning ? "resumed during a tick" : "resumed between ticks");
        form->scheduler() = Scheduler();
        launches.clear();
        tickAt(20, 10);
        clock.value = encode(2011, 5, 1, 20, 59, 15);
        if (tickRunning) {
            // logind's word comes while a tick lets events through (its launch, say).
            form->launchHook = [this](const NextStart &next) {
                form->computerResumed();
                launches.push_back(next);
                return 0;
            };
            tickAt(20, 59, 0); // now 20:59:30: launched, but finds no free slot
            form->launchHook = [this](const NextStart &next) {
                launches.push_back(next);
                return 1;
            };
            launches.clear();
        } else {
            form->computerResumed();
        }
        EXPECT_TRUE(waitFor([&] { return !launches.empty(); }, 15000)) << "no tick soon after the resume";
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].start, encode(2011, 5, 1, 21, 0));
        EXPECT_EQ(form->Timer1->interval(), 60'000u) << "the period is back after that tick";
    }
    EXPECT_FALSE(form->errorBox()->isVisible());
}

// The computer goes to sleep while a tick launches block 1's 21:00 and block 2's of the same
// moment, and logind's word on the resume comes while the first launch lets events through. The
// tick saw both starts due and launched both: the sleep began after that tick's moment, so neither
// is reported lost, nor launched again.
TEST_F(MissedStarts, AResumeSaidDuringTheTickThatLaunchesAStartDoesNotReportIt)
{
    dir.write(QStringLiteral("tempolin.ini"),
        "[Block1]\nMode=0\nWeekSun=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=60\n"
        "[Block2]\nMode=0\nWeekSun=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=30\n");
    clock.value = encode(2011, 5, 1, 20, 40);
    form->FormCreate();
    tickAt(20, 56); // now 20:56:30: both 210 seconds ahead, not due yet
    ASSERT_TRUE(launches.empty());
    bool resumed = false;
    form->launchHook = [&](const NextStart &next) {
        if (!resumed) {
            resumed = true;
            clock.value = encode(2011, 5, 1, 21, 10);
            form->computerResumed();
        }
        launches.push_back(next);
        return next.source; // a slot each
    };
    tickAt(20, 57); // now 20:57:30: both due
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_FALSE(form->errorBox()->isVisible()) << qPrintable(form->errorBox()->text());
    EXPECT_TRUE(historyOf(dir, "missed").isEmpty());

    // The hook's recorders ran through their starts.
    for (const NextStart &launched : launches)
        form->scheduler().recorderEnded(StartKey::of(launched), false);
    tickAt(21, 11);
    tickAt(21, 12);
    EXPECT_EQ(launches.size(), 2u) << "launched again";
    EXPECT_FALSE(form->errorBox()->isVisible()) << qPrintable(form->errorBox()->text());
    EXPECT_TRUE(historyOf(dir, "missed").isEmpty());
}

// The computer sleeps from the middle of Sunday's recording of block 1 to Monday night: Monday's
// start of the same block passed while it slept. The recorder of Sunday's, frozen with the
// computer, is still running when the first tick after the resume looks back.
TEST_F(MissedStarts, ASleepDuringABlocksRecordingReportsTheBlocksLaterStartsItPassed)
{
    dir.write(QStringLiteral("tempolin.ini"),
        "[Block1]\nMode=0\nWeekSun=1\nWeekMon=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=60\n");
    const QString reported = QStringLiteral(
        "録音できなかった予約があります\n2011/05/02 21:00:00　ブロック1　コンピュータが休止していました");
    for (const bool logindSaysResumed : {false, true}) {
        SCOPED_TRACE(logindSaysResumed ? "logind says the computer resumed" : "the tick sees the jump");
        QFile::remove(dir.filePath(QStringLiteral("tempolin.log")));
        QFile::remove(dir.filePath(QStringLiteral("tempolin.state")));
        launches.clear();
        form = std::make_unique<TForm1>(clock);
        form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
        form->setSessionBus(QDBusConnection(QStringLiteral("no session bus in widget tests")));
        form->launchHook = [this](const NextStart &next) {
            launches.push_back(next);
            form->runningFlags()[static_cast<size_t>(next.source - 1)] = true; // as the launch marks it
            return 1;
        };
        clock.value = encode(2011, 5, 1, 20, 50);
        form->FormCreate();
        tickAt(20, 57); // Sunday's 21:00 launched
        ASSERT_EQ(launches.size(), 1u);
        tickAt(21, 10);
        clock.value = encode(2011, 5, 2, 22, 0); // Monday night
        if (logindSaysResumed)
            form->computerResumed();
        form->Timer1Timer();
        EXPECT_EQ(boxText(), reported);
        EXPECT_EQ(historyOf(dir, "missed"),
            QStringList{QStringLiteral("source=\"block 1\" start=\"2011-05-02 21:00:00\" "
                                       "reason=\"コンピュータが休止していました\"")});
        EXPECT_EQ(launches.size(), 1u) << "launched late";
    }
}

// A reading takes eight days: a computer asleep for longer passes reservations that no reading
// took yet. They are reported as the blocks of those days are, as a start after an absence does.
TEST_F(MissedStarts, ASleepLongerThanAReadingsEightDaysReportsTheReservationsBeyondThem)
{
    const QString file = dir.write(QStringLiteral("res.txt"),
        QStringLiteral("2011/05/03 21:30,30,%1,near,0\n2011/05/10 21:30,30,%1,far,0\n")
            .arg(dir.path())
            .toUtf8());
    dir.write(
        QStringLiteral("tempolin.ini"), QStringLiteral("[DEFAULT]\nYoyakuFile=%1\n").arg(file).toUtf8());
    const QString reason = QStringLiteral("コンピュータが休止していました");
    const QString reported = QStringLiteral("録音できなかった予約があります\n"
                                            "2011/05/03 21:30:00　%1 1行目　%2\n"
                                            "2011/05/10 21:30:00　%1 2行目　%2")
                                 .arg(file, reason);
    for (const bool logindSaysResumed : {false, true}) {
        SCOPED_TRACE(logindSaysResumed ? "logind says the computer resumed" : "the tick sees the jump");
        QFile::remove(dir.filePath(QStringLiteral("tempolin.log")));
        QFile::remove(dir.filePath(QStringLiteral("tempolin.state")));
        form = std::make_unique<TForm1>(clock);
        form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
        form->setSessionBus(QDBusConnection(QStringLiteral("no session bus in widget tests")));
        clock.value = encode(2011, 5, 1, 20, 40);
        form->FormCreate(); // reads up to 9 May 20:40
        tickAt(20, 50);
        clock.value = encode(2011, 5, 11, 22, 0);
        if (logindSaysResumed)
            form->computerResumed();
        form->Timer1Timer();
        EXPECT_EQ(boxText(), reported);
        EXPECT_EQ(historyOf(dir, "missed"),
            (QStringList{QStringLiteral("source=\"%1:1\" start=\"2011-05-03 21:30:00\" reason=\"%2\"")
                             .arg(file, reason),
                QStringLiteral("source=\"%1:2\" start=\"2011-05-10 21:30:00\" reason=\"%2\"")
                    .arg(file, reason)}));
    }
}

TEST_F(MissedStarts, AWindowThatFallsBetweenTwoTicksAtTheirPeriodIsReported)
{
    // Too short a gap for a jump of the clock, yet the whole launch window of block 1's 21:00
    // lies inside it: no tick could launch the start.
    struct Case {
        const char *what;
        qint32 preIdol2, timerInterval;
        TDateTime before, after; // the two ticks
    };
    const Case cases[] = {
        {"a window of a second between minute ticks", 0, 60, encode(2011, 5, 1, 20, 59, 0),
            encode(2011, 5, 1, 21, 0, 0)},
        {"a tick two seconds late with the period as long as the window", 180, 180,
            encode(2011, 5, 1, 20, 56, 29), encode(2011, 5, 1, 20, 59, 31)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        form = std::make_unique<TForm1>(clock);
        form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
        form->setSessionBus(QDBusConnection(QStringLiteral("no session bus in widget tests")));
        form->launchHook = [this](const NextStart &next) {
            launches.push_back(next);
            return 1;
        };
        clock.value = encode(2011, 5, 1, 20, 40);
        form->FormCreate();
        form->settings().PreIdol2 = c.preIdol2;
        form->settings().TimerInterval = c.timerInterval;
        const qsizetype missedBefore = historyOf(dir, "missed").size();
        for (const TDateTime tick : {c.before, c.after}) {
            clock.value = tick;
            form->Timer1Timer();
        }
        EXPECT_TRUE(launches.empty());
        EXPECT_EQ(boxText(),
            QStringLiteral("録音できなかった予約があります\n2011/05/01 "
                           "21:00:00　ブロック1　起動できる間にタイマーが動きませんでした"));
        EXPECT_EQ(historyOf(dir, "missed").size(), missedBefore + 1);
    }
}

// The tick that reports a start keeps its moment at once, though the last keeping lies less than a
// minute back: a start right after it looks back only to that tick and reports nothing again.
TEST_F(MissedStarts, AStartAfterATickThatReportedDoesNotReportTheSameStartAgain)
{
    dir.write(QStringLiteral("tempolin.ini"),
        "[Block1]\nMode=0\nWeekSun=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=60\n"
        "[DEFAULT]\nPreIdol2=0\nTimerInterval=30\n");
    clock.value = encode(2011, 5, 1, 20, 40);
    form->FormCreate();
    tickAt(20, 59, 20);
    tickAt(20, 59, 50); // the launch window 20:59:29 .. 20:59:30 lay between the two ticks
    ASSERT_EQ(historyOf(dir, "missed").size(), 1);
    ASSERT_TRUE(lastTick());
    EXPECT_EQ(*lastTick(), encode(2011, 5, 1, 20, 59, 50));

    form = std::make_unique<TForm1>(clock);
    form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
    form->setSessionBus(QDBusConnection(QStringLiteral("no session bus in widget tests")));
    clock.value = encode(2011, 5, 1, 21, 5);
    form->FormCreate();
    form->reportMissedSinceLastRun();
    EXPECT_FALSE(form->errorBox()->isVisible()) << qPrintable(form->errorBox()->text());
    EXPECT_EQ(historyOf(dir, "missed").size(), 1);
}

TEST_F(MissedStarts, TicksAtTheirPeriodMissNothing)
{
    clock.value = encode(2011, 5, 1, 20, 40);
    form->FormCreate();
    for (int minute = 50; minute <= 59; ++minute)
        tickAt(20, minute);
    tickAt(21, 2); // three minutes: two periods and a minute are not exceeded
    // Launched once; its recorder (the hook's) never ends, so it is not launched again.
    ASSERT_EQ(launches.size(), 1u);
    // The launch carries the planned start, not the time of the tick that made it.
    EXPECT_EQ(launches[0].start, encode(2011, 5, 1, 21, 0));
    EXPECT_FALSE(form->errorBox()->isVisible());
    EXPECT_TRUE(historyOf(dir, "missed").isEmpty());
}

TEST_F(MissedStarts, AStartAfterAPauseReportsWhatPassedSinceTheLastTick)
{
    // The kept moment lies before the launch window of 21:00 and the clock at 22:00 lies after it,
    // so the whole window falls into the pause.
    dir.write(QStringLiteral("tempolin.state"), LastTickFile::format(encode(2011, 5, 1, 20, 50)));
    clock.value = encode(2011, 5, 1, 22, 0);
    form->FormCreate();
    form->reportMissedSinceLastRun();
    EXPECT_EQ(boxText(),
        QStringLiteral("録音できなかった予約があります\n2011/05/01 "
                       "21:00:00　ブロック1　Tempolinが動いていませんでした"));
    EXPECT_EQ(historyOf(dir, "missed"),
        QStringList{QStringLiteral(
            "source=\"block 1\" start=\"2011-05-01 21:00:00\" reason=\"Tempolinが動いていませんでした\"")});
    // Reporting also moves the kept moment up to 22:00, and that is what stops the same start from
    // being told again. The optional is asserted first because dereferencing an empty one is
    // undefined.
    ASSERT_TRUE(lastTick());
    EXPECT_EQ(*lastTick(), encode(2011, 5, 1, 22, 0));

    // The next start looks back only to this one.
    form = std::make_unique<TForm1>(clock);
    // SetUp does not run again for this second form, so it needs its own bus. A QDBusConnection
    // made from a name that was never connected is a disconnected one, which keeps the real system
    // bus out of the test.
    form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
    // The span looked back over is now 22:00 to 22:30, which holds no start.
    clock.value = encode(2011, 5, 1, 22, 30);
    form->FormCreate();
    form->reportMissedSinceLastRun();
    EXPECT_FALSE(form->errorBox()->isVisible());
    EXPECT_EQ(historyOf(dir, "missed").size(), 1);
}

// A reservation whose start passed while the program was not running lies before the moment its
// file is read at start-up; it is reported all the same, and the one still ahead is launched.
TEST_F(MissedStarts, AStartAfterAPauseReportsAReservationThatPassedMeanwhile)
{
    dir.write(QStringLiteral("res.txt"),
        QStringLiteral("2011/05/01 21:30,30,%1,talk,0\n2011/05/01 22:02,30,%1,late,0\n")
            .arg(dir.path())
            .toUtf8());
    dir.write(QStringLiteral("tempolin.ini"),
        QStringLiteral("[DEFAULT]\nYoyakuFile=%1\n").arg(dir.filePath(QStringLiteral("res.txt"))).toUtf8());
    dir.write(QStringLiteral("tempolin.state"), LastTickFile::format(encode(2011, 5, 1, 20, 50)));
    clock.value = encode(2011, 5, 1, 22, 0);
    form->FormCreate();
    form->reportMissedSinceLastRun();
    const QString source = dir.filePath(QStringLiteral("res.txt"));
    EXPECT_EQ(boxText(),
        QStringLiteral(
            "録音できなかった予約があります\n2011/05/01 21:30:00　%1 1行目　Tempolinが動いていませんでした")
            .arg(source));
    EXPECT_EQ(historyOf(dir, "missed"),
        QStringList{QStringLiteral("source=\"%1:1\" start=\"2011-05-01 21:30:00\" "
                                   "reason=\"Tempolinが動いていませんでした\"")
                        .arg(source)});

    // The passed one is never launched; the coming one is.
    form->errorBox()->hide();
    tickAt(22, 0);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].start, encode(2011, 5, 1, 22, 2));
    EXPECT_FALSE(form->errorBox()->isVisible());
}

// A reading takes eight days: after a longer absence the reservations of its later days are
// reported as well, as the blocks of those days are, each once.
TEST_F(MissedStarts, AnAbsenceLongerThanAReadingsEightDaysReportsEveryReservationOfIt)
{
    dir.write(QStringLiteral("res.txt"),
        QStringLiteral("2011/05/02 21:30,30,%1,a,0\n2011/05/09 20:50,30,%1,b,0\n"
                       "2011/05/11 21:30,30,%1,c,0\n2011/05/20 21:30,30,%1,d,0\n")
            .arg(dir.path())
            .toUtf8());
    // A mistyped line that only a reading of the gap's second week meets does not keep file 3
    // from being read.
    dir.write(
        QStringLiteral("typo.txt"), QStringLiteral("2011/05/10 09:00,x,%1,e,0\n").arg(dir.path()).toUtf8());
    dir.write(
        QStringLiteral("more.txt"), QStringLiteral("2011/05/03 21:30,30,%1,f,0\n").arg(dir.path()).toUtf8());
    dir.write(QStringLiteral("tempolin.ini"),
        QStringLiteral("[DEFAULT]\nYoyakuFile=%1\nYoyakuFile2=%2\nYoyakuFile3=%3\n")
            .arg(dir.filePath(QStringLiteral("res.txt")), dir.filePath(QStringLiteral("typo.txt")),
                dir.filePath(QStringLiteral("more.txt")))
            .toUtf8());
    dir.write(QStringLiteral("tempolin.state"), LastTickFile::format(encode(2011, 5, 1, 20, 50)));
    clock.value = encode(2011, 5, 12, 22, 0);
    form->FormCreate();
    form->reportMissedSinceLastRun();
    const QString source = dir.filePath(QStringLiteral("res.txt"));
    const QString reason = QStringLiteral("Tempolinが動いていませんでした");
    EXPECT_EQ(boxText(),
        QStringLiteral("録音できなかった予約があります\n"
                       "2011/05/02 21:30:00　%1 1行目　%2\n"
                       "2011/05/03 21:30:00　%3 1行目　%2\n"
                       "2011/05/09 20:50:00　%1 2行目　%2\n"
                       "2011/05/11 21:30:00　%1 3行目　%2")
            .arg(source, reason, dir.filePath(QStringLiteral("more.txt"))));
    EXPECT_EQ(historyOf(dir, "missed").size(), 4);
}

// As at start, a file whose mistyped line the look back meets at once keeps the later files in the
// report: the start's reading read them, so they were missed as well.
TEST_F(MissedStarts, AMistypedLineOfTheGapDoesNotKeepTheLaterFilesOutOfTheReport)
{
    dir.write(
        QStringLiteral("typo.txt"), QStringLiteral("2011/05/01 21:10,x,%1,e,0\n").arg(dir.path()).toUtf8());
    dir.write(
        QStringLiteral("more.txt"), QStringLiteral("2011/05/01 21:30,30,%1,f,0\n").arg(dir.path()).toUtf8());
    dir.write(QStringLiteral("tempolin.ini"),
        QStringLiteral("[DEFAULT]\nYoyakuFile=%1\nYoyakuFile2=%2\n")
            .arg(dir.filePath(QStringLiteral("typo.txt")), dir.filePath(QStringLiteral("more.txt")))
            .toUtf8());
    dir.write(QStringLiteral("tempolin.state"), LastTickFile::format(encode(2011, 5, 1, 20, 50)));
    clock.value = encode(2011, 5, 1, 22, 0);
    form->FormCreate();
    form->reportMissedSinceLastRun();
    EXPECT_EQ(boxText(),
        QStringLiteral(
            "録音できなかった予約があります\n2011/05/01 21:30:00　%1 1行目　Tempolinが動いていませんでした")
            .arg(dir.filePath(QStringLiteral("more.txt"))));
    EXPECT_EQ(historyOf(dir, "missed").size(), 1);
}

TEST_F(MissedStarts, AStateBeforeTheLaunchWindowButAStartInsideItReportsNothing)
{
    dir.write(QStringLiteral("tempolin.state"), LastTickFile::format(encode(2011, 5, 1, 20, 50)));
    clock.value = encode(2011, 5, 1, 20, 58); // the first tick can still launch 21:00
    form->FormCreate();
    form->reportMissedSinceLastRun();
    EXPECT_FALSE(form->errorBox()->isVisible());
    // The launch here shows that the silence above was right: 21:00 was still ahead and not lost.
    tickAt(20, 59);
    EXPECT_EQ(launches.size(), 1u);
}

// No tick ran at the program's start: a start still inside its launch window then is left to the
// first tick, which comes a moment later. One whose window closes in between is reported by that
// tick, not passed over in silence; one the tick can still launch is launched.
TEST_F(MissedStarts, AStartWhoseWindowClosesBeforeTheFirstTickOfARunIsReported)
{
    const auto at = [](int hour, int minute, int second, int ms) {
        return fromMilliseconds(toMilliseconds(encode(2011, 5, 1, hour, minute, second)) + ms);
    };
    const struct {
        const char *what;
        bool reservation; // a reservation at 21:00 with PreIdol1 -10, else block 1 with PreIdol1 30
        bool stateFile; // else a first start ever
        TDateTime programStart, firstTick; // the start half a second before its window closes
        bool launched;
    } cases[] = {
        {"after a pause, the first tick after the window", false, true, at(20, 59, 30, 500),
            at(20, 59, 31, 500), false},
        {"a first start ever, the first tick after the window", false, false, at(20, 59, 30, 500),
            at(20, 59, 31, 500), false},
        {"after a pause, the first tick inside the window", false, true, at(20, 59, 30, 500),
            at(20, 59, 30, 900), true},
        {"a reservation, the first tick after the window", true, true, at(21, 0, 9, 500), at(21, 0, 10, 500),
            false},
        {"a reservation, the first tick inside the window", true, true, at(21, 0, 9, 500), at(21, 0, 9, 900),
            true},
    };
    const QString file = dir.filePath(QStringLiteral("res.txt"));
    dir.write(QStringLiteral("res.txt"),
        QStringLiteral("2011/05/01 21:00,30,%1,talk,0\n").arg(dir.path()).toUtf8());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.filePath(QStringLiteral("tempolin.log")));
        QFile::remove(dir.filePath(QStringLiteral("tempolin.state")));
        launches.clear();
        if (c.reservation)
            dir.write(QStringLiteral("tempolin.ini"),
                QStringLiteral("[DEFAULT]\nPreIdol1=-10\nYoyakuFile=%1\n").arg(file).toUtf8());
        if (c.stateFile)
            dir.write(QStringLiteral("tempolin.state"), LastTickFile::format(encode(2011, 5, 1, 20, 50)));
        clock.value = c.programStart;
        startProgram(thisBoot, QByteArray("7200"));
        EXPECT_FALSE(form->errorBox()->isVisible()) << qPrintable(form->errorBox()->text());
        clock.value = c.firstTick;
        form->Timer1Timer();
        clock.value = encode(2011, 5, 1, 21, 0, 30);
        form->Timer1Timer();
        ASSERT_EQ(launches.size(), c.launched ? 1u : 0u);
        const QString source = c.reservation ? file + QStringLiteral(" 1行目") : QStringLiteral("ブロック1");
        EXPECT_EQ(boxText(),
            c.launched ? QString()
                       : QStringLiteral("録音できなかった予約があります\n2011/05/01 21:00:00　") + source
                    + QStringLiteral("　起動できる間にタイマーが動きませんでした"));
        EXPECT_EQ(historyOf(dir, "missed").size(), c.launched ? 0 : 1);
        form->errorBox()->hide();
        form.reset();
    }
}

TEST_F(MissedStarts, AFirstStartEverReportsNothingAndKeepsItsMoment)
{
    // With no state file there is no moment to look back from, so the start an hour earlier is not
    // reported.
    clock.value = encode(2011, 5, 1, 22, 0);
    form->FormCreate();
    form->reportMissedSinceLastRun();
    EXPECT_FALSE(form->errorBox()->isVisible());
    EXPECT_TRUE(historyOf(dir, "missed").isEmpty());
    ASSERT_TRUE(lastTick());
    EXPECT_EQ(*lastTick(), encode(2011, 5, 1, 22, 0));
}

TEST_F(MissedStarts, TheTickKeepsItsMomentAtMostOnceAMinuteAndAtOnceAfterALaunch)
{
    form->Timer1->setInterval(0);
    clock.value = encode(2011, 5, 1, 20, 40);
    form->FormCreate();
    tickAt(20, 50, 0);
    EXPECT_EQ(*lastTick(), encode(2011, 5, 1, 20, 50, 0));
    // Only 30 seconds after the kept moment, so the file stays as it was. The next tick, a full 60
    // seconds after it, writes again.
    tickAt(20, 50, 30);
    EXPECT_EQ(*lastTick(), encode(2011, 5, 1, 20, 50, 0));
    tickAt(20, 51, 0);
    EXPECT_EQ(*lastTick(), encode(2011, 5, 1, 20, 51, 0));
    // Just short of the launch window, which opens about half a minute later. This write makes the
    // next tick only 40 seconds younger, so the minute rule alone would not let that one be kept.
    tickAt(20, 56, 0);
    EXPECT_EQ(*lastTick(), encode(2011, 5, 1, 20, 56, 0));
    tickAt(20, 56, 40); // launched 21:00 (the hook records it): kept at once
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_EQ(*lastTick(), encode(2011, 5, 1, 20, 56, 40));
}

// A crash, a power cut or a restart of the computer ends the recorders with the boot. The last
// tick launched block 1's 21:00 (and kept its moment, 20:57): the look back from there finds
// nothing, and a recording cut short, or never begun, was said by nothing.
TEST_F(MissedStarts, ARecordingThatAStopOfTheComputerCutShortIsReportedAtTheNextStart)
{
    const QString reported = QStringLiteral(
        "録音できなかった予約があります\n2011/05/01 21:00:00　ブロック1　録音中にコンピュータが停止しました");
    const struct {
        const char *what;
        std::optional<QByteArray> recordBoot; // nothing: an older version's record, without a boot
        std::optional<QByteArray> bootNow; // nothing: this boot's id cannot be read
        std::optional<QByteArray> uptime; // seconds since this boot began; nothing: cannot be read
        TDateTime programStart;
        bool reported;
        bool launched; // by the ticks that follow
        std::optional<TDateTime> quitAt = std::nullopt; // the recorder went on after the program quit
        // Judged as this boot's, gone before its end: told as an early end instead.
        bool toldEarly = false;
    } cases[] = {
        {"a power cut during the recording", earlierBoot, thisBoot, "120", encode(2011, 5, 1, 21, 32), true,
            false},
        {"a stop between the launch and the start, back after it", earlierBoot, thisBoot, "240.5",
            encode(2011, 5, 1, 21, 3), true, false},
        {"back while the tick can still launch the start", earlierBoot, thisBoot, "30",
            encode(2011, 5, 1, 20, 58, 30), false, true},
        {"a stop after the recording's end, the program quit during it", earlierBoot, thisBoot, "120",
            encode(2011, 5, 1, 22, 32), false, false, encode(2011, 5, 1, 20, 58)},
        {"this boot's record, its recorder gone after its end", thisBoot, thisBoot, "3600",
            encode(2011, 5, 1, 22, 32), false, false},
        {"an older version's record", std::nullopt, thisBoot, "120", encode(2011, 5, 1, 21, 32), false, false,
            std::nullopt, true},
        {"this boot's id cannot be read", earlierBoot, std::nullopt, "120", encode(2011, 5, 1, 21, 32), false,
            false, std::nullopt, true},
        {"this boot's start cannot be read", earlierBoot, thisBoot, std::nullopt, encode(2011, 5, 1, 21, 32),
            false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.filePath(QStringLiteral("tempolin.log")));
        launches.clear();
        dir.write(QStringLiteral("tempolin.state"), LastTickFile::format(encode(2011, 5, 1, 20, 57)));
        writeSlotRecord(1, 1, encode(2011, 5, 1, 21, 0), encode(2011, 5, 1, 22, 0),
            c.recordBoot.value_or(QByteArray()), 0, 0, c.quitAt);
        if (!c.recordBoot) {
            const QString path = QStringLiteral("01/tempolin.run");
            QByteArray text = dir.read(path);
            text.replace("BootId=\n", "");
            ASSERT_FALSE(text.contains("BootId"));
            dir.write(path, text);
        }
        clock.value = c.programStart;
        startProgram(c.bootNow, c.uptime);

        if (c.toldEarly) {
            EXPECT_TRUE(boxText().startsWith(QStringLiteral("録音が予定より早く終了しました\n")))
                << qPrintable(boxText());
        } else {
            EXPECT_EQ(boxText(), c.reported ? reported : QString());
        }
        EXPECT_EQ(historyOf(dir, "missed"),
            c.reported ? QStringList{QStringLiteral("source=\"block 1\" start=\"2011-05-01 21:00:00\" "
                                                    "reason=\"録音中にコンピュータが停止しました\"")}
                       : QStringList());
        EXPECT_TRUE(historyOf(dir, "restart-adopted").isEmpty());
        EXPECT_FALSE(QFile::exists(SlotRecordPath(SlotTable::slotFolder(dir.path(), 1))));
        form->errorBox()->hide();
        for (int tick = 1; tick <= 2; ++tick) {
            clock.value = addSeconds(c.programStart, 30 * tick);
            form->Timer1Timer();
        }
        ASSERT_EQ(launches.size(), c.launched ? 1u : 0u);
        if (c.launched) {
            EXPECT_EQ(launches[0].start, encode(2011, 5, 1, 21, 0));
        }
        EXPECT_FALSE(form->errorBox()->isVisible()) << qPrintable(form->errorBox()->text());
        EXPECT_EQ(historyOf(dir, "missed").size(), c.reported ? 1 : 0) << "reported once";
    }
}

// The program quit (or crashed) while its recorder recorded, and the recorder ended before a run
// saw it: its record is all that is left. Gone while its end still lies ahead, it surely ended
// early, and the next start says so as a running program would have; one that may have run to
// its end says nothing, and one whose start is still ahead is launched anew.
TEST_F(MissedStarts, ARecorderThatEndedEarlyWhileNoRunHeldItIsToldAtTheNextStart)
{
    const struct {
        const char *what;
        TDateTime programStart;
        std::optional<TDateTime> quitAt; // nothing: the run crashed
        std::optional<TDateTime> endedAt; // seen by the run, which quit before a tick told it
        QString ended; // the end told; empty: nothing told
        bool launched = false;
    } cases[] = {
        {"quit, back before the end", encode(2011, 5, 1, 21, 32), encode(2011, 5, 1, 21, 10), std::nullopt,
            QStringLiteral("2011/05/01 21:32:00 より前（Tempolinの停止中）")},
        {"crashed, back before the end", encode(2011, 5, 1, 21, 32), std::nullopt, std::nullopt,
            QStringLiteral("2011/05/01 21:32:00 より前（Tempolinの停止中）")},
        {"quit, back within the end's last minute", encode(2011, 5, 1, 21, 59, 30),
            encode(2011, 5, 1, 21, 10), std::nullopt, QString()},
        {"quit, back after the end", encode(2011, 5, 1, 22, 32), encode(2011, 5, 1, 21, 10), std::nullopt,
            QString()},
        {"its early end seen by the run, back after the end", encode(2011, 5, 1, 22, 32),
            encode(2011, 5, 1, 21, 21), encode(2011, 5, 1, 21, 20), QStringLiteral("2011/05/01 21:20:00")},
        {"its end seen at the end, back after it", encode(2011, 5, 1, 22, 32), encode(2011, 5, 1, 22, 1),
            encode(2011, 5, 1, 21, 59, 30), QString()},
        {"quit before the start, back while the tick can still launch it", encode(2011, 5, 1, 20, 58, 30),
            encode(2011, 5, 1, 20, 58), std::nullopt, QString(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.filePath(QStringLiteral("tempolin.log")));
        launches.clear();
        dir.write(QStringLiteral("tempolin.state"),
            LastTickFile::format(c.quitAt.value_or(encode(2011, 5, 1, 21, 5))));
        writeSlotRecord(
            2, 1, encode(2011, 5, 1, 21, 0), encode(2011, 5, 1, 22, 0), thisBoot, 0, 0, c.quitAt, c.endedAt);
        clock.value = c.programStart;
        startProgram(thisBoot, QByteArray("7200"));

        EXPECT_EQ(boxText(),
            c.ended.isEmpty()
                ? QString()
                : QStringLiteral("録音が予定より早く終了しました\nスロット 02　2011/05/01 21:00:00　"
                                 "ブロック1\n終了状態：不明\n終了予定：2011/05/01 22:00:00　終了：")
                    + c.ended);
        const QStringList warnings = historyOf(dir, "warning");
        if (c.ended.isEmpty()) {
            EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
        } else {
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_EQ(warnings[0],
                QStringLiteral(
                    "slot=02 source=\"block 1\" start=\"2011-05-01 21:00:00\" "
                    "end=\"2011-05-01 22:00:00\" ended=\"%1\" problem=\"録音が予定より早く終了しました\"")
                    .arg(c.endedAt ? QStringLiteral("2011-05-01 21:20:00") : QStringLiteral("unknown")));
        }
        EXPECT_TRUE(historyOf(dir, "missed").isEmpty()) << "it was launched, and may have recorded in part";
        EXPECT_FALSE(QFile::exists(SlotRecordPath(SlotTable::slotFolder(dir.path(), 2))));
        form->errorBox()->hide();
        for (int tick = 1; tick <= 2; ++tick) {
            clock.value = addSeconds(c.programStart, 30 * tick);
            form->Timer1Timer();
        }
        ASSERT_EQ(launches.size(), c.launched ? 1u : 0u);
        EXPECT_FALSE(form->errorBox()->isVisible()) << qPrintable(form->errorBox()->text());
    }
}

// A start that waited for a slot when the program stopped (quit, a crash, the session's end) was
// told as waiting and never launched: the look back of the next start begins after its window
// opened and does not see it. Kept with the last tick's moment, it is launched by the next run
// while its window is still open, and reported once when that window closed meanwhile.
TEST_F(MissedStarts, AStartLeftWaitingForASlotByAStopOfTheProgramIsLaunchedOrReportedByTheNextRun)
{
    const struct {
        const char *what;
        TDateTime programStart;
        bool launched;
        bool reported;
        bool takenBack = false; // a recorder of it runs: a launch whose moment the file missed
        // Such a launch whose recorder is gone too, its record left in the slot: recorded, or
        // told as an early end, never reported as waiting for a slot.
        bool recordLeft = false;
    } cases[] = {
        {"back after its window", encode(2011, 5, 1, 21, 10), false, true},
        {"back inside its window", encode(2011, 5, 1, 20, 59), true, false},
        {"back after its window, its recorder running", encode(2011, 5, 1, 21, 10), false, false, true},
        {"back after its recording's end, its recorder gone", encode(2011, 5, 1, 22, 10), false, false, false,
            true},
        {"back during its recording, its recorder gone", encode(2011, 5, 1, 21, 10), false, false, false,
            true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.filePath(QStringLiteral("tempolin.log")));
        QFile::remove(dir.filePath(QStringLiteral("tempolin.state")));
        launches.clear();
        clock.value = encode(2011, 5, 1, 20, 50);
        startProgram(thisBoot, QByteArray("7200"));
        form->launchHook = [](const NextStart &) { return 0; }; // every slot busy
        tickAt(20, 56, 40);
        tickAt(20, 57, 40);
        form.reset(); // the program stops with the start waiting
        QProcess recorder;
        if (c.takenBack) {
            // Its recorder started after all, and the state kept from before still says waiting.
            recorder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            ASSERT_TRUE(recorder.waitForStarted());
            const pid_t pid = pid_t(recorder.processId());
            writeSlotRecord(1, 1, encode(2011, 5, 1, 21, 0), encode(2011, 5, 1, 22, 0), thisBoot);
            const QString path = SlotRecordPath(SlotTable::slotFolder(dir.path(), 1));
            SlotRecord r = *ReadSlotRecord(path);
            r.pid = pid;
            r.processStart = Process::startTimeOf(pid).value_or(0);
            WriteSlotRecord(path, r);
        }
        if (c.recordLeft)
            writeSlotRecord(1, 1, encode(2011, 5, 1, 21, 0), encode(2011, 5, 1, 22, 0), thisBoot);
        const bool toldEarly = c.recordLeft && c.programStart < encode(2011, 5, 1, 21, 59);

        clock.value = c.programStart;
        startProgram(thisBoot, QByteArray("7200"));
        if (toldEarly) {
            EXPECT_TRUE(boxText().startsWith(QStringLiteral("録音が予定より早く終了しました\n")))
                << qPrintable(boxText());
            form->errorBox()->hide();
        }
        EXPECT_FALSE(form->errorBox()->isVisible()) << "the look back since the last tick finds nothing";
        for (int tick = 1; tick <= 2; ++tick) {
            clock.value = addSeconds(c.programStart, 20 * tick);
            form->Timer1Timer();
        }
        ASSERT_EQ(launches.size(), c.launched ? 1u : 0u);
        const QString reason = QStringLiteral("空いているTunraがありませんでした");
        EXPECT_EQ(boxText(),
            c.reported
                ? QStringLiteral("録音できなかった予約があります\n2011/05/01 21:00:00　ブロック1　") + reason
                : QString());
        EXPECT_EQ(historyOf(dir, "missed"),
            c.reported
                ? QStringList{QStringLiteral("source=\"block 1\" start=\"2011-05-01 21:00:00\" reason=\"")
                    + reason + u'"'}
                : QStringList());
        form->errorBox()->hide();
        form.reset();
        // Decided: a third run has nothing of it to report.
        clock.value = addSeconds(c.programStart, 120);
        startProgram(thisBoot, QByteArray("7200"));
        clock.value = addSeconds(c.programStart, 140);
        form->Timer1Timer();
        EXPECT_FALSE(form->errorBox()->isVisible()) << qPrintable(form->errorBox()->text());
        EXPECT_EQ(historyOf(dir, "missed").size(), c.reported ? 1 : 0);
        form.reset();
        recorder.kill();
        recorder.waitForFinished();
        QFile::remove(SlotRecordPath(SlotTable::slotFolder(dir.path(), 1)));
    }
}

// Back only after the recording's end, the computer's stop is told by the record alone: without the
// mark of a quit the program still ran, so a last tick before the end means the recording was cut
// short; with it the recorder went on alone and may have recorded it whole.
TEST_F(MissedStarts, AStopUnderTheRunningProgramIsReportedAlsoWhenTheComputerIsBackAfterTheEnd)
{
    const QString reported = QStringLiteral(
        "録音できなかった予約があります\n2011/05/01 21:00:00　ブロック1　録音中にコンピュータが停止しました");
    const TDateTime beforeEnd = encode(2011, 5, 1, 21, 50), afterEnd = encode(2011, 5, 1, 23, 10);
    const struct {
        const char *what;
        std::optional<TDateTime> quitAt; // the mark of the run that quit; nothing: none
        std::optional<TDateTime> lastTick; // kept in tempolin.state; nothing: lost in the crash
        TDateTime programStart; // this boot began two minutes before
        bool reported;
        // The run saw the recorder end, and the computer stopped before a tick collected it.
        std::optional<TDateTime> endedAt = std::nullopt;
    } cases[] = {
        {"unmarked, the last tick before the end, back before it", std::nullopt, encode(2011, 5, 1, 21, 40),
            beforeEnd, true},
        {"unmarked, the last tick before the end, back after it", std::nullopt, encode(2011, 5, 1, 21, 40),
            afterEnd, true},
        {"unmarked, the last tick after the end, back after it", std::nullopt, encode(2011, 5, 1, 22, 5),
            afterEnd, false},
        {"unmarked, no last tick kept, back after the end", std::nullopt, std::nullopt, afterEnd, false},
        {"marked, the quit before the end, back before it", encode(2011, 5, 1, 21, 30),
            encode(2011, 5, 1, 21, 29, 30), beforeEnd, true},
        {"marked, the quit before the end, back after it", encode(2011, 5, 1, 21, 30),
            encode(2011, 5, 1, 21, 29, 30), afterEnd, false},
        {"marked, the quit after the end, back after it", encode(2011, 5, 1, 22, 5),
            encode(2011, 5, 1, 22, 4, 30), afterEnd, false},
        {"unmarked, the last tick before the end, its end seen at the end", std::nullopt,
            encode(2011, 5, 1, 21, 59, 30), afterEnd, false, encode(2011, 5, 1, 21, 59, 50)},
        {"unmarked, the last tick before the end, its end seen an hour early", std::nullopt,
            encode(2011, 5, 1, 21, 0, 30), afterEnd, true, encode(2011, 5, 1, 21, 0, 40)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.filePath(QStringLiteral("tempolin.log")));
        QFile::remove(dir.filePath(QStringLiteral("tempolin.state")));
        if (c.lastTick)
            dir.write(QStringLiteral("tempolin.state"), LastTickFile::format(*c.lastTick));
        writeSlotRecord(1, 1, encode(2011, 5, 1, 21, 0), encode(2011, 5, 1, 22, 0), earlierBoot, 0, 0,
            c.quitAt, c.endedAt);
        clock.value = c.programStart;
        startProgram(thisBoot, QByteArray("120"));

        EXPECT_EQ(boxText(), c.reported ? reported : QString());
        EXPECT_FALSE(QFile::exists(SlotRecordPath(SlotTable::slotFolder(dir.path(), 1))));
        form->errorBox()->hide();
        for (int tick = 1; tick <= 2; ++tick) {
            clock.value = addSeconds(c.programStart, 30 * tick);
            form->Timer1Timer();
        }
        EXPECT_TRUE(launches.empty());
        EXPECT_EQ(historyOf(dir, "missed"),
            c.reported ? QStringList{QStringLiteral("source=\"block 1\" start=\"2011-05-01 21:00:00\" "
                                                    "reason=\"録音中にコンピュータが停止しました\"")}
                       : QStringList())
            << "reported once";
    }
}

// A start that the look back finds as well (the last tick's moment was not kept after the launch)
// is reported once, with the reason that tells what happened to it; a reservation by its file and
// line, also when its start, passed, was not read again.
TEST_F(MissedStarts, AStartCutShortByAStopIsReportedOnceAlsoWhenTheLookBackFindsIt)
{
    dir.write(QStringLiteral("res.txt"),
        QStringLiteral("2011/05/01 21:30,30,%1,talk,0\n").arg(dir.path()).toUtf8());
    const QString file = dir.filePath(QStringLiteral("res.txt"));
    dir.write(QStringLiteral("tempolin.ini"),
        QStringLiteral("[Block1]\nMode=0\nWeekSun=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=60\n"
                       "[DEFAULT]\nYoyakuFile=%1\n")
            .arg(file)
            .toUtf8());
    dir.write(QStringLiteral("tempolin.state"), LastTickFile::format(encode(2011, 5, 1, 20, 50)));
    writeSlotRecord(1, 1, encode(2011, 5, 1, 21, 0), encode(2011, 5, 1, 22, 0), earlierBoot);
    writeSlotRecord(
        2, SOURCE_RESERVATION, encode(2011, 5, 1, 21, 30), encode(2011, 5, 1, 22, 0), earlierBoot, 1, 1);
    clock.value = encode(2011, 5, 1, 21, 45);
    startProgram(thisBoot, QByteArray("300"));

    const QString reason = QStringLiteral("録音中にコンピュータが停止しました");
    EXPECT_EQ(boxText(),
        QStringLiteral("録音できなかった予約があります\n"
                       "2011/05/01 21:00:00　ブロック1　%1\n"
                       "2011/05/01 21:30:00　%2 1行目　%1")
            .arg(reason, file));
    EXPECT_EQ(historyOf(dir, "missed"),
        (QStringList{
            QStringLiteral("source=\"block 1\" start=\"2011-05-01 21:00:00\" reason=\"%1\"").arg(reason),
            QStringLiteral("source=\"%2:1\" start=\"2011-05-01 21:30:00\" reason=\"%1\"")
                .arg(reason, file)}));
    EXPECT_EQ(form->errorBoxEntries().size(), 1u) << "one report";
}

TEST_F(MissedStarts, ErrorsSavesAndReadingsGoIntoTheHistory)
{
    // Its folder is there: the reading adds no box of its own.
    dir.write(QStringLiteral("res.txt"),
        QStringLiteral("2011/05/02 10:00,60,%1,A,0\n# comment\n2011/05/02 11:00,60,%1,B,1\n")
            .arg(dir.path())
            .toUtf8());
    // The first line is valid and the second is not. One bad line makes the whole reading an error
    // entry, with no count of records.
    dir.write(QStringLiteral("bad.txt"), "2011/05/02 10:00,60,/rec,A,0\nnot a date,1\n");
    clock.value = encode(2011, 5, 1, 20, 0);
    form->FormCreate();
    // Replaces the file dialog, which would otherwise wait for a user.
    form->openFileChooser
        = [this] { return std::optional<QString>(dir.filePath(QStringLiteral("res.txt"))); };
    form->Button4Click();
    form->openFileChooser
        = [this] { return std::optional<QString>(dir.filePath(QStringLiteral("bad.txt"))); };
    form->Button6Click();
    form->Block1Edit3->setText(dir.path()); // a block that is On saves with a folder unasked
    form->Button1Click();

    const QStringList reads = historyOf(dir, "read");
    ASSERT_EQ(reads.size(), 2);
    EXPECT_EQ(reads[0],
        QStringLiteral("file=\"%1\" records=2 status=\"予約レコード2　読み込み\"")
            .arg(dir.filePath(QStringLiteral("res.txt"))));
    EXPECT_TRUE(reads[1].startsWith(
        QStringLiteral("file=\"%1\" error=").arg(dir.filePath(QStringLiteral("bad.txt")))));
    // Exactly one entry, equal to the box's text: neither the good reading nor the save added an
    // error.
    EXPECT_EQ(historyOf(dir, "error"), QStringList{form->errorBox()->text()});
    EXPECT_EQ(historyOf(dir, "save"),
        QStringList{QStringLiteral("\"%1\"").arg(dir.filePath(QStringLiteral("tempolin.ini")))});
}

} // namespace
