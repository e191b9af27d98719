#pragma once

#include "recorder/Launch.h"
#include "recorder/PowerOffTimer.h"

#include <optional>
#include <vector>

// Collects finished recordings, waiting for none: for each busy slot 1..20 in number order (a
// slot above Process_max is busy only with a recorder taken back at start) whose recorder has ended, it reaps
// the recorder, closes the handle, removes the slot's record, clears the running flag of the block or record
// and frees the slot. A recorder still running leaves its slot busy for the next tick.
//
// A finished recording with powerOff > 0 asks for a power-off, which is kept in the slot table
// (powerOffPending) rather than done at once, so that no other recording still running is cut off:
// a poll that leaves no slot busy hands a pending power-off to `powerOff` (the delay, then the
// call). Only a recorder that ran until at least its recording's start asks for it: one that
// ended before (seen at endSeenAt, else at `collectedAt` when given) is marked endedBeforeStart
// for the host, and asks for nothing. Returns the slot numbers collected, in order.
std::vector<int> PollRecorderSlots(
    RecorderContext &ctx, PowerOffTimer &powerOff, std::optional<TDateTime> collectedAt = std::nullopt);
