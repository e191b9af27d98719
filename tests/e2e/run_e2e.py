#!/usr/bin/python3
"""End-to-end run of Tempolin as its users use it: the built executable started from its own
program folder, in an X server with a notification area, driven by xdotool, at a chosen date and
time under libfaketime, with the stand-in recorder as tunra70.exe and a mock logind on a private
system bus.

    run_e2e.py --tempolin PATH [--standin PATH] [--artifacts DIR] [--only 1,3] [--docs DIR]

Screenshots and logs go to the artifacts folder. Exit status 0 when every scenario that could run
passed."""

import argparse
import datetime
import os
import shutil
import signal
import sys
import time
import traceback

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (FakeClock, Failure, Picture, Session, Skip, check_picture, check_tools,  # noqa: E402
                     ensure_japanese_locale, log, make_workdir, process_alive, wait_for)
from program import (BUTTON1, RECORDER_INI, RECORDER_NAME, STATUS_BAR, Layout,  # noqa: E402
                     ProgramFolder, ProgramRun, block, check_recorder_process, differing_share, fake,
                     ink_share, is_executable, job_times, parse_ini, settings_layout, wait_process_end,
                     wait_recorder_start)
from scenarios_tray import scenario_resident_status_notifier, scenario_resident_xembed  # noqa: E402
import scenarios_wine  # noqa: E402
import scenarios_instance  # noqa: E402
import scenarios_restart  # noqa: E402
import scenarios_sleep  # noqa: E402
import scenarios_access  # noqa: E402
import scenarios_notify  # noqa: E402
import scenarios_differential  # noqa: E402

MONDAY = 1


class Stop(Failure):
    """The run as a whole must end now (time limit or signal)."""


class Context:
    def __init__(self, args, session, workdir):
        self.tempolin = args.tempolin
        self.standin = args.standin
        self.artifacts = args.artifacts
        self.session = session
        self.workdir = workdir
        self.docs = args.docs

    def folder(self, name, need_standin=True):
        if not self.standin:
            if need_standin:
                raise Skip("the stand-in recorder (target tunra_standin) is not built")
            recorder = shutil.which("true")  # any executable will do where nothing is recorded
        else:
            recorder = self.standin
        return ProgramFolder(self.workdir, name, self.tempolin, recorder)

    def artifact(self, name):
        return os.path.join(self.artifacts, name)


# ---------------------------------------------------------------------------------------------------
# 1. First run: slot folders prepared, no settings file; the save button writes the first-save layout.

def scenario_first_run(ctx):
    folder = ctx.folder("first-run", need_standin=False)
    run = ProgramRun(ctx.session, folder, FakeClock(fake("2011-05-02 12:00:00"), 1), ctx.artifacts, "s1")
    try:
        run.start()
        window = run.find_main_window()

        for number in range(1, 6):
            slot = folder.file(f"{number:02d}")
            if not is_executable(os.path.join(slot, RECORDER_NAME)):
                raise Failure(f"slot folder {number:02d} has no executable copy of the recorder")
            with open(os.path.join(slot, "tunra.ini"), encoding="cp932", newline="") as f:
                if f.read() != RECORDER_INI:
                    raise Failure(f"slot folder {number:02d}: tunra.ini is not a copy of the recorder's")
            if not os.path.isfile(os.path.join(slot, "gogo.dll")):
                raise Failure(f"slot folder {number:02d} has no gogo.dll")
        if os.path.exists(folder.file("06")):
            raise Failure("a slot folder 06 was made although Process_max is 5")
        if os.path.exists(folder.settings_file()):
            raise Failure("the first run wrote a settings file before any save")

        # Both pages, "予約" in front at start.
        layout = Layout(ctx.session, window, ctx.artifact("page-reservations.png"))
        check_picture(ctx.artifact("page-reservations.png"), (layout.width, layout.height), 64)
        reservations = Picture(ctx.artifact("page-reservations.png"))
        layout.click_settings_tab()
        page = layout.page_area()
        settings_shot = ctx.artifact("page-settings.png")
        wait_for(lambda: differing_share(reservations, Picture(run.shot("page-settings.png")), page) > 0.02,
                 20, "the page \"環境設定\" to come to the front")
        check_picture(settings_shot, (layout.width, layout.height), 64)

        layout.click_reservations_tab()
        wait_for(lambda: differing_share(reservations, Picture(run.shot("page-reservations-again.png")),
                                         page) < 0.01, 20, "the page \"予約\" to come back to the front")

        layout.click_page(BUTTON1)
        settings = folder.settings_file()
        wait_for(lambda: os.path.exists(settings) and parse_ini(settings)[-1:] and
                 parse_ini(settings)[-1][0] == "Block5" and len(parse_ini(settings)[-1][1]) == 14,
                 20, "the save button to write the settings file")
        expected = settings_layout(folder.recorder)
        actual = parse_ini(settings)
        if actual != expected:
            raise Failure("the first save wrote\n" + describe(actual) + "\nexpected\n" + describe(expected))
        log("s1: slots 01..05 prepared, no settings file before the save, first-save layout after it")
        if ctx.docs:
            shutil.copy(settings_shot, os.path.join(ctx.docs, "page-settings.png"))
    finally:
        run.stop()


