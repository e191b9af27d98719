#include "RecorderRig.h"

#include <csignal>

namespace {

using namespace std::chrono_literals;
using rig::RecorderRig;
using rig::waitFor;

class Completion : public RecorderRig {
protected:
    std::vector<int> poll(qint32 processMax = 5) { return PollRecorderSlots(processMax, ctx, services); }
};

TEST_F(Completion, FinishedRecordersAreCollectedInOnePollLowerSlotFirst)
{
    install(5);
    setMode(2, "hang");
    ASSERT_EQ(launch(block(3)), 1);
    ASSERT_EQ(launch(block(1)), 2);
    ASSERT_EQ(launch(record(3, 0)), 3);
    blockRunning[4] = true; // a flag no slot owns stays as it is
    ASSERT_TRUE(waitFor([&] { return slotEnded(1) && slotEnded(3); }));

    services.slotWait = 200ms;
    EXPECT_EQ(poll(), (std::vector<int>{1, 3}));
    EXPECT_EQ(slotTable.busyCount(), 1);
    EXPECT_FALSE(slotTable.slot(1).isBusy());
    EXPECT_FALSE(slotTable.slot(1).process.isValid());
    EXPECT_EQ(slotTable.slot(2).source, 1);
    EXPECT_FALSE(slotTable.slot(3).isBusy());
    EXPECT_EQ(slotTable.slot(3).recordNumber, 0);
    EXPECT_EQ(blockRunning, (BlockRunning{true, false, false, false, true}));
    EXPECT_FALSE(reservations.record(3).running);
    EXPECT_TRUE(power.busyAtCall.empty());
}

TEST_F(Completion, WaitKeepsTheWindowServicedAndLeavesARunningRecorderBusy)
{
    install(5);
    setMode(1, "hang");
    ASSERT_EQ(launch(block(2)), 1);
    const int before = host.events;
    services.slotWait = 500ms;
    EXPECT_TRUE(poll().empty());
    EXPECT_TRUE(slotTable.slot(1).isBusy());
    EXPECT_TRUE(blockRunning[1]);
    // Events were processed between the slices of the wait, not only after it.
    EXPECT_GE(host.events - before, 2);

    // It ends a moment later: the next poll collects it.
    ::kill(slotTable.slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return slotEnded(1); }));
    EXPECT_EQ(poll(), std::vector<int>{1});
    EXPECT_FALSE(blockRunning[1]);
}

TEST_F(Completion, EarlyExitOrCrashFreesTheSlotForTheSameStartAgain)
{
    install(5);
    for (const char *mode : {"exit-now", "crash"}) {
        setMode(1, mode);
        // A start still ahead: the recorder would have waited for it.
        const NextStart next = block(4, DateTimeUtil::encode(2090, 1, 1, 12, 0));
        ASSERT_EQ(launch(next), 1) << mode;
        ASSERT_TRUE(waitFor([&] { return slotEnded(1); })) << mode;
        EXPECT_EQ(poll(), std::vector<int>{1}) << mode;
        EXPECT_EQ(slotTable.busyCount(), 0);
        EXPECT_FALSE(blockRunning[3]);

        setMode(1, "hang");
        EXPECT_EQ(launch(next), 1) << mode;
        EXPECT_TRUE(blockRunning[3]);
        stop(slotTable.slot(1).process);
        poll();
        EXPECT_EQ(slotTable.busyCount(), 0);
    }
}

TEST_F(Completion, PowerOffOnlyWhenAskedFor)
{
    install(5);
    for (const qint32 powerOff : {0, -1, 1, 3}) {
        power.busyAtCall.clear();
        sleeper.sleeps.clear();
        ASSERT_EQ(launch(record(1, powerOff)), 1);
        ASSERT_TRUE(waitFor([&] { return slotEnded(1); }));
        EXPECT_EQ(poll(), std::vector<int>{1});
        if (powerOff > 0) {
            EXPECT_EQ(power.busyAtCall, std::vector<int>{0}) << powerOff;
            EXPECT_EQ(sleeper.sleeps, std::vector<std::chrono::milliseconds>{20000ms});
        } else {
            EXPECT_TRUE(power.busyAtCall.empty()) << powerOff;
            EXPECT_TRUE(sleeper.sleeps.empty());
        }
        EXPECT_FALSE(slotTable.powerOffPending());
        EXPECT_FALSE(reservations.record(1).running);
    }
}

TEST_F(Completion, PowerOffWaitsUntilNoOtherSlotIsBusy)
{
    install(5);
    setMode(1, "hang");
    setMode(3, "hang");
    ASSERT_EQ(launch(block(1)), 1);
    ASSERT_EQ(launch(record(2, 1)), 2);
    ASSERT_EQ(launch(block(2)), 3);
    services.slotWait = 100ms;
    ASSERT_TRUE(waitFor([&] { return slotEnded(2); }));

    EXPECT_EQ(poll(), std::vector<int>{2});
    EXPECT_TRUE(power.busyAtCall.empty());
    EXPECT_TRUE(slotTable.powerOffPending());
    EXPECT_TRUE(slotTable.needsPoll());

    stop(slotTable.slot(3).process);
    EXPECT_EQ(poll(), std::vector<int>{3});
    EXPECT_TRUE(power.busyAtCall.empty());

    stop(slotTable.slot(1).process);
    EXPECT_EQ(poll(), std::vector<int>{1});
    EXPECT_EQ(power.busyAtCall, std::vector<int>{0});
    EXPECT_EQ(sleeper.sleeps, std::vector<std::chrono::milliseconds>{20000ms});
    EXPECT_FALSE(slotTable.powerOffPending());
    EXPECT_FALSE(slotTable.needsPoll());

    // Carried out once: a later poll does nothing more.
    poll();
    EXPECT_EQ(power.busyAtCall.size(), 1u);
}

TEST_F(Completion, SlotsAboveProcessMaxAreNotPolled)
{
    install(3);
    ASSERT_EQ(launch(block(1), 3), 1);
    ASSERT_TRUE(waitFor([&] { return slotEnded(1); }));
    slotTable.fill(3, block(2), Process());
    EXPECT_TRUE(poll(0).empty());
    EXPECT_EQ(slotTable.busyCount(), 2);
    // An invalid handle counts as a failed wait: the slot stays busy.
    services.slotWait = 20ms;
    EXPECT_EQ(poll(3), std::vector<int>{1});
    EXPECT_TRUE(slotTable.slot(3).isBusy());
}

TEST(SlicedSleeper, ServicesTheWindowWhileWaiting)
{
    SlicedSleeper sleeper;
    int calls = 0;
    sleeper.sleep(std::chrono::milliseconds(500), [&] { ++calls; });
    EXPECT_GE(calls, 1);
}

} // namespace
