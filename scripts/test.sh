#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything and runs every test: the library alone, both rates, plain (gcc) and under ASan+UBSan
# (clang; so both compilers' warnings count as errors), the end-to-end tests of the Linux
# programs and the library's handles on threads (plain, sanitized and under TSan), the
# install, the Debian packages and programs in C built against the installed library,
# the Python package (by pytest, and installed by pip into a virtual environment),
# the Windows programs built with MinGW-w64 and run on Wine with their zip, the library
# in WebAssembly with the web page (in Node.js and in headless Chromium), and a bounded
# fuzzing run. Under CI (the CI environment variable set) a test that skips
# fails the run.
#   FUZZ_SECONDS  seconds of fuzzing per target (default 120)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)

started=$(date +%s)
# Each step's heading says how long the run has taken so far.
step() { printf '\n=== %s (at %ds)\n' "$*" $(($(date +%s) - started)); }
# ctest with the given arguments; a run that finds no tests fails, and so does one that
# skips any under CI, where everything the tests need is there.
tests=0
run_ctest() {
    tests=$((tests + 1))
    results="$top/build/test-results-$tests.xml"
    ctest "$@" --no-tests=error --output-junit "$results"
    [ -z "${CI:-}" ] || python3 "$top/scripts/no_skipped_tests.py" "$results"
}

step "Windows programs, cross-built with MinGW-w64, and their zip"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
python3 tests/install/check_install.py zip --build build/windows

step "The library in WebAssembly and the web page, which the release build's tests test"
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$jobs"

step "The library alone (-DMODPLAYER_PROGRAMS=OFF): built, tested and installed with the compiler and CMake"
cmake --preset library >/dev/null
cmake --build --preset library -j "$jobs"
run_ctest --preset library
rm -rf build/library/prefix
cmake --install build/library --prefix build/library/prefix >/dev/null

step "Release build and tests"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
run_ctest --preset default -j "$jobs" -LE wine

step "The Windows programs on Wine"
run_ctest --preset default -L wine

step "AddressSanitizer + UndefinedBehaviorSanitizer build (clang, warnings as errors) and tests"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
run_ctest --preset asan -j "$jobs" -LE wine

step "ThreadSanitizer build: the player's threads under load, the library's handles and the renderer's batches on threads"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target e2e_programs library_tests modrender48 modrender_tests48
run_ctest --preset tsan -j "$jobs" -L tsan

step "Fuzzing the file load, the sequencer and the library at both rates"
FUZZ_SECONDS="${FUZZ_SECONDS:-120}" "$top/tests/fuzz/run_fuzz.sh"

step "all tests passed"
