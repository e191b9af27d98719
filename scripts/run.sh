#!/usr/bin/env bash
# Installs what is missing, builds Tempolin and starts it from its program folder.
# The program keeps tempolin.ini and the recorder slot folders 01, 02, ... beside its
# executable, so it runs from a writable folder of its own: ./program (or $TEMPOLIN_HOME).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEMPOLIN_TESTS=OFF -DTEMPOLIN_BENCH=OFF
# The target tempolin also cross-builds tempolin-starter.exe when the MinGW compiler is there.
cmake --build build/release --target tempolin tempolin_window

home=${TEMPOLIN_HOME:-$root/program}
mkdir -p "$home"
install -m 755 build/release/bin/tempolin "$home/tempolin"
# Beside it, where it loads it from when it opens its window.
install -m 644 build/release/bin/tempolin-window.so "$home/tempolin-window.so"
# Beside tempolin, where it looks for it: the starter of a Windows recorder under Wine.
if [[ -f build/release/bin/tempolin-starter.exe ]]; then
  install -m 644 build/release/bin/tempolin-starter.exe "$home/tempolin-starter.exe"
fi
if ! command -v wine >/dev/null && ! command -v wine64 >/dev/null && [[ ! -x /usr/lib/wine/wine64 ]]; then
  echo "Wine is not installed: a Windows recorder (tunra70.exe) cannot run. See README, \"Tunra under Wine\"."
fi
echo "Program folder: $home"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "No display found: starting on Qt's offscreen platform (nothing will be visible)."
  export QT_QPA_PLATFORM=offscreen
fi
cd "$home"
exec ./tempolin
