/*
 * Checks a timer with a separate enabled flag and period, which runs only while it is enabled and
 * the period is not zero. The tests change one of the two and then read isRunning() and
 * remainingTime(), or count OnTimer signals. Signals need a running event loop, which waitFor()
 * provides up to a time limit.
 */
#include "platform/VclTimer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the event loop until the condition holds or the bound passes.
bool waitFor(const std::function<bool()> &condition, int boundMs = 5000)
{
    QDeadlineTimer deadline(boundMs);
    // The condition is tested before the deadline, so one that already holds succeeds without
    // running the loop, and one that comes true in the last round still counts.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace

TEST(VclTimer, StartsEnabledAndFiresWithAPeriod)
{
    VclTimer timer;
    EXPECT_TRUE(timer.enabled());
    EXPECT_EQ(timer.interval(), 1000u);
    int fired = 0;
    QObject::connect(&timer, &VclTimer::OnTimer, [&] { ++fired; });
    timer.setInterval(10);
    EXPECT_TRUE(waitFor([&] { return fired >= 2; })) << "a timer fires repeatedly";
}

TEST(VclTimer, PeriodZeroStopsWithoutDisabling)
{
    VclTimer timer;
    timer.setInterval(0);
    EXPECT_TRUE(timer.enabled());
    EXPECT_FALSE(timer.isRunning());
    // -1 means that no countdown is running, as with QTimer.
    EXPECT_EQ(timer.remainingTime(), -1);

    timer.setInterval(50);
    EXPECT_TRUE(timer.isRunning()) << "a period on an enabled timer starts it";
}

TEST(VclTimer, DisabledTimerKeepsItsPeriodAndDoesNotRun)
{
    VclTimer timer;
    timer.setEnabled(false);
    timer.setInterval(20);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.interval(), 20u);

    int fired = 0;
    QObject::connect(&timer, &VclTimer::OnTimer, [&] { ++fired; });
    timer.setEnabled(true);
    EXPECT_TRUE(timer.isRunning());
    EXPECT_TRUE(waitFor([&] { return fired >= 1; }));
}

TEST(VclTimer, SettingTheSameValueAgainDoesNotRestartTheCountdown)
{
    VclTimer timer;
    timer.setInterval(100'000);
    const int initial = timer.remainingTime();
    ASSERT_GT(initial, 0);
    // At least 30 ms must pass so that a restart can be seen: from 100000 the countdown is at
    // 99970 or less, and a restart would lift it back above that. The long period keeps the timer
    // from firing meanwhile.
    ASSERT_TRUE(waitFor([&] { return timer.remainingTime() <= initial - 30; }));

    timer.setInterval(100'000);
    timer.setEnabled(true);
    EXPECT_LE(timer.remainingTime(), initial - 30) << "same period and state: countdown goes on";

    timer.setInterval(100'001);
    EXPECT_GT(timer.remainingTime(), initial - 30) << "a different period starts a new countdown";
}

TEST(VclTimer, ReEnablingStartsANewCountdown)
{
    VclTimer timer;
    timer.setInterval(100'000);
    const int initial = timer.remainingTime();
    ASSERT_TRUE(waitFor([&] { return timer.remainingTime() <= initial - 30; }));
    timer.setEnabled(false);
    EXPECT_FALSE(timer.isRunning());
    timer.setEnabled(true);
    EXPECT_GT(timer.remainingTime(), initial - 30);
}

TEST(VclTimer, PeriodFromSecondsIsAnUnsigned32BitProduct)
{
    EXPECT_EQ(VclTimer::periodFromSeconds(60), 60'000u);
    EXPECT_EQ(VclTimer::periodFromSeconds(0), 0u);
    // -1 * 1000 wraps modulo 2^32: 4294967296 - 1000 = 4294966296.
    EXPECT_EQ(VclTimer::periodFromSeconds(-1), 4'294'966'296u);
}
