"""Scenarios with a Windows recorder: the Windows build of the stand-in recorder as tunra70.exe,
started by the program through Debian's Wine and our starter, in a private Wine prefix made once
per run (its first start takes tens of seconds) with a wineserver kept running for the whole run.

Here the program runs on the real clock: under libfaketime, which the program's children inherit,
Wine's timed waits never end. The blocks are set a minute or two ahead of the real time, and the
stand-in's slots say Mode=now: it records at once for a few seconds, whatever the job's times."""

import datetime
import os
import re
import shutil
import signal
import subprocess
import time
from zoneinfo import ZoneInfo

from harness import FakeClock, Failure, Skip, end_pid, log, process_alive, wait_for
from program import ProgramFolder, ProgramRun, block, job_times, settings_layout
from scenarios_sleep import history_lines

STARTER = "tempolin-starter.exe"
STANDIN_WIN = "tunra_standin_win.exe"
WINDOW_TITLE = "tunra stand-in"


def find_wine():
    for name in ("wine", "wine64"):
        found = shutil.which(name)
        if found:
            return found
    for path in ("/usr/lib/wine/wine64", "/usr/lib/wine/wine"):
        if os.access(path, os.X_OK):
            return path
    return None


class Wine:
    """The run's Wine prefix and its wineserver, made at the first use."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.wine = find_wine()
        self.wineserver = shutil.which("wineserver")
        if not self.wine or not self.wineserver:
            raise Skip("Wine is not installed (Debian packages wine, wine64)")
        self.starter = os.path.join(os.path.dirname(ctx.tempolin), STARTER)
        self.standin = os.path.join(os.path.dirname(ctx.standin), STANDIN_WIN) if ctx.standin else ""
        if not os.path.isfile(self.starter) or not os.path.isfile(self.standin):
            raise Skip(f"{STARTER} or {STANDIN_WIN} is not built (no MinGW compiler at configure time)")
        self.prefix = os.path.join(ctx.workdir, "wineprefix")

    def environment(self, display=True):
        env = self.ctx.session.base_env()
        if not display:
            env.pop("DISPLAY", None)
        env.update({"WINEPREFIX": self.prefix, "WINEDEBUG": "-all",
                    # No offers to install .NET or the HTML engine, no menu entries for the user.
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"})
        return env

    def run(self, argv, log_name, display=True, timeout=180):
        """Runs a Wine command to its end. Its output goes to a log file, not to a pipe: the Wine
        service processes it may start inherit the output and would hold a pipe open."""
        with open(os.path.join(self.ctx.workdir, log_name), "ab") as out:
            return subprocess.run(argv, env=self.environment(display), stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=timeout).returncode

    def prepare(self):
        began = time.monotonic()
        # Made without a display, so that no dialog of the set-up can show; then a wineserver
        # that stays for the whole run and a first start on the display (Wine's desktop process).
        code = self.run([self.wine, "wineboot", "--init"], "wineboot.log", display=False, timeout=300)
        # The registry reaches the prefix's files when its wineserver ends.
        self.run([self.wineserver, "-w"], "wineboot.log", display=False, timeout=120)
        if not os.path.isfile(os.path.join(self.prefix, "system.reg")):
            raise Failure(f"wineboot made no prefix (exit {code}); see wineboot.log")
        made = time.monotonic()
        self.ctx.session.spawn([self.wineserver, "--foreground", "--persistent"], env=self.environment(),
                               log_name="wineserver.log")
        # Wine's service processes outlive a wineserver that is merely terminated: its -k ends them
        # all, then itself.
        self.ctx.session.closers.append(
            lambda: self.run([self.wineserver, "-k"], "wineserver.log", timeout=30))
        warm = os.path.join(self.ctx.workdir, "wine-warm-up")
        os.makedirs(warm)
        shutil.copy(self.standin, os.path.join(warm, "tunra70.exe"))
        with open(os.path.join(warm, "tunra.ini"), "w", newline="") as f:
            f.write("[StandIn]\r\nMode=exit-now\r\n")
        self.run([self.wine, self.starter, os.path.join(warm, "tunra70.exe")], "wine-warm-up.log")
        if not os.path.exists(os.path.join(warm, "standin.started")):
            raise Failure("the Windows stand-in did not start under Wine in the new prefix")
        log(f"Wine prefix made in {made - began:.0f} s, first start on the display "
            f"{time.monotonic() - made:.0f} s")


def wine_for(ctx):
    """The run's Wine, made once; a failure to make it fails every scenario that needs it."""
    if getattr(ctx, "wine", None) is None:
        try:
            wine = Wine(ctx)
            wine.prepare()
            ctx.wine = wine
        except (Failure, Skip) as e:
            ctx.wine = e
    if isinstance(ctx.wine, Exception):
        raise ctx.wine
    return ctx.wine


