/*
 * Combines the busy count, the next start and the clock into the reason for staying awake, or an
 * empty text.
 */
#include "schedule/KeepAwake.h"

#include "schedule/Scheduler.h"

#include <algorithm>

std::int64_t KeepAwakeLeadSeconds(const Settings &settings)
{
    const std::int64_t toLaunch
        = std::int64_t(settings.PreIdol1) + settings.PreIdol2 + EffectiveTimerInterval(settings).seconds + 60;
    // With AwakeMinutes 1, PreIdol1 30, PreIdol2 30 and a 30 second tick this is max(60, 150) =
    // 150.
    return std::max(std::int64_t(settings.AwakeMinutes) * 60, toLaunch);
}

QString KeepAwakeReason(int busyCount, const NextStart &next, TDateTime clockNow, const Settings &settings)
{
    if (busyCount > 0)
        return QStringLiteral("録音中");
    if (next.source == 0)
        return QString();
    const std::int64_t aheadMs
        = DateTimeUtil::toMilliseconds(next.start) - DateTimeUtil::toMilliseconds(clockNow);
    if (aheadMs <= KeepAwakeLeadSeconds(settings) * 1000)
        return QStringLiteral("まもなく録音");
    return QString();
}
