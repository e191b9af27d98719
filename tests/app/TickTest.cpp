/*
 * Drives the window's periodic tick with a set clock and checks the status text, the tray hint,
 * the launches and the timer it leaves. A tick reads the date range and the blocks from the
 * widgets, looks for the next start, launches it when it is near enough and then re-arms Timer1.
 * Launches end in a hook that records them, so no recorder is run. Errors go to one message box
 * and must not stop the ticking. The last test goes through FormCreate instead, to check how
 * settings decide the period.
 */
#include "FormTestSupport.h"
#include "app/RadioGroup.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QToolButton>

using namespace DateTimeUtil;

namespace {

class WindowTick : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // Block 1 on Sunday and Monday at 21:00 for 60 minutes; 1 May 2011 is a Sunday.
        form->RadioGroup1->setItemIndex(0);
        // Button 1 is Monday and button 7 is Sunday.
        form->Block1SpeedButton1->setChecked(true);
        form->Block1SpeedButton7->setChecked(true);
        form->Block1Edit1_1->setText(QStringLiteral("21"));
        form->Block1Edit1_2->setText(QStringLiteral("00"));
        form->Block1Edit2->setText(QStringLiteral("60"));
        form->VersionText = QStringLiteral("Tempolin 1.6.0.0");
        // A marker text: if it is still there after a tick, the tick did not touch the status.
        form->setStatusText(QStringLiteral("before"));
    }

    // Disables Button1 before the tick, so that expectRearmed can tell that the tick enabled it
    // again.
    void tickAt(int hour, int minute, int second, int day = 1)
    {
        clock.value = encode(2011, 5, day, hour, minute, second);
        form->Button1->setEnabled(false);
        form->Timer1Timer();
    }

    // Meaningful after tickAt only. The 60'000 ms are the regular period when no TimerInterval is
    // given.
    void expectRearmed()
    {
        EXPECT_EQ(form->Timer1->interval(), 60'000u);
        EXPECT_TRUE(form->Timer1->enabled());
        EXPECT_TRUE(form->Timer1->isRunning());
        EXPECT_TRUE(form->Button1->isEnabled());
    }
};

} // namespace

