"""Scenarios of the notification area on both protocols Qt uses on Linux: an XEmbed tray (trayer,
scenario 4, with a stand-in watcher that has no host) and a StatusNotifierItem host (the stand-in
watcher on the private session bus with a host, scenario 9). Both with resident mode on: hidden 10 s after start
once the user has turned to another window, restored as the tray delivers
it, hidden again after HiddenInterval; the icon's menu 「表示」 restores and 「終了」 ends the program
without saving."""

import os
import time

import dbus

from harness import DEBIAN_PYTHON, FakeClock, Failure, check_picture, log, wait_for
from program import ProgramRun, fake, settings_layout

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"


def resident_run(ctx, name, hidden_interval):
    folder = ctx.folder(name, need_standin=False)
    folder.prepare_slots()
    folder.write_settings(settings_layout(folder.recorder, resident=True, hidden_interval=hidden_interval))
    # Slow enough that the window is surely seen shown before its first hiding.
    clock = FakeClock(fake("2011-05-02 12:00:00"), 2)
    return folder, clock, ProgramRun(ctx.session, folder, clock, ctx.artifacts, name)


def hidden_after_start(run, clock, tag, icon_present):
    run.session.focus_elsewhere()
    icon = wait_for(lambda: not run.window_shown() and icon_present(), 10 / clock.speed + 30,
                    "the window to hide to the notification area")
    hidden_after = (time.monotonic() - run.spawned_at) * clock.speed
    if hidden_after < 9:
        raise Failure(f"the window hid {hidden_after:.1f} s (fake) after start; expected 10 s")
    log(f"{tag}: hidden to the tray {hidden_after:.0f} s (fake) after start")
    return icon


def restored(run, icon_present, how):
    wait_for(lambda: run.window_shown() and not icon_present(), 20, f"the window to come back {how}")
    log(f"{how}: the window came back and the icon went")
    # It comes back active; resident mode hides it once the user has turned away.
    run.session.focus_elsewhere()
    return time.monotonic()


def hidden_again(run, clock, restored_at, hidden_interval, icon_present, tag):
    icon = wait_for(lambda: not run.window_shown() and icon_present(), hidden_interval / clock.speed + 30,
                    "the window to hide again after HiddenInterval")
    again_after = (time.monotonic() - restored_at) * clock.speed
    if again_after < hidden_interval / 2:
        raise Failure(f"the window hid again {again_after:.1f} s (fake) after the restore; expected "
                      f"{hidden_interval} s")
    log(f"{tag}: hidden again {again_after:.0f} s (fake) after the restore (HiddenInterval {hidden_interval})")
    return icon


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def ended_without_saving(run, settings, before, how):
    wait_for(lambda: not run.alive(), 20, f"the program to end on {how}")
    if run.proc.returncode != 0:
        raise Failure(f"the program ended with exit status {run.proc.returncode} on {how}")
    if read_bytes(settings) != before:
        raise Failure(f"{how} wrote the settings file; closing saves nothing")
    log(f"{how}: the program ended, settings file untouched")


# ---------------------------------------------------------------------------------------------------
# 4. XEmbed tray (trayer): a single click does nothing, a double click and the menu's 「表示」 restore.