class WineFolder(ProgramFolder):
    """A program folder with the Windows stand-in as tunra70.exe and the starter beside tempolin."""

    def __init__(self, ctx, name):
        super().__init__(ctx.workdir, name, ctx.tempolin, ctx.wine.standin)
        shutil.copy2(ctx.wine.starter, self.file(STARTER))

    def windows_path(self, *parts):
        return "Z:" + self.file(*parts).replace("/", "\\")

    def wine_processes(self, needle=None):
        """Pids of live processes started by Wine for a slot of this folder (Wine shows a program's
        path, in Linux or in Windows form, on its command line), optionally only those naming needle."""
        marks = (self.path + os.sep + "0", self.windows_path() + "\\0")
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if any(m in cmdline for m in marks) and (needle is None or needle in cmdline) \
                    and process_alive(int(entry)):
                pids.append(int(entry))
        return pids

    def recorder_processes(self, slot):
        return self.wine_processes(self.windows_path(f"{slot:02d}", "tunra70.exe"))


class WineRun(ProgramRun):
    """The program with the run's Wine prefix in its environment, as a user's own Wine set-up."""

    def __init__(self, ctx, folder, clock, name):
        super().__init__(ctx.session, folder, clock, ctx.artifacts, name)
        self.wine = ctx.wine

    def start(self):
        env = self.session.program_env(self.clock)
        env["WINEPREFIX"] = self.wine.prefix
        log(f"{self.name}: starting tempolin at {self.clock.start:%Y-%m-%d %H:%M:%S} (real clock)")
        self.proc = self.session.spawn([self.folder.program], env=env, cwd=self.folder.path,
                                       log_name=self.log_name, faked=True)
        self.clock.started()
        self.spawned_at = time.monotonic()
        return self

    def children(self):
        """Pids of the program's live child processes."""
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.proc.pid and fields[0] not in ("Z", "X"):
                pids.append(int(entry))
        return pids

    def stop(self):
        # Ending a starter ends its recorder with it (it holds it in a job); what is left is ended by pid.
        super().stop()
        for pid in self.folder.wine_processes():
            end_pid(pid)
        wait_for(lambda: not self.folder.wine_processes(), 20, "the Windows recorders to end")


class RealClock(FakeClock):
    """The real clock in the program's time zone, in the shape of the harness's fake one."""

    def __init__(self):
        zone = "Asia/Tokyo" if os.path.exists("/usr/share/zoneinfo/Asia/Tokyo") else "UTC"
        super().__init__(datetime.datetime.now(ZoneInfo(zone)).replace(tzinfo=None), 1)

    def environment(self):
        return {}


def minute_after(moment, seconds):
    """The first whole minute at least seconds after moment."""
    later = moment + datetime.timedelta(seconds=seconds)
    rounded = later.replace(second=0, microsecond=0)
    return rounded if rounded == later else rounded + datetime.timedelta(minutes=1)


def block_at(start, folder, prefix):
    return block(mode=0, days=(start.isoweekday(),), hour=f"{start:%H}", minute=f"{start:%M}", length="1",
                 folder=folder, prefix=prefix, pattern="yymmddhhmm")


def visible_standin_windows(session):
    return session.x("xdotool", "search", "--onlyvisible", "--name", WINDOW_TITLE, check=False).stdout.split()


