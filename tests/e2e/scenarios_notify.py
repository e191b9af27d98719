"""End-to-end scenario about desktop notices: a mock notification service on the session's private
bus sees the notice of a launched recording and the notice of a pending power-off, whose action
「取り消す」 cancels the power-off."""

import datetime
import os
import subprocess

from harness import DEBIAN_PYTHON, FakeClock, Failure, log, wait_for
from program import RECORDER_NAME, ProgramRun, block, settings_layout, wait_process_end, wait_recorder_start, fake
from scenarios_access import probe, start_accessibility_bus
from scenarios_sleep import history_lines, wait_fake
from scenarios_tray import WATCHER

SERVICE = "org.freedesktop.Notifications"
SERVICE_PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"


class NotificationService:
    """python3-dbusmock's notification daemon on the session bus, for the life of one scenario."""

    def __init__(self, session):
        env = session.base_env()
        self._session = session
        self._proc = session.spawn([DEBIAN_PYTHON, "-m", "dbusmock", "--template", "notification_daemon"],
                                   env=env, log_name="notify-mock.out")
        wait_for(lambda: "boolean true" in subprocess.run(
            ["dbus-send", f"--bus={session.session_bus}", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{SERVICE}"],
            capture_output=True, text=True).stdout, 30, "the mock notification service on the session bus")
        import dbus  # Debian's python3-dbus, which python3-dbusmock brings
        self._dbus = dbus
        self._bus = dbus.bus.BusConnection(session.session_bus)
        self._object = self._bus.get_object(SERVICE, SERVICE_PATH)

    def notices(self):
        """Each Notify call as a dict of its arguments."""
        names = ("app", "replaces", "icon", "summary", "body", "actions", "hints", "timeout")
        calls = self._object.GetMethodCalls("Notify", dbus_interface=MOCK)
        found = []
        next_id = 1  # the mock numbers new notices 1, 2, ... and keeps the id of a replaced one
        for _stamp, args in calls:
            notice = dict(zip(names, args))
            if int(notice["replaces"]):
                notice["id"] = int(notice["replaces"])
            else:
                notice["id"], next_id = next_id, next_id + 1
            notice["actions"] = [str(a) for a in notice["actions"]]
            notice["urgency"] = int(notice["hints"].get("urgency", -1))
            notice["summary"], notice["body"] = str(notice["summary"]), str(notice["body"])
            found.append(notice)
        return found

    def invoke_action(self, notice_id, action):
        self._object.EmitSignal(SERVICE, "ActionInvoked", "us",
                                [self._dbus.UInt32(notice_id), self._dbus.String(action)], dbus_interface=MOCK)

    def close(self):
        self._bus.close()
        self._session.end(self._proc)


# ---------------------------------------------------------------------------------------------------
# 12. Notices: a launch that fails (every slot's recorder gone) gives one critical notice with the
#     error box's text; a launched recording gives one low-urgency notice; the power-off it asks for
#     gives a critical notice with 「取り消す」, and choosing that action cancels it: no PowerOff on
#     logind.

def scenario_notices(ctx):
    folder = ctx.folder("notices")
    folder.prepare_slots()
    rec = folder.mkdir("rec-notice")
    start = fake("2011-05-02 21:00:00")
    folder.write("week.txt", f"# 🎵 a reservation with power-off\n2011/05/02 21:00,1,{rec},NT,1\n")
    # Its launch window has closed before that of 21:00 opens (PreIdol1 30 s, PreIdol2 180 s), and it
    # lies before the power-off, which would otherwise wait for it.
    failing = fake("2011-05-02 20:54:00")
    folder.write_settings(settings_layout(folder.recorder, timer_interval=1, files=(folder.file("week.txt"), "", ""),
                                          blocks={1: block(mode=0, days=(1,), hour="20", minute="54", length="1",
                                                           folder=rec, prefix="FAIL")}))
    clock = FakeClock(fake("2011-05-02 20:51:00"), 10)
    calls_before = len(ctx.session.mock_calls("PowerOff"))
    service = NotificationService(ctx.session)
    run = ProgramRun(ctx.session, folder, clock, ctx.artifacts, "s12")
    # Every slot's recorder away: the launch of 20:54 fails at each try of its window.
    recorders = [folder.file(f"{number:02d}", RECORDER_NAME) for number in range(1, 6)]
    for path in recorders:
        os.rename(path, path + ".away")
    try:
        run.start()
        run.find_main_window()
        wait_fake(clock, failing + datetime.timedelta(seconds=10), "the launch window of 20:54 to close")
        failed = [n for n in service.notices() if n["summary"] == "tunra を起動できません"]
        if len({n["id"] for n in failed}) != 1 or any(n["urgency"] != 2 for n in failed):
            raise Failure(f"the failed launch gave the notices {failed}; expected one critical notice")
        log("s12: the failed launch gave one critical notice")
        for path in recorders:
            os.rename(path + ".away", path)

        pid = wait_recorder_start(folder, 1, clock, until=start)
        launched = wait_for(lambda: [n for n in service.notices() if n["summary"] == "録音を開始します"], 20,
                            "the notice of the launched recording")
        notice = launched[0]
        if notice["app"] != "Tempolin" or notice["urgency"] != 0 or rec not in notice["body"] \
                or "21:00–21:01" not in notice["body"]:
            raise Failure(f"the launch notice is {notice}")
        log(f"s12: launch notice {notice['summary']!r} / {notice['body']!r}, urgency {notice['urgency']}")

        # The recording ends at 21:01; the power-off it asked for waits 20 s (fake).
        wait_process_end(pid, clock, start + datetime.timedelta(minutes=1))
        asked = wait_for(lambda: [n for n in service.notices() if "秒後にコンピュータの電源を切ります" in n["summary"]],
                         20, "the notice of the pending power-off")
        power = asked[0]
        if power["summary"] != "20 秒後にコンピュータの電源を切ります" or power["urgency"] != 2 \
                or "取り消す" not in power["actions"]:
            raise Failure(f"the power-off notice is {power}")
        ended_at = clock.now()
        service.invoke_action(power["id"], power["actions"][power["actions"].index("取り消す") - 1])
        wait_for(lambda: any(d == "cancelled" for _m, _e, d in history_lines(folder, "poweroff")), 20,
                 "the history's poweroff cancelled line")
        log("s12: the power-off notice's 「取り消す」 cancelled it")

        # Well past the 20 s: logind never hears of it.
        wait_fake(clock, ended_at + datetime.timedelta(seconds=40), "40 s (fake) after the power-off was asked")
        if len(ctx.session.mock_calls("PowerOff")) != calls_before:
            raise Failure("PowerOff was called although the power-off was cancelled")
        launches = [n for n in service.notices() if n["summary"] == "録音を開始します"]
        if len(launches) != 1:
            raise Failure(f"the launch gave {len(launches)} notices: {launches}")
        log("s12: no PowerOff; one launch notice")
    finally:
        run.stop()
        service.close()
        for path in recorders:
            if os.path.exists(path + ".away"):
                os.rename(path + ".away", path)


# ---------------------------------------------------------------------------------------------------
# 16. Missed starts: one that passed while the program was not running (reported at its next
#     start) and one that found no free slot during its whole launch window each give exactly one
#     critical notice with the error box's text; the no-free-slot notice of the start comes once,
#     not at every tick of its window, and the notice of the loss takes its place.

MISSED = "録音できなかった予約があります"
NO_FREE_SLOT = "すべてのTunra　が使用中ですので、新たな予約ができません"


def error_box_texts(folder, head):
    """The error box's texts that begin with head, as the history keeps them (one line each)."""
    return [d for _m, _e, d in history_lines(folder, "error") if d.startswith(head)]


def flat(notice):
    return (notice["summary"] + "\n" + notice["body"]).replace("\n", " ")


def check_missed_notice(service, folder, what, reason):
    """Waits for the error box's text naming what; exactly one critical notice carries it."""
    texts = wait_for(lambda: [t for t in error_box_texts(folder, MISSED) if what in t], 30,
                     f"the error box's text about {what}")
    notices = [n for n in service.notices() if n["summary"] == MISSED and what in n["body"]]
    if len(texts) != 1 or reason not in texts[0]:
        raise Failure(f"the error box's texts about {what}: {texts}")
    if len(notices) != 1 or notices[0]["urgency"] != 2 or flat(notices[0]) != texts[0]:
        raise Failure(f"the notices of {what}: {notices}; expected one critical notice with the text {texts[0]!r}")
    return notices[0]


def scenario_missed_notices(ctx):
    folder = ctx.folder("missed-notices")
    folder.prepare_slots(count=1)
    rec = folder.mkdir("rec-missed")
    # One slot: 21:05 (three minutes) holds it through the whole launch window of 21:06.
    folder.write_settings(settings_layout(folder.recorder, timer_interval=1, process_max=1, blocks={
        1: block(mode=0, days=(1,), hour="21", minute="00", length="1", folder=rec, prefix="GONE"),
        2: block(mode=0, days=(1,), hour="21", minute="05", length="3", folder=rec, prefix="HOLD"),
        3: block(mode=0, days=(1,), hour="21", minute="06", length="1", folder=rec, prefix="LATE")}))
    service = NotificationService(ctx.session)
    earlier = ProgramRun(ctx.session, folder, FakeClock(fake("2011-05-02 20:50:00"), 10), ctx.artifacts, "s16a")
    clock = FakeClock(fake("2011-05-02 21:02:00"), 10)
    run = ProgramRun(ctx.session, folder, clock, ctx.artifacts, "s16")
    try:
        # A run that ends before 21:00's launch window: the next start knows since when it was away.
        earlier.start()
        earlier.find_main_window()
        wait_for(lambda: os.path.exists(folder.file("tempolin.state")), 20, "the first run to note its moment")
        earlier.stop()

        run.start()
        run.find_main_window()
        check_missed_notice(service, folder, "ブロック1", "Tempolinが動いていませんでした")
        log("s16: the start of 21:00, passed while the program was not running, gave one critical notice")

        pid = wait_recorder_start(folder, 1, clock, until=fake("2011-05-02 21:05:00"))
        lost = check_missed_notice(service, folder, "ブロック3", "空いているTunraがありませんでした")
        # The start's notice that no slot was free is replaced, not joined, by the notice of its loss.
        no_slot = [n for n in service.notices() if n["summary"] == NO_FREE_SLOT]
        if len(no_slot) != 1 or no_slot[0]["urgency"] != 2 or int(lost["replaces"]) != no_slot[0]["id"]:
            raise Failure(f"the notices that no slot was free for 21:06: {no_slot}; the loss's notice: {lost}")
        log(f"s16: the start of 21:06, with slot 01 held by 21:05 (pid {pid}), gave one critical notice "
            f"when its launch window closed; the notices so far: {[n['summary'] for n in service.notices()]}")
    finally:
        earlier.stop()
        run.stop()
        service.close()


# ---------------------------------------------------------------------------------------------------
# 17. No notification service on the session bus, the window hidden to an XEmbed tray: a recorder
#     that crashes before its start is told in the tray icon's own message (Qt's balloon window,
#     read through the accessibility bus), and the program goes on: the error box is shown and the
#     start is reported missed when its launch window closes.

def bus_has(session, name):
    return "boolean true" in subprocess.run(
        ["dbus-send", f"--bus={session.session_bus}", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
        capture_output=True, text=True).stdout


def tooltip_windows(session, pid):
    """The program's shown windows of the tool-tip type: the balloon of the XEmbed tray icon."""
    return [w for w in session.windows_of(pid)
            if "_NET_WM_WINDOW_TYPE_TOOLTIP" in session.x("xprop", "-id", str(w), "_NET_WM_WINDOW_TYPE",
                                                        check=False).stdout]


def balloon_text(session, pid, texts):
    """One of the error box's texts (as the history keeps them, on one line) shown as the title and
    the message of a balloon: two labels a screen reader finds in the program's windows while a
    tool-tip window of the program is shown. Returns (text, window) or None."""
    balloons = tooltip_windows(session, pid)
    if not balloons:
        return None
    labels = [name.replace("\n", " ") for role, name in probe(session, pid) if role == "label"]
    for text in texts:
        for title in labels:
            if text.startswith(title + " ") and text[len(title) + 1:] in labels:
                return text, balloons[0]
    return None


def scenario_tray_message(ctx):
    session = ctx.session
    # The services of the scenarios before leave the bus as their processes end.
    for name in (SERVICE, WATCHER):
        wait_for(lambda: not bus_has(session, name), 10, f"{name} to be off the session bus")
    launcher = start_accessibility_bus(session)
    folder = ctx.folder("tray-message")
    folder.prepare_slots(extra_ini={n: "[StandIn]\r\nMode=crash\r\n" for n in range(1, 6)})
    rec = folder.mkdir("rec-tray")
    folder.write_settings(settings_layout(folder.recorder, resident=True, hidden_interval=3600, timer_interval=1,
                                          blocks={1: block(mode=0, days=(1,), hour="21", minute="00", length="1",
                                                           folder=rec, prefix="CRASH")}))
    # Hidden 10 s (fake) after start, long before the launch window of 21:00 opens at 20:56:29.
    clock = FakeClock(fake("2011-05-02 20:55:00"), 10)
    run = ProgramRun(session, folder, clock, ctx.artifacts, "s17")
    run.extra_env = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
    try:
        run.start()
        run.find_main_window()
        session.focus_elsewhere()
        wait_for(lambda: not run.window_shown() and run.tray_icon(), 30, "the window to hide to the XEmbed tray")
        if folder.slot_started_pid(1):
            raise Failure("the recorder was launched before the window hid to the tray")
        log(f"s17: hidden to the XEmbed tray at {clock.now():%H:%M:%S} (fake)")

        crashed = wait_recorder_start(folder, 1, clock, until=fake("2011-05-02 21:00:00"))
        wait_for(lambda: error_box_texts(folder, "録音開始前に終了しました"), 30,
                 "the error of the recorder that crashed before its start")
        text, _balloon = wait_for(lambda: balloon_text(session, run.proc.pid,
                                                      error_box_texts(folder, "録音開始前に終了しました")), 30,
                                 "the tray icon's message with the error box's text")
        # The whole screen: the balloon may already have given way to the next one.
        session.screenshot(ctx.artifact("tray-message.png"))
        if not run.alive():
            raise Failure("the program ended after the failure")
        log(f"s17: recorder {crashed} crashed; the tray's message shows {text!r}")

        # The program goes on: the error box is up, and when the launch window has closed the start
        # is reported missed, in the history and in a new tray message.
        wait_for(lambda: any(session.window_name(w) == "Tempolin" for w in session.windows_of(run.proc.pid)),
                 20, "the error box")
        missed = wait_for(lambda: history_lines(folder, "missed"), clock.real_seconds_until(
            fake("2011-05-02 20:59:30")) + 30, "the missed line of 21:00")
        if len(missed) != 1 or "録音開始前に終了しました" not in missed[0][2]:
            raise Failure(f"the history's missed lines: {missed}")
        wait_for(lambda: balloon_text(session, run.proc.pid, error_box_texts(folder, MISSED)), 30,
                 "the tray icon's message about the missed start")
        if not run.alive():
            raise Failure("the program ended after the missed start")
        log("s17: the error box shown, the missed start told in the tray's message; the program runs on")
    finally:
        run.stop()
        session.end(launcher)


SCENARIOS = [
    ("12", "desktop notices, and a power-off cancelled from its notice", scenario_notices),
    ("16", "a missed start's critical notice", scenario_missed_notices),
    ("17", "no notification service: the XEmbed tray icon's own message", scenario_tray_message),
]
