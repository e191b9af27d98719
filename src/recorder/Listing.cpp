#include "recorder/Listing.h"

#include "platform/AppError.h"
#include "recorder/JobSection.h"
#include "recorder/SlotTable.h"
#include "schedule/ReservationFile.h"
#include "schedule/Tick.h"
#include "settings/SettingsFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <set>

namespace {

using namespace DateTimeUtil;

ListedStart listed(const NextStart &next)
{
    // The launch's own conversions: a text it would refuse is refused here too.
    const JobTimes job = ComputeJobTimes(next.start, next.hour, next.minute, next.duration);
    ListedStart item;
    item.start = next.start;
    item.end = addSeconds(next.start, job.end - job.start);
    item.source = next.source;
    item.folder = next.folder;
    item.filePrefix = JobFilePrefix(next);
    item.powerOff = next.powerOff > 0;
    return item;
}

// Order of the selection among equal starts: blocks by number, then records by number.
int rank(const ListedStart &item, int recordNumber)
{
    return item.source < SOURCE_RESERVATION ? item.source : SOURCE_RESERVATION + recordNumber;
}

} // namespace

Listing ListStarts(TDateTime clockNow, int days, const ScheduleBlocks &blocks, const ReservationTable &table,
    const OverrideFolders &overrideFolders, const Settings &settings)
{
    Listing listing;
    DateRange range;
    try {
        range = DateRangeOf(settings);
    } catch (const ConvertError &error) {
        listing.errors << QStringLiteral("DateRange: ") + error.message();
        return listing;
    }
    const TDateTime now = addSeconds(clockNow, settings.PreIdol1);
    const TDateTime horizon = addDays(clockNow, std::clamp(days, 0, LISTING_MAX_DAYS));
    const auto wanted
        = [&](TDateTime start) { return start >= now && start < horizon && range.contains(start); };

    struct Entry {
        ListedStart item;
        int rank;
    };
    std::vector<Entry> entries;
    for (const ScheduleBlock &block : blocks) {
        if (!block.on)
            continue;
        try {
            std::vector<Entry> ofBlock;
            const BlockTime time = ReadBlockTime(block);
            for (std::int64_t day = datePart(now); day <= datePart(horizon); ++day) {
                if (!block.days[static_cast<size_t>(dayOfWeek(fromMilliseconds(day * kMsPerDay)) - 1)])
                    continue;
                const TDateTime start = BlockStartOn(block, time, day);
                if (!wanted(start))
                    continue;
                ListedStart item = listed(BlockNextStart(block, start));
                ofBlock.push_back({item, rank(item, 0)});
            }
            entries.insert(entries.end(), ofBlock.begin(), ofBlock.end());
        } catch (const ConvertError &error) {
            listing.errors << QStringLiteral("Block%1: ").arg(block.number) + error.message();
        }
    }
    for (int k = 1; k <= table.count(); ++k) {
        const ReservationRecord &record = table.record(k);
        if (!wanted(record.start))
            continue;
        ListedStart item = listed(RecordNextStart(table, k, overrideFolders));
        item.fileNumber = record.fileNumber;
        item.line = record.line;
        entries.push_back({item, rank(item, k)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.item.start != b.item.start ? a.item.start < b.item.start : a.rank < b.rank;
    });

    // The slots in the order the launches would take them; a start that finds none free is over.
    const int slotCount = SlotTable::usableSlots(settings.Process_max);
    const std::int64_t lead = std::int64_t(settings.PreIdol1) + settings.PreIdol2;
    std::multiset<std::int64_t> busyUntil; // end of each held slot, in milliseconds
    for (Entry &entry : entries) {
        const std::int64_t launch = toMilliseconds(addSeconds(entry.item.start, -lead));
        busyUntil.erase(busyUntil.begin(), busyUntil.upper_bound(launch));
        if (static_cast<int>(busyUntil.size()) < slotCount)
            busyUntil.insert(toMilliseconds(entry.item.end));
        else
            entry.item.over = true;
        listing.starts.push_back(entry.item);
    }
    return listing;
}

Listing ListComingStarts(const QString &settingsPath, TDateTime clockNow, int days, const QLocale &locale)
{
    // The start-up's load: blocks and values, then the reservation files and replacement folders.
    const SettingsFile file(settingsPath);
    std::array<BlockSettings, BLOCK_COUNT> blockSettings;
    bool residentMode = false;
    Settings settings;
    file.loadStretch1(blockSettings, residentMode, settings);
    std::array<QString, 3> reservationFiles;
    OverrideFolders overrideFolders;
    file.loadStretch2(reservationFiles, overrideFolders, settings);

    ScheduleBlocks blocks;
    for (int number = 1; number <= BLOCK_COUNT; ++number)
        blocks[static_cast<size_t>(number - 1)]
            = ScheduleBlockFromSettings(number, blockSettings[static_cast<size_t>(number - 1)]);

    ReservationTable table;
    QStringList readErrors;
    for (int number = 1; number <= 3; ++number) {
        const QString &path = reservationFiles[static_cast<size_t>(number - 1)];
        // As at start: an empty name is passed over, a file that cannot be read is named and the
        // later files are still read; an error inside a file stops the later files.
        if (path.isEmpty())
            continue;
        if (const std::optional<QString> problem = ReservationFileProblem(path)) {
            readErrors << QStringLiteral("%1: %2").arg(path, *problem);
            continue;
        }
        ReservationReadReport report;
        try {
            LoadReservationFile(path, number, table, 0, clockNow, locale, &report);
        } catch (const AppError &error) {
            const int line = report.problems.empty() ? 0 : report.problems.back().line;
            readErrors << QStringLiteral("%1:%2: %3").arg(path, QString::number(line), error.message());
            break;
        }
    }

    Listing listing = ListStarts(clockNow, days, blocks, table, overrideFolders, settings);
    for (QString &error : listing.errors)
        error = settingsPath + QStringLiteral(": ") + error;
    listing.errors = readErrors + listing.errors;
    return listing;
}

QString ListedStartLine(const ListedStart &start)
{
    // One formatter for all lines of a listing: a day's date text is made once, not per line.
    thread_local MinuteTextFormatter minutes;
    const QLatin1Char tab('\t');
    QString line;
    line.reserve(48 + start.folder.size() + start.filePrefix.size());
    minutes.append(line, start.start);
    line += tab;
    minutes.append(line, start.end);
    line += tab;
    if (start.source < SOURCE_RESERVATION) {
        line += QLatin1String("block ");
        appendNumber(line, start.source);
    } else {
        line += QLatin1String("file ");
        appendNumber(line, start.fileNumber);
        line += QLatin1Char(':');
        appendNumber(line, start.line);
    }
    line += tab;
    line += start.folder;
    line += tab;
    line += start.filePrefix;
    line += tab;
    line += start.powerOff ? QLatin1Char('1') : QLatin1Char('0');
    line += tab;
    if (start.over)
        line += QLatin1String("over");
    return line;
}