def describe(sections):
    return "\n".join(f"[{name}] " + ", ".join(f"{k}={v}" for k, v in entries) for name, entries in sections)


# ---------------------------------------------------------------------------------------------------
# 2. A block "On" for today a few minutes ahead: countdown, launch in slot 01, job, recording, slot freed.

def scenario_block(ctx):
    folder = ctx.folder("block")
    folder.prepare_slots()
    rec1, rec2 = folder.mkdir("rec-news"), folder.mkdir("rec-late")
    start1, start2 = fake("2011-05-02 21:00:00"), fake("2011-05-02 21:05:00")
    folder.write_settings(settings_layout(folder.recorder, timer_interval=1, blocks={
        1: block(mode=0, days=(MONDAY,), hour="21", minute="00", length="1", folder=rec1, prefix="NEWS",
                 pattern="yymmddhhmm"),
        2: block(mode=0, days=(MONDAY,), hour="21", minute="05", length="1", folder=rec2, prefix="LATE",
                 pattern="yymmddhhmm"),
    }))
    clock = FakeClock(fake("2011-05-02 20:53:40"), 10)
    launch_from = start1 - datetime.timedelta(seconds=211)  # PreIdol1 30 + PreIdol2 180 + 1
    run = ProgramRun(ctx.session, folder, clock, ctx.artifacts, "s2")
    try:
        run.start()
        run.find_main_window()

        # The countdown: with PreIdol1 30 s the minutes left drop each time the clock passes hh:mm:30.
        # One picture of the status line after the first ticks, one after the next drop: both carry
        # text and they differ.
        wait_for(lambda: clock.now() >= clock.start + datetime.timedelta(seconds=5), 30, "the first ticks")

        # The window paints in its own time after it is mapped: the first picture is the first one
        # that shows the status line's text.
        def painted():
            at = clock.now()
            picture = Picture(run.shot("countdown-1.png"))
            return (at, picture) if ink_share(picture, STATUS_BAR) >= 0.005 else None

        first_at, first = wait_for(painted, 30, "the status line to show the countdown")
        if any(folder.slot_started_pid(n) for n in range(1, 6)) and first_at < launch_from:
            raise Failure("a recorder was started before the launch window of 21:00 opened")
        drop = first_at.replace(second=30, microsecond=0)
        if drop <= first_at:
            drop += datetime.timedelta(minutes=1)
        second_at = drop + datetime.timedelta(seconds=10)
        wait_for(lambda: clock.now() >= second_at, clock.real_seconds_until(second_at) + 30,
                 f"the fake clock to reach {second_at:%H:%M:%S}")
        second = Picture(run.shot("countdown-2.png"))
        for picture, name in ((first, "countdown-1.png"), (second, "countdown-2.png")):
            if ink_share(picture, STATUS_BAR) < 0.005:
                raise Failure(f"{name}: the status line shows no text")
        if differing_share(first, second, STATUS_BAR) == 0:
            raise Failure(f"the status line did not change between {first_at:%H:%M:%S} and {second_at:%H:%M:%S}")
        log(f"s2: status line pictures at {first_at:%H:%M:%S} and {second_at:%H:%M:%S} (fake) differ")
        if ctx.docs:  # the page "予約" with two blocks on and the countdown
            shutil.copy(ctx.artifact("countdown-1.png"), os.path.join(ctx.docs, "page-reservations.png"))

        pid = wait_recorder_start(folder, 1, clock, until=start1)
        check_recorder_process(folder, 1, pid)
        recording = os.path.join(rec1, "NEWS1105022100.mp3")
        if os.path.exists(recording):
            raise Failure("the recording existed already when the recorder started (launched too late)")
        for n in range(2, 6):
            if folder.slot_started_pid(n):
                raise Failure(f"a recorder started in slot {n:02d}; slot 01 was free")
        tm_start, tm_end = job_times(start1, 1)
        check_job(folder, 1, {"RecTempFolder": rec1, "RecFolder": rec1, "RecFilePre": "NEWS1105022100",
                              "TIMER_ENABLE": "1", "TM_START": str(tm_start), "TM_END": str(tm_end),
                              "TM_POWERDOWN": "0"})
        log(f"s2: recorder {pid} started in slot 01 before 21:00 with the right job")
        show_overview_pages(ctx, run, "s2")

        wait_for(lambda: os.path.exists(recording), clock.real_seconds_until(start1) + 30,
                 "the recording NEWS1105022100.mp3 in the block's folder")
        wait_process_end(pid, clock, start1 + datetime.timedelta(minutes=1))
        log("s2: recording written, recorder ended at TM_END")

        # Block 2's launch window opens at 21:01:30, after block 1's recorder ended: the launch
        # takes slot 01 again only if the slot was freed.
        pid2 = wait_recorder_start(folder, 1, clock, not_pid=pid, until=start2)
        check_recorder_process(folder, 1, pid2)
        tm_start2, _ = job_times(start2, 1)
        check_job(folder, 1, {"RecFilePre": "LATE1105022105", "TM_START": str(tm_start2), "RecFolder": rec2})
        if folder.slot_started_pid(2) or folder.slot_job(2):
            raise Failure("block 2 was launched into slot 02: slot 01 was not freed after its recorder ended")
        log("s2: slot 01 freed and reused for the next block")
    finally:
        run.stop()


