"""One program folder with the built Tempolin and the stand-in recorder, the program started in it,
its window as the user sees it, and the files it keeps there."""

import calendar
import datetime
import os
import shutil
import stat
import time

from harness import (Failure, Picture, colour_distance, end_pid, log, process_alive, processes_under,
                     wait_for)

CAPTION = "Ｔｅｍｐｏｌｉｎ（ＴＰＮ）"
RECORDER_NAME = "tunra70.exe"
RECORDER_INI = "[Tunra]\r\nVersion=7.0\r\nEncoder=gogo\r\n"

# Places of the window (pixels at 96 dpi, relative to the client area, which with no window manager
# is the window itself): the page control, and controls relative to their page.
PAGE_CONTROL = (0, 1, 623, 497)
STATUS_BAR = (0, 504, 631, 24)
BUTTON1 = (3, 336, 161, 22)  # "設定保存" on the page "予約"
EDIT_TUNRA1 = (24, 26, 409, 20)  # the recorder's path on the page "環境設定"

BLOCK_KEYS = ["Mode", "WeekMon", "WeekTue", "WeekWed", "WeekThu", "WeekFri", "WeekSat", "WeekSun",
              "StartTimeHour", "StartTimeSecond", "minute", "Folder", "Prefix1", "Prefix2"]
WEEK_KEYS = BLOCK_KEYS[1:8]


def block(mode=1, days=(), hour="00", minute="00", length="00", folder="", prefix="", pattern="yyyymmddhhnn_"):
    """The fourteen keys of a block section; days are weekday numbers 1 = Monday .. 7 = Sunday."""
    values = {"Mode": str(mode)}
    for number, key in enumerate(WEEK_KEYS, start=1):
        values[key] = "1" if number in days else "0"
    values.update({"StartTimeHour": hour, "StartTimeSecond": minute, "minute": length, "Folder": folder,
                   "Prefix1": prefix, "Prefix2": pattern})
    return [(key, values[key]) for key in BLOCK_KEYS]


def settings_layout(name1, blocks=None, resident=False, pre_idol1=30, pre_idol2=180, timer_interval=60,
                    hidden_interval=300, files=("", "", ""), folders=("", "", ""), process_max=5,
                    date_range=(2010, 1, 1, 2099, 12, 31)):
    """The settings file as the first save lays it out: sections and keys in the order written."""
    blocks = blocks or {}
    sections = [("Block1", blocks.get(1, block())), ("ZipProgram", [("Name1", name1)])]
    sections.append(("DEFAULT", [
        ("TunraTrayicon", "1" if resident else "0"), ("PreIdol1", str(pre_idol1)), ("PreIdol2", str(pre_idol2)),
        ("TimerInterval", str(timer_interval)), ("HiddenInterval", str(hidden_interval)),
        ("YoyakuFile", files[0]), ("Yoyaku_dir", folders[0]), ("YoyakuFile2", files[1]),
        ("YoyakuFile3", files[2]), ("Yoyaku_dir2", folders[1]), ("Yoyaku_dir3", folders[2]),
        ("Process_max", str(process_max))]))
    keys = ["Start_yyyy", "Start_mm", "Start_dd", "end_yyyy", "end_mm", "end_dd"]
    sections.append(("DateRange", [(k, str(v)) for k, v in zip(keys, date_range)]))
    for number in range(2, 6):
        sections.append((f"Block{number}", blocks.get(number, block())))
    return sections


def ini_text(sections):
    lines = []
    for name, entries in sections:
        lines.append(f"[{name}]")
        lines.extend(f"{key}={value}" for key, value in entries)
        lines.append("")
    return "\r\n".join(lines)


def read_text(path, recorder=False):
    """A file's text as the program reads it: a byte-order mark decides; without one the recorder's
    tunra.ini is CP932, as Windows reads it, and the program's own files are UTF-8 or else CP932."""
    with open(path, "rb") as f:
        data = f.read()
    for mark, codec in ((b"\xef\xbb\xbf", "utf-8-sig"), (b"\xff\xfe", "utf-16"), (b"\xfe\xff", "utf-16")):
        if data.startswith(mark):
            return data.decode(codec)
    if recorder:
        return data.decode("cp932")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("cp932")


def parse_ini(path, recorder=False):
    """Sections and entries in file order: [(section, [(key, value), ...]), ...]."""
    sections = []
    for raw in read_text(path, recorder).splitlines():
        line = raw.strip()
        if not line or line.startswith(";"):
            continue
        if line.startswith("[") and line.endswith("]"):
            sections.append((line[1:-1], []))
        elif "=" in line and sections:
            key, value = line.split("=", 1)
            sections[-1][1].append((key.strip(), value.strip()))
    return sections


def ini_section(path, name, recorder=False):
    for section, entries in parse_ini(path, recorder):
        if section.lower() == name.lower():
            return dict(entries)
    return None


