#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test and every fuzz target for a
# short bounded time, and ends with CTest's summary; then builds the engine's
# tests of its fast paths with GCC, optimised, and runs them; then builds the
# worker tests, the window's worker test and the record database's reading
# tests alone with ThreadSanitizer and runs them. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh

build=build/test
compiler=()
fuzz=OFF
if command -v clang++ >/dev/null 2>&1; then
  compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  fuzz=ON
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  "${compiler[@]}" -DKELPO_SANITIZE=ON -DKELPO_WERROR=ON -DKELPO_FUZZ="$fuzz" \
  -DKELPO_FUZZ_SECONDS="${KELPO_FUZZ_SECONDS:-10}" >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# A test that hangs fails the run after ten minutes instead of stalling it
# (the slowest honest test takes well under one).
(cd "$build" && ctest --output-on-failure --timeout 600 -j"$(nproc)")

# The engine's fast paths (DEFLATE, inflate, DCT, Palm Doc, checksums, text
# conversion) once more as GCC builds them, optimised: each is checked against
# its portable twin on both of the compilers Debian ships, since a compiler
# may decide which path runs and how. (-Wno-restrict: GCC 12 warns of
# overlapping copies inside the standard library's string concatenation, a
# known false alarm of that version at -O2 and above.)
gcc=build/test-gcc
cmake -S . -B "$gcc" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS=-Wno-restrict \
  -DKELPO_WERROR=ON -DKELPO_APP=OFF -DKELPO_BENCH=OFF -DKELPO_FUZZ=OFF >/dev/null
cmake --build "$gcc" --target codecs_tests formats_tests runtime_tests -j"$(nproc)"
export KELPO_SOURCE_DIR=$PWD
"$gcc"/tests/codecs_tests --gtest_brief=1
"$gcc"/tests/formats_tests --gtest_brief=1
"$gcc"/tests/runtime_tests --gtest_brief=1 --gtest_filter='Checksum*:TextConv*'

# The worker threads once more under ThreadSanitizer: a build folder of its
# own (no AddressSanitizer) with only the worker tests and the test of the
# window through a worker's run (offscreen). Needs clang.
if ! command -v clang++ >/dev/null 2>&1; then
  echo "test.sh: clang++ not found: the ThreadSanitizer run of the worker tests is skipped."
  exit 0
fi
tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKELPO_SANITIZE=OFF -DKELPO_WERROR=ON -DKELPO_FUZZ=OFF -DKELPO_BENCH=OFF \
  "-DCMAKE_C_FLAGS=-fsanitize=thread -O1" "-DCMAKE_CXX_FLAGS=-fsanitize=thread -O1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$tsan" --target app_worker_tests app_owner_tests runtime_tests -j"$(nproc)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan"/tests/app/app_worker_tests
# The record database's read-ahead thread.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan"/tests/runtime_tests \
  --gtest_brief=1 --gtest_filter='DbFileRead.*:Thread.*'

# The real main window and view through a find and a print pagination.
QT_QPA_PLATFORM=offscreen \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/app/tsan_qt.supp" \
  "$tsan"/tests/app/app_owner_tests
