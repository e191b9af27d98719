"""End-to-end scenarios about power management: the keep-awake lock on logind and the report of a
start missed while the computer was suspended."""

import datetime
import os
import re
import signal

from harness import FakeClock, Failure, log, wait_for
from program import ProgramRun, block, settings_layout, wait_process_end, wait_recorder_start, fake

MONDAY = 1
LOGIND = "org.freedesktop.login1"
LOGIND_PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"


class Logind:
    """The mock logind on the session's private system bus, as the program sees it."""

    def __init__(self, address):
        import dbus  # Debian's python3-dbus, which python3-dbusmock brings
        self._bus = dbus.bus.BusConnection(address)
        self._object = self._bus.get_object(LOGIND, LOGIND_PATH)
        self._dbus = dbus

    def locks(self):
        """Our locks as (what, who, why, mode)."""
        found = self._object.ListInhibitors(dbus_interface=MANAGER)
        return [tuple(str(v) for v in entry[:4]) for entry in found if str(entry[1]) == "Tempolin"]

    def prepare_for_sleep(self, start):
        self._object.EmitSignal(MANAGER, "PrepareForSleep", "b", [self._dbus.Boolean(start)],
                                dbus_interface="org.freedesktop.DBus.Mock")

    def close(self):
        self._bus.close()


def history_lines(folder, event=None):
    """The program's history as (moment, event, details), optionally of one event only."""
    try:
        with open(folder.file("tempolin.log"), encoding="utf-8") as f:
            lines = [line.rstrip("\n").split("\t", 2) for line in f]
    except FileNotFoundError:
        return []
    return [tuple(parts) for parts in lines if len(parts) == 3 and (event is None or parts[1] == event)]


def wait_fake(clock, when, what):
    wait_for(lambda: clock.now() >= when, clock.real_seconds_until(when) + 30, what)


# ---------------------------------------------------------------------------------------------------
# 10. A start missed over a suspend: the program frozen while its fake clock runs on, then logind
#     says the computer resumed. The start is reported once (error box and history) and not launched
#     late; the keep-awake lock is seen on the mock while a start is near and while it records.