def all_standin_windows(session):
    return session.x("xdotool", "search", "--name", WINDOW_TITLE, check=False).stdout.split()


def now_mode(seconds, count=5, first=None):
    """Each slot's stand-in records at once for seconds; slot 01 gets first instead when given."""
    extra = {n: f"[StandIn]\r\nMode=now\r\nSeconds={seconds}\r\n" for n in range(1, count + 1)}
    if first:
        extra[1] = first
    return extra


# ---------------------------------------------------------------------------------------------------
# 6. A Windows recorder: through Wine in slot 01, hidden, its own slot's job, slot freed and reused.

def scenario_wine_block(ctx):
    wine_for(ctx)
    folder = WineFolder(ctx, "wine-block")
    rec1, rec2 = folder.mkdir("rec-news"), folder.mkdir("rec-late")
    # PreIdol1 moves the program's "now" to 15 s before block 1's start: block 1 is launched at
    # once and can be chosen for 15 s only, less than its recorder runs (18 s), so it is not
    # launched again. Block 2's launch opens 30 s after the start, when block 1's recorder has
    # ended: block 2 takes slot 01 only if that was freed.
    clock = RealClock()
    start1 = minute_after(clock.start, 20)
    start2 = start1 + datetime.timedelta(minutes=1)
    pre_idol1 = int((start1 - clock.start).total_seconds()) - 15
    folder.prepare_slots(extra_ini=now_mode(18))
    folder.write_settings(settings_layout(folder.recorder, timer_interval=1, pre_idol1=pre_idol1, pre_idol2=45,
                                          blocks={1: block_at(start1, rec1, "WN"), 2: block_at(start2, rec2, "WL")}))
    name1, name2 = f"WN{start1:%y%m%d%H%M}", f"WL{start2:%y%m%d%H%M}"
    run = WineRun(ctx, folder, clock, "s6")
    try:
        run.start()
        run.find_main_window()

        started = wait_for(lambda: folder.slot_started_pid(1), 90, "the Windows stand-in to start in slot 01")
        # Block 1 was due at the first tick and started its own starter; a standby starter, waiting
        # for block 2's launch, may run beside it.
        starters = [p for p in run.children() if STARTER in cmdline(p) and not is_standby(p)]
        # Wine may still show a process of its own start-up naming the program for a moment.
        deadline = time.monotonic() + 10
        recorders = folder.recorder_processes(1)
        while len(recorders) > 1 and time.monotonic() < deadline:
            time.sleep(0.2)
            recorders = folder.recorder_processes(1)
        if len(starters) != 1 or len(recorders) != 1:
            raise Failure(f"expected one starter child of tempolin and one recorder of slot 01, found "
                          f"{starters} and {recorders}")
        starter, recorder = starters[0], recorders[0]
        log(f"s6: Windows stand-in {started} (Linux pid {recorder}) in slot 01 under starter {starter}")
        check_wine_job(folder, 1, {"RecFolder": rec1, "RecFilePre": name1, "TM_START": str(job_times(start1, 1)[0])})

        # While it records: a window of its own exists, none is visible, and the process the
        # program holds lives.
        recording = os.path.join(rec1, name1 + ".mp3")
        wait_for(lambda: os.path.exists(recording), 30, f"the recording {name1}.mp3 in the block's folder")
        wait_for(lambda: all_standin_windows(ctx.session), 20, "the stand-in's own window to be made")
        while process_alive(recorder):
            if visible_standin_windows(ctx.session):
                raise Failure("a window of the Windows recorder is visible on the display")
            # Wine tells the starter of the end a moment before the recorder's Linux process is gone.
            if not process_alive(starter) and process_alive(recorder):
                try:
                    wait_for(lambda: not process_alive(recorder), 2, "the recorder to end with its starter")
                except Failure:
                    raise Failure("the process held for slot 01 ended while its recorder still ran")
            time.sleep(0.1)
        ended = time.monotonic()
        wait_for(lambda: not process_alive(starter), 10, "the starter to end with its recorder")
        log(f"s6: recorded, no visible window; the held process ended {time.monotonic() - ended:.1f} s "
            f"after the recorder")
        if os.path.getsize(recording) <= 10:
            raise Failure("the recording was not finished")

        if (folder.slot_job(1) or {}).get("RecFilePre") != name1:
            raise Failure("block 2 was launched before block 1's recorder ended")
        # Windows process ids come back soon: the next start is told by a fresh start mark.
        os.remove(folder.file("01", "standin.started"))
        standbys = set()

        def block2_job():
            standbys.update(p for p in run.children() if is_standby(p))
            return (folder.slot_job(1) or {}).get("RecFilePre") == name2

        wait_for(block2_job, 60, "block 2's job in slot 01")
        second = wait_for(lambda: folder.slot_started_pid(1), 60, "a second Windows stand-in in slot 01")
        if folder.slot_job(2) or folder.slot_started_pid(2):
            raise Failure("block 2 went to slot 02: slot 01 was not freed after its recorder ended")
        # Slot 01 was free ten seconds before block 2's launch: the launch gave the go to the standby
        # made for it, which alone started the recorder.
        held = [p for p in run.children() if STARTER in cmdline(p)]
        if len(held) != 1 or held[0] not in standbys:
            raise Failure(f"block 2 was not started by a standby ready before its launch: starters {held}, "
                          f"standbys seen {sorted(standbys)}")
        wait_for(lambda: len(folder.recorder_processes(1)) == 1, 10, "one recorder in slot 01")
        wait_for(lambda: os.path.exists(os.path.join(rec2, name2 + ".mp3")), 30, "block 2's recording")
        log(f"s6: slot 01 freed and reused (stand-in {second}, started by standby {held[0]})")
    finally:
        run.stop()


