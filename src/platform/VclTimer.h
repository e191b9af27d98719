#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>

// A window timer with the habits the program relies on: the period and the enabled state
// are separate; a period of 0 stops it without touching the enabled state; setting a value
// equal to the current one changes nothing (a running countdown is not restarted); a
// different period on an enabled timer starts a new countdown. It fires repeatedly.
class VclTimer : public QObject {
    Q_OBJECT

public:
    explicit VclTimer(QObject *parent = nullptr);

    std::uint32_t interval() const { return m_interval; }
    bool enabled() const { return m_enabled; }
    // True while a countdown runs: enabled with a period above 0.
    bool isRunning() const { return m_timer.isActive(); }
    // Milliseconds until the next firing, -1 when not running.
    int remainingTime() const { return m_timer.remainingTime(); }

    void setInterval(std::uint32_t milliseconds);
    void setEnabled(bool enabled);

    // The period for a count of seconds as the settings hold it: the product taken as an
    // unsigned 32-bit number of milliseconds.
    static std::uint32_t periodFromSeconds(qint32 seconds);

signals:
    void OnTimer();

private:
    void restart();

    QTimer m_timer;
    std::uint32_t m_interval = 1000;
    bool m_enabled = true;
};
