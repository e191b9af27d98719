/*
 * Converts the six date-range texts into settings values and those into two moments, and runs one
 * tick on a scheduler made for that call.
 */
#include "schedule/Tick.h"

#include "platform/Convert.h"
#include "schedule/Scheduler.h"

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
    Scheduler scheduler;
    const TickResult result = scheduler.tick(host, settings, table, clockNow, versionText, locale);
    // nextStart() refers into the local scheduler, so the start is copied out before the scheduler
    // goes away with its record of launches.
    if (chosen)
        *chosen = scheduler.nextStart();
    return result;
}
