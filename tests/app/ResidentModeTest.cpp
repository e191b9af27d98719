/*
 * Tests how the main window hides itself in the notification area and comes back. Each test writes
 * its settings and creates the form through start(), then mostly calls the Timer2 handler by hand
 * instead of waiting for the period to run out. When that handler hides the window it stops
 * Timer2, and a restore arms the timer again with HiddenInterval, so the two alternate while
 * resident mode is on. Timer2 runs in real time, whereas the simulated clock decides whether the
 * last key or click still counts as use.
 */
#include "FormTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QToolButton>

namespace {

class ResidentMode : public FormTest {
protected:
    // The settings file and the tray state have to be in place before FormCreate(), which sets the
    // form up from them. A failed ASSERT leaves only this helper, so the calling test would still
    // go on.
    void start(bool resident, int hiddenInterval, bool trayAvailable = true)
    {
        dir.write(QStringLiteral("tempolin.ini"),
            QByteArray("[DEFAULT]\nTunraTrayicon=") + (resident ? "1" : "0")
                + "\nHiddenInterval=" + QByteArray::number(hiddenInterval) + "\n");
        form->setTrayAvailable(trayAvailable);
        form->setStatusNotifierTray(false);
        form->FormCreate();
        ASSERT_FALSE(form->errorBox()->isVisible());
        // The user turns to another program: the window is no longer in use.
        if (form->isActiveWindow()) {
            ASSERT_TRUE(other.activate());
        }
    }
    OtherWindow other;
    // Both halves matter: a hidden window without its icon would leave the user nothing to click.
    bool inNotificationArea() const { return !form->isVisible() && form->TrayIcon2->isVisible(); }
};

} // namespace

TEST_F(ResidentMode, HidesAfterStartAndAgainAfterEachRestore)
{
    start(true, 1);
    // The first period is a fixed 10 s and does not follow HiddenInterval, which is 1 s here.
    EXPECT_EQ(form->Timer2->interval(), 10'000u);
    form->Timer2Timer(); // the 10 s after start-up
    EXPECT_TRUE(inNotificationArea());
    EXPECT_FALSE(form->Timer2->enabled());

    form->TrayIcon2DblClick();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon2->isVisible());
    EXPECT_EQ(form->Timer2->interval(), 1000u);
    EXPECT_TRUE(form->Timer2->isRunning());
    ASSERT_TRUE(other.activate()); // the restored window is active until the user turns away
    // The handler is not called by hand this time. Timer2 has to fire by itself, which is why the
    // test sets the interval to 1 s.
    EXPECT_TRUE(waitFor([&] { return inNotificationArea(); }))
        << "hides again HiddenInterval after the restore";
}

TEST_F(ResidentMode, RestoreWithTheRunningPeriodDoesNotRestartTheCountdown)
{
    start(true, 300);
    form->Timer2Timer();
    form->TrayIcon2DblClick();
    const int initial = form->Timer2->remainingTime();
    ASSERT_GT(initial, 0);
    // Enough time must pass for a restart to show. From an initial 299,990 ms the countdown has to
    // reach 299,960; started anew it would stand near 300,000 and fail the last check.
    ASSERT_TRUE(waitFor([&] { return form->Timer2->remainingTime() <= initial - 30; }));
    form->Button3Click();
    EXPECT_TRUE(inNotificationArea());
    form->TrayIcon2DblClick();
    EXPECT_LE(form->Timer2->remainingTime(), initial - 30);
}

TEST_F(ResidentMode, HiddenIntervalZeroKeepsTheWindowShown)
{
    start(true, 0);
    form->Timer2Timer();
    form->TrayIcon2DblClick();
    EXPECT_TRUE(form->isVisible());
    // Zero means no hiding at all. Taken as a 0 ms Qt timer it would fire at once and the window
    // could not stay open.
    EXPECT_FALSE(form->Timer2->isRunning());
}

TEST_F(ResidentMode, OffOnlyTheButtonHides)
{
    start(false, 1);
    // Called although the mode is off: the handler must then switch its timer off without hiding
    // anything.
    form->Timer2Timer();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Timer2->enabled());
    form->Button3Click();
    EXPECT_TRUE(inNotificationArea());
    form->TrayIcon2DblClick();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Timer2->enabled()) << "back for good";
}

TEST_F(ResidentMode, TrayActivationRestoresAsTheProtocolDelivers)
{
    struct Case {
        bool statusNotifier;
        QSystemTrayIcon::ActivationReason reason;
        bool restores;
    };
    // XEmbed reports a single click (Trigger) before each double click; a StatusNotifierItem host
    // sends one activation, reported as Trigger, for a click or a double click.
    const Case cases[] = {
        {false, QSystemTrayIcon::Trigger, false},
        {false, QSystemTrayIcon::DoubleClick, true},
        {false, QSystemTrayIcon::Context, false},
        {true, QSystemTrayIcon::Trigger, true},
        {true, QSystemTrayIcon::DoubleClick, true},
        {true, QSystemTrayIcon::MiddleClick, false},
        {true, QSystemTrayIcon::Context, false},
    };
    start(true, 300);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "status notifier " << c.statusNotifier << ", reason " << c.reason);
        form->setStatusNotifierTray(c.statusNotifier);
        // Every round starts hidden, whatever the last one left. After a reason that restores
        // nothing the window is still hidden, and this call must keep it so.
        form->Button3Click();
        ASSERT_TRUE(inNotificationArea());
        // Emitting the signal directly exercises the form's own handling without needing a desktop
        // that delivers clicks.
        emit form->TrayIcon2->activated(c.reason);
        EXPECT_EQ(form->isVisible(), c.restores);
        EXPECT_EQ(form->TrayIcon2->isVisible(), !c.restores);
        if (c.restores) {
            EXPECT_EQ(form->Timer2->interval(), 300'000u) << "resident mode armed anew";
            EXPECT_TRUE(form->Timer2->isRunning());
        }
    }
}

