#pragma once

#include "platform/DateTime.h"
#include "schedule/Schedule.h"
#include "settings/Settings.h"

#include <QString>

// Why the computer must stay awake now, or an empty text when it may sleep: "録音中" while any
// recorder slot is busy; "まもなく録音" from the moment the next start (as this tick's selection
// chose it: not launched, not passed) is at most PreIdol1 + PreIdol2 + TimerInterval + 60 seconds
// ahead of the clock, which covers the tick that will launch it.
QString KeepAwakeReason(int busyCount, const NextStart &next, TDateTime clockNow, const Settings &settings);

// How far ahead of a start the computer is kept awake, in seconds.
std::int64_t KeepAwakeLeadSeconds(const Settings &settings);
