#include "FormTestSupport.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QSystemTrayIcon>

namespace {

class ResidentMode : public FormTest {
protected:
    void start(bool resident, int hiddenInterval, bool trayAvailable = true)
    {
        dir.write(QStringLiteral("tempolin.ini"),
            QByteArray("[DEFAULT]\nTunraTrayicon=") + (resident ? "1" : "0")
                + "\nHiddenInterval=" + QByteArray::number(hiddenInterval) + "\n");
        form->setTrayAvailable(trayAvailable);
        form->FormCreate();
        ASSERT_FALSE(form->errorBox()->isVisible());
    }
    bool inNotificationArea() const { return !form->isVisible() && form->TrayIcon2->isVisible(); }
};

} // namespace

TEST_F(ResidentMode, HidesAfterStartAndAgainAfterEachRestore)
{
    start(true, 1);
    EXPECT_EQ(form->Timer2->interval(), 10'000u);
    form->Timer2Timer(); // the 10 s after start-up
    EXPECT_TRUE(inNotificationArea());
    EXPECT_FALSE(form->Timer2->enabled());

    form->TrayIcon2DblClick();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon2->isVisible());
    EXPECT_EQ(form->Timer2->interval(), 1000u);
    EXPECT_TRUE(form->Timer2->isRunning());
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
    EXPECT_FALSE(form->Timer2->isRunning());
}

TEST_F(ResidentMode, OffOnlyTheButtonHides)
{
    start(false, 1);
    form->Timer2Timer();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Timer2->enabled());
    form->Button3Click();
    EXPECT_TRUE(inNotificationArea());
    form->TrayIcon2DblClick();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Timer2->enabled()) << "back for good";
}

TEST_F(ResidentMode, TrayIconActsOnlyOnTheDoubleClick)
{
    start(false, 1);
    form->Button3Click();
    emit form->TrayIcon2->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(inNotificationArea());
    emit form->TrayIcon2->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(ResidentMode, WithoutANotificationAreaTheWindowWaitsInTheTaskBar)
{
    start(true, 300, false);
    form->Timer2Timer();
    EXPECT_TRUE(form->isMinimized());
    EXPECT_FALSE(form->TrayIcon2->isVisible());

    form->showNormal(); // the user brings it back from the task bar
    EXPECT_FALSE(form->isMinimized());
    EXPECT_EQ(form->Timer2->interval(), 300'000u) << "as the double click would";
    EXPECT_TRUE(form->Timer2->isRunning());
}