def show_overview_pages(ctx, run, name):
    """The pages "予定" and "履歴" while a recording runs: each comes to the front and shows
    something other than the page "予約"; their pictures go to the docs with --docs."""
    window = run.find_main_window()
    layout = Layout(ctx.session, window, ctx.artifact(f"{name}-reservations.png"))
    page = layout.page_area()
    reservations = Picture(ctx.artifact(f"{name}-reservations.png"))
    layout.click_reservations_tab()
    shown = reservations
    for shot in ("page-upcoming.png", "page-history.png"):
        before = shown
        layout.show_next_page()
        wait_for(lambda: differing_share(before, Picture(run.shot(shot)), page) > 0.02, 20,
                 f"the page of {shot} to come to the front")
        shown = Picture(ctx.artifact(shot))
        if differing_share(reservations, shown, page) <= 0.02:
            raise Failure(f"{shot}: the page looks like the page \"予約\"")
        if ctx.docs:
            shutil.copy(ctx.artifact(shot), os.path.join(ctx.docs, shot))
    log(f"{name}: the pages \"予定\" and \"履歴\" shown while the recording runs")


def check_job(folder, slot, expected):
    """The job section of a slot holds the expected values and the recorder's own section is kept.
    Waits a moment for them, since the program may be writing the file right now."""
    path = folder.file(f"{slot:02d}", "tunra.ini")
    found = {}

    def matches():
        job = folder.slot_job(slot) or {}
        found.clear()
        found.update({k: (job.get(k), v) for k, v in expected.items() if job.get(k) != v})
        sections = dict(parse_ini(path, recorder=True)) if os.path.exists(path) else {}
        if dict(sections.get("Tunra", [])) != {"Version": "7.0", "Encoder": "gogo"}:
            found["[Tunra]"] = (sections.get("Tunra"), "kept")
        return not found

    try:
        wait_for(matches, 5, f"the job in slot {slot:02d}")
    except Failure:
        raise Failure(f"slot {slot:02d}: tunra.ini values (found, expected): {found}")


