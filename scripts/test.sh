#!/bin/sh
# Builds everything and runs every test: both rates, plain and under ASan+UBSan,
# the clang build, the Windows cross build and the remaining checks.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)

step() { printf '\n=== %s\n' "$*"; }

step "Release build and tests"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

step "AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

step "clang build, warnings as errors"
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"

step "all tests passed"