TEST_F(ResidentMode, TrayMenuShowsAndEndsTheProgram)
{
    start(true, 300);
    ASSERT_NE(form->trayMenu(), nullptr);
    EXPECT_EQ(form->TrayIcon2->contextMenu(), form->trayMenu());
    // What the menu shows while no power-off is pending.
    QList<QAction *> actions;
    for (QAction *action : form->trayMenu()->actions()) {
        if (action->isVisible())
            actions << action;
    }
    // Fatal on purpose, since the next lines index the list.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("表示"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("終了"));

    form->Timer2Timer();
    ASSERT_TRUE(inNotificationArea());
    form->trayShowAction()->trigger();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon2->isVisible());
    EXPECT_EQ(form->Timer2->interval(), 300'000u) << "as the double click";
    EXPECT_TRUE(form->Timer2->isRunning());

    // Kept byte for byte, to compare with the file after the program has ended.
    const QByteArray settings = dir.read(QStringLiteral("tempolin.ini"));
    form->CheckBox2->setChecked(false); // a change that a save would write
    // Quitting is tried from the notification area, where the question has to appear although the
    // window is hidden.
    form->Button3Click();
    int closed = 0;
    QObject::connect(form.get(), &TForm1::windowClosed, [&closed] { ++closed; });
    QString asked;
    // Arranged before the trigger, because a modal question holds up trigger() until it is
    // answered.
    whenModalShows<QMessageBox>(form.get(), [&](QMessageBox &question) {
        asked = question.text();
        for (QAbstractButton *b : question.buttons())
            if (b->text() == QStringLiteral("終了"))
                b->click();
    });
    form->trayQuitAction()->trigger();
    EXPECT_TRUE(asked.contains(QStringLiteral("保存していない変更があります")))
        << "as closing the window asks";
    EXPECT_EQ(closed, 1) << "ends the program as closing the window does";
    EXPECT_EQ(dir.read(QStringLiteral("tempolin.ini")), settings) << "nothing is saved";
}

TEST_F(ResidentMode, RestoreBringsBackAMinimisedWindowToo)
{
    start(false, 300);
    form->showMinimized();
    ASSERT_TRUE(form->isMinimized());
    form->restoreFromNotificationArea();
    // Qt counts a minimised window as visible, so isVisible() alone would not prove the restore.
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon2->isVisible());
}

TEST_F(ResidentMode, WithoutANotificationAreaTheWindowWaitsInTheTaskBar)
{
    start(true, 300, false);
    form->Timer2Timer();
    // With no tray to hold an icon, hiding would put the window out of reach, so it is minimised
    // instead.
    EXPECT_TRUE(form->isMinimized());
    EXPECT_FALSE(form->TrayIcon2->isVisible());

    // No tray handler runs on this way back; the change of the window's state has to arm Timer2,
    // with 300 s as 300,000 ms.
    form->showNormal(); // the user brings it back from the task bar
    EXPECT_FALSE(form->isMinimized());
    EXPECT_EQ(form->Timer2->interval(), 300'000u) << "as the double click would";
    EXPECT_TRUE(form->Timer2->isRunning());
}

namespace {

// sendEvent() delivers at once and straight to the target, whichever window is active, and leaves
// the event with the caller, so it can live on the stack.
void pressKey(QWidget *target)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(target, &press);
}

} // namespace

TEST_F(ResidentMode, DoesNotHideAWindowInUse)
{
    start(true, 300);
    // Active: looked at again later, not hidden.
    form->activateWindow();
    // Activation comes from the window system some time after the request, hence the wait.
    ASSERT_TRUE(waitFor([&] { return form->isActiveWindow(); }));
    form->Timer2Timer();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Timer2->isRunning()) << "a later look is arranged";

    // Typed into a minute ago at most, though another window is active now.
    form->Block1Edit1_1->setFocus();
    pressKey(form->Block1Edit1_1);
    ASSERT_TRUE(other.activate());
    // One second inside the limit. With the other window active, only the key press can keep this
    // one shown.
    clock.value = DateTimeUtil::addSeconds(clock.value, TForm1::InUseSeconds - 1);
    form->Timer2Timer();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Timer2->isRunning());

    // The first look after the quiet minute hides it.
    clock.value = DateTimeUtil::addSeconds(clock.value, 2);
    // The clock now stands InUseSeconds + 1 after the key press, just past the limit.
    form->Timer2Timer();
    EXPECT_TRUE(inNotificationArea());
}

TEST_F(ResidentMode, AClickCountsAsUse)
{
    start(true, 300);
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    // The press goes to a button inside the form, so the form has to notice input to its child
    // widgets and not just its own.
    QCoreApplication::sendEvent(form->Block3SpeedButton2, &click);
    form->Timer2Timer();
    EXPECT_TRUE(form->isVisible());
    clock.value = DateTimeUtil::addSeconds(clock.value, TForm1::InUseSeconds + 1);
    form->Timer2Timer();
    EXPECT_TRUE(inNotificationArea());
}