# ---------------------------------------------------------------------------------------------------
# 3. Two overlapping reservations, one with power-off 1 and an override folder.

def scenario_reservations(ctx):
    folder = ctx.folder("reservations")
    folder.prepare_slots()
    line_folder, override, folder_b, folder_c = (folder.mkdir(n) for n in ("rec-a-line", "rec-a-override",
                                                                            "rec-b", "rec-c"))
    start_a, start_b, start_c = (fake(f"2011-05-02 {t}:00") for t in ("21:00", "21:01", "21:09"))
    folder.write("reservations1.txt", f"# one reservation with power-off\n2011/05/02 21:00,2,{line_folder},RA,1\n")
    folder.write("reservations2.txt",
                 f"2011/05/02 21:01\t3\t{folder_b}\tRB\t0\n2011/05/02 21:09,1,{folder_c},RC,0\n")
    folder.write_settings(settings_layout(
        folder.recorder, timer_interval=1,
        files=(folder.file("reservations1.txt"), folder.file("reservations2.txt"), ""),
        folders=(override, "", "")))
    clock = FakeClock(fake("2011-05-02 20:56:00"), 10)
    calls_before = len(ctx.session.mock_calls("PowerOff"))
    run = ProgramRun(ctx.session, folder, clock, ctx.artifacts, "s3")
    try:
        run.start()
        run.find_main_window()
        pid_a = wait_recorder_start(folder, 1, clock, until=start_a)
        check_recorder_process(folder, 1, pid_a)
        check_job(folder, 1, {"RecFolder": override, "RecFilePre": "RA201105022100_",
                              "TM_START": str(job_times(start_a, 2)[0]), "TM_END": str(job_times(start_a, 2)[1])})
        pid_b = wait_recorder_start(folder, 2, clock, until=start_b)
        check_recorder_process(folder, 2, pid_b)
        check_job(folder, 2, {"RecFolder": folder_b, "RecFilePre": "RB201105022101_",
                              "TM_START": str(job_times(start_b, 3)[0])})
        if not process_alive(pid_a):
            raise Failure("the first recorder ended before the second one started; they did not overlap")
        log(f"s3: reservation A in slot 01 (pid {pid_a}), B in slot 02 (pid {pid_b})")

        wait_for(lambda: os.path.exists(os.path.join(override, "RA201105022100_.mp3")),
                 clock.real_seconds_until(start_a) + 30, "A's recording in the override folder")
        wait_for(lambda: os.path.exists(os.path.join(folder_b, "RB201105022101_.mp3")),
                 clock.real_seconds_until(start_b) + 30, "B's recording in its folder")
        if os.listdir(line_folder):
            raise Failure("A's recording went to the folder of its line, not to the override folder")

        # A ends at 21:02 while B records until 21:04: the power-off waits for B.
        wait_process_end(pid_a, clock, start_a + datetime.timedelta(minutes=2))
        while process_alive(pid_b):
            if len(ctx.session.mock_calls("PowerOff")) > calls_before:
                raise Failure("PowerOff was called while another recording was still running")
            if clock.now() > start_b + datetime.timedelta(minutes=6):
                raise Failure("B's recorder did not end at its TM_END")
            time.sleep(0.05)
        b_ended = time.time()
        log("s3: A ended while B recorded, no power-off meanwhile; B ended")

        # Reservation C (21:09) lies less than 30 minutes ahead: the power-off waits for it, and comes
        # once C's recording (until 21:10) has ended.
        pid_c = wait_recorder_start(folder, 1, clock, not_pid=pid_a, until=start_c)
        check_job(folder, 1, {"RecFilePre": "RC201105022109_"})
        if ctx.session.mock_calls("PowerOff")[calls_before:]:
            raise Failure("PowerOff was called with reservation C less than 30 minutes ahead")
        wait_process_end(pid_c, clock, start_c + datetime.timedelta(minutes=1))
        c_ended = time.time()
        calls = wait_for(lambda: ctx.session.mock_calls("PowerOff")[calls_before:], 20 / clock.speed + 30,
                         "the mock logind to see PowerOff")
        delay = (calls[0][0] - c_ended) * clock.speed
        if delay < 15:
            raise Failure(f"PowerOff came {delay:.0f} s (fake) after the last recording ended; expected about 20 s")
        time.sleep(2)
        calls = ctx.session.mock_calls("PowerOff")[calls_before:]
        if [args for _, args in calls] != ["False"]:
            raise Failure(f"the mock logind saw {[args for _, args in calls]}; expected exactly one PowerOff(false)")
        log(f"s3: the power-off waited for C (pid {pid_c}); exactly one PowerOff(false), {delay:.0f} s (fake) "
            f"after C's recording")
    finally:
        run.stop()


