"""Start at login as the desktop does it: the built program writes its autostart entry from
folders whose names need quoting, GLib (Gio.DesktopAppInfo) reads and launches the entry, and
systemd's XDG autostart generator turns it into a unit whose ExecStart is run as systemd splits
it. Each must start the program of that folder. Folders whose names no desktop can carry are
refused with a message naming the folder and the character, and nothing is written.

usage: autostart_entries.py PATH-OF-BUILT-TEMPOLIN
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

GENERATOR = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator"
TEMPOLIN = None

# Stands in for the program once its entry is written: it says which path it was started as.
MARKER_SCRIPT = '#!/bin/sh\nprintf "%s" "$0" > "$MARKER.tmp" && mv "$MARKER.tmp" "$MARKER"\n'


def systemd_split(command):
    """Splits an ExecStart value as systemd does: blanks separate words, double and single quotes
    group them, and a backslash starts a C escape."""
    escapes = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v",
               "\\": "\\", '"': '"', "'": "'", "s": " ", "$": "$", "`": "`"}
    words, word, quote, i, in_word = [], "", None, 0, False
    while i < len(command):
        c = command[i]
        if c == "\\":
            n = command[i + 1]
            if n == "x":
                word += chr(int(command[i + 2:i + 4], 16))
                i += 4
            elif n in "01234567":
                word += chr(int(command[i + 1:i + 4], 8))
                i += 4
            else:
                word += escapes[n]
                i += 2
            in_word = True
            continue
        if quote:
            if c == quote:
                quote = None
            else:
                word += c
        elif c in "\"'":
            quote, in_word = c, True
        elif c in " \t":
            if in_word:
                words.append(word)
            word, in_word = "", False
        else:
            word, in_word = word + c, True
        i += 1
    if in_word:
        words.append(word)
    return words


def wait_for(path, seconds=20):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


class AutostartEntries(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="tempolin-autostart-")

    def tearDown(self):
        shutil.rmtree(self.base)

    def fresh_home(self):
        """A home folder, base directories and folders of its own for one case."""
        self.root = tempfile.mkdtemp(dir=self.base)
        self.config = os.path.join(self.root, "config")
        self.env = dict(os.environ, HOME=self.root, XDG_CONFIG_HOME=self.config,
                        XDG_DATA_HOME=os.path.join(self.root, "data"),
                        XDG_CONFIG_DIRS=os.path.join(self.root, "no-system-entries"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)
        self.entry = os.path.join(self.config, "autostart", "tempolin.desktop")

    def program_in(self, folder_name):
        folder = os.path.join(self.root, folder_name)
        os.makedirs(folder)
        program = os.path.join(folder, "tempolin")
        shutil.copy(TEMPOLIN, program)
        return program

    def run_program(self, program, *arguments):
        return subprocess.run([program, *arguments], env=self.env, capture_output=True, text=True,
                              timeout=60)

    def become_marker_script(self, program):
        with open(program, "w") as script:
            script.write(MARKER_SCRIPT)
        os.chmod(program, 0o755)

    def started_by_glib(self, program):
        marker = os.path.join(self.root, "glib-started")
        info = Gio.DesktopAppInfo.new_from_filename(self.entry)
        self.assertIsNotNone(info, "GLib refuses the entry")
        context = Gio.AppLaunchContext()
        context.setenv("MARKER", marker)
        self.assertTrue(info.launch([], context))
        self.assertTrue(wait_for(marker), "GLib's launch started nothing")
        with open(marker) as f:
            return f.read()

    def started_by_systemd(self, program):
        marker = os.path.join(self.root, "systemd-started")
        units = os.path.join(self.root, "units")
        os.makedirs(units)
        generated = subprocess.run([GENERATOR, units, units, units], env=self.env,
                                   capture_output=True, text=True, timeout=60)
        self.assertEqual(generated.returncode, 0, generated.stderr)
        services = [f for f in os.listdir(units) if f.endswith(".service")]
        self.assertEqual(len(services), 1, "the generator made no unit: " + generated.stderr)
        with open(os.path.join(units, services[0])) as unit:
            exec_start = [line.rstrip("\n")[len("ExecStart="):] for line in unit
                          if line.startswith("ExecStart=")]
        self.assertEqual(len(exec_start), 1)
        # Prefixes such as ":" (no variable expansion) come before the command.
        command = exec_start[0].lstrip(":-@+!")
        argv = systemd_split(command)
        subprocess.run(argv, env=dict(self.env, MARKER=marker), timeout=60, check=True)
        self.assertTrue(wait_for(marker))
        with open(marker) as f:
            return f.read()

    def test_folders_the_desktop_can_carry_start_their_program(self):
        for folder in ("my radio", 'say "hi"', "it's", "$HOME and `date`", "a;b&c|d", "録音 タイマー"):
            with self.subTest(folder=folder):
                self.fresh_home()
                program = self.program_in(folder)
                r = self.run_program(program, "--autostart", "on")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, self.entry + "\n")
                self.become_marker_script(program)
                self.assertEqual(self.started_by_glib(program), program)
                self.assertEqual(self.started_by_systemd(program), program)

    def test_folders_the_desktop_cannot_carry_are_refused(self):
        cases = [("100%", "「%」"), ("back\\slash", "「\\」"), ("two\nlines", "改行"),
                 ("carriage\rreturn", "制御文字 U+000D")]
        for folder, character in cases:
            with self.subTest(folder=folder):
                self.fresh_home()
                program = self.program_in(folder)
                for arguments in (["--autostart", "on"], ["--install-desktop"]):
                    r = self.run_program(program, *arguments)
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertEqual(r.stdout, "")
                    self.assertIn(character, r.stderr)
                    shown = os.path.dirname(program).replace("\n", "\\n").replace("\r", "\\x0d")
                    self.assertIn(shown, r.stderr)
                    self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                # Nothing written: no entry, no menu entry, no icon.
                self.assertFalse(os.path.exists(self.config))
                self.assertFalse(os.path.exists(os.path.join(self.root, "data")))


if __name__ == "__main__":
    if not os.access(GENERATOR, os.X_OK):
        sys.exit(GENERATOR + " is missing (Debian package systemd)")
    TEMPOLIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