def check_wine_job(folder, slot, expected):
    job = wait_for(lambda: folder.slot_job(slot), 5, f"the job in slot {slot:02d}")
    wrong = {k: (job.get(k), v) for k, v in expected.items() if job.get(k) != v}
    if wrong:
        raise Failure(f"slot {slot:02d}: job values (found, expected): {wrong}")


def is_standby(pid):
    return STARTER in cmdline(pid) and " --standby " in cmdline(pid)


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


# ---------------------------------------------------------------------------------------------------
# 7. A Windows recorder that crashes, then one with the Wine command pointing nowhere.

def scenario_wine_failures(ctx):
    wine_for(ctx)
    crash_relaunched(ctx)
    starter_killed(ctx)
    no_wine(ctx)


def crash_relaunched(ctx):
    folder = WineFolder(ctx, "wine-crash")
    # Slot 01's stand-in crashes; the others record at once for a minute.
    folder.prepare_slots(extra_ini=now_mode(60, first="[StandIn]\r\nMode=crash\r\n"))
    rec = folder.mkdir("rec-crash")
    clock = RealClock()
    start = minute_after(clock.start, 60)
    folder.write_settings(settings_layout(folder.recorder, timer_interval=2, blocks={1: block_at(start, rec, "WC")}))
    run = WineRun(ctx, folder, clock, "s7")
    try:
        run.start()
        run.find_main_window()
        crashed = wait_for(lambda: folder.slot_started_pid(1), 90, "the crashing stand-in to start in slot 01")
        wait_for(lambda: folder.slot_started_pid(2) or (not folder.recorder_processes(1) and not run.children()),
                 30, "the crashed stand-in and its starter to end")
        job = folder.slot_job(1)
        log(f"s7: Windows stand-in {crashed} in slot 01 crashed")
        # Launched once more, into another free slot: the copy in slot 01 may be what failed.
        recording = os.path.join(rec, f"WC{start:%y%m%d%H%M}.mp3")
        wait_for(lambda: os.path.exists(recording), 60, "the start to be launched again into slot 02 and recorded")
        relaunched = folder.slot_job(2)
        for key in ("TM_START", "RecFilePre", "RecFolder"):
            if relaunched.get(key) != job.get(key):
                raise Failure(f"the relaunch has {key}={relaunched.get(key)}, the crashed launch {job.get(key)}")
        if folder.slot_started_pid(1) != crashed:
            raise Failure("the relaunch went to slot 01 again, where the recorder had crashed")
        log("s7: the same start launched again into slot 02 and recorded")

        # A recorder killed from outside ends the process held for it. That was the start's second
        # launch ending before its start: it is not launched a third time.
        starter = one_starter(run)
        os.remove(folder.file("01", "standin.started"))
        os.remove(folder.file("02", "standin.started"))
        killed = wait_for(lambda: folder.recorder_processes(2), 30, "the recorder's process")
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not process_alive(starter), 10, "the starter to end with its killed recorder")
        until = clock.now() + datetime.timedelta(seconds=6)
        wait_for(lambda: clock.now() >= until, 30, "a few more ticks")
        if any(folder.slot_started_pid(n) for n in range(1, 6)):
            raise Failure("a start that failed twice before its start was launched a third time")
        log(f"s7: killed recorder {killed} ended its starter {starter}; no third launch")
    finally:
        run.stop()


