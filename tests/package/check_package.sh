#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built: lintian, the AppStream metadata and the
# menu entry as installed; then installs it, starts the installed program as a user with a fresh
# home folder would, and removes it again. Run as root, after scripts/package.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

changes=$(ls "$PWD"/build/package/tempolin_*.changes)
deb=$(ls "$PWD"/build/package/tempolin_*.deb)
work=$(mktemp -d)
installed=0
pid=
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
  if [[ $installed -eq 1 ]]; then
    apt-get purge -y -q -o DPkg::Lock::Timeout=300 tempolin >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package check: $*" >&2
  exit 1
}

# Polls a condition up to its bound (in tenths of a second): the program's start takes as long
# as it takes on a busy machine.
wait_for() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

echo "== lintian"
# Every warning is fixed or overridden in debian/ with its reason.
lintian --fail-on error,warning --display-info "$changes"

echo "== AppStream metadata and menu entry, as the package holds them"
dpkg-deb -x "$deb" "$work/root"
appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml
desktop-file-validate "$work/root/usr/share/applications/tempolin.desktop"
for file in usr/bin/tempolin usr/lib/tempolin/tempolin-window.so usr/lib/tempolin/tempolin-starter.exe \
            usr/share/icons/hicolor/scalable/apps/tempolin.svg \
            usr/share/icons/hicolor/32x32/apps/tempolin.png usr/share/doc/tempolin/copyright \
            usr/share/doc/tempolin/changelog.gz; do
  [[ -f "$work/root/$file" ]] || fail "/$file is not in the package"
done
grep -qx 'Exec=/usr/bin/tempolin' "$work/root/usr/share/applications/tempolin.desktop" ||
  fail "the menu entry does not start /usr/bin/tempolin"
# The program looks for its window module and its starter where the package put them (the paths
# are UTF-16 literals in the executable and in the module).
/usr/bin/python3 - "$work/root" <<'PY' || fail "tempolin does not look for its files in /usr/lib/tempolin"
import sys
def holds(path, text):
    with open(sys.argv[1] + path, "rb") as f:
        return text.encode("utf-16-le") in f.read()
sys.exit(0 if holds("/usr/bin/tempolin", "/usr/lib/tempolin/tempolin-window.so")
         and holds("/usr/lib/tempolin/tempolin-window.so", "/usr/lib/tempolin/tempolin-starter.exe") else 1)
PY
dpkg-deb -f "$deb" Recommends | grep -qw wine || fail "wine is not recommended"
if dpkg-deb -f "$deb" Depends | grep -qw wine; then fail "wine is a dependency"; fi

echo "== installing"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "$deb"

echo "== the installed program, as a user with a new home folder"
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY
folder="$HOME/.local/share/tempolin"
version=$(/usr/bin/tempolin --version)
expected=$(printf 'Tempolin %s\nプログラムフォルダ：%s' "$(dpkg-deb -f "$deb" Version)" "$folder")
[[ "$version" == "$expected" ]] || fail "--version said: $version"
[[ ! -e "$folder" ]] || fail "--version made the program folder"

out=$(/usr/bin/tempolin --install-desktop)
[[ "$out" == *"/usr/share/applications/tempolin.desktop"* ]] || fail "--install-desktop said: $out"
[[ ! -e "$HOME/.local/share/applications" ]] || fail "--install-desktop wrote a second menu entry"
/usr/bin/tempolin --autostart on >/dev/null
grep -qx 'Exec=/usr/bin/tempolin' "$HOME/.config/autostart/tempolin.desktop" ||
  fail "the autostart entry does not start /usr/bin/tempolin"
/usr/bin/tempolin --autostart off >/dev/null

export QT_QPA_PLATFORM=offscreen
# The socket of the single-instance check, left behind by the starts stopped below, goes with the rest.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
holds_lock() { [[ -d "$folder" && -s "$folder/tempolin.lock" ]] && [[ "$(head -n1 "$folder/tempolin.lock")" == "$pid" ]]; }
has_slots() {
  for n in 01 02 03 04 05; do [[ -f "$folder/$n/tunra70.exe" && -f "$folder/$n/tunra.ini" ]] || return 1; done
}
stop() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

# The first start makes the folder and runs there (no recorder found yet: no slots).
/usr/bin/tempolin >"$work/first.log" 2>&1 &
pid=$!
wait_for 600 holds_lock || fail "the first start did not take the lock in $folder: $(cat "$work/first.log")"
stop

# With a recorder in the folder (still a first run: nothing saved yet), the environment copy
# fills the slots there.
printf 'MZ stand-in recorder\n' >"$folder/tunra70.exe"
printf '[DEFAULT]\n' >"$folder/tunra.ini"
/usr/bin/tempolin >"$work/second.log" 2>&1 &
pid=$!
wait_for 600 has_slots || fail "the first-run environment copy made no slots in $folder: $(cat "$work/second.log")"
wait_for 600 holds_lock || fail "the second start did not take the lock"
stop
for name in tempolin.ini tempolin.lock 01; do
  [[ ! -e "/usr/bin/$name" ]] || fail "the installed program wrote /usr/bin/$name"
done

echo "== removing"
apt-get purge -y -q -o DPkg::Lock::Timeout=300 tempolin
installed=0
[[ ! -e /usr/bin/tempolin ]] || fail "/usr/bin/tempolin is still there after removal"
[[ -d "$folder/01" ]] || fail "removing the package took the user's folder"
echo "The package checks passed."
