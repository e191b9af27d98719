#include "recorder/Completion.h"

#include <algorithm>
#include <thread>

void SlicedSleeper::sleep(std::chrono::milliseconds duration, const std::function<void()> &betweenSlices)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration;
    for (;;) {
        const auto remaining = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (remaining <= milliseconds(0))
            return;
        std::this_thread::sleep_for(std::min(remaining, milliseconds(50)));
        if (betweenSlices && steady_clock::now() < deadline)
            betweenSlices();
    }
}

std::vector<int> PollRecorderSlots(qint32 processMax, RecorderContext &ctx, CompletionServices &services)
{
    std::vector<int> collected;
    const auto processEvents = [&ctx] { ctx.host.processEvents(); };
    const int usable = SlotTable::usableSlots(processMax);
    for (int n = 1; n <= usable; ++n) {
        RecorderSlot &slot = ctx.slotTable.slot(n);
        if (!slot.isBusy())
            continue;
        const auto result = slot.process.waitForExit(services.slotWait, processEvents);
        ctx.host.processEvents();
        if (result != Process::WaitResult::Exited)
            continue; // still recording, or the wait failed: looked at again next tick
        SetRunningFlag(slot.source, slot.recordNumber, false, ctx.blockRunning, ctx.reservations);
        if (slot.powerOff > 0)
            ctx.slotTable.setPowerOffPending(true);
        ctx.slotTable.release(n);
        collected.push_back(n);
    }
    if (ctx.slotTable.powerOffPending() && ctx.slotTable.busyCount() == 0) {
        ctx.slotTable.setPowerOffPending(false);
        services.sleeper.sleep(services.powerOffDelay, processEvents);
        services.power.powerOff();
    }
    return collected;
}
