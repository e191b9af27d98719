"""Machinery of the end-to-end run: an X server with a notification area, private buses with a
mock logind, the program under a fake clock, input through xdotool and screenshots through
ImageMagick. Only the Python standard library and Debian's command-line tools are used.

Every process started here is recorded and ended by its pid in Session.close(), which the caller
runs in a finally block; the children also get SIGTERM from the kernel should this process die
first (PR_SET_PDEATHSIG). The recorders, which the program starts in sessions of their own, are
found by the folder of their executable and ended by their pids (ProgramRun.stop)."""

import ctypes
import datetime
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
DEBIAN_PYTHON = "/usr/bin/python3"
SCREEN = (1280, 800)
POLL = 0.05

# Tool -> Debian package that provides it.
TOOLS = {
    "Xvfb": "xvfb",
    "xauth": "xauth",
    "xwininfo": "x11-utils",
    "xprop": "x11-utils",
    "xdotool": "xdotool",
    "trayer": "trayer",
    "import": "imagemagick",
    "identify": "imagemagick",
    "dbus-daemon": "dbus",
    "dbus-send": "dbus",
    "localedef": "locales",
    "fc-list": "fontconfig",
    "pgrep": "procps",
}


class Failure(Exception):
    """A check of the run failed; the message says which."""


class Skip(Exception):
    """A scenario cannot run in this build; the message says why."""


def log(message):
    print(f"[e2e {time.strftime('%H:%M:%S')}] {message}", flush=True)


def check_tools():
    """Fails with the list of missing tools and the Debian packages that provide them."""
    missing = []
    for tool, package in TOOLS.items():
        if shutil.which(tool) is None:
            missing.append(f"{tool} ({package})")
    if not os.path.exists(FAKETIME_LIB):
        missing.append(f"{FAKETIME_LIB} (libfaketime)")
    if not os.path.exists(DEBIAN_PYTHON) or subprocess.run(
            [DEBIAN_PYTHON, "-c", "import dbusmock, dbus"], capture_output=True).returncode != 0:
        missing.append(f"{DEBIAN_PYTHON} -m dbusmock (python3-dbusmock)")
    fonts = subprocess.run(["fc-list", ":lang=ja", "family"], capture_output=True, text=True).stdout \
        if shutil.which("fc-list") else ""
    if "Noto Sans CJK JP" not in fonts:
        missing.append("the font Noto Sans CJK JP (fonts-noto-cjk)")
    if missing:
        raise Failure("missing tools: " + ", ".join(missing) + ". Install them with scripts/deps.sh test.")


def ensure_japanese_locale():
    """Generates ja_JP.UTF-8 when glibc does not have it yet (needs root and the locales package)."""
    have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if any(name.lower() in ("ja_jp.utf8", "ja_jp.utf-8") for name in have):
        return
    if os.geteuid() != 0:
        raise Failure("the locale ja_JP.UTF-8 is missing; as root run: localedef -i ja_JP -f UTF-8 ja_JP.UTF-8")
    log("generating the locale ja_JP.UTF-8")
    result = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", "ja_JP.UTF-8"],
                            capture_output=True, text=True)
    # localedef warns (exit 1) about things it still builds; what counts is that the locale exists now.
    have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if not any(name.lower() == "ja_jp.utf8" for name in have):
        raise Failure(f"localedef could not generate ja_JP.UTF-8: {result.stderr.strip()}")


def wait_for(condition, timeout, what):
    """Polls condition() until it returns something true and returns that; fails after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(POLL)


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def process_state(pid):
    """The state letter of /proc/<pid>/stat, or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def process_alive(pid):
    state = process_state(pid)
    return state is not None and state not in ("Z", "X")


def processes_under(folder):
    """Pids of live processes whose executable lies inside folder."""
    folder = os.path.realpath(folder) + os.sep
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if exe.startswith(folder) and process_alive(int(entry)):
            pids.append(int(entry))
    return pids