def job_times(start, minutes):
    """TM_START and TM_END of a job: the local start read as UTC+9, seconds since 1970."""
    tm_start = calendar.timegm(start.timetuple()) - 9 * 3600
    return tm_start, tm_start + minutes * 60


WINDOW_MODULE = "tempolin-window.so"


class ProgramFolder:
    """A temporary program folder: tempolin, the stand-in recorder as tunra70.exe, its tunra.ini and
    gogo.dll, and, where asked, slot folders prepared as the environment copy prepares them."""

    def __init__(self, root, name, tempolin, recorder):
        self.path = os.path.join(root, name)
        os.makedirs(self.path)
        self.program = os.path.join(self.path, "tempolin")
        shutil.copy2(tempolin, self.program)
        # The window lives in a module beside the executable.
        shutil.copy2(os.path.join(os.path.dirname(tempolin), WINDOW_MODULE), self.file(WINDOW_MODULE))
        self.recorder = os.path.join(self.path, RECORDER_NAME)
        shutil.copy2(recorder, self.recorder)
        os.chmod(self.recorder, 0o755)
        self.write("tunra.ini", RECORDER_INI)
        self.write("gogo.dll", "encoder stand-in\n")

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def write(self, name, text):
        with open(self.file(name), "w", encoding="utf-8", newline="") as f:
            f.write(text)

    def mkdir(self, name):
        path = self.file(name)
        os.makedirs(path, exist_ok=True)
        return path

    def settings_file(self):
        return self.file("tempolin.ini")

    def write_settings(self, sections):
        self.write("tempolin.ini", ini_text(sections))

    def prepare_slots(self, count=5, extra_ini=None):
        """Slot folders 01..count with copies of the recorder; extra_ini maps a slot number to text
        appended to that slot's tunra.ini."""
        for number in range(1, count + 1):
            slot = self.mkdir(f"{number:02d}")
            for name in (RECORDER_NAME, "tunra.ini", "gogo.dll"):
                shutil.copy2(self.file(name), os.path.join(slot, name))
            if extra_ini and number in extra_ini:
                with open(os.path.join(slot, "tunra.ini"), "a", encoding="cp932", newline="") as f:
                    f.write(extra_ini[number])

    def slot_job(self, number):
        path = self.file(f"{number:02d}", "tunra.ini")
        return ini_section(path, "TPNadd", recorder=True) if os.path.exists(path) else None

    def slot_started_pid(self, number):
        """The pid the stand-in recorder of a slot wrote when it last started, or None."""
        try:
            with open(self.file(f"{number:02d}", "standin.started")) as f:
                return int(f.read().strip() or 0) or None
        except FileNotFoundError:
            return None