# ---------------------------------------------------------------------------------------------------
# 5. A recorder that crashes before its start time: the slot is freed and the start launched again.

def scenario_crash(ctx):
    folder = ctx.folder("crash")
    # Slot 01's recorder crashes as soon as it starts; slot 02's records.
    folder.prepare_slots(extra_ini={1: "[StandIn]\r\nMode=crash\r\n"})
    rec = folder.mkdir("rec-crash")
    start = fake("2011-05-02 21:00:00")
    folder.write_settings(settings_layout(folder.recorder, timer_interval=20, blocks={
        1: block(mode=0, days=(MONDAY,), hour="21", minute="00", length="1", folder=rec, prefix="CR",
                 pattern="yymmddhhmm")}))
    clock = FakeClock(fake("2011-05-02 20:56:00"), 10)
    run = ProgramRun(ctx.session, folder, clock, ctx.artifacts, "s5")
    try:
        run.start()
        run.find_main_window()
        crashed = wait_recorder_start(folder, 1, clock, until=start)
        wait_for(lambda: not process_alive(crashed), 20, "the crashing recorder to end")
        job = folder.slot_job(1)
        log(f"s5: recorder {crashed} in slot 01 crashed before its start")
        # Launched once more, into another free slot: the copy in slot 01 may be what failed.
        pid = wait_recorder_start(folder, 2, clock, until=start)
        relaunched = wait_for(lambda: folder.slot_job(2), 10, "the job section of the relaunch")
        recording = os.path.join(rec, "CR1105022100.mp3")
        wait_for(lambda: os.path.exists(recording), clock.real_seconds_until(start) + 30,
                 "the relaunched recorder to record")
        for key in ("TM_START", "TM_END", "RecFilePre", "RecFolder"):
            if relaunched.get(key) != job.get(key):
                raise Failure(f"the relaunch has {key}={relaunched.get(key)}, the crashed launch {job.get(key)}")
        if relaunched.get("TM_START") != str(job_times(start, 1)[0]):
            raise Failure(f"the relaunch is not the 21:00 start: {relaunched}")
        log(f"s5: the same start launched again into slot 02 (pid {pid}) and recorded")
    finally:
        run.stop()