TEST_F(WindowTick, CountsDownAndLaunchesInsideTheWindow)
{
    struct Case {
        int hour, minute, second;
        QString status;
        bool launched;
    };
    // The launch window runs from 180 to 30 seconds before the start, both ends included: 20:57:00
    // and 20:59:30 launch, 20:56:00 and 20:59:31 do not. The minutes shown are one less than the
    // whole minutes left, but not below 0: 60 gives 59, 3 gives 2 and half a minute gives 0. One
    // second past the window the choice moves on to Monday, 1440 minutes and 29 seconds away,
    // shown as 1439.
    const Case cases[] = {
        {20, 0, 0, QStringLiteral("2011/05/01 21:00:00=59分後に予約開始時刻"), false},
        {20, 56, 0, QStringLiteral("2011/05/01 21:00:00=3分後に予約開始時刻"), false},
        {20, 57, 0, QStringLiteral("2011/05/01 21:00:00=2分後に予約開始時刻"), true},
        {20, 59, 30, QStringLiteral("2011/05/01 21:00:00=0分後に予約開始時刻"), true},
        {20, 59, 31, QStringLiteral("2011/05/02 21:00:00=1439分後に予約開始時刻"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        launches.clear();
        form->scheduler() = Scheduler(); // the hook's launches never end: each case starts afresh
        tickAt(c.hour, c.minute, c.second);
        EXPECT_EQ(form->statusText(), c.status);
        EXPECT_EQ(form->TrayIcon2->toolTip(), c.status);
        // ASSERT, because launches[0] is read next.
        ASSERT_EQ(launches.size(), c.launched ? 1u : 0u);
        if (c.launched) {
            EXPECT_EQ(launches[0].source, 1);
            EXPECT_EQ(launches[0].start, encode(2011, 5, 1, 21, 0, 0));
            EXPECT_EQ(launches[0].duration, QStringLiteral("60"));
        }
        expectRearmed();
    }
}

TEST_F(WindowTick, RunningBlockIsLeftOutOfTheChoice)
{
    // Index 0 belongs to block 1. At 20:57 the same block would otherwise launch, as the table
    // above shows.
    form->runningFlags()[0] = true;
    tickAt(20, 57, 0);
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(form->statusText(), QStringLiteral("before"));
    EXPECT_EQ(form->TrayIcon2->toolTip(), QStringLiteral("Tempolin 1.6.0.0"));
}

TEST_F(WindowTick, OutsideTheDateRangeShowsTheRangeAndStoresIt)
{
    // Puts the start of the range after the clock's May 2011.
    form->str_yyyy->setText(QStringLiteral("2012"));
    form->str_mm->setText(QStringLiteral("abc")); // no number: month 1, no error
    form->setTrayHint(QStringLiteral("hint"));
    tickAt(20, 57, 0);
    EXPECT_EQ(form->statusText(), QStringLiteral("2012/01/01～2099/12/31 23:59:59の日付範囲外"));
    EXPECT_EQ(form->TrayIcon2->toolTip(), QStringLiteral("hint"));
    EXPECT_TRUE(launches.empty());
    // The tick stores what it understood, not what was typed: the month field holds abc and the
    // settings get 1.
    EXPECT_EQ(form->settings().Start_yyyy, 2012);
    EXPECT_EQ(form->settings().Start_mm, 1);
    EXPECT_FALSE(form->errorBox()->isVisible());
    expectRearmed();
}

TEST_F(WindowTick, ErrorsAreShownAndTickingGoesOn)
{
    struct Case {
        const char *what;
        std::function<void(TForm1 &)> spoil;
    };
    const Case cases[] = {
        {"impossible range date",
            [](TForm1 &f) {
                f.str_mm->setText(QStringLiteral("2"));
                f.str_dd->setText(QStringLiteral("30"));
            }},
        {"hour that is no integer", [](TForm1 &f) { f.Block1Edit1_1->setText(QStringLiteral("2l")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A clock and a window of its own for each case, so a spoiled field cannot carry over.
        FakeClock localClock;
        TForm1 f(localClock);
        std::vector<NextStart> seen;
        f.launchHook = [&](const NextStart &n) {
            seen.push_back(n);
            return 1;
        };
        f.RadioGroup1->setItemIndex(0);
        f.Block1SpeedButton7->setChecked(true);
        f.Block1Edit1_1->setText(QStringLiteral("21"));
        c.spoil(f);
        // Inside the launch window, so an empty list of launches is due to the error and not to
        // the time.
        localClock.value = encode(2011, 5, 1, 20, 57, 0);
        f.Timer1Timer();
        ASSERT_TRUE(f.errorBox()->isVisible());
        EXPECT_FALSE(f.errorBox()->text().isEmpty());
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(f.Timer1->interval(), 60'000u) << "re-armed with the regular period at once";
        EXPECT_TRUE(f.Timer1->isRunning());
    }
}

TEST_F(WindowTick, FurtherErrorsReplaceTheTextOfTheOneBox)
{
    form->Block1Edit1_1->setText(QStringLiteral("xx"));
    tickAt(20, 0, 0);
    ASSERT_TRUE(form->errorBox()->isVisible());
    const QString first = form->errorBox()->text();
    // The message quotes the bad text, so a different one makes the two errors distinguishable.
    form->Block1Edit1_1->setText(QStringLiteral("yy"));
    tickAt(20, 1, 0);
    EXPECT_NE(form->errorBox()->text(), first);
    EXPECT_TRUE(form->errorBox()->text().contains(QStringLiteral("yy")));
    // Counts the boxes themselves: a second error must reuse the first box, not open another over
    // it.
    EXPECT_EQ(form->findChildren<QMessageBox *>().size(), 1);
}

TEST_F(WindowTick, NoStartKeepsTheStatusAndShowsTheVersionAsHint)
{
    // Index 0 switches a block on; index 1 takes it out of the choice.
    form->RadioGroup1->setItemIndex(1);
    tickAt(20, 57, 0);
    EXPECT_EQ(form->statusText(), QStringLiteral("before"));
    EXPECT_EQ(form->TrayIcon2->toolTip(), QStringLiteral("Tempolin 1.6.0.0"));
    EXPECT_TRUE(launches.empty());
    expectRearmed();
}

TEST_F(WindowTick, ATickEventDuringATickIsSkipped)
{
    int nested = 0;
    form->launchHook = [&](const NextStart &) {
        // The launch lets pending events through; a tick timer event among them.
        ++nested;
        form->Timer1Timer();
        return 1;
    };
    // The hook calls the tick while the outer one is still at work. Without the guard the inner
    // tick would find the same start due and launch again, and nested would go past 1.
    tickAt(20, 57, 0);
    EXPECT_EQ(nested, 1);
    expectRearmed();
}

TEST_F(WindowTick, TimerIntervalZeroTicksEveryMinute)
{
    // Set directly, without FormCreate, so the tick itself has to replace the unusable 0 by 60
    // seconds.
    form->settings().TimerInterval = 0;
    tickAt(20, 0, 0);
    EXPECT_EQ(form->Timer1->interval(), 60'000u);
    EXPECT_TRUE(form->Timer1->isRunning());
}

TEST_F(WindowTick, TheTimerDrivesTheTick)
{
    clock.value = encode(2011, 5, 1, 20, 0, 0);
    // A period of 1 ms lets the real timer fire almost at once. The tick it causes must then put
    // the regular period back.
    form->Timer1->setInterval(1);
    EXPECT_TRUE(waitFor([&] { return form->statusText() != QStringLiteral("before"); }));
    EXPECT_EQ(form->statusText(), QStringLiteral("2011/05/01 21:00:00=59分後に予約開始時刻"));
    EXPECT_EQ(form->Timer1->interval(), 60'000u);
}

TEST(WindowStart, TheFirstTickComesWithinASecondAndABadTimerIntervalIsSaid)
{
    struct Case {
        const char *settings;
        unsigned period; // after the first tick, ms
        QString notice;
    };
    // Ticks further apart than the launch window could step over it: with 600 seconds, ticks at
    // 20:50 and 21:00 both miss a window that opens at 20:57. The period is therefore held to
    // PreIdol2, 180 s. A negative PreIdol2 does not limit it this way, and 60 s stay.
    const Case cases[] = {
        {"", 60'000, QString()},
        {"[DEFAULT]\nTimerInterval=0\n", 60'000,
            QStringLiteral("TimerInterval=0 は使えないため 60 秒ごとに動きます")},
        {"[DEFAULT]\nTimerInterval=600\n", 180'000,
            QStringLiteral("TimerInterval=600 は PreIdol2=180 より長いため 180 秒ごとに動きます")},
        // No launch window at all: nothing would ever be recorded.
        {"[DEFAULT]\nPreIdol2=-5\n", 60'000,
            QStringLiteral("PreIdol2=-5 は 0 より小さいため、どの予約も起動されません")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        TempDir dir;
        // Name1 is filled in for all cases, so they differ in the DEFAULT section alone.
        dir.write(QStringLiteral("tempolin.ini"), QByteArray("[ZipProgram]\nName1=x\n") + c.settings);
        ProgramPaths::setExecutablePath(dir.filePath(QStringLiteral("tempolin")));
        FakeClock localClock;
        TForm1 f(localClock);
        f.setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
        f.FormCreate();
        EXPECT_EQ(f.Timer1->interval(), 1000u);
        EXPECT_TRUE(f.Timer1->isRunning());
        if (c.notice.isEmpty())
            EXPECT_FALSE(f.errorBox()->isVisible());
        else
            EXPECT_EQ(f.errorBox()->text(), c.notice);
        f.Timer1Timer();
        EXPECT_EQ(f.Timer1->interval(), c.period);
        // The path is shared by the whole process and names this round's temporary folder, so it
        // is cleared again.
        ProgramPaths::setExecutablePath(QString());
    }
}
