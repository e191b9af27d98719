#include "recorder/Standby.h"

#include <algorithm>
#include <csignal>

#include <unistd.h>

StandbyStarter::~StandbyStarter()
{
    drop();
    // Killed: each ends at once; reaped so that none is left behind as a zombie of ours.
    for (Process &process : m_dropped)
        process.waitForExit(std::chrono::milliseconds(2000));
}

bool StandbyStarter::prepare(int slot, const WindowsProgram::StartCommand &command)
{
    reap();
    if (m_process.isValid() && m_slot == slot && m_command == command)
        return true;
    drop();
    const WindowsProgram::StartCommand standby = WindowsProgram::standbyStart(command);
    if (standby.arguments.isEmpty())
        return false;
    int input = -1;
    Process process = Process::startWithInput(standby.arguments, standby.environment, &input);
    if (!process.isValid())
        return false;
    m_slot = slot;
    m_command = command;
    m_process = std::move(process);
    m_input = input;
    return true;
}

Process StandbyStarter::take(int slot, const WindowsProgram::StartCommand &command)
{
    if (!m_process.isValid() || m_slot != slot || m_command != command || m_process.hasEnded()
        || !Process::writeInput(m_input, QByteArrayView("g", 1))) {
        drop();
        return Process();
    }
    // The go lies in the pipe until the starter reads it, also after our end is closed.
    Process process = std::move(m_process);
    forget();
    return process;
}

void StandbyStarter::drop()
{
    if (m_process.isValid()) {
        m_process.sendSignal(SIGKILL);
        if (!m_process.hasEnded())
            m_dropped.push_back(std::move(m_process));
    }
    forget();
}

void StandbyStarter::reap()
{
    if (m_process.isValid() && m_process.hasEnded())
        forget();
    m_dropped.erase(
        std::remove_if(m_dropped.begin(), m_dropped.end(), [](Process &p) { return p.hasEnded(); }),
        m_dropped.end());
}

void StandbyStarter::forget()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
    m_process.close();
    m_slot = 0;
    m_command = {};
}
