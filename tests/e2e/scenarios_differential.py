"""Scenario 13: `tempolin --list` against the running program on seeded random schedules. Each seed
makes a schedule of blocks and reservations that clash over two or three slots; the listing says
which starts would find no free slot ("over"), then the real program runs through the same time on a
fast fake clock with the stand-in recorder, and its history must show exactly that: each start not
over launched once before its start, no over start launched, each over start reported as missed.

The seeds run side by side, each program in its own folder. Every start and end lies on a whole
minute and a launch window (PreIdol1 30, PreIdol2 180) opens and closes on half minutes, so the
program's ticks may come up to 30 fake seconds later than the listing's simulated ones without
changing any decision."""

import datetime
import os
import random
import re
import subprocess

from harness import FakeClock, Failure, log, wait_for
from program import ProgramRun, block, fake, settings_layout
from scenarios_sleep import history_lines

MONDAY = 1
# TEMPOLIN_E2E_SEEDS=1,2,3 replays (or tries) other schedules.
SEEDS = tuple(int(s) for s in os.environ.get("TEMPOLIN_E2E_SEEDS", "1305,2718,4242").split(","))
SPEED = 40
CLOCK_START = fake("2011-05-02 20:54:00")
FIRST_START = fake("2011-05-02 21:00:00")
WINDOW_MINUTES = 30
TIMER_INTERVAL = 5
RESERVATIONS = 5


class Schedule:
    """One seed's settings and reservation file, with what each start is called in the listing and
    in the history."""

    def __init__(self, ctx, seed):
        rng = random.Random(seed)
        self.seed = seed
        self.folder = ctx.folder(f"differential-{seed}")
        self.folder.prepare_slots()
        self.process_max = rng.choice((2, 3))
        rec = self.folder.mkdir("rec")

        def start_in_window():
            return FIRST_START + datetime.timedelta(minutes=rng.randrange(WINDOW_MINUTES))

        # Off blocks lie on the same day and in the same window: were they taken, they would launch.
        modes = [0, 0, 0, 1, rng.choice((0, 1))]
        rng.shuffle(modes)
        blocks, block_starts, self.described = {}, {}, []
        for number, mode in enumerate(modes, start=1):
            start, length = start_in_window(), rng.randint(1, 6)
            blocks[number] = block(mode=mode, days=(MONDAY,), hour=f"{start:%H}", minute=f"{start:%M}",
                                   length=str(length), folder=rec, prefix=f"B{number}_")
            block_starts[number] = start
            self.described.append(f"block {number} {'on' if mode == 0 else 'off'} {start:%H:%M}+{length}")
        starts = [start_in_window() for _ in range(RESERVATIONS)]
        # Equal starts: two reservations together, and one with the first block that is on.
        starts[1] = starts[0]
        starts[2] = block_starts[modes.index(0) + 1]
        lines = []
        for number, start in enumerate(starts, start=1):
            length = rng.randint(1, 6)
            lines.append(f"{start:%Y/%m/%d %H:%M},{length},{rec},R{number}_,0")
            self.described.append(f"reservation line {number} {start:%H:%M}+{length}")
        self.reservations = self.folder.file("week.txt")
        self.folder.write("week.txt", "\n".join(lines) + "\n")
        self.folder.write_settings(settings_layout(
            self.folder.recorder, blocks=blocks, timer_interval=TIMER_INTERVAL, pre_idol1=30, pre_idol2=180,
            process_max=self.process_max, files=(self.reservations, "", "")))
        self.last_start = max(starts + list(block_starts.values()))

    def history_source(self, listed_source):
        """The listing's "file 1:LINE" as the history names it, by the reservation file's path."""
        m = re.fullmatch(r"file 1:(\d+)", listed_source)
        return f"{self.reservations}:{m.group(1)}" if m else listed_source


def list_starts(ctx, schedule, clock):
    """(start, source, over) of each line of `tempolin --list --days 1`, run under the clock the
    program will start with."""
    result = subprocess.run([schedule.folder.program, "--list", "--days", "1"], cwd=schedule.folder.path,
                            env=ctx.session.program_env(clock), capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise Failure(f"seed {schedule.seed}: --list exited {result.returncode}: {result.stderr.strip()}")
    listed = []
    for line in result.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) != 7:
            raise Failure(f"seed {schedule.seed}: --list printed {line!r}")
        listed.append((f"{fields[0]}:00", schedule.history_source(fields[2]), fields[6] == "over"))
    return listed


