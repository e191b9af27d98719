#pragma once

#include "platform/DateTime.h"
#include "platform/LastTickFile.h"
#include "schedule/MissedStarts.h"
#include "schedule/ReservationTable.h"
#include "schedule/Schedule.h"
#include "schedule/Tick.h"
#include "settings/Settings.h"

#include <QLocale>
#include <QString>

#include <array>
#include <compare>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

// One start, the same from tick to tick and across a reading of its file again: a block's number,
// or a reservation's file and line, with the start to the millisecond.
struct StartKey {
    int source = 0;
    int fileNumber = 0;
    int line = 0;
    std::int64_t startMs = 0;

    static StartKey of(const NextStart &next);
    static StartKey of(int source, int fileNumber, int line, TDateTime start);
    friend auto operator<=>(const StartKey &, const StartKey &) = default;
};

// The tick period that the timer runs with: a TimerInterval below 1 would never fire, one longer
// than the launch window (PreIdol2, when that is at least 1) would let starts fall between two
// ticks. `notice` says what was taken instead, empty when TimerInterval is used as it is.
struct TimerIntervalChoice {
    qint32 seconds = 60;
    QString notice;
};
TimerIntervalChoice EffectiveTimerInterval(const Settings &settings);

// A PreIdol2 below 0 leaves no launch window: no start is ever launched. Said as
// 「PreIdol2=N は 0 より小さいため、どの予約も起動されません」; empty for a usable PreIdol2.
QString LaunchWindowNotice(const Settings &settings);

// Every start a tick at `now` (clock + PreIdol1) may work towards, earliest first, equal starts
// as the selection orders them (blocks by number, then reservations by number): each block's
// start as SelectNextStart sees it, each record at or after now that is not running, only starts
// that lie in `range`. A block whose hour, minute or length does not convert gives nothing and
// an error naming it and the field, at its place in `blockErrors`. With `through`, the list ends
// after the first start later than it: the same list, cut where nothing more is needed.
// With `readings`, a block's texts are converted only when they differ from those of the last
// call that was given the same readings.
struct StartCandidates {
    std::vector<NextStart> starts;
    std::array<QString, BLOCK_COUNT> blockErrors;
};
// A block's hour, minute and length texts as converted: its time, or the error naming the field.
struct BlockReading {
    int number = 0; // 0: nothing read yet
    QString hour;
    QString minute;
    QString duration;
    BlockTime time;
    QString error;
};
using BlockReadings = std::array<BlockReading, BLOCK_COUNT>;
StartCandidates CollectStarts(TDateTime now, const ScheduleBlocks &blocks, const ReservationTable &table,
    const OverrideFolders &overrideFolders, const DateRange &range,
    std::optional<TDateTime> through = std::nullopt, BlockReadings *readings = nullptr);
// The same into `found`, whose earlier content goes and whose storage is reused.
void CollectStarts(StartCandidates &found, TDateTime now, const ScheduleBlocks &blocks,
    const ReservationTable &table, const OverrideFolders &overrideFolders, const DateRange &range,
    std::optional<TDateTime> through = std::nullopt, BlockReadings *readings = nullptr);

// Whether a tick at `now` launches the start: at most PreIdol2 seconds ahead (whole seconds, as
// the countdown counts them) and not passed.
bool IsDue(const NextStart &start, TDateTime now, qint32 preIdol2);

// The first moment of the clock (a tick's, before PreIdol1 is added) at which IsDue holds for the
// start: when a tick first launches it. Nothing when PreIdol2 is below 0: nothing is launched.
std::optional<TDateTime> LaunchMoment(const NextStart &start, qint32 preIdol1, qint32 preIdol2);

// The moment a reading of the reservation files at clockNow takes starts after. A tick at the
// clock still launches a start as early as clock + PreIdol1, which a PreIdol1 of 0 or below puts
// at or before the clock: the reading keeps that start (it takes starts strictly later than its
// moment, the tick takes one at its now), so that reading a file again cannot withdraw a start
// whose launch window is open. A positive PreIdol1 reads from the clock.
TDateTime ReservationReadingMoment(TDateTime clockNow, qint32 preIdol1);

// How many times one start is launched at most: once, and once more after a recorder that ended
// before its start.
constexpr int MAX_LAUNCHES_PER_START = 2;

