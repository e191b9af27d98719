"""Scenario 8: Tempolin ends while a recorder it launched still waits for its start; started again,
it takes that recorder back instead of launching its start a second time, keeps its slot busy
until it ends and then frees it."""

import datetime
import os

from harness import FakeClock, Failure, log, process_alive, wait_for
from program import (ProgramRun, block, check_recorder_process, fake, job_times, settings_layout,
                     wait_process_end, wait_recorder_start)

MONDAY = 1


def scenario_restart(ctx):
    folder = ctx.folder("restart")
    folder.prepare_slots()
    rec1, rec2, rec3 = (folder.mkdir(n) for n in ("rec-first", "rec-second", "rec-third"))
    start1, start2, start3 = (fake(f"2011-05-02 {t}:00") for t in ("21:00", "21:02", "21:07"))
    # Block 1 ends at 21:01 and block 2 records until 21:05, so block 3 (launched from 21:03:29 on)
    # finds slot 01 free only if the taken-back recorder was collected when it ended. Block 2's
    # launch window opens at 20:58:29, after the first run has ended.
    folder.write_settings(settings_layout(folder.recorder, timer_interval=1, blocks={
        1: block(mode=0, days=(MONDAY,), hour="21", minute="00", length="1", folder=rec1, prefix="FIRST",
                 pattern="yymmddhhmm"),
        2: block(mode=0, days=(MONDAY,), hour="21", minute="02", length="3", folder=rec2, prefix="SECOND",
                 pattern="yymmddhhmm"),
        3: block(mode=0, days=(MONDAY,), hour="21", minute="07", length="1", folder=rec3, prefix="THIRD",
                 pattern="yymmddhhmm"),
    }))
    record_file = folder.file("01", "tempolin.run")
    first_clock = FakeClock(fake("2011-05-02 20:56:40"), 10)
    first = ProgramRun(ctx.session, folder, first_clock, ctx.artifacts, "s8-first")
    second = None
    try:
        first.start()
        first.find_main_window()
        pid = wait_recorder_start(folder, 1, first_clock, until=start1)
        check_recorder_process(folder, 1, pid)
        wait_for(lambda: os.path.exists(record_file), 10, "the record of the launch in slot 01")
        job = folder.slot_job(1)
        if job.get("TM_START") != str(job_times(start1, 1)[0]):
            raise Failure(f"slot 01 does not hold the 21:00 job: {job}")

        # The program ends (only it: the recorder runs in a session of its own and goes on).
        ctx.session.end(first.proc)
        if not process_alive(pid):
            raise Failure("the recorder ended with the program")
        ended_at = first_clock.now()
        if ended_at >= start2 - datetime.timedelta(seconds=211) or folder.slot_started_pid(2):
            raise Failure(f"the first run ended at {ended_at:%H:%M:%S} (fake), too late to show a relaunch")
        log(f"s8: program ended at {ended_at:%H:%M:%S} (fake); recorder {pid} in slot 01 still waits for 21:00")

        # Started again inside the 21:00 start's launch window.
        second_clock = FakeClock(ended_at.replace(microsecond=0), 10)
        second = ProgramRun(ctx.session, folder, second_clock, ctx.artifacts, "s8-second")
        second.start()
        second.find_main_window()

        # Block 2 goes to slot 02: slot 01 is busy with the recorder taken back.
        pid2 = wait_recorder_start(folder, 2, second_clock, until=start2)
        check_recorder_process(folder, 2, pid2)
        job2 = folder.slot_job(2)
        if job2.get("TM_START") != str(job_times(start2, 3)[0]):
            raise Failure(f"slot 02 does not hold block 2's job: {job2}")
        if folder.slot_started_pid(1) != pid or folder.slot_job(1) != job:
            raise Failure("slot 01 was launched into again while its recorder still ran")
        for n in range(3, 6):
            if folder.slot_started_pid(n):
                raise Failure(f"a recorder started in slot {n:02d}")
        log(f"s8: block 2 went to slot 02 (pid {pid2}); slot 01 kept its recorder")

        recording = os.path.join(rec1, "FIRST1105022100.mp3")
        wait_for(lambda: os.path.exists(recording), second_clock.real_seconds_until(start1) + 30,
                 "the taken-back recorder's recording")
        wait_process_end(pid, second_clock, start1 + datetime.timedelta(minutes=1))
        log("s8: the taken-back recorder recorded 21:00 and ended")

        # Collected by the next tick: block 3 takes slot 01 while block 2 still records in 02.
        pid3 = wait_recorder_start(folder, 1, second_clock, not_pid=pid, until=start3)
        if not process_alive(pid2):
            raise Failure("block 2's recorder ended before block 3 was launched; the check proves nothing")
        job3 = folder.slot_job(1)
        if job3.get("TM_START") != str(job_times(start3, 1)[0]):
            raise Failure(f"slot 01 was launched into with {job3}, not block 3's job")
        for n in range(3, 6):
            if folder.slot_started_pid(n):
                raise Failure(f"a recorder started in slot {n:02d}: the taken-back slot was not freed")
        if any(name.startswith("FIRST") for name in os.listdir(rec2) + os.listdir(rec3)):
            raise Failure("the 21:00 start was recorded a second time")
        if len(os.listdir(rec1)) != 1:
            raise Failure(f"the 21:00 start was recorded more than once: {os.listdir(rec1)}")
        log(f"s8: slot 01 freed after its recorder ended and used for block 3 (pid {pid3}); 21:00 recorded once")
    finally:
        if second is not None:
            second.stop()
        first.stop()


SCENARIOS = [
    ("8", "a restart beside a recorder still running", scenario_restart),
]