DETAIL = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)')


def details(text):
    return {key: value[1:-1].replace('\\"', '"').replace("\\\\", "\\") if value.startswith('"') else value
            for key, value in DETAIL.findall(text)}


def check_agreement(schedule, listed):
    """Failures of the running program against the listing, as text; empty when they agree."""
    launches = {}
    for moment, _event, text in history_lines(schedule.folder, "start"):
        d = details(text)
        launches.setdefault((d.get("start"), d.get("source")), []).append(moment)
    missed = {(d.get("start"), d.get("source"))
              for d in (details(text) for _m, _e, text in history_lines(schedule.folder, "missed"))}
    problems = []
    for start, source, over in listed:
        at = launches.pop((start, source), [])
        if over:
            if at:
                problems.append(f"{source} {start} is over in the listing but was launched at {at}")
            if (start, source) not in missed:
                problems.append(f"{source} {start} is over in the listing but has no missed line")
            continue
        if (start, source) in missed:
            problems.append(f"{source} {start} is not over in the listing but has a missed line")
        if len(at) != 1:
            problems.append(f"{source} {start} was launched {len(at)} times ({at}), expected once")
        elif at[0] >= start:
            problems.append(f"{source} {start} was launched at {at[0]}, not before its start")
    for (start, source), at in launches.items():
        problems.append(f"{source} {start} was launched at {at} but is not in the listing")
    return problems


# ---------------------------------------------------------------------------------------------------
# 13. The listing's "over" against the launches of the running program.

def scenario_list_agrees(ctx):
    schedules = [Schedule(ctx, seed) for seed in SEEDS]
    runs, listings = [], []
    try:
        for schedule in schedules:
            clock = FakeClock(CLOCK_START, SPEED)
            listed = list_starts(ctx, schedule, clock)
            over = [f"{source.replace(schedule.reservations, 'week.txt')} {start[11:16]}"
                    for start, source, is_over in listed if is_over]
            log(f"s13: seed {schedule.seed}, Process_max {schedule.process_max}: {'; '.join(schedule.described)}")
            log(f"s13: seed {schedule.seed}: {len(listed)} starts listed, over: {over or 'none'}")
            listings.append(listed)
            runs.append(ProgramRun(ctx.session, schedule.folder, clock, ctx.artifacts, f"s13-{schedule.seed}"))
        if not any(is_over for listed in listings for _s, _src, is_over in listed):
            raise Failure("no seed gives a start without a free slot: the schedules do not clash")
        for run in runs:
            run.start()
        for run in runs:
            run.find_main_window()

        # Every decision about the last start is taken by its launch window's end, 30 s before it.
        last = max(s.last_start for s in schedules) + datetime.timedelta(seconds=10)
        # The run started last lags the most.
        clock = runs[-1].clock
        wait_for(lambda: clock.now() >= last or not all(r.alive() for r in runs),
                 clock.real_seconds_until(last) + 30, f"the fake clock to reach {last:%H:%M:%S}")
        ended = [r.name for r in runs if not r.alive()]
        if ended:
            raise Failure(f"tempolin ended during the run: {ended}")
        # Missed lines are written at the tick that closes a window; a loaded machine may lag a tick.
        failures = []
        for schedule, listed in zip(schedules, listings):
            try:
                wait_for(lambda: not check_agreement(schedule, listed), 5, f"seed {schedule.seed} to agree")
            except Failure:
                failures += [f"seed {schedule.seed}: {p}" for p in check_agreement(schedule, listed)]
        if failures:
            raise Failure("the running program and --list disagree:\n     " + "\n     ".join(failures))
        for schedule, listed in zip(schedules, listings):
            log(f"s13: seed {schedule.seed}: {sum(not o for _s, _src, o in listed)} launched once, "
                f"{sum(o for _s, _src, o in listed)} over and reported missed, as listed")
    finally:
        for run in runs:
            run.stop()


SCENARIOS = [
    ("13", "--list agrees with the running program on random schedules", scenario_list_agrees),
]
