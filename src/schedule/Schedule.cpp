#include "schedule/Schedule.h"

#include "platform/AppError.h"
#include "platform/Convert.h"

namespace {

bool countsAsOn(const ScheduleBlock &block)
{
    return block.on && !block.running;
}

} // namespace

NextStart SelectNextStart(TDateTime now, const ScheduleBlocks &blocks, const ReservationTable &table,
    const OverrideFolders &overrideFolders)
{
    using namespace DateTimeUtil;

    TDateTime best = NO_START_YET;
    int source = 0;
    int recordNumber = 0;

    const Parts nowParts = decode(now);
    const int nowKey = nowParts.hour * 10000 + nowParts.minute * 100 + nowParts.second;
    const int today = dayOfWeek(now);

    for (const ScheduleBlock &block : blocks) {
        if (!countsAsOn(block))
            continue;
        const qint32 hour = strToInt(block.hour);
        const qint32 minute = strToInt(block.minute);
        const qint64 blockKey = qint64(hour) * 10000 + qint64(minute) * 100;
        // At exactly the block's minute, second 0, the start is still today's.
        const int offset = blockKey < nowKey ? 1 : 0;
        int day = today + offset;
        if (day > 7)
            day -= 7;
        // Only today or tomorrow is looked at; a later day waits for a later tick.
        if (!block.days[static_cast<size_t>(day - 1)])
            continue;
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
            throw ConvertError(
                QStringLiteral("''%1:%2'' は正しい時刻ではありません").arg(block.hour, block.minute));
        const std::int64_t dayMs = (datePart(now) + offset) * kMsPerDay;
        const TDateTime candidate = fromMilliseconds(dayMs + (hour * 60LL + minute) * 60'000);
        if (candidate < best) {
            best = candidate;
            source = block.number;
        }
    }

    for (int k = 1; k <= table.count(); ++k) {
        const ReservationRecord &r = table.record(k);
        if (r.start >= now && r.start < best && !r.running) {
            best = r.start;
            source = SOURCE_RESERVATION;
            recordNumber = k;
        }
    }

    NextStart next;
    next.source = source;
    if (source == 0)
        return next;
    next.start = best;
    if (source < SOURCE_RESERVATION) {
        const ScheduleBlock &block = blocks[static_cast<size_t>(source - 1)];
        next.hour = block.hour;
        next.minute = block.minute;
        next.duration = block.duration;
        next.folder = block.folder;
        next.prefix = block.prefix;
        next.dateFormat = block.dateFormat;
        return next;
    }
    const ReservationRecord &r = table.record(recordNumber);
    const Parts startParts = decode(r.start);
    next.hour = QString::number(startParts.hour);
    next.minute = QString::number(startParts.minute);
    next.duration = QString::number(r.duration);
    next.folder = r.folder;
    if (r.fileNumber >= 1 && r.fileNumber <= 3) {
        const QString &replacement = overrideFolders[static_cast<size_t>(r.fileNumber - 1)];
        if (!replacement.isEmpty())
            next.folder = replacement;
    }
    next.prefix = r.prefix;
    next.dateFormat = QStringLiteral("yyyymmddhhnn_");
    next.powerOff = r.powerOff;
    next.recordNumber = recordNumber;
    return next;
}
