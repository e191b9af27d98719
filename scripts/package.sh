#!/usr/bin/env bash
# Builds the Debian package of Tempolin with Debian's own tools (debhelper's dh with its CMake
# support, dpkg-buildpackage) from a copy of this checkout's files, and prints the .deb's path.
# Installs what is missing first, as scripts/run.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh package

version=$(sed -n 's/^project(Tempolin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packaged=$(dpkg-parsechangelog -S Version)
if [[ "$version" != "$packaged" ]]; then
  echo "debian/changelog is at version $packaged, CMakeLists.txt at $version: add a changelog entry" >&2
  exit 1
fi

# A copy of the files as they are now (committed or not, without build output), so that the
# package's build leaves this checkout alone; the .deb lands beside the copy.
out=build/package
src=$out/tempolin-$version
rm -rf "$out"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e "$f" ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude=./build --exclude=./program -cf - . | tar -xf - -C "$src"
fi

export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
# A compiler cache, where there is one, makes a second build quick.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
(cd "$src" && dpkg-buildpackage -b -us -uc)

deb=$(ls "$PWD/$out/tempolin_${version}_"*.deb)
echo "Package: $deb"
