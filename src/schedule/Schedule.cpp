/*
 * Turns weekly blocks and reservation records into concrete start moments and picks the earliest.
 * SelectNextStart asks BlockCandidate for each eligible block's start today or tomorrow, then
 * scans the records, and builds the full NextStart only for the winner. A ConvertError from a
 * block's time texts passes through to the caller.
 */
#include "schedule/Schedule.h"

#include "platform/AppError.h"
#include "platform/Convert.h"

namespace {

bool countsAsOn(const ScheduleBlock &block)
{
    return block.on && !block.running;
}

} // namespace

ScheduleBlock ScheduleBlockFromSettings(int number, const BlockSettings &settings)
{
    ScheduleBlock block;
    block.number = number;
    block.on = settings.mode == 0;
    block.days = settings.days;
    block.hour = settings.startTimeHour;
    // The settings field named startTimeSecond supplies the block's minute, and the one named
    // minute supplies its duration.
    block.minute = settings.startTimeSecond;
    block.duration = settings.minute;
    block.folder = settings.folder;
    block.prefix = settings.prefix1;
    block.dateFormat = settings.prefix2;
    return block;
}

BlockTime ReadBlockTime(const ScheduleBlock &block)
{
    return BlockTime{strToInt(block.hour), strToInt(block.minute)};
}

TDateTime BlockStartOn(const ScheduleBlock &block, const BlockTime &time, std::int64_t day)
{
    using namespace DateTimeUtil;
    // Without this check an hour of 24 would silently become midnight of the following day.
    if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59)
        throw ConvertError(
            QStringLiteral("''%1:%2'' は正しい時刻ではありません").arg(block.hour, block.minute));
    // For 7:30 this adds 450 minutes, or 27,000,000 ms, to the start of the day.
    return fromMilliseconds(day * kMsPerDay + (time.hour * 60LL + time.minute) * 60'000);
}

NextStart BlockNextStart(const ScheduleBlock &block, TDateTime start)
{
    // Made with its texts, not given them one by one: a tick makes some in every run.
    return NextStart{.source = block.number,
        .start = start,
        .hour = block.hour,
        .minute = block.minute,
        .duration = block.duration,
        .folder = block.folder,
        .prefix = block.prefix,
        .dateFormat = block.dateFormat};
}

NextStart RecordNextStart(const ReservationTable &table, int k, const OverrideFolders &overrideFolders)
{
    const ReservationRecord &r = table.record(k);
    const int startMinute = DateTimeUtil::minuteOfDay(r.start); // the time of day is all it needs
    const QString *folder = &r.folder;
    // The check keeps the array index in range; a record with another file number keeps its own
    // folder.
    if (r.fileNumber >= 1 && r.fileNumber <= 3) {
        const QString &replacement = overrideFolders[static_cast<size_t>(r.fileNumber - 1)];
        if (!replacement.isEmpty())
            folder = &replacement;
    }
    return NextStart{.source = SOURCE_RESERVATION,
        .start = r.start,
        .hour = DateTimeUtil::numberText(startMinute / 60),
        .minute = DateTimeUtil::numberText(startMinute % 60),
        .duration = DateTimeUtil::numberText(r.duration),
        .folder = *folder,
        .prefix = r.prefix,
        .dateFormat = QStringLiteral("yyyymmddhhnn_"),
        .powerOff = r.powerOff,
        .recordNumber = k,
        .fileNumber = r.fileNumber,
        .line = r.line};
}

std::optional<TDateTime> BlockCandidate(const ScheduleBlock &block, TDateTime now)
{
    return BlockCandidate(block, ReadBlockTime(block), now);
}

std::optional<TDateTime> BlockCandidate(const ScheduleBlock &block, const BlockTime &time, TDateTime now)
{
    return BlockCandidate(block, time, BlockClock::of(now));
}

BlockClock BlockClock::of(TDateTime now)
{
    using namespace DateTimeUtil;
    // The time of day to the second and the day: no calendar date is needed.
    const std::int64_t nowMs = toMilliseconds(now);
    const std::int64_t today = datePart(now);
    const std::int64_t secondOfDay = (nowMs - today * kMsPerDay) / 1000;
    // The key packs the time as decimal hhmmss: 21:05:09 is second 75909 and gives 210000 + 500 +
    // 9 = 210509.
    return BlockClock{today, secondOfDay / 3600 * 10000 + secondOfDay / 60 % 60 * 100 + secondOfDay % 60,
        dayOfWeekOfDay(today)};
}

std::optional<TDateTime> BlockCandidate(
    const ScheduleBlock &block, const BlockTime &time, const BlockClock &clock)
{
    // A block at 7:30 has key 73000. At 7:30:00.900 the clock's key is also 73000, since
    // milliseconds are dropped, so the start stays today's; at 7:30:01 it is 73001 and tomorrow's
    // is taken.
    const qint64 blockKey = qint64(time.hour) * 10000 + qint64(time.minute) * 100;
    // At exactly the block's minute, second 0, the start is still today's.
    const int offset = blockKey < clock.nowKey ? 1 : 0;
    int day = clock.weekday + offset;
    // Sunday is 7, so the day after it comes out as 8 and wraps to 1, Monday, which is days[0].
    if (day > 7)
        day -= 7;
    // Only today or tomorrow is looked at; a later day waits for a later tick.
    if (!block.days[static_cast<size_t>(day - 1)])
        return std::nullopt;
    return BlockStartOn(block, time, clock.today + offset);
}

NextStart SelectNextStart(TDateTime now, const ScheduleBlocks &blocks, const ReservationTable &table,
    const OverrideFolders &overrideFolders)
{
    using namespace DateTimeUtil;

    TDateTime best = NO_START_YET;
    int source = 0;
    int recordNumber = 0;

    for (const ScheduleBlock &block : blocks) {
        // Skipped before its texts are read, so a bad time in a block that is off or running
        // cannot throw here.
        if (!countsAsOn(block))
            continue;
        const std::optional<TDateTime> candidate = BlockCandidate(block, now);
        // The strict comparison leaves an equal start with the block met first.
        if (candidate && *candidate < best) {
            best = *candidate;
            source = block.number;
        }
    }

    for (int k = 1; k <= table.count(); ++k) {
        const ReservationRecord &r = table.record(k);
        // Strict again, so a record starting at the same moment as the chosen block, or as an
        // earlier record, does not replace it.
        if (r.start >= now && r.start < best && !r.running) {
            best = r.start;
            source = SOURCE_RESERVATION;
            recordNumber = k;
        }
    }

    if (source == 0)
        return NextStart();
    // The block's number serves as its position plus one, so the blocks must be stored in number
    // order from 1.
    if (source < SOURCE_RESERVATION)
        return BlockNextStart(blocks[static_cast<size_t>(source - 1)], best);
    return RecordNextStart(table, recordNumber, overrideFolders);
}
