#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Exits non-zero on any
# failure. Three builds: a normal one (warnings as errors, with benchmarks), one with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzzer build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
jobs=$(nproc)

echo "== clang-format: every C++ file as .clang-format says"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

# Optimised as shipped, without debug information: it would double each file's compile time.
echo "== build: release with -Werror"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTEMPOLIN_WERROR=ON
cmake --build build/test -j "$jobs"
echo "== tests"
(cd build/test && ctest --output-on-failure -j "$jobs" -LE e2e)
# The end-to-end run spends most of its minutes waiting for the program's clock, so it runs beside
# the builds below; its output follows theirs.
echo "== end-to-end run: started in the background (output in build/test/e2e.log)"
# In a process group of its own, so that a failure of a later step ends the whole run with it.
setsid bash -c 'cd build/test && exec ctest --output-on-failure -L e2e' > build/test/e2e.log 2>&1 &
e2e_pid=$!
# The Debian package is built with Debian's tools and checked (lintian, AppStream, menu entry,
# installed, started, removed) beside the builds below too: it compiles the program once more.
echo "== Debian package: built and checked in the background (output in build/package.log)"
setsid bash -c 'scripts/package.sh && exec tests/package/check_package.sh' > build/package.log 2>&1 &
package_pid=$!
stop_background() {
  for pid in "$e2e_pid" "$package_pid"; do
    kill -- -"$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
  done
}
trap stop_background EXIT

echo "== build: AddressSanitizer + UndefinedBehaviorSanitizer"
# Line tables are all the sanitizers' reports need of the debug information.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DTEMPOLIN_WERROR=ON \
  -DTEMPOLIN_SANITIZE=ON -DTEMPOLIN_BENCH=OFF
cmake --build build/asan -j "$jobs"
echo "== unit tests under the sanitizers"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure -j "$jobs" -L unit)
# The fuzzers: clang in a build folder of its own, building only the fuzz targets. Each runs for
# a fixed time on a copy of its committed seed corpus, so the inputs it adds stay out of the
# source tree; it exits non-zero on any crash, leak, timeout, broken invariant or sanitizer report
# (inputs saved under build/fuzz/artifacts). About 1.5 minutes in all.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEMPOLIN_FUZZ=ON \
  -DTEMPOLIN_BENCH=OFF
cmake --build build/fuzz -j "$jobs" --target fuzz_reservation_reader fuzz_profile_file fuzz_date_text fuzz_state_file
rm -rf build/fuzz/corpora build/fuzz/artifacts
mkdir -p build/fuzz/corpora build/fuzz/artifacts
fuzz() { # target, seed corpus folder, seconds
  echo "== fuzz: $1 (libFuzzer, $3 s)"
  cp -r "tests/fuzz/$2" "build/fuzz/corpora/$1"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/tests/fuzz/$1" -max_total_time="$3" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/artifacts/ "build/fuzz/corpora/$1"
}
fuzz fuzz_reservation_reader corpus 30
fuzz fuzz_profile_file corpus_profile_file 30
fuzz fuzz_date_text corpus_date_text 20
fuzz fuzz_state_file corpus_state_file 10
echo "== end-to-end run"
e2e_status=0
wait "$e2e_pid" || e2e_status=$?
cat build/test/e2e.log
echo "== Debian package"
package_status=0
wait "$package_pid" || package_status=$?
trap - EXIT
cat build/package.log
if [[ $e2e_status -ne 0 ]]; then
  echo "The end-to-end run failed." >&2
  exit "$e2e_status"
fi
if [[ $package_status -ne 0 ]]; then
  echo "The Debian package's build or checks failed." >&2
  exit "$package_status"
fi
echo "All tests passed."