// The decisions of the tick, kept from one tick to the next: which due starts to launch and in
// which order, which start could not be launched and is to be reported when its launch window
// closes, which block errors were already said. It owns no widget and no recorder: the window
// (or the listing, over simulated time) gives it what it needs through the TickHost.
class Scheduler {
public:
    // One tick between stopping the tick timer and arming it again: now = clock + PreIdol1, the
    // date range (stored into settings), collecting finished recordings, the starts, the countdown,
    // and the launch of every due start, earliest first, each into the lowest free slot until none
    // is free. A start that finds no free slot is tried again at the next tick while its window
    // lasts; one whose recorder ended before its start is launched once more. A launch that throws
    // is shown and counts as a try. Starts whose window closed without a recorder that ran through
    // them are reported (TickHost::reportMissed). An impossible date range throws ConvertError.
    TickResult tick(TickHost &host, Settings &settings, const ReservationTable &table, TDateTime clockNow,
        const QString &versionText, const QLocale &locale = QLocale());

    // The earliest start of the last tick that was not launched yet (source 0 when none).
    const NextStart &nextStart() const { return m_next; }
    // The earliest start of the last tick that a later tick would still launch: none of its
    // recorders runs or has recorded it, and it has launches left. Nothing when there is none.
    std::optional<NextStart> nextLaunch() const;
    // The starts the last tick launched, in order, with their slots.
    const std::vector<std::pair<NextStart, int>> &launched() const { return m_launched; }

    // A recorder of a launched start has ended, before its start or not.
    void recorderEnded(const StartKey &key, bool beforeStart);

    // The starts the last tick left due and unrecorded, with no recorder of theirs running: what
    // a stop of the program now would leave to be reported when their windows close.
    std::vector<WaitingStart> waiting() const;
    // Before the first tick of a run: the starts an earlier run left waiting. Each is tracked as
    // that run left it: a tick in its window still launches it (while it has launches left and
    // the selection has it), and once its window has closed it is reported with its reason.
    void restoreWaiting(const std::vector<WaitingStart> &waiting);

    // The earliest start within `seconds` after clockNow that a later tick would launch, if any.
    std::optional<NextStart> comingStart(TDateTime clockNow, std::int64_t seconds,
        const ScheduleBlocks &blocks, const ReservationTable &table, const OverrideFolders &overrideFolders,
        const Settings &settings) const;

private:
    struct Tracked {
        NextStart start;
        int launches = 0;
        bool recorderRunning = false;
        bool recorded = false; // a recorder of it ran until at least its start
        QString error; // the error of a launch that threw, the reason then
        bool failed = false; // some recorder of it ended before its start
        // Due while its block's earlier recording still ran, and not offered for a launch since.
        bool heldByBlock = false;
        // Whether a tick in its window launches it (when a slot is free).
        bool launchable() const { return launches < MAX_LAUNCHES_PER_START && !recorderRunning && !recorded; }
    };

    static QString reasonOf(const Tracked &t);
    void launchDue(TickHost &host, const std::vector<NextStart> &starts, TDateTime now, qint32 preIdol2);
    void closeWindows(TickHost &host, TDateTime now);
    void forgetWithdrawn(const std::vector<NextStart> &starts, TDateTime now);
    void trackHeldStarts(
        TickHost &host, const ScheduleBlocks &blocks, const DateRange &range, TDateTime now, qint32 preIdol2);
    void sayBlockErrors(TickHost &host, const std::array<QString, BLOCK_COUNT> &errors);

    // The date range as the last tick read it from its texts: read again only when they change.
    struct RangeReading {
        std::array<QString, 6> texts;
        std::array<qint32, 6> values{}; // Start_yyyy, Start_mm, Start_dd, end_yyyy, end_mm, end_dd
        DateRange range;
    };
    DateRange readDateRange(TickHost &host, Settings &settings);

    std::optional<RangeReading> m_rangeReading;
    BlockReadings m_blockReadings;
    std::map<StartKey, Tracked> m_tracked;
    // The starts this tick found due while their block's earlier recording still runs.
    std::vector<StartKey> m_heldKeys;
    // No tracked start is later than this: the latest of them as the last tick left them, or
    // later when some went since. A tick's list reaches it, so that it holds every tracked start
    // still selected (a later bound only lengthens the list past what decides anything).
    static constexpr TDateTime kNoneTracked = std::numeric_limits<TDateTime>::lowest();
    TDateTime m_trackedLatest = kNoneTracked;
    std::array<QString, BLOCK_COUNT> m_blockErrors;
    NextStart m_next;
    std::vector<NextStart> m_starts; // the last tick's, earliest first
    std::vector<std::pair<NextStart, int>> m_launched;
};