def scenario_missed_over_suspend(ctx):
    folder = ctx.folder("suspend")
    folder.prepare_slots()
    rec = folder.mkdir("rec-sleep")
    missed_start, later_start = fake("2011-05-02 21:00:00"), fake("2011-05-02 21:06:00")
    # A 5-second tick and AwakeMinutes 0: the lock is wanted 30 + 180 + 5 + 60 = 275 s before a start.
    layout = settings_layout(folder.recorder, timer_interval=5, blocks={
        1: block(mode=0, days=(MONDAY,), hour="21", minute="00", length="1", folder=rec, prefix="MISS",
                 pattern="yymmddhhmm"),
        2: block(mode=0, days=(MONDAY,), hour="21", minute="06", length="1", folder=rec, prefix="LOCK",
                 pattern="yymmddhhmm"),
    })
    dict(layout)["DEFAULT"].append(("AwakeMinutes", "0"))
    folder.write_settings(layout)
    lead = datetime.timedelta(seconds=275)
    clock = FakeClock(fake("2011-05-02 20:53:00"), 20)
    logind = Logind(ctx.session.system_bus)
    run = ProgramRun(ctx.session, folder, clock, ctx.artifacts, "s10")
    frozen = False
    try:
        run.start()
        run.find_main_window()
        near = ("sleep:idle", "Tempolin", "まもなく録音", "block")

        # Not before: no lock while 21:00 is further away than the lead.
        if clock.now() < missed_start - lead - datetime.timedelta(seconds=10) and logind.locks():
            raise Failure(f"a lock was held at {clock.now():%H:%M:%S}, before 21:00 was near: {logind.locks()}")
        wait_for(lambda: logind.locks(), clock.real_seconds_until(missed_start - lead) + 30,
                 "the keep-awake lock before 21:00")
        if logind.locks() != [near]:
            raise Failure(f"the lock before 21:00 is {logind.locks()}, expected {[near]}")
        log(f"s10: lock {near[2]} held at {clock.now():%H:%M:%S} (fake)")

        # The computer "sleeps" through 21:00's launch window (20:56:29 .. 20:59:30).
        os.kill(run.proc.pid, signal.SIGSTOP)
        frozen = True
        stopped_at = clock.now()
        if stopped_at >= missed_start - datetime.timedelta(seconds=211):
            raise Failure(f"the program could only be stopped at {stopped_at:%H:%M:%S}, inside the launch window")
        wake = missed_start + datetime.timedelta(seconds=20)
        wait_fake(clock, wake, "the fake clock to pass 21:00 while the program is stopped")
        os.kill(run.proc.pid, signal.SIGCONT)
        frozen = False
        logind.prepare_for_sleep(False)
        log(f"s10: stopped from {stopped_at:%H:%M:%S} to {clock.now():%H:%M:%S} (fake), then resumed")

        missed = wait_for(lambda: history_lines(folder, "missed"), 20, "a missed line in the history")
        if len(missed) != 1 or 'source="block 1"' not in missed[0][2] \
                or 'start="2011-05-02 21:00:00"' not in missed[0][2] or "コンピュータが休止していました" not in missed[0][2]:
            raise Failure(f"the history's missed lines: {missed}")
        wait_for(lambda: any(ctx.session.window_name(w) == "Tempolin" for w in ctx.session.windows_of(run.proc.pid)),
                 20, "the error box with the missed start")
        run.session.screenshot(ctx.artifact("missed-start.png"))
        errors = [e for e in history_lines(folder, "error") if "録音できなかった予約があります" in e[2]]
        if len(errors) != 1 or "ブロック1" not in errors[0][2]:
            raise Failure(f"the error box texts in the history: {errors}")
        log("s10: the start of 21:00 reported once, in the history and in the error box")

        # Not after: the passed start takes the lock away again; the next start is not near yet.
        wait_for(lambda: not logind.locks(), 20, "the lock to be released after 21:00 passed")
        if clock.now() < later_start - lead and folder.slot_started_pid(1):
            raise Failure("a recorder was started for the missed start")

        # Near the next start the lock comes back, stays while the recorder records, and goes after.
        wait_for(lambda: logind.locks(), clock.real_seconds_until(later_start - lead) + 30,
                 "the lock before 21:06")
        pid = wait_recorder_start(folder, 1, clock, until=later_start)
        job = folder.slot_job(1) or {}
        if not job.get("RecFilePre", "").startswith("LOCK"):
            raise Failure(f"slot 01 was launched with {job}, expected block 2's job")
        recording_at = later_start + datetime.timedelta(seconds=20)
        wait_fake(clock, recording_at, "the recording of 21:06")
        if not logind.locks():
            raise Failure(f"no lock at {clock.now():%H:%M:%S} while the recorder records")
        wait_process_end(pid, clock, later_start + datetime.timedelta(minutes=1))
        wait_for(lambda: not logind.locks(), 20, "the lock to be released after the recording")
        log("s10: lock held near and during the 21:06 recording, released after it")

        if len(history_lines(folder, "missed")) != 1:
            raise Failure(f"the missed start was reported again: {history_lines(folder, 'missed')}")
        starts = history_lines(folder, "start")
        if len(starts) != 1 or 'source="block 2"' not in starts[0][2]:
            raise Failure(f"the history's start lines: {starts}")
        ends = wait_for(lambda: history_lines(folder, "end"), 20, "the end line of the recording")
        if not re.search(r"slot=01 .*exit=0", ends[0][2]):
            raise Failure(f"the history's end line: {ends}")
        locks = [d for _m, _e, d in history_lines(folder, "sleep-lock")]
        if not any(d.startswith("held") for d in locks) or not any(d == "released" for d in locks):
            raise Failure(f"the history's sleep-lock lines: {locks}")
    finally:
        if frozen:
            os.kill(run.proc.pid, signal.SIGCONT)
        run.stop()
        logind.close()


SCENARIOS = [
    ("10", "a start missed over a suspend, and the keep-awake lock", scenario_missed_over_suspend),
]