SCENARIOS = [
    ("1", "first run and first save", scenario_first_run),
    ("2", "a block a few minutes ahead", scenario_block),
    ("3", "overlapping reservations with power-off", scenario_reservations),
    ("4", "resident mode and the XEmbed tray icon", scenario_resident_xembed),
    ("5", "a recorder that crashes before its start", scenario_crash),
    ("9", "resident mode and the StatusNotifierItem tray icon", scenario_resident_status_notifier),
] + scenarios_wine.SCENARIOS + scenarios_restart.SCENARIOS + scenarios_sleep.SCENARIOS + scenarios_instance.SCENARIOS \
    + scenarios_access.SCENARIOS + scenarios_notify.SCENARIOS + scenarios_differential.SCENARIOS


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tempolin", required=True, help="the built tempolin executable")
    parser.add_argument("--standin", default="", help="the built stand-in recorder (tunra_standin)")
    parser.add_argument("--artifacts", default=os.path.join(os.path.dirname(__file__), "..", "artifacts", "e2e"))
    parser.add_argument("--only", default="", help="comma-separated scenario numbers")
    parser.add_argument("--docs", default="", help="also copy the two page screenshots into this folder")
    parser.add_argument("--limit", type=int, default=480, help="bound of the whole run in seconds")
    args = parser.parse_args()
    args.tempolin = os.path.abspath(args.tempolin)
    args.standin = os.path.abspath(args.standin) if args.standin else ""
    if not os.path.isfile(args.tempolin):
        print(f"e2e: no program at {args.tempolin}", file=sys.stderr)
        return 2

    def abort(signum, _frame):
        raise Stop("the run exceeded its time limit" if signum == signal.SIGALRM else f"stopped by signal {signum}")

    signal.signal(signal.SIGALRM, abort)
    signal.signal(signal.SIGTERM, abort)
    signal.signal(signal.SIGINT, abort)
    signal.alarm(args.limit)

    began = time.monotonic()
    workdir = make_workdir()
    session = Session(workdir)
    results = []
    try:
        check_tools()
        ensure_japanese_locale()
        shutil.rmtree(args.artifacts, ignore_errors=True)
        os.makedirs(args.artifacts)
        session.start()
        ctx = Context(args, session, workdir)
        chosen = [s for s in SCENARIOS if not args.only or s[0] in args.only.split(",")]
        for number, title, function in chosen:
            log(f"scenario {number}: {title}")
            t0 = time.monotonic()
            try:
                function(ctx)
                results.append((number, title, "PASS", ""))
            except Skip as e:
                results.append((number, title, "SKIP", str(e)))
            except Stop as e:
                results.append((number, title, "FAIL", str(e)))
                break
            except Failure as e:
                results.append((number, title, "FAIL", str(e)))
            except Exception:  # a fault of the harness itself still ends this scenario only
                results.append((number, title, "FAIL", traceback.format_exc()))
            log(f"scenario {number}: {results[-1][2]} in {time.monotonic() - t0:.1f} s")
    except Failure as e:
        results.append(("-", "harness", "FAIL", str(e)))
    finally:
        signal.alarm(0)
        session.close()
        keep_logs(workdir, args.artifacts)
        shutil.rmtree(workdir, ignore_errors=True)

    print()
    for number, title, outcome, detail in results:
        print(f"{outcome:4} {number} {title}" + (f"\n     {detail}" if detail else ""))
    print(f"e2e run took {time.monotonic() - began:.0f} s")
    return 1 if any(r[2] == "FAIL" for r in results) or not results else 0


def keep_logs(workdir, artifacts):
    if not os.path.isdir(artifacts):
        return
    for name in os.listdir(workdir):
        path = os.path.join(workdir, name)
        if name.endswith((".log", ".out")) and os.path.isfile(path):
            shutil.copy(path, os.path.join(artifacts, name))
        elif os.path.isdir(path) and os.path.exists(os.path.join(path, "tempolin")):
            # Each program folder's files, without the executables.
            for root, _dirs, files in os.walk(path):
                for f in files:
                    if f.endswith((".ini", ".txt", ".started")):
                        rel = os.path.relpath(os.path.join(root, f), workdir)
                        os.makedirs(os.path.join(artifacts, "folders", os.path.dirname(rel)), exist_ok=True)
                        shutil.copy(os.path.join(root, f), os.path.join(artifacts, "folders", rel))


if __name__ == "__main__":
    sys.exit(main())
