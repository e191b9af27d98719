"""What a screen reader meets: the running window's controls, read through the accessibility bus
(AT-SPI) as Orca reads them, carry names that say what they are and where."""

import json
import os
import subprocess

from harness import DEBIAN_PYTHON, Failure, FakeClock, log, wait_for
from program import ProgramRun, fake, settings_layout

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_names.py")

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


def probe(session, pid):
    env = session.base_env()
    result = subprocess.run([DEBIAN_PYTHON, PROBE, str(pid)], env=env, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        log(f"a11y: the probe failed: {result.stderr.strip()[-300:]}")
        return []
    return [tuple(pair) for pair in json.loads(result.stdout or "[]")]


def scenario_screen_reader(ctx):
    if not os.path.exists(BUS_LAUNCHER):
        raise Failure(f"{BUS_LAUNCHER} is missing (at-spi2-core)")
    if subprocess.run([DEBIAN_PYTHON, "-c", "import pyatspi"], capture_output=True).returncode != 0:
        raise Failure("pyatspi is missing (python3-pyatspi)")
    session = ctx.session
    launcher = session.spawn([BUS_LAUNCHER, "--launch-immediately"], env=session.base_env(), log_name="atspi.log")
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


SCENARIOS = [
    ("a11y", "names a screen reader finds on the accessibility bus", scenario_screen_reader),
]
