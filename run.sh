#!/usr/bin/env bash
# Installs what is missing, builds the reader and starts it with the given
# documents.
#
# The reader is built optimised (Release) with clang, which the set-up
# installs: the build whose speed the README's figures give. The benchmarks
# are configured in the same build folder, so `cmake --build build/release
# --target bench_…` measures exactly the code this script starts. Without
# clang, the system's C++ compiler builds it the same way.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh

build=build/release
compiler=()
if command -v clang++ >/dev/null 2>&1; then
  compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
# A folder configured otherwise before (another build type or compiler) is
# configured afresh: CMake keeps a folder's compiler for good.
cache="$build/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$cache"; then
  rm -rf "$build"
fi
if [ -f "$cache" ] && [ ${#compiler[@]} -gt 0 ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$cache"; then
  rm -rf "$build"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${compiler[@]}" \
  -DKELPO_TESTS=OFF -DKELPO_BENCH=ON >/dev/null
cmake --build "$build" --target kelpo -j"$(nproc)"

exec "$build/app/kelpo" "$@"
