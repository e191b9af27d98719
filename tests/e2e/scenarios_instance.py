"""End-to-end scenarios of running once per program folder."""

import datetime
import hashlib
import os
import tempfile

from harness import FakeClock, Failure, log, wait_for
from program import ProgramRun, block, check_recorder_process, fake, settings_layout, wait_process_end, \
    wait_recorder_start

MONDAY = 1


def remove_server_socket(folder):
    """The socket file a stopped instance leaves in the temporary folder (named as the program names it)."""
    digest = hashlib.sha256(os.path.realpath(folder.path).encode()).hexdigest()[:32]
    try:
        os.remove(os.path.join(tempfile.gettempdir(), f"tempolin-{os.getuid()}-{digest}"))
    except FileNotFoundError:
        pass


# ---------------------------------------------------------------------------------------------------
# 11. Two starts in one program folder: the second shows the first's window and ends with status 0, a
#     due start is launched once; a start in another folder runs beside them.

def scenario_two_starts(ctx):
    folder = ctx.folder("instance")
    folder.prepare_slots()
    rec = folder.mkdir("rec")
    start = fake("2011-05-02 21:00:00")
    folder.write_settings(settings_layout(folder.recorder, resident=True, hidden_interval=3600, timer_interval=1,
                                          blocks={1: block(mode=0, days=(MONDAY,), hour="21", minute="00",
                                                           length="1", folder=rec, prefix="ONCE")}))
    # The launch window opens at 20:56:29; the second start comes well before it.
    clock = FakeClock(fake("2011-05-02 20:55:00"), 5)
    first = ProgramRun(ctx.session, folder, clock, ctx.artifacts, "s11-first")
    # Each process's fake time runs from its own start; the first's clock stays the one that counts.
    second = ProgramRun(ctx.session, folder, FakeClock(fake("2011-05-02 20:55:00"), 5), ctx.artifacts,
                        "s11-second")
    other = None
    try:
        first.start()
        first.find_main_window()
        # Resident mode hides the window to the notification area 10 s (fake) after the start, once
        # the window is no longer the active one.
        ctx.session.focus_elsewhere()
        wait_for(lambda: not first.window_shown() and first.tray_icon(), 10 / clock.speed + 30,
                 "the first window to hide to the notification area")

        second.start()
        try:
            status = second.proc.wait(timeout=30)
        except Exception:
            raise Failure("the second start in the same folder did not end:\n" + second.output())
        if status != 0:
            raise Failure(f"the second start ended with status {status}, expected 0:\n" + second.output())
        wait_for(lambda: first.window_shown() and not first.tray_icon(), 20,
                 "the first window to come back from the notification area")
        if not first.alive():
            raise Failure("the first instance ended")
        log(f"s11: the second start ended with 0 at fake {clock.now():%H:%M:%S}, the first window is shown")

        # A start in another folder is no second instance of the first.
        other_folder = ctx.folder("instance-other", need_standin=False)
        other = ProgramRun(ctx.session, other_folder, FakeClock(fake("2011-05-02 12:00:00"), 1), ctx.artifacts,
                           "s11-other")
        other.start()
        other.find_main_window()
        log("s11: a start in another program folder shows its own window")

        pid = wait_recorder_start(folder, 1, clock, until=start)
        check_recorder_process(folder, 1, pid)
        wait_process_end(pid, clock, start + datetime.timedelta(minutes=1))
        # Past the launch window and the recording: no second launch anywhere.
        settle = start + datetime.timedelta(minutes=1, seconds=30)
        wait_for(lambda: clock.now() >= settle, clock.real_seconds_until(settle) + 30,
                 f"the fake clock to reach {settle:%H:%M:%S}")
        if folder.slot_started_pid(1) != pid:
            raise Failure("the recorder of slot 01 was started a second time")
        for number in range(2, 6):
            if folder.slot_started_pid(number):
                raise Failure(f"the due start was launched again, into slot {number:02d}")
        if not first.alive() or not other.alive():
            raise Failure("an instance ended")
        log(f"s11: the due start was launched once, recorder {pid} in slot 01")
    finally:
        if other:
            other.stop()
            remove_server_socket(other.folder)
        second.stop()
        first.stop()
        remove_server_socket(folder)


SCENARIOS = [
    ("11", "two starts in one program folder", scenario_two_starts),
]
