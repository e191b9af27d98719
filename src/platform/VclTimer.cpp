/*
 * Holds a period and an enabled state, and passes each change of either to restart(), which stops
 * the QTimer and starts it again only when enabled with a period above 0.
 */
#include "platform/VclTimer.h"

#include <algorithm>
#include <limits>

VclTimer::VclTimer(QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &VclTimer::OnTimer);
    restart();
}

void VclTimer::setInterval(std::uint32_t milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    restart();
}

void VclTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    restart();
}

std::uint32_t VclTimer::periodFromSeconds(qint32 seconds)
{
    // Multiplied in 64 bits so it cannot overflow; the cast then wraps modulo 2^32: -1 gives
    // 4294966296, and 4294968 gives 704.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(seconds) * 1000);
}

void VclTimer::restart()
{
    m_timer.stop();
    if (!m_enabled || m_interval == 0)
        return;
    // QTimer takes a signed period; longer ones (over 24 days) are cut to the longest it takes.
    constexpr std::uint32_t longest = std::numeric_limits<int>::max();
    m_timer.start(static_cast<int>(std::min(m_interval, longest)));
}
