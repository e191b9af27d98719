/*
 * Launches recorder child processes into slots, waits for some of them to end, and checks what
 * PollRecorderSlots then gives back. A test usually picks a slot's behaviour with setMode,
 * launches a block or a reservation, waits for the process to end, and polls. The poll frees the
 * slot, clears the running mark of whatever was recorded, and may start the power-off countdown.
 * Two kinds of waiting matter: waitFor leaves Qt events undelivered, while waitEvents runs the
 * event loop, which the slot watcher and the power-off delay depend on. A power-off that is asked
 * for passes between the slot table, where it is owed while something still blocks it, and
 * powerOffTimer, which counts down and makes the call.
 */
#include "RecorderRig.h"

#include <csignal>
#include <optional>

namespace {

using namespace std::chrono_literals;
using rig::RecorderRig;
using rig::waitEvents;
using rig::waitFor;

class Completion : public RecorderRig {
protected:
    // Passes no collection time. The test about early ends calls PollRecorderSlots itself, because
    // it has to choose that time.
    std::vector<int> poll() { return PollRecorderSlots(ctx, powerOffTimer); }
};

TEST_F(Completion, FinishedRecordersAreCollectedInOnePollLowerSlotFirst)
{
    install(5);
    setMode(2, "hang");
    // Block numbers start at 1 and blockRunning at 0, so block(3) is tracked in blockRunning[2].
    // Blocks are launched out of order here so that slot number and block number differ.
    ASSERT_EQ(launch(block(3)), 1);
    ASSERT_EQ(launch(block(1)), 2);
    ASSERT_EQ(launch(record(3, 0)), 3);
    blockRunning[4] = true; // a flag no slot owns stays as it is
    ASSERT_TRUE(waitFor([&] { return slotEnded(1) && slotEnded(3); }));

    EXPECT_EQ(poll(), (std::vector<int>{1, 3}));
    EXPECT_EQ(slotTable.busyCount(), 1);
    EXPECT_FALSE(slotTable.slot(1).isBusy());
    EXPECT_FALSE(slotTable.slot(1).process.isValid());
    EXPECT_EQ(slotTable.slot(2).source, 1);
    EXPECT_FALSE(slotTable.slot(3).isBusy());
    EXPECT_EQ(slotTable.slot(3).recordNumber, 0);
    // Index 2 was cleared with slot 1. Index 0 stays set because block 1 still hangs in slot 2,
    // and index 4 is the flag set by hand above.
    EXPECT_EQ(blockRunning, (BlockRunning{true, false, false, false, true}));
    EXPECT_FALSE(reservations.record(3).running);
    EXPECT_TRUE(power.busyAtCall.empty());
    EXPECT_FALSE(powerOffTimer.isCountingDown());
}

TEST_F(Completion, RunningRecordersAreNotWaitedFor)
{
    install(5);
    for (int n = 1; n <= 5; ++n) {
        setMode(n, "hang");
        ASSERT_EQ(launch(block(n)), n);
    }
    const int eventsBefore = host.events;
    // Nothing ends: the poll returns with every slot still busy, and without ever handing the
    // window its events, which a wait in slices would have to do.
    EXPECT_TRUE(poll().empty());
    EXPECT_EQ(host.events, eventsBefore);
    EXPECT_EQ(slotTable.busyCount(), 5);
    for (int n = 1; n <= 5; ++n)
        EXPECT_FALSE(slotEnded(n)) << n;
    EXPECT_EQ(blockRunning, (BlockRunning{true, true, true, true, true}));

    // One ends a moment later: the event loop sees it at once, but only the next poll frees it.
    std::vector<int> ended;
    // This signal comes from the watcher, not from the poll, so it can fire while the slot is
    // still occupied.
    QObject::connect(
        &slotTable.watcher(), &SlotWatcher::recorderEnded, [&](int slot) { ended.push_back(slot); });
    ::kill(slotTable.slot(3).process.pid(), SIGTERM);
    // waitEvents is needed here: the watcher reports through the event loop, so waitFor would
    // never see the list fill.
    ASSERT_TRUE(waitEvents([&] { return !ended.empty(); }));
    EXPECT_EQ(ended, std::vector<int>{3});
    // Seeing an end and freeing the slot are separate steps. The watcher only notes the end; the
    // slot stays busy and watched until a poll collects it.
    EXPECT_TRUE(slotTable.watcher().endSeen(3));
    EXPECT_TRUE(slotTable.slot(3).isBusy());
    EXPECT_EQ(poll(), std::vector<int>{3});
    EXPECT_FALSE(blockRunning[2]);
    EXPECT_FALSE(slotTable.watcher().isWatching(3));
    EXPECT_EQ(slotTable.busyCount(), 4);
}

TEST_F(Completion, AnEndNotYetSeenByTheEventLoopIsCollectedAllTheSame)
{
    install(5);
    setMode(1, "hang");
    ASSERT_EQ(launch(block(2)), 1);
    ::kill(slotTable.slot(1).process.pid(), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return slotEnded(1); })); // no event processed meanwhile
    EXPECT_FALSE(slotTable.watcher().endSeen(1));
    // The poll must find the end from the process itself. If it relied on the watcher's note, this
    // slot would stay busy until events were processed.
    EXPECT_EQ(poll(), std::vector<int>{1});
}

