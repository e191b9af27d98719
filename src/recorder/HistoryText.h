#pragma once

#include "platform/DateTime.h"
#include "schedule/MissedStarts.h" // historySource

#include <QString>

#include <array>

// The details of the history's lines about recordings, as key=value pairs that a reader can
// pick apart: texts are quoted, moments written as "yyyy-MM-dd HH:mm:ss".

struct StartFacts {
    int slot = 0;
    QString source; // historySource()
    TDateTime start = 0;
    TDateTime end = 0;
    QString folder;
    QString recFilePre;
    qint64 pid = 0;
    bool throughWine = false;
};
// slot=01 source="block 1" start="…" end="…" folder="…" RecFilePre="…" pid=1234 wine=no
QString startDetails(const StartFacts &facts);

struct EndFacts {
    int slot = 0;
    QString source;
    bool killed = false; // ended by a signal
    int status = 0; // the exit status, or the signal's number
    bool statusKnown = true; // false for a recorder of an earlier run: its status went to its parent
    std::int64_t ranSeconds = 0; // from the launch to the end
    bool early = false;
};
// slot=01 source="block 1" exit=0 ran=3780s, or signal=9 (exit=unknown) in place of exit, and
// " early" after it
QString endDetails(const EndFacts &facts);

// A recording counts as ended early when its recorder ended more than a minute before the end of
// its recording window.
bool EndedEarly(TDateTime endedAt, TDateTime scheduledEnd);
// A recorder still running more than ten minutes after the end of its recording window has
// stopped or hangs: it keeps its slot from later starts and a power-off from coming.
bool RunsPastItsEnd(TDateTime now, TDateTime scheduledEnd);
