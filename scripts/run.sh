#!/usr/bin/env bash
# Installs what is missing, builds Tempolin and starts it from its program folder.
# The program keeps tempolin.ini and the recorder slot folders 01, 02, ... beside its
# executable, so it runs from a writable folder of its own: ./program (or $TEMPOLIN_HOME).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEMPOLIN_TESTS=OFF -DTEMPOLIN_BENCH=OFF
cmake --build build/release --target tempolin

home=${TEMPOLIN_HOME:-$root/program}
mkdir -p "$home"
install -m 755 build/release/bin/tempolin "$home/tempolin"
echo "Program folder: $home"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "No display found: starting on Qt's offscreen platform (nothing will be visible)."
  export QT_QPA_PLATFORM=offscreen
fi
cd "$home"
exec ./tempolin
