"""What a screen reader meets: the running window's controls, read through the accessibility bus
(AT-SPI) as Orca reads them, carry names that say what they are and where; the tables of the
pages 予定 and 履歴 read row by row and cell by cell."""

import datetime
import json
import os
import subprocess

from harness import DEBIAN_PYTHON, Failure, FakeClock, log, process_alive, wait_for
from program import ProgramRun, block, fake, settings_layout, wait_recorder_start

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_names.py")
TABLE_PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tables.py")

# Names that tell apart the controls a screen reader could not tell apart by their captions.
EXPECTED = [
    ("panel", "ブロック1"),
    ("text", "ブロック1 開始時刻（時）"),
    ("check box", "ブロック3 月曜日"),
    ("push button", "ブロック5 保存フォルダを選ぶ"),
    ("text", "有効範囲 開始 年"),
    ("text", "予約ファイル2"),
    ("push button", "予約ファイル2を選ぶ"),
    ("text", "予約ファイル2の置き換え保存フォルダ"),
]


def run_probe(session, script, pid, *extra):
    result = subprocess.run([DEBIAN_PYTHON, script, str(pid), *extra], env=session.base_env(), capture_output=True,
                            text=True, timeout=60)
    if result.returncode != 0:
        log(f"a11y: {os.path.basename(script)} failed: {result.stderr.strip()[-300:]}")
        return []
    return json.loads(result.stdout or "[]")


def probe(session, pid):
    return [tuple(pair) for pair in run_probe(session, PROBE, pid)]


def start_accessibility_bus(session):
    """The accessibility bus beside the session bus, as a desktop with a screen reader has it; the
    program run must set QT_LINUX_ACCESSIBILITY_ALWAYS_ON. Returns the launcher's process."""
    if not os.path.exists(BUS_LAUNCHER):
        raise Failure(f"{BUS_LAUNCHER} is missing (at-spi2-core)")
    if subprocess.run([DEBIAN_PYTHON, "-c", "import pyatspi"], capture_output=True).returncode != 0:
        raise Failure("pyatspi is missing (python3-pyatspi)")
    return session.spawn([BUS_LAUNCHER, "--launch-immediately"], env=session.base_env(), log_name="atspi.log")


def scenario_screen_reader(ctx):
    session = ctx.session
    launcher = start_accessibility_bus(session)
    folder = ctx.folder("a11y", need_standin=False)
    folder.prepare_slots()
    folder.write_settings(settings_layout(folder.recorder))
    run = ProgramRun(session, folder, FakeClock(fake("2011-05-02 12:00:00"), 1), ctx.artifacts, "a11y")
    run.extra_env = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
    try:
        run.start()
        run.find_main_window()
        found = []

        def all_named():
            found[:] = probe(session, run.proc.pid)
            return all(pair in found for pair in EXPECTED)

        try:
            wait_for(all_named, 60, "the window's names on the accessibility bus")
        except Failure:
            missing = [pair for pair in EXPECTED if pair not in found]
            raise Failure(f"a screen reader does not find {missing}; it finds {len(found)} objects: {found[:40]}")
        dots = [pair for pair in found if pair[0] == "push button" and not any(c.isalnum() for c in pair[1])]
        if dots:
            raise Failure(f"buttons a screen reader knows only by their dots: {dots}")
        log(f"a11y: {len(found)} objects on the accessibility bus, every expected name among them")
    finally:
        run.stop()
        session.end(launcher)


# ---------------------------------------------------------------------------------------------------
# 15. The tables of the pages 予定 and 履歴 as a screen reader reads them: found by their names, with
#     the table role, their rows those the program lists (--list) and its history holds, a known
#     start's cells, and the recording running now marked 「録音中」 with its slot.

UPCOMING = "予定の一覧"
HISTORY = "履歴の一覧"
UPCOMING_HEADERS = {"開始", "状態", "終了", "予約元", "保存フォルダ", "ファイル名", "電源オフ"}
HISTORY_HEADERS = ["日時", "できごと", "スロット", "詳細"]
WEEKDAYS = "月火水木金土日"


def page_time(text):
    """A --list moment ("2011-05-03 10:00") as the 予定 page shows it ("05/03(火) 10:00")."""
    moment = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M")
    return f"{moment:%m/%d}({WEEKDAYS[moment.weekday()]}) {moment:%H:%M}"


def page_source(text):
    """A --list source ("block 1", "file 1:2") as the 予定 page names it."""
    if text.startswith("block "):
        return "ブロック" + text.split()[1]
    number, line = text.split()[1].split(":")
    return f"予約ファイル{number} の {line} 行目"


def listed_rows(ctx, folder, moment):
    """What `tempolin --list` prints at the fake moment, as the 予定 page's cells of each row:
    (start, source, folder, RecFilePre, power-off)."""
    env = ctx.session.program_env(FakeClock(moment.replace(microsecond=0), 1))
    result = subprocess.run([folder.program, "--list"], env=env, cwd=folder.path, capture_output=True, text=True,
                            timeout=60)
    if result.returncode != 0:
        raise Failure(f"tempolin --list ended with {result.returncode}: {result.stderr.strip()}")
    rows = []
    for line in result.stdout.splitlines():
        fields = line.split("\t")
        rows.append((page_time(fields[0]), page_source(fields[2]), fields[3], fields[4],
                     "する" if fields[5] == "1" else ""))
    return rows


def table_named(tables, name):
    found = [t for t in tables if t["name"] == name]
    return found[0] if len(found) == 1 else None


def by_header(table):
    """The table's rows as dicts from header name to cell text."""
    return [dict(zip(table["headers"], row)) for row in table["cells"]]


