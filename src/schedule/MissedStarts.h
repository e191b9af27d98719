#pragma once

#include "platform/DateTime.h"
#include "schedule/ReservationTable.h"
#include "schedule/Schedule.h"
#include "settings/Settings.h"

#include <QLocale>
#include <QString>

#include <array>
#include <set>
#include <tuple>
#include <vector>

// Why a start could not be launched.
enum class MissedReason {
    Asleep, // the computer was suspended, or the program was held up: time jumped
    NotRunning, // the program was not running
    NoFreeSlot, // every slot was taken during the whole launch window
    EndedBeforeStart, // each recorder launched for it ended before the start
    NoTickInWindow, // two ticks at about their period lay on either side of its launch window
    StoppedWhileRecording, // the computer stopped after its launch, before its recording's end
    BlockStillRecording, // its block's earlier recording still ran during the whole launch window
};

// "コンピュータが休止していました" / "Tempolinが動いていませんでした" /
// "空いているTunraがありませんでした" / "録音開始前に終了しました" /
// "起動できる間にタイマーが動きませんでした" / "録音中にコンピュータが停止しました" /
// "同じブロックの前の録音がまだ終わっていませんでした".
QString missedReasonText(MissedReason reason);

// A start that no tick could launch.
struct MissedStart {
    TDateTime start = 0;
    int source = 0; // 1..5 a block, SOURCE_RESERVATION a reservation record
    int recordNumber = 0; // the record's number for a reservation, else 0
    int fileNumber = 0; // 1..3 for a reservation
    int line = 0; // the record's line in its file

    bool isBlock() const { return source > 0 && source < SOURCE_RESERVATION; }
    friend bool operator==(const MissedStart &, const MissedStart &) = default;
};

// A start that was due while the program ran and that no recorder recorded, with the reason:
// a missedReasonText, or the error of its launch.
struct UnlaunchedStart {
    MissedStart start;
    QString why;
};

// Whether the clock moved so far between two ticks that a tick must have been left out: more
// than two tick periods and 60 seconds.
bool IsTimeJump(TDateTime previousTick, TDateTime thisTick, qint32 timerInterval);

// The starts of the blocks and reservation records whose whole launch window lay between two
// clock moments `from` (a tick, or the last moment the program ticked) and `to`: no tick at or
// before `from` could launch them yet, and none at or after `to` can any more. A tick at clock C
// launches start S when now = C + PreIdol1 lies at most PreIdol2 seconds before S (a block's
// start still counts as today's during its own second). Blocks are taken as the selection sees
// them (on, not running; their days and time as SelectNextStart reads them, a block whose time
// does not convert gives nothing), records while not running; only starts that lie inside the
// date range in `settings` count. Ordered by start, then blocks before records, then by number.
std::vector<MissedStart> FindMissedStarts(const ScheduleBlocks &blocks, const ReservationTable &table,
    const Settings &settings, TDateTime from, TDateTime to);

// Remembers what was reported, so that each start is reported once even when a resume and the
// time jump that the next tick sees describe the same gap.
class MissedStartLedger {
public:
    // The starts of `found` not reported before, which from now on count as reported.
    std::vector<MissedStart> takeNew(const std::vector<MissedStart> &found);

private:
    // source, file, line, start in milliseconds
    std::set<std::tuple<int, int, int, std::int64_t>> m_reported;
};

// The source of a start as the user knows it: "ブロック2", or the reservation file and line
// ("/home/me/res.txt 3行目"; "予約ファイル1 3行目" when the file's name is not known).
QString missedSourceText(const MissedStart &missed, const std::array<QString, 3> &reservationFiles);

// The error-box text: "録音できなかった予約があります", then one line per start with its date
// and time, its source and the reason.
QString missedStartReport(const std::vector<MissedStart> &missed, MissedReason reason,
    const std::array<QString, 3> &reservationFiles, const QLocale &locale = QLocale());

// The same, each start with its own reason.
QString missedStartReport(const std::vector<UnlaunchedStart> &missed,
    const std::array<QString, 3> &reservationFiles, const QLocale &locale = QLocale());

// What a start came from, for the history: "block 2", or the reservation file and line
// "/home/me/radio.txt:12" ("file 2:12" when the file's name is not known).
QString historySource(int source, int fileNumber, int line, const std::array<QString, 3> &reservationFiles);

// The details of the history's "missed" line: source="block 2" start="2011-05-02 21:00:00"
// reason="コンピュータが休止していました" (a reservation's source is its file and line).
QString missedHistoryDetails(
    const MissedStart &missed, MissedReason reason, const std::array<QString, 3> &reservationFiles);
QString missedHistoryDetails(
    const MissedStart &missed, const QString &why, const std::array<QString, 3> &reservationFiles);
