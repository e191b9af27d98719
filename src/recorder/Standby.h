#pragma once

#include "platform/Process.h"
#include "platform/WindowsProgram.h"

#include <vector>

// Our Windows starter started ahead for the slot that the coming launch will take, waiting for
// the launch to tell it to start the recorder (the starter's --standby mode). Under a running
// Wine a Windows process start costs about as much as the recorder's own: the launch then pays
// for one instead of two. It holds no slot: no flag, no busy count, no record is touched until a
// launch takes it.
//
// It waits on a pipe of ours: closing that (dropping it, or our own end, crash included) ends it
// without starting anything, so a standby never starts a recorder that no launch asked for.
class StandbyStarter {
public:
    StandbyStarter() = default;
    // Drops the standby.
    ~StandbyStarter();
    StandbyStarter(const StandbyStarter &) = delete;
    StandbyStarter &operator=(const StandbyStarter &) = delete;

    // Makes sure a standby for `slot` waits to run `command` (a launch's command through our
    // starter, see WindowsProgram::wineStart): one for another slot or command, or one that has
    // ended, is replaced. Never waits. False when none could be started.
    bool prepare(int slot, const WindowsProgram::StartCommand &command);

    // For a launch into `slot` that would run `command`: the standby, told to go on, as the
    // process that now runs the recorder. An invalid handle, the standby dropped, when it is for
    // another slot or command, has ended, or the go could not be given: the launch then starts
    // the starter itself. A go once written is never given again to another standby.
    Process take(int slot, const WindowsProgram::StartCommand &command);

    // Ends the standby (its input closed, killed through its pidfd) without waiting for it.
    void drop();

    // Forgets a standby that has ended by itself, and reaps dropped ones.
    void reap();

    bool isReady() const { return m_process.isValid(); }
    int slot() const { return m_slot; }
    pid_t pid() const { return m_process.pid(); }
    const WindowsProgram::StartCommand &command() const { return m_command; }

private:
    void forget();

    int m_slot = 0;
    WindowsProgram::StartCommand m_command;
    Process m_process;
    int m_input = -1;
    // Killed and not yet seen to end: reaped by a later reap() or at our end.
    std::vector<Process> m_dropped;
};