class Layout:
    """Where the controls are on the screen, from the window's geometry and its picture.

    The page control is at (0, 1) of the client area; what the design does not fix is the height
    of the tab bar drawn by the style and font, so it is measured: right of the tabs, inside the
    page control, the first row that differs from the window's background is the page frame's top
    edge."""

    def __init__(self, session, window, picture_path):
        self.session = session
        self.window = window
        self.x, self.y, self.width, self.height = session.geometry(window)
        # The first pictures may come before the window has painted itself.
        wait_for(lambda: self._measure(picture_path), 20, "the page control to be drawn")
        log(f"window at {self.x},{self.y} {self.width}x{self.height}; tab bar {self.tab_bar_height} px, "
            f"tabs end at x={self.tabs_end}")

    def _measure(self, picture_path):
        self.session.screenshot(picture_path, window=self.window)
        picture = Picture(picture_path)
        px, py, pw, ph = PAGE_CONTROL
        probe = px + pw - 8
        background = picture.pixel(probe, py + 2)
        frame_top = next((y for y in range(py + 2, py + 80)
                          if colour_distance(picture.pixel(probe, y), background) > 12), None)
        if frame_top is None:
            return False
        self.tab_bar_height = frame_top - py
        # The page's client area starts inside the frame's one-pixel line.
        self.page_origin = (px + 1, frame_top + 1)
        # The last tab ("予約") ends where the tab row, read from the right, leaves the background.
        self.tab_row = py + self.tab_bar_height // 2
        self.tabs_end = next((x for x in range(probe, px, -1)
                              if colour_distance(picture.pixel(x, self.tab_row), background) > 12), None)
        return self.tabs_end is not None and self.tabs_end > px + 40

    def click_page(self, control):
        """Clicks the middle of a control given by its place on a page."""
        left, top, w, h = control
        self.session.click(self.window, self.page_origin[0] + left + w // 2, self.page_origin[1] + top + h // 2)

    def click_settings_tab(self):
        # "環境設定" is the first tab from the left.
        self.session.click(self.window, PAGE_CONTROL[0] + 14, self.tab_row)

    def click_reservations_tab(self):
        # "予約" is the second tab; the tabs after it ("予定", "履歴") are as wide as it is, so its
        # place is not known from the tab row's end. It is the page after the first one: a click
        # on the first tab, into its page (so that the keys go to the page control), Ctrl+Tab.
        self.click_settings_tab()
        self.click_page(EDIT_TUNRA1)
        self.show_next_page()

    def show_next_page(self):
        """The page after the one in front; the keyboard focus must be inside the page control."""
        self.session.x("xdotool", "key", "--clearmodifiers", "ctrl+Tab")

    def page_area(self):
        px, py, pw, ph = PAGE_CONTROL
        return (px, py + self.tab_bar_height, pw, ph - self.tab_bar_height)


def differing_share(picture_a, picture_b, area):
    """Share of pixels inside area (x, y, w, h) that differ between two pictures."""
    x, y, w, h = area
    rows_a, rows_b = picture_a.region(x, y, w, h), picture_b.region(x, y, w, h)
    channels = picture_a.channels
    differ = 0
    for ra, rb in zip(rows_a, rows_b):
        if ra == rb:
            continue
        for i in range(0, len(ra), channels):
            if ra[i:i + 3] != rb[i:i + 3]:
                differ += 1
    return differ / float(w * h)


def ink_share(picture, area):
    """Share of pixels in area clearly darker than the area's most common colour (text, lines)."""
    x, y, w, h = area
    counts = {}
    pixels = []
    for row in picture.region(x, y, w, h):
        for i in range(0, len(row), picture.channels):
            p = tuple(row[i:i + 3])
            pixels.append(p)
            counts[p] = counts.get(p, 0) + 1
    background = max(counts, key=counts.get)
    dark = sum(1 for p in pixels if sum(background) - sum(p) > 150)
    return dark / float(len(pixels))


class ProgramRun:
    """Tempolin started from its folder under the fake clock."""

    def __init__(self, session, folder, clock, artifacts, name):
        self.session = session
        self.folder = folder
        self.clock = clock
        self.artifacts = artifacts
        self.name = name
        self.proc = None
        self.window = None
        self.log_name = f"{name}-tempolin.log"
        self.extra_env = {}  # more of the environment, for this run only

    def start(self):
        log(f"{self.name}: starting tempolin at fake {self.clock.start:%Y-%m-%d %H:%M:%S} x{self.clock.speed}")
        env = self.session.program_env(self.clock)
        env.update(self.extra_env)
        self.proc = self.session.spawn([self.folder.program], env=env,
                                       cwd=self.folder.path, log_name=self.log_name, faked=True)
        self.clock.started()
        self.spawned_at = time.monotonic()
        return self

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def output(self):
        try:
            with open(os.path.join(self.session.workdir, self.log_name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def find_main_window(self, timeout=60):
        """Waits for the main window to be shown and checks its caption."""

        def shown():
            if not self.alive():
                raise Failure(f"tempolin ended (exit {self.proc.returncode}) before its window was shown:\n"
                              + self.output())
            for window in self.session.windows_of(self.proc.pid):
                if self.session.window_name(window) == CAPTION:
                    return window
            return None

        try:
            self.window = wait_for(shown, timeout, f"the window \"{CAPTION}\"")
        except Failure:
            names = [self.session.window_name(w) for w in self.session.windows_of(self.proc.pid)]
            raise Failure(f"no window captioned \"{CAPTION}\" was shown; the program's windows: {names}")
        return self.window

    def window_shown(self):
        return self.session.is_viewable(self.window)

    def tray_icon(self):
        icons = self.session.tray_icons_of(self.proc.pid)
        return icons[0] if icons else None

    def stop(self):
        """Ends the program and every recorder it started from its folder."""
        if self.proc is not None:
            self.session.end(self.proc)
        for pid in processes_under(self.folder.path):
            end_pid(pid)
        wait_for(lambda: not processes_under(self.folder.path), 10, "the recorders to end")

    def shot(self, name):
        path = os.path.join(self.artifacts, name)
        return self.session.screenshot(path, window=self.window)


def wait_recorder_start(folder, slot, clock, not_pid=None, until=None, margin=30):
    """Waits for the stand-in recorder of slot to write a start mark with a pid other than not_pid;
    returns the pid."""
    timeout = (clock.real_seconds_until(until) if until else 0) + margin

    def started():
        pid = folder.slot_started_pid(slot)
        return pid if pid and pid != not_pid else None

    return wait_for(started, timeout, f"a recorder to start in slot {slot:02d}")


def check_recorder_process(folder, slot, pid):
    """The pid runs (or ran) the recorder copy of that slot folder."""
    expected = os.path.realpath(folder.file(f"{slot:02d}", RECORDER_NAME))
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return  # already ended and collected; the start mark was written beside its executable
    if exe != expected:
        raise Failure(f"pid {pid} runs {exe}, expected the recorder of slot {slot:02d} ({expected})")


def wait_process_end(pid, clock, until, margin=30, what="the recorder to end"):
    return wait_for(lambda: not process_alive(pid), clock.real_seconds_until(until) + margin, what)


def fake(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


def is_executable(path):
    return os.path.isfile(path) and bool(os.stat(path).st_mode & stat.S_IXUSR)