def starter_killed(ctx):
    """The recorder does not outlive a starter that is killed."""
    folder = WineFolder(ctx, "wine-starter-killed")
    folder.prepare_slots(extra_ini=now_mode(60))
    rec = folder.mkdir("rec")
    clock = RealClock()
    folder.write_settings(settings_layout(folder.recorder, timer_interval=2,
                                          blocks={1: block_at(minute_after(clock.start, 60), rec, "SK")}))
    run = WineRun(ctx, folder, clock, "s7")
    try:
        run.start()
        run.find_main_window()
        recorders = wait_for(lambda: folder.recorder_processes(1), 90, "the recorder's process in slot 01")
        starter = one_starter(run)
        os.kill(starter, signal.SIGKILL)
        wait_for(lambda: not any(process_alive(p) for p in recorders), 10, "the recorder to end with its starter")
        log(f"s7: killed starter {starter} took its recorder {recorders} with it")
    finally:
        run.stop()


def one_starter(run):
    starters = wait_for(lambda: [p for p in run.children() if STARTER in cmdline(p)], 30, "the starter process")
    if len(starters) != 1:
        raise Failure(f"expected one starter child of tempolin, found {starters}")
    return starters[0]


def no_wine(ctx):
    folder = WineFolder(ctx, "wine-missing")
    folder.prepare_slots(extra_ini=now_mode(3))
    rec = folder.mkdir("rec")
    clock = RealClock()
    sections = settings_layout(folder.recorder, timer_interval=1,
                               blocks={1: block_at(minute_after(clock.start, 60), rec, "NW")})
    nowhere = folder.file("no-such-wine", "wine")
    sections = [(name, entries + [("Wine", nowhere)] if name == "DEFAULT" else entries)
                for name, entries in sections]
    folder.write_settings(sections)
    run = WineRun(ctx, folder, clock, "s7")
    try:
        run.start()
        main = run.find_main_window()
        # The box's text cannot be read from the display; the window tests check it word for word.
        box = wait_for(lambda: [w for w in ctx.session.windows_of(run.proc.pid) if w != main], 60,
                       "the launch's error box")[0]
        run.shot("no-wine-error.png")
        log(f"s7: the launch showed an error box (window {box})")
        # Several ticks later: every attempt went to slot 01 (it stayed free), nothing was started.
        until = clock.now() + datetime.timedelta(seconds=5)
        wait_for(lambda: clock.now() >= until, 30, "a few more ticks")
        started = {"recorders": [n for n in range(1, 6) if folder.slot_started_pid(n)],
                   "Wine processes": folder.wine_processes(), "children": run.children()}
        if any(started.values()):
            raise Failure(f"started although Wine is missing: {started}")
        if any(folder.slot_job(n) for n in range(2, 6)):
            raise Failure("a launch went past slot 01: a failed launch left slot 01 busy")
        if not run.alive():
            raise Failure("the program ended")
        log("s7: no slot taken, nothing started")
    finally:
        run.stop()