def scenario_resident_xembed(ctx):
    hidden_interval = 20
    # A watcher without a host, as on a desktop whose status-notifier tray has not started: Qt
    # keeps to XEmbed, and so must the program's reading of clicks.
    host = StatusNotifierHost(ctx.session, host=False)
    folder, clock, run = resident_run(ctx, "resident", hidden_interval)
    try:
        run.start()
        window = run.find_main_window()
        if run.tray_icon():
            raise Failure("the tray icon is shown while the window is shown")

        icon = hidden_after_start(run, clock, "s4", run.tray_icon)
        panel = ctx.session.geometry(ctx.session.tray_panel)
        tray_shot = ctx.artifact("tray.png")
        ctx.session.screenshot(tray_shot, crop=panel)
        check_picture(tray_shot, panel[2:], 3)

        # A single click, then (after the double-click time) the menu: once the menu shows, the
        # click has been handled, and the window must still be hidden.
        ctx.session.click(icon, 8, 8)
        time.sleep(0.8)  # apart from the single click, so that no double click is made of them
        ctx.session.x("xdotool", "click", "3")  # the pointer is still on the icon
        menu = wait_for(lambda: popup_of(ctx.session, run, {window, int(icon, 16)}), 20, "the tray icon's menu")
        if run.window_shown():
            raise Failure("a single click on an XEmbed tray icon brought the window back")
        x, y, w, h = ctx.session.geometry(menu)
        ctx.session.screenshot(ctx.artifact("tray-menu-xembed.png"), window=menu)
        log(f"s4: a single click left the window hidden; the menu shows ({w}x{h})")
        ctx.session.click(menu, w // 2, h // 4)  # the first of its two items, 「表示」
        restored_at = restored(run, run.tray_icon, "s4 menu 「表示」")

        icon = hidden_again(run, clock, restored_at, hidden_interval, run.tray_icon, "s4")
        ctx.session.click(icon, 8, 8, count=2)
        restored_at = restored(run, run.tray_icon, "s4 double click")
        hidden_again(run, clock, restored_at, hidden_interval, run.tray_icon, "s4")
        if window != run.window:
            raise Failure("the window was replaced")
        if host.items():
            raise Failure(f"an icon registered with a watcher that has no host: {host.items()}")
    finally:
        run.stop()
        host.close()


def popup_of(session, run, known):
    for candidate in session.windows_of(run.proc.pid):
        if candidate not in known:
            return candidate
    return None


# ---------------------------------------------------------------------------------------------------
# 9. StatusNotifierItem tray: the desktop's Activate restores, the menu over com.canonical.dbusmenu.

class StatusNotifierHost:
    """The stand-in watcher on the private session bus, and what a tray host does with the items."""

    def __init__(self, session, host=True):
        self.session = session
        self.bus = dbus.bus.BusConnection(session.session_bus)
        watcher = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_watcher.py")
        self.proc = session.spawn([DEBIAN_PYTHON, watcher] + ([] if host else ["--no-host"]),
                                  env=session.base_env(), log_name="sni-watcher.log")
        wait_for(lambda: self.bus.name_has_owner(WATCHER) or self._ended(), 30,
                 "the stand-in StatusNotifierWatcher on the session bus")
        self._ended()

    def _ended(self):
        if self.proc.poll() is not None:
            raise Failure(f"the stand-in watcher ended (exit {self.proc.returncode}); see sni-watcher.log")
        return False

    def close(self):
        # Qt chooses the protocol once per process; the scenarios after this one use XEmbed again.
        self.session.end(self.proc)
        wait_for(lambda: not self.bus.name_has_owner(WATCHER), 10, "the watcher to leave the bus")
        self.bus.close()

    def _object(self, service, path):
        return self.bus.get_object(service, path, introspect=False)

    def _get(self, service, path, interface, name):
        return self._object(service, path).Get(interface, name, dbus_interface=PROPERTIES, timeout=10)

    def items(self):
        return [str(i) for i in self._get(WATCHER, "/StatusNotifierWatcher", WATCHER,
                                          "RegisteredStatusNotifierItems")]

    def live_item(self):
        """The registered item that answers now, as (service, path), or None."""
        for item in self.items():
            service, path = item.split("/", 1)
            try:
                self._get(service, "/" + path, ITEM, "Id")
            except dbus.exceptions.DBusException:
                continue
            return service, "/" + path
        return None

    def activate(self, item):
        self._object(*item).Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM, timeout=10)

    def menu_items(self, item):
        """Label -> id of the entries of the item's menu."""
        path = self._get(item[0], item[1], ITEM, "Menu")
        menu = self._object(item[0], str(path))
        _revision, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
                                           dbus_interface=MENU, timeout=10)
        entries = {}
        for child in layout[2]:
            entry_id, props, _children = child
            if "label" in props:
                entries[str(props["label"])] = int(entry_id)
        return menu, entries

    def click(self, item, label):
        menu, entries = self.menu_items(item)
        if label not in entries:
            raise Failure(f"the tray icon's menu has no 「{label}」: {sorted(entries)}")
        menu.Event(dbus.Int32(entries[label]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                   dbus_interface=MENU, timeout=10)


def scenario_resident_status_notifier(ctx):
    hidden_interval = 16
    host = StatusNotifierHost(ctx.session)
    folder, clock, run = resident_run(ctx, "resident-sni", hidden_interval)
    try:
        run.start()
        run.find_main_window()
        if host.live_item():
            raise Failure("a tray icon is registered while the window is shown")

        item = hidden_after_start(run, clock, "s9", host.live_item)
        if run.tray_icon():
            raise Failure("the icon went to the XEmbed tray although a StatusNotifierWatcher is there")
        _menu, entries = host.menu_items(item)
        if sorted(entries) != sorted(["表示", "終了"]):
            raise Failure(f"the tray icon's menu holds {sorted(entries)}; expected 「表示」 and 「終了」")
        log(f"s9: icon registered as {item[0]}{item[1]} with the menu {sorted(entries)}")

        host.activate(item)  # what a click or a double click on the icon sends
        restored_at = restored(run, host.live_item, "s9 Activate")
        item = hidden_again(run, clock, restored_at, hidden_interval, host.live_item, "s9")

        host.click(item, "表示")
        restored_at = restored(run, host.live_item, "s9 menu 「表示」")
        item = hidden_again(run, clock, restored_at, hidden_interval, host.live_item, "s9")

        settings = folder.settings_file()
        before = read_bytes(settings)
        host.click(item, "終了")
        ended_without_saving(run, settings, before, "s9 menu 「終了」")
    finally:
        run.stop()
        host.close()
