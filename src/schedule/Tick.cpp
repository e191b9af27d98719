#include "schedule/Tick.h"

#include "platform/Convert.h"

#include <cstdint>
#include <cstdlib>

void ReadDateRange(const std::array<QString, 6> &texts, Settings &settings)
{
    settings.Start_yyyy = strToIntDef(texts[0], 2010);
    settings.Start_mm = strToIntDef(texts[1], 1);
    settings.Start_dd = strToIntDef(texts[2], 1);
    settings.end_yyyy = strToIntDef(texts[3], 2099);
    settings.end_mm = strToIntDef(texts[4], 12);
    settings.end_dd = strToIntDef(texts[5], 31);
}

DateRange DateRangeOf(const Settings &settings)
{
    using DateTimeUtil::encode;
    return DateRange{encode(settings.Start_yyyy, settings.Start_mm, settings.Start_dd),
        encode(settings.end_yyyy, settings.end_mm, settings.end_dd, 23, 59, 59)};
}

TickResult RunTick(TickHost &host, Settings &settings, const ReservationTable &table, TDateTime clockNow,
    const QString &versionText, const QLocale &locale, NextStart *chosen)
{
    using namespace DateTimeUtil;

    const TDateTime now = addSeconds(clockNow, settings.PreIdol1);

    ReadDateRange(host.dateRangeTexts(), settings);
    const auto [first, last] = DateRangeOf(settings);

    // Finished recordings are collected whether or not now lies in the date range.
    if (host.busyCount() > 0)
        host.pollRecorderSlots();

    if (now < first || now > last) {
        host.setStatusText(toText(first, locale) + QStringLiteral("～") + toText(last, locale)
            + QStringLiteral("の日付範囲外"));
        return TickResult::OutOfRange;
    }

    const NextStart next = SelectNextStart(now, host.readBlocks(), table, host.overrideFolders());
    if (chosen)
        *chosen = next;
    host.setTrayHint(versionText);
    if (next.source == 0)
        return TickResult::NoStart;

    // Computed on whole milliseconds, so an exact hour reads 60 and not 59.
    const std::int64_t distanceMs = std::llabs(toMilliseconds(next.start) - toMilliseconds(now));
    const std::int64_t minutesLeft = distanceMs / 60'000;
    host.setStatusText(toText(next.start, locale) + QLatin1Char('=') + QString::number(minutesLeft)
        + QStringLiteral("分後に予約開始時刻"));
    host.setTrayHint(host.statusText());

    const std::int64_t secondsLeft = distanceMs / 1000;
    if (secondsLeft <= std::int64_t(settings.PreIdol2)) {
        host.launch(next);
        return TickResult::Launched;
    }
    return TickResult::CountingDown;
}