TEST_F(Completion, EarlyExitOrCrashFreesTheSlotForTheSameStartAgain)
{
    install(5);
    // A clean early exit and a crash must be handled alike, so both run through the same steps in
    // the same slot.
    for (const char *mode : {"exit-now", "crash"}) {
        setMode(1, mode);
        // A start still ahead: the recorder would have waited for it.
        const NextStart next = block(4, DateTimeUtil::encode(2090, 1, 1, 12, 0));
        ASSERT_EQ(launch(next), 1) << mode;
        ASSERT_TRUE(waitFor([&] { return slotEnded(1); })) << mode;
        EXPECT_EQ(poll(), std::vector<int>{1}) << mode;
        EXPECT_EQ(slotTable.busyCount(), 0);
        // Block 4 uses index 3. If this flag stayed set, the block would still pass for running
        // although its recorder is gone.
        EXPECT_FALSE(blockRunning[3]);
        EXPECT_FALSE(QFile::exists(slotFile(1, QStringLiteral("tempolin.run")))) << "its record goes with it";

        setMode(1, "hang");
        EXPECT_EQ(launch(next), 1) << mode;
        EXPECT_TRUE(blockRunning[3]);
        // The hanging recorder has to be stopped and collected here, otherwise slot 1 would be
        // taken when the next mode expects launch to return 1.
        stop(slotTable.slot(1).process);
        poll();
        EXPECT_EQ(slotTable.busyCount(), 0);
    }
}

TEST_F(Completion, PowerOffOnlyWhenAskedForAfterTheDelay)
{
    // Checks the default delay on a separate timer that is never started, so the test doesn't have
    // to sit through 20 seconds.
    EXPECT_EQ(PowerOffTimer(slotTable, power).delay(), 20000ms);
    install(5);
    // Only values above zero ask for a power-off: 0 and -1 must start no countdown, while 1 and 3
    // both do.
    for (const qint32 powerOff : {0, -1, 1, 3}) {
        // Drops the call recorded in the previous round, which would otherwise satisfy the wait
        // below at once.
        power.busyAtCall.clear();
        ASSERT_EQ(launch(record(1, powerOff)), 1);
        ASSERT_TRUE(waitFor([&] { return slotEnded(1); }));
        EXPECT_EQ(poll(), std::vector<int>{1});
        // Never inside the poll: the delay runs in the event loop.
        EXPECT_TRUE(power.busyAtCall.empty()) << powerOff;
        EXPECT_EQ(powerOffTimer.isCountingDown(), powerOff > 0);
        if (powerOff > 0) {
            EXPECT_TRUE(waitEvents([&] { return !power.busyAtCall.empty(); })) << powerOff;
            // This is a list holding the single number 0, not an empty list: one call was made, at
            // a moment when no slot was busy.
            EXPECT_EQ(power.busyAtCall, std::vector<int>{0}) << powerOff;
        }
        // Gives a surplus second call the chance to arrive before the size is checked.
        QCoreApplication::processEvents();
        EXPECT_LE(power.busyAtCall.size(), 1u);
        EXPECT_FALSE(slotTable.powerOffPending());
        EXPECT_FALSE(reservations.record(1).running);
    }
}