def scenario_tables(ctx):
    session = ctx.session
    launcher = start_accessibility_bus(session)
    folder = ctx.folder("a11y-tables")
    folder.prepare_slots()
    rec = folder.mkdir("rec-tables")
    folder.write("week.txt", f"# this week\n2011/05/03 10:00,30,{rec},MORNING,0\n"
                             f"2011/05/04 07:30,15,{rec},EARLY,1\n")
    # Thirty minutes of recording from 21:00: it still runs while the tables are read.
    folder.write_settings(settings_layout(folder.recorder, timer_interval=1, files=(folder.file("week.txt"), "", ""),
                                          blocks={1: block(mode=0, days=(1,), hour="21", minute="00", length="30",
                                                           folder=rec, prefix="NEWS", pattern="yymmddhhmm")}))
    clock = FakeClock(fake("2011-05-02 20:58:00"), 10)
    run = ProgramRun(session, folder, clock, ctx.artifacts, "s15")
    run.extra_env = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
    try:
        run.start()
        run.find_main_window()
        pid = wait_recorder_start(folder, 1, clock, until=fake("2011-05-02 21:00:00"))
        seen = {}

        def running_shown():
            # The pages are made when first shown: a screen reader user selects them first.
            tables = run_probe(session, TABLE_PROBE, run.proc.pid, "予定", "履歴")
            seen["tables"] = tables
            upcoming = table_named(tables, UPCOMING)
            return upcoming and any(r.get("状態", "").startswith("録音中") for r in by_header(upcoming))

        try:
            wait_for(running_shown, 60, "the 予定 table to mark the running recording")
        except Failure:
            raise Failure(f"the tables a screen reader finds: {seen.get('tables')}")
        read_at = clock.now()
        if not process_alive(pid):
            raise Failure("the recorder of 21:00 had ended before its row was read as 録音中")
        tables = seen["tables"]
        upcoming = table_named(tables, UPCOMING)
        if upcoming["role"] != "table":
            raise Failure(f"「{UPCOMING}」 is announced as {upcoming['role']!r}, not as a table")
        if set(upcoming["headers"]) != UPCOMING_HEADERS:
            raise Failure(f"the 予定 table's headers are {upcoming['headers']}")
        if upcoming["rows"] != len(upcoming["cells"]) or any(None in row for row in upcoming["cells"]):
            raise Failure(f"cells of the 予定 table a screen reader cannot read: {upcoming}")
        rows = by_header(upcoming)

        running = [r for r in rows if r["状態"].startswith("録音中")]
        if [(r["開始"], r["予約元"], r["状態"]) for r in running] != [("05/02(月) 21:00", "ブロック1", "録音中（01）")]:
            raise Failure(f"the rows marked 録音中: {running}; expected block 1 of 21:00 in slot 01")
        known = [r for r in rows if r["予約元"] == "予約ファイル1 の 2 行目"]
        if len(known) != 1 or known[0]["開始"] != "05/03(火) 10:00" or known[0]["保存フォルダ"] != rec:
            raise Failure(f"the reservation of line 2: {known}")

        # The rows are the program's own listing at that moment; a start that began meanwhile
        # is no longer listed but is still shown while it records.
        listed = listed_rows(ctx, folder, clock.now())
        shown = [(r["開始"], r["予約元"], r["保存フォルダ"], r["ファイル名"], r["電源オフ"]) for r in rows]
        kept = [row for row, r in zip(shown, rows) if row in listed or not r["状態"].startswith("録音中")]
        if kept != listed:
            raise Failure(f"the 予定 table's rows\n{shown}\ndiffer from tempolin --list\n{listed}")
        log(f"s15: 「{UPCOMING}」 read at {read_at:%H:%M:%S} (fake): {upcoming['rows']} rows, "
            f"{len(listed)} listed by --list, headers {upcoming['headers']}; 21:00 ブロック1 録音中（01）")

        # The history, newest first, as the file holds it; the launch's start line with its slot.
        def history_read():
            with open(folder.file("tempolin.log"), encoding="utf-8") as f:
                lines = [line.rstrip("\n").split("\t") for line in f]
            history = table_named(run_probe(session, TABLE_PROBE, run.proc.pid), HISTORY)
            if history and history["rows"] == len(lines) and history["cells"][0][0] == lines[-1][0]:
                return history, lines
            seen["history"] = (history, lines)
            return None

        try:
            history, lines = wait_for(history_read, 30, "the 履歴 table to hold the history's lines")
        except Failure:
            raise Failure(f"the 履歴 table and the history file: {seen.get('history')}")
        if history["role"] != "table" or history["headers"] != HISTORY_HEADERS:
            raise Failure(f"「{HISTORY}」: role {history['role']!r}, headers {history['headers']}")
        if [row[0] for row in history["cells"]] != [line[0] for line in reversed(lines)]:
            raise Failure(f"the 履歴 rows are not the history's lines newest first: {history['cells']}")
        starts = [r for r in by_header(history) if r["できごと"] == "開始"]
        if len(starts) != 1 or starts[0]["スロット"] != "01" or 'source="block 1"' not in starts[0]["詳細"]:
            raise Failure(f"the 履歴 rows of the launch: {starts}")
        log(f"s15: 「{HISTORY}」: {history['rows']} rows, newest first; 開始 in slot 01")
    finally:
        run.stop()
        session.end(launcher)


SCENARIOS = [
    ("a11y", "names a screen reader finds on the accessibility bus", scenario_screen_reader),
    ("15", "the tables of 予定 and 履歴 read through the accessibility bus", scenario_tables),
]
