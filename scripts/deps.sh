#!/usr/bin/env bash
# Installs the Debian packages a build (with "package", the Debian package's build; with "test",
# the test suite) needs.
# As root it installs what is missing; otherwise it prints the command to run.
set -euo pipefail

# g++-mingw-w64-x86-64-posix cross-builds tempolin-starter.exe, which runs a Windows recorder
# hidden under Wine. Wine itself is the user's choice (README, "Tunra under Wine").
packages=(qt6-base-dev qt6-base-dev-tools libgl-dev cmake ninja-build g++ libgtest-dev libgmock-dev
          pkg-config fonts-noto-cjk qt6-translations-l10n g++-mingw-w64-x86-64-posix)
# The Debian package: Debian's own build tools (scripts/package.sh).
if [[ "${1:-}" == package || "${1:-}" == test ]]; then
  packages+=(build-essential dpkg-dev debhelper)
fi
if [[ "${1:-}" == test ]]; then
  # The package's checks, and the autostart entries read as GLib and systemd read them.
  packages+=(lintian appstream systemd gir1.2-glib-2.0)
  packages+=(libbenchmark-dev clang clang-format git libclang-rt-dev xvfb xauth x11-utils xdotool trayer imagemagick
             faketime libfaketime python3-dbusmock python3-dbus python3-gi dbus locales procps desktop-file-utils wine wine64
             python3-pyatspi at-spi2-core strace)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
