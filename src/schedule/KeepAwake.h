#pragma once

#include "platform/DateTime.h"
#include "schedule/Schedule.h"
#include "settings/Settings.h"

#include <QString>

// Why the computer must stay awake now, or an empty text when it may sleep: "録音中" while any
// recorder slot is busy; "まもなく録音" from the moment the next start (not launched, not passed)
// is at most KeepAwakeLeadSeconds ahead of the clock.
QString KeepAwakeReason(int busyCount, const NextStart &next, TDateTime clockNow, const Settings &settings);

// How far ahead of a start the computer is kept awake, in seconds: AwakeMinutes (60 unless set by
// hand), long enough that an idle-suspend timeout cannot strike first, and never less than it
// takes to reach the tick that launches the start (PreIdol1 + PreIdol2 + the tick period + 60).
std::int64_t KeepAwakeLeadSeconds(const Settings &settings);
