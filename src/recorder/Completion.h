#pragma once

#include "platform/PowerOff.h"
#include "recorder/Launch.h"

#include <chrono>
#include <functional>
#include <vector>

// The seam for the delay before a power-off, so that tests need not wait 20 seconds.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Waits for `duration`, calling `betweenSlices` now and then so that the window stays serviced.
    virtual void sleep(std::chrono::milliseconds duration, const std::function<void()> &betweenSlices) = 0;
};

// Sleeps in slices of 50 ms, calling the callback between them.
class SlicedSleeper final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds duration, const std::function<void()> &betweenSlices) override;
};

struct CompletionServices {
    PowerControl &power;
    Sleeper &sleeper;
    std::chrono::milliseconds slotWait = std::chrono::milliseconds(10000);
    std::chrono::milliseconds powerOffDelay = std::chrono::milliseconds(20000);
};

// Collects finished recordings: for each busy slot 1..Process_max (never above 20) in number order,
// waits up to slotWait for its recorder to end (in short slices, the window's events processed
// between them) and processes events once more; for a recorder that has ended it closes the
// handle, clears the running flag of the block or record and frees the slot.
//
// A finished recording with powerOff > 0 asks for a power-off, which is kept in the slot table
// (powerOffPending) rather than done at once, so that no other recording still running is cut off:
// at the end of a poll that leaves no slot busy, a pending power-off waits powerOffDelay and then
// calls PowerControl::powerOff, once. Since a request can only arise in a poll and is carried out
// by the poll that frees the last busy slot, it never outlives a poll with no slot busy.
// Returns the slot numbers collected, in order.
std::vector<int> PollRecorderSlots(qint32 processMax, RecorderContext &ctx, CompletionServices &services);