def end_pid(pid, grace=3.0):
    """SIGTERM, then SIGKILL after grace seconds; never touches anything but this pid."""
    if not process_alive(pid):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while process_alive(pid) and time.monotonic() < deadline:
        time.sleep(POLL)
    if process_alive(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def remove_faketime_shm(pid):
    for name in (f"faketime_shm_{pid}", f"sem.faketime_sem_{pid}"):
        try:
            os.unlink(os.path.join("/dev/shm", name))
        except FileNotFoundError:
            pass


class FakeClock:
    """libfaketime settings for one program run, and an estimate of the program's clock.

    FAKETIME_DONT_RESET makes the recorders that the program starts go on from the program's clock
    instead of starting again at the "@" time; the speed factor also shortens Qt's timers, the
    program's waits and the stand-in recorder's sleeps, since libfaketime scales poll() and
    nanosleep() timeouts."""

    def __init__(self, start, speed):
        self.start = start
        self.speed = speed
        self.real_start = None

    def environment(self):
        return {
            "LD_PRELOAD": FAKETIME_LIB,
            "FAKETIME": f"@{self.start:%Y-%m-%d %H:%M:%S} x{self.speed}",
            "FAKETIME_DONT_RESET": "1",
        }

    def started(self):
        self.real_start = time.monotonic()

    def now(self):
        """Estimated fake local time now (the program's clock started when started() was called)."""
        return self.start + datetime.timedelta(seconds=(time.monotonic() - self.real_start) * self.speed)

    def real_seconds_until(self, when):
        return max(0.0, (when - self.now()).total_seconds() / self.speed)


class Session:
    """One X server, notification area, session bus and system bus with a mock logind."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.procs = []  # every process started, in order of start; ended in reverse order
        self.faked_pids = []
        self.closers = []  # run first at close(), last added first: servers that end their own clients
        self.display = None
        self.session_bus = None
        self.system_bus = None
        self.mock_log = os.path.join(workdir, "logind-mock.log")
        self.runtime_dir = os.path.join(workdir, "runtime")
        os.makedirs(self.runtime_dir, mode=0o700)
        self.home = os.path.join(workdir, "home")
        os.makedirs(self.home)

    # -- processes ------------------------------------------------------------------------------

    def spawn(self, argv, env=None, log_name=None, faked=False, **kwargs):
        out = open(os.path.join(self.workdir, log_name), "ab") if log_name else subprocess.DEVNULL
        proc = subprocess.Popen(argv, env=env, stdout=kwargs.pop("stdout", out), stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent, **kwargs)
        self.procs.append(proc)
        if faked:
            self.faked_pids.append(proc.pid)
            with open(os.path.join(self.workdir, FAKED_PIDS), "a") as f:
                f.write(f"{proc.pid}\n")
        return proc

    @staticmethod
    def _end(proc, grace=3.0):
        # Only a child not yet reaped is signalled: its pid cannot have been reused by another process.
        if proc.poll() is not None:
            return
        proc.terminate()
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=10)

    def end(self, proc):
        self._end(proc)
        if proc.pid in self.faked_pids:
            remove_faketime_shm(proc.pid)

    def close(self):
        for closer in reversed(self.closers):
            try:
                closer()
            except Exception as e:  # the processes below are ended all the same
                log(f"closing: {e}")
        for proc in reversed(self.procs):
            self._end(proc)
        for pid in self.faked_pids:
            remove_faketime_shm(pid)

    # -- start-up ---------------------------------------------------------------------------------

    def base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "DBUS_", "FAKETIME", "LC_", "XDG_")) and k not in (
                   "LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY", "LANG", "LANGUAGE")}
        env.update({"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime_dir, "LANG": "C.UTF-8"})
        if self.display:
            env["DISPLAY"] = self.display
        if self.session_bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.session_bus
        return env

    def start(self):
        self._start_x()
        self._start_tray()
        self.session_bus = self._start_bus("session-bus.log")
        self.system_bus = self._start_bus("system-bus.log")
        self._start_logind_mock()

    def _start_x(self):
        # -displayfd lets the server pick a free display number and tell us which.
        read_fd, write_fd = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                    "-nolisten", "tcp", "-noreset", "-dpi", "96"],
                   log_name="xvfb.log", pass_fds=(write_fd,))
        os.close(write_fd)
        number = self._read_line(read_fd, "Xvfb did not report its display number; see xvfb.log")
        self.display = ":" + number
        wait_for(lambda: self.x("xwininfo", "-root", check=False).returncode == 0, 20, "the X server")
        log(f"X server on {self.display}")

    def _start_tray(self):
        self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                    "--height", "32", "--transparent", "false", "--tint", "0xc0c0c0",
                    "--SetDockType", "false", "--SetPartialStrut", "false", "--expand", "true"],
                   env=self.base_env(), log_name="trayer.log")
        self.tray_panel = wait_for(self._find_panel, 20, "the notification area of trayer")

    def _find_panel(self):
        for line in self.x("xwininfo", "-root", "-children").stdout.splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "panel": \("panel" "trayer"\)', line)
            if m:
                return m.group(1)
        return None

    def _start_bus(self, log_name):
        read_fd, write_fd = os.pipe()
        self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_fd}"],
                   env=self.base_env(), log_name=log_name, pass_fds=(write_fd,))
        os.close(write_fd)
        address = self._read_line(read_fd, f"dbus-daemon did not print its address; see {log_name}")
        return address

    @staticmethod
    def _read_line(fd, error):
        """Reads one line that a child writes to a pipe; the read end is closed afterwards."""
        data = b""
        deadline = time.monotonic() + 30
        try:
            while not data.endswith(b"\n"):
                if time.monotonic() > deadline:
                    raise Failure(error)
                chunk = os.read(fd, 256)
                if not chunk:
                    raise Failure(error)
                data += chunk
        finally:
            os.close(fd)
        return data.decode().strip()

    def _start_logind_mock(self):
        env = self.base_env()
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus
        self.spawn([DEBIAN_PYTHON, "-m", "dbusmock", "--template", "logind", "-l", self.mock_log],
                   env=env, log_name="logind-mock.out")
        wait_for(lambda: "boolean true" in subprocess.run(
            ["dbus-send", f"--bus={self.system_bus}", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.login1"],
            capture_output=True, text=True).stdout, 30, "the mock logind on the private system bus")

    def mock_calls(self, method):
        """The calls of method the mock logind has logged, each as its argument text."""
        try:
            with open(self.mock_log) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        calls = []
        for line in lines:
            parts = line.split(" ", 2)
            if len(parts) >= 2 and parts[1] == method:
                calls.append((float(parts[0]), parts[2] if len(parts) > 2 else ""))
        return calls

    def program_env(self, clock):
        env = self.base_env()
        env.update({
            "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus,
            "LANG": "ja_JP.UTF-8",
            "LC_ALL": "ja_JP.UTF-8",
            "TZ": "Asia/Tokyo" if os.path.exists("/usr/share/zoneinfo/Asia/Tokyo") else "UTC",
            "QT_QPA_PLATFORM": "xcb",
            "QT_ENABLE_HIGHDPI_SCALING": "0",
            "QT_FONT_DPI": "96",
        })
        env.update(clock.environment())
        return env

    # -- X helpers --------------------------------------------------------------------------------

    def x(self, *argv, check=True):
        env = dict(os.environ, DISPLAY=self.display)
        result = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed: {result.stderr.strip()}")
        return result

    def windows_of(self, pid, only_visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if only_visible else []) + ["--pid", str(pid)]
        result = self.x(*argv, check=False)
        return [int(w) for w in result.stdout.split()]

    def window_name(self, window):
        out = self.x("xprop", "-id", str(window), "_NET_WM_NAME", check=False).stdout
        m = re.search(r'= "(.*)"', out)
        return m.group(1) if m else ""

    def geometry(self, window):
        """(x, y, width, height) of a window, x and y relative to the root window."""
        out = self.x("xwininfo", "-id", str(window)).stdout
        values = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height")):
            m = re.search(label + r":\s+(-?\d+)", out)
            values[key] = int(m.group(1))
        return values["x"], values["y"], values["w"], values["h"]

    def is_viewable(self, window):
        out = self.x("xwininfo", "-id", str(window), check=False).stdout
        return "Map State: IsViewable" in out

    def tray_icons_of(self, pid):
        """Windows embedded in the notification area that belong to pid."""
        icons = []
        tree = self.x("xwininfo", "-id", self.tray_panel, "-tree").stdout
        for m in re.finditer(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
            window = m.group(1)
            if window == self.tray_panel:
                continue
            out = self.x("xprop", "-id", window, "_NET_WM_PID", check=False).stdout
            if re.search(rf"= {pid}$", out.strip()) and self.is_viewable(window):
                icons.append(window)
        return icons

    def focus_elsewhere(self):
        """Gives the keyboard focus to the notification area's panel, as a user who turns to another
        program does: the window is then no longer the active one (resident mode leaves an active
        window alone)."""
        self.x("xdotool", "windowfocus", str(self.tray_panel))

    def click(self, window, x, y, count=1):
        """Clicks count times at (x, y) relative to window's origin."""
        self.x("xdotool", "mousemove", "--sync", "--window", str(window), str(x), str(y))
        self.x("xdotool", "click", "--repeat", str(count), "--delay", "120", "1")

    def screenshot(self, path, window=None, crop=None):
        """Saves the screen (or window) as a PNG with 8-bit RGB pixels; crop = (x, y, w, h) on the root."""
        argv = ["import", "-window", str(window) if window else "root"]
        if crop:
            argv += ["-crop", f"{crop[2]}x{crop[3]}+{crop[0]}+{crop[1]}", "+repage"]
        self.x(*argv, "-depth", "8", f"PNG24:{path}")
        return path


def identify(path):
    """(unique colours, width, height) as ImageMagick's identify reports them."""
    out = subprocess.run(["identify", "-format", "%k %w %h", path], capture_output=True, text=True)
    if out.returncode != 0:
        raise Failure(f"identify could not read {path}: {out.stderr.strip()}")
    colours, width, height = (int(v) for v in out.stdout.split())
    return colours, width, height


def check_picture(path, size, min_colours):
    colours, width, height = identify(path)
    if (width, height) != tuple(size):
        raise Failure(f"{path}: {width}x{height}, expected {size[0]}x{size[1]}")
    if colours < min_colours:
        raise Failure(f"{path}: only {colours} colours, expected a real picture (at least {min_colours})")
    log(f"screenshot {os.path.basename(path)}: {width}x{height}, {colours} colours")


class Picture:
    """The pixels of an 8-bit RGB or RGBA PNG without interlacing (what import writes with PNG24:)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise Failure(f"{path} is no PNG file")
        pos, idat = 8, b""
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or colour_type not in (2, 6) or interlace:
                    raise Failure(f"{path}: unexpected PNG form (depth {depth}, type {colour_type})")
                self.channels = 3 if colour_type == 2 else 4
            elif kind == b"IDAT":
                idat += body
            pos += 12 + length
        raw = zlib.decompress(idat)
        stride = self.width * self.channels
        rows, prev = [], bytearray(stride)
        for y in range(self.height):
            start = y * (stride + 1)
            kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
            for i in range(stride):
                a = line[i - self.channels] if i >= self.channels else 0
                b = prev[i]
                c = prev[i - self.channels] if i >= self.channels else 0
                if kind == 1:
                    line[i] = (line[i] + a) & 0xFF
                elif kind == 2:
                    line[i] = (line[i] + b) & 0xFF
                elif kind == 3:
                    line[i] = (line[i] + (a + b) // 2) & 0xFF
                elif kind == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            rows.append(bytes(line))
            prev = line
        self.rows = rows

    def pixel(self, x, y):
        i = x * self.channels
        return tuple(self.rows[y][i:i + 3])

    def region(self, x, y, w, h):
        return [self.rows[row][x * self.channels:(x + w) * self.channels] for row in range(y, y + h)]


def colour_distance(a, b):
    return max(abs(p - q) for p, q in zip(a, b))


WORKDIR_PREFIX = "tempolin-e2e-"
OWNER = "harness.pid"
FAKED_PIDS = "faked.pids"


def make_workdir():
    """A fresh working folder, marked with this run's pid. Folders of earlier runs that were killed
    before they could clean up (their owner is gone) are removed first, with their clock files."""
    parent = tempfile.gettempdir()
    for name in os.listdir(parent):
        path = os.path.join(parent, name)
        if not name.startswith(WORKDIR_PREFIX) or not os.path.isdir(path):
            continue
        try:
            with open(os.path.join(path, OWNER)) as f:
                owner = int(f.read().strip())
        except (OSError, ValueError):
            continue
        if process_alive(owner):
            continue
        try:
            with open(os.path.join(path, FAKED_PIDS)) as f:
                for line in f:
                    if line.strip().isdigit():
                        remove_faketime_shm(int(line))
        except OSError:
            pass
        shutil.rmtree(path, ignore_errors=True)
    workdir = tempfile.mkdtemp(prefix=WORKDIR_PREFIX)
    with open(os.path.join(workdir, OWNER), "w") as f:
        f.write(f"{os.getpid()}\n")
    return workdir