# ---------------------------------------------------------------------------------------------------
# 14. A broken Windows recorder: the slot's tunra70.exe is only the first bytes of a Windows image,
#     which Tempolin takes for a Windows program and Wine cannot load. The reservation asks for a
#     power-off, which must not come from launches that never recorded.

def truncated_image(source, size=512):
    """The first size bytes of a Windows image, checked to keep the DOS header and PE signature."""
    with open(source, "rb") as f:
        data = f.read(size)
    signature_at = int.from_bytes(data[0x3C:0x40], "little")
    if data[:2] != b"MZ" or data[signature_at:signature_at + 4] != b"PE\0\0":
        raise Failure(f"{source}: no PE signature in its first {size} bytes")
    return data


def scenario_wine_broken_image(ctx):
    wine_for(ctx)
    folder = WineFolder(ctx, "wine-broken")
    folder.prepare_slots(extra_ini=now_mode(3))
    broken = truncated_image(ctx.wine.standin)
    for number in range(1, 6):
        with open(folder.file(f"{number:02d}", "tunra70.exe"), "wb") as f:
            f.write(broken)
    rec = folder.mkdir("rec")
    clock = RealClock()
    start = minute_after(clock.start, 60)
    folder.write("week.txt", f"{start:%Y/%m/%d %H:%M},1,{rec},BR,1\n")
    # PreIdol1 puts the program's "now" 20 s before the start: launched at once, the launch window
    # closes 20 s after the program starts, time enough for two launches through Wine.
    pre_idol1 = int((start - clock.start).total_seconds()) - 20
    folder.write_settings(settings_layout(folder.recorder, timer_interval=1, pre_idol1=pre_idol1,
                                          files=(folder.file("week.txt"), "", "")))
    calls_before = len(ctx.session.mock_calls("PowerOff"))
    run = WineRun(ctx, folder, clock, "s14")
    try:
        run.start()
        main = run.find_main_window()
        missed = wait_for(lambda: history_lines(folder, "missed"), 90, "the start to be reported as missed")
        if "録音開始前に終了しました" not in missed[0][2]:
            raise Failure(f"the missed line gives another reason: {missed}")
        failed = history_lines(folder, "failed")
        if not 1 <= len(failed) <= 2 \
                or not all(re.search(r'reason="[^"]*(Wine|Windows)', d) for _m, _e, d in failed):
            raise Failure(f"expected one or two failed launches naming Wine or Windows, the history has {failed}")
        boxes = [d for _m, _e, d in history_lines(folder, "error") if d.startswith("録音開始前に終了しました")]
        if not boxes or not all(re.search("Wine|Windows", d) for d in boxes):
            raise Failure(f"the error box of the failed launch does not name Wine or Windows: {boxes}")
        if not [w for w in ctx.session.windows_of(run.proc.pid) if w != main]:
            raise Failure("no error box is shown")
        run.shot("broken-image-error.png")
        log(f"s14: failed launches at {[m[11:] for m, _e, _d in failed]}, the box says: {boxes[0]}")

        # A power-off comes 20 s after the recording that asked for it: wait past that for the last failure.
        last_failure = max(datetime.datetime.strptime(m, "%Y-%m-%d %H:%M:%S") for m, _e, _d in failed)
        wait_for(lambda: clock.now() >= last_failure + datetime.timedelta(seconds=25), 40,
                 "25 s after the last failed launch")
        launches = history_lines(folder, "start")
        if not 1 <= len(launches) <= 2:
            raise Failure(f"the start was launched {len(launches)} times: {launches}")
        asked = history_lines(folder, "poweroff")
        if len(ctx.session.mock_calls("PowerOff")) != calls_before or asked:
            raise Failure(f"a power-off was asked after launches that never recorded: {asked}")
        if not run.alive():
            raise Failure("the program ended")
        log(f"s14: {len(launches)} launches in all, no power-off")
    finally:
        run.stop()


SCENARIOS = [
    ("6", "a Windows recorder through Wine, hidden", scenario_wine_block),
    ("7", "a Windows recorder that crashes, and no Wine", scenario_wine_failures),
    ("14", "a Windows recorder that Wine cannot load", scenario_wine_broken_image),
]
