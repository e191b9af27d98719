#pragma once

#include "platform/DateTime.h"
#include "schedule/ReservationTable.h"
#include "settings/SettingsFile.h"

#include <QString>

#include <array>
#include <optional>

constexpr int BLOCK_COUNT = 5;
constexpr int SOURCE_RESERVATION = 11;
constexpr double NO_START_YET = 99999.0; // 13 October 2173 00:00: later than any real start

// One weekly block as its controls hold it at this tick, with its running flag.
struct ScheduleBlock {
    int number = 0; // 1..5
    bool on = false; // the radio group has item 0 ("On") selected
    std::array<bool, 7> days{}; // Monday first
    QString hour;
    QString minute;
    QString duration;
    QString folder;
    QString prefix;
    QString dateFormat;
    bool running = false; // a recording launched from this block has not ended yet
};

using ScheduleBlocks = std::array<ScheduleBlock, BLOCK_COUNT>;

// A block as the settings load puts it into the controls and the tick reads it back
// (running clear).
ScheduleBlock ScheduleBlockFromSettings(int number, const BlockSettings &settings);
using OverrideFolders = std::array<QString, 3>; // replacement save folders of files 1..3

// The one upcoming start the program works towards, with what its job needs.
struct NextStart {
    int source = 0; // 0 none, 1..5 block, SOURCE_RESERVATION a reservation record
    TDateTime start = 0;
    QString hour;
    QString minute;
    QString duration;
    QString folder;
    QString prefix;
    QString dateFormat;
    qint32 powerOff = 0;
    int recordNumber = 0;
    int fileNumber = 0; // of a reservation: its file 1..3 and its line there
    int line = 0;

    bool isBlock() const { return source > 0 && source < SOURCE_RESERVATION; }
    bool isReservation() const { return source >= SOURCE_RESERVATION; }
};

// Chooses the earliest start among the blocks (today's or tomorrow's start only) and the
// reservation records at or after now. Ties go to the block, then to the lower number.
// Throws ConvertError when an active block's hour or minute is no integer, or (for the day
// it applies to) no time of day.
NextStart SelectNextStart(TDateTime now, const ScheduleBlocks &blocks, const ReservationTable &table,
    const OverrideFolders &overrideFolders);

// The block's start that the selection looks at for `now`: today's while now has not passed its
// minute (second 0), else tomorrow's; nothing when the block has no flag for that day. Throws
// ConvertError as SelectNextStart does.
std::optional<TDateTime> BlockCandidate(const ScheduleBlock &block, TDateTime now);
struct BlockTime;
// The same with the block's hour and minute already read.
std::optional<TDateTime> BlockCandidate(const ScheduleBlock &block, const BlockTime &time, TDateTime now);
// What BlockCandidate needs of now, the same for every block: worked out once for all of them.
struct BlockClock {
    std::int64_t today = 0; // day number
    std::int64_t nowKey = 0; // hhmmss of the time of day
    int weekday = 1; // of today, 1 = Monday
    static BlockClock of(TDateTime now);
};
std::optional<TDateTime> BlockCandidate(
    const ScheduleBlock &block, const BlockTime &time, const BlockClock &clock);

// A block's hour and minute texts as integers; throws ConvertError when one is no integer.
struct BlockTime {
    qint32 hour = 0;
    qint32 minute = 0;
};
BlockTime ReadBlockTime(const ScheduleBlock &block);
// The block's start on the given day number; throws ConvertError when its time is no time of day.
TDateTime BlockStartOn(const ScheduleBlock &block, const BlockTime &time, std::int64_t day);
// What a start of the block or of record k carries to its launch.
NextStart BlockNextStart(const ScheduleBlock &block, TDateTime start);
NextStart RecordNextStart(const ReservationTable &table, int k, const OverrideFolders &overrideFolders);