// The time that counts is when the event loop saw the end, and the collection time is used only if
// no such time is known. An end seen at 20:59:59 and collected at 21:01:00 is therefore early,
// while one seen at exactly 21:00:00 is not.
TEST_F(Completion, ARecorderEndingBeforeItsStartAsksForNoPowerOff)
{
    install(5);
    const TDateTime start = DateTimeUtil::encode(2011, 5, 1, 21, 0);
    struct Case {
        const char *what;
        std::optional<TDateTime> seenAt; // when the event loop saw the end
        TDateTime collectedAt;
        bool before;
    };
    const Case cases[] = {
        {"collected before the start", std::nullopt, DateTimeUtil::addSeconds(start, -60), true},
        {"seen before the start, collected after it", DateTimeUtil::addSeconds(start, -1),
            DateTimeUtil::addSeconds(start, 60), true},
        {"ended at the start", start, DateTimeUtil::addSeconds(start, 60), false},
        {"collected after the start, end not seen", std::nullopt, DateTimeUtil::addSeconds(start, 60), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same start again goes to another slot after ending early in one.
        const int slot = launch(record(1, 1));
        ASSERT_NE(slot, 0);
        ASSERT_TRUE(waitFor([&] { return slotEnded(slot); }));
        // Replaces whatever time the slot holds, so that the table above decides the outcome and
        // not the real clock.
        slotTable.slot(slot).endSeenAt = c.seenAt;
        // Starts with the opposite of the expected value, so the check also fails if onEnded is
        // never called.
        bool endedBefore = !c.before;
        host.onEnded = [&](const RecorderSlot &what) { endedBefore = what.endedBeforeStart; };
        EXPECT_EQ(PollRecorderSlots(ctx, powerOffTimer, c.collectedAt), std::vector<int>{slot});
        EXPECT_EQ(endedBefore, c.before);
        EXPECT_EQ(powerOffTimer.isCountingDown(), !c.before);
        // Lets the countdown finish within its own round; left running, it would make the next
        // round's isCountingDown check meaningless.
        if (!c.before) {
            ASSERT_TRUE(waitEvents([&] { return !power.busyAtCall.empty(); }));
        }
        power.busyAtCall.clear();
    }
}

TEST_F(Completion, PowerOffWaitsForAComingStartAndHappensOnceAfterItsRecording)
{
    install(5);
    QString coming = QStringLiteral("2011/05/01 21:06:00　ブロック1");
    // The hold is asked again on later polls and reads the variable by reference, so changing the
    // string changes the answer. A non-empty text holds the power-off back; an empty one lets it
    // go ahead.
    powerOffTimer.setHold([&] { return coming; });
    std::vector<QString> waits;
    QObject::connect(
        &powerOffTimer, &PowerOffTimer::powerOffWaiting, [&](const QString &s) { waits.push_back(s); });

    ASSERT_EQ(launch(record(1, 1)), 1);
    ASSERT_TRUE(waitFor([&] { return slotEnded(1); }));
    poll();
    EXPECT_FALSE(powerOffTimer.isCountingDown());
    // The request isn't lost while held: it stays in the slot table for a later poll to pick up.
    EXPECT_TRUE(slotTable.powerOffPending());
    poll();
    EXPECT_EQ(waits, std::vector<QString>{coming}) << "said once per start";

    // The coming start is launched and records; its end (no start within 30 minutes any more)
    // carries the power-off out, once.
    setMode(1, "hang");
    ASSERT_EQ(launch(block(1)), 1);
    // The hold is lifted while slot 1 is recording, so from here on only the busy slot can keep
    // the countdown from starting.
    coming.clear();
    poll();
    EXPECT_FALSE(powerOffTimer.isCountingDown());
    stop(slotTable.slot(1).process);
    poll();
    ASSERT_TRUE(waitEvents([&] { return !power.busyAtCall.empty(); }));
    EXPECT_EQ(power.busyAtCall, std::vector<int>{0});
    poll();
    QCoreApplication::processEvents();
    EXPECT_EQ(power.busyAtCall.size(), 1u);
}

// Slot 2 asks for the power-off but ends first, so the request has to outlive its own slot. It is
// owed through the end of slot 3 and turns into a countdown only when slot 1, the last busy one,
// is collected.
TEST_F(Completion, PowerOffWaitsUntilNoOtherSlotIsBusy)
{
    install(5);
    setMode(1, "hang");
    setMode(3, "hang");
    ASSERT_EQ(launch(block(1)), 1);
    ASSERT_EQ(launch(record(2, 1)), 2);
    ASSERT_EQ(launch(block(2)), 3);
    ASSERT_TRUE(waitFor([&] { return slotEnded(2); }));

    EXPECT_EQ(poll(), std::vector<int>{2});
    EXPECT_FALSE(powerOffTimer.isCountingDown());
    EXPECT_TRUE(slotTable.powerOffPending());

    stop(slotTable.slot(3).process);
    EXPECT_EQ(poll(), std::vector<int>{3});
    EXPECT_FALSE(powerOffTimer.isCountingDown());

    stop(slotTable.slot(1).process);
    EXPECT_EQ(poll(), std::vector<int>{1});
    // The debt leaves the slot table as soon as the countdown starts, which keeps later polls from
    // starting a second one.
    EXPECT_FALSE(slotTable.powerOffPending());
    ASSERT_TRUE(waitEvents([&] { return !power.busyAtCall.empty(); }));
    EXPECT_EQ(power.busyAtCall, std::vector<int>{0});

    // Carried out once: a later poll does nothing more.
    poll();
    QCoreApplication::processEvents();
    EXPECT_EQ(power.busyAtCall.size(), 1u);
}

TEST_F(Completion, ALaunchDuringTheDelayPutsThePowerOffOffUntilItEnds)
{
    install(5);
    int asked = 0, called = 0;
    QObject::connect(&powerOffTimer, &PowerOffTimer::powerOffAsked, [&] { ++asked; });
    QObject::connect(&powerOffTimer, &PowerOffTimer::powerOffCalled, [&] { ++called; });
    ASSERT_EQ(launch(record(1, 1)), 1);
    ASSERT_TRUE(waitFor([&] { return slotEnded(1); }));
    // Must be set before the poll that starts the countdown, and be long enough for the launch
    // below to fall within it.
    powerOffTimer.setDelay(200ms);
    EXPECT_EQ(poll(), std::vector<int>{1});
    ASSERT_TRUE(powerOffTimer.isCountingDown());

    // A start due within the delay is launched as usual; the power-off must not cut it off.
    setMode(1, "hang");
    ASSERT_EQ(launch(block(2)), 1);
    ASSERT_TRUE(waitEvents([&] { return !powerOffTimer.isCountingDown(); }));
    EXPECT_TRUE(power.busyAtCall.empty());
    // When the delay ran out, slot 1 was busy again, so instead of being carried out the request
    // went back to the slot table.
    EXPECT_TRUE(slotTable.powerOffPending());

    stop(slotTable.slot(1).process);
    EXPECT_EQ(poll(), std::vector<int>{1});
    ASSERT_TRUE(waitEvents([&] { return !power.busyAtCall.empty(); }));
    EXPECT_EQ(power.busyAtCall, std::vector<int>{0});
    // Two countdowns were started, one after each recording, but only the second led to a call.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(called, 1);
}

TEST_F(Completion, ACancelledPowerOffIsNeitherCountedNorOwedAndALaterOneAsksAgain)
{
    install(5);
    int cancelled = 0;
    QObject::connect(&powerOffTimer, &PowerOffTimer::powerOffCancelled, [&] { ++cancelled; });
    setMode(1, "hang");
    ASSERT_EQ(launch(block(1)), 1);
    ASSERT_EQ(launch(record(2, 1)), 2);
    ASSERT_TRUE(waitFor([&] { return slotEnded(2); }));

    // Owed while slot 1 still records: cancelling drops the debt.
    EXPECT_EQ(poll(), std::vector<int>{2});
    ASSERT_TRUE(powerOffTimer.isPending());
    powerOffTimer.cancel();
    EXPECT_FALSE(powerOffTimer.isPending());
    EXPECT_FALSE(slotTable.powerOffPending());
    stop(slotTable.slot(1).process);
    // Slot 1 was the last busy one, so a debt that had survived the cancel would start its
    // countdown in this poll.
    EXPECT_EQ(poll(), std::vector<int>{1});
    EXPECT_FALSE(powerOffTimer.isCountingDown());

    // Counting down: cancelling stops the count.
    setMode(1, "record");
    ASSERT_EQ(launch(record(2, 1)), 1);
    ASSERT_TRUE(waitFor([&] { return slotEnded(1); }));
    EXPECT_EQ(poll(), std::vector<int>{1});
    ASSERT_TRUE(powerOffTimer.isCountingDown());
    powerOffTimer.cancel();
    EXPECT_FALSE(powerOffTimer.isPending());
    powerOffTimer.cancel(); // nothing left to cancel: said once
    // One for the dropped debt and one for the stopped countdown; the third call found nothing
    // pending and sent no signal.
    EXPECT_EQ(cancelled, 2);

    // The next recording that asks is carried out.
    powerOffTimer.setDelay(50ms);
    ASSERT_EQ(launch(record(2, 1)), 1);
    ASSERT_TRUE(waitFor([&] { return slotEnded(1); }));
    EXPECT_EQ(poll(), std::vector<int>{1});
    ASSERT_TRUE(waitEvents([&] { return !power.busyAtCall.empty(); }));
    EXPECT_EQ(power.busyAtCall, std::vector<int>{0});
}

TEST_F(Completion, ARefusedPowerOffIsReported)
{
    install(5);
    QStringList failed;
    QObject::connect(
        &powerOffTimer, &PowerOffTimer::powerOffFailed, [&](const QString &m) { failed.append(m); });
    power.refusal = QStringLiteral("電源を切れませんでした（denied）");
    ASSERT_EQ(launch(record(2, 1)), 1);
    ASSERT_TRUE(waitFor([&] { return slotEnded(1); }));
    EXPECT_EQ(poll(), std::vector<int>{1});
    ASSERT_TRUE(waitEvents([&] { return failed.size() == 1; }));
    // The refusal text reaches the signal unchanged. The slot and the reservation were already
    // released by the poll, so a refused power-off doesn't hold them.
    EXPECT_EQ(failed.at(0), power.refusal);
    EXPECT_EQ(slotTable.busyCount(), 0);
    EXPECT_FALSE(reservations.record(2).running);
}

TEST_F(Completion, EveryBusySlotIsPolledAlsoAboveProcessMax)
{
    // A recorder taken back from slot 7 after Process_max went down to 3 holds that slot until it
    // ends; a poll that left it would keep the slot busy for ever.
    install(7);
    // Fills the lower slots first so that slot 7 is the only one left. Their invalid handles keep
    // them busy without starting six processes.
    for (int n = 1; n <= 6; ++n)
        slotTable.fill(n, block(1), Process()); // an invalid handle never counts as ended
    ASSERT_EQ(launch(block(2), 7), 7);
    ASSERT_TRUE(waitFor([&] { return slotEnded(7); }));
    EXPECT_EQ(poll(), std::vector<int>{7});
    EXPECT_FALSE(slotTable.slot(7).isBusy());
    EXPECT_EQ(slotTable.busyCount(), 6);
}

} // namespace
