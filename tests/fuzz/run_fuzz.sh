#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang (preset `fuzz`, in its own build folder)
# and fuzzes each for a bounded time, all at once. Exits non-zero when any target
# finds a crash, a leak, a timeout or a broken invariant; the input that did it is
# kept under the build folder's artifacts/ and named in the output.
#
#   FUZZ_SECONDS   seconds per target (default 120)
#   FUZZ_TARGETS   targets to run (default: all six)
#   FUZZ_BUILD_DIR build folder (default build/fuzz)
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${FUZZ_SECONDS:-120}
targets=${FUZZ_TARGETS:-"fuzz_file_load48 fuzz_file_load24 fuzz_sequencer48 fuzz_sequencer24 fuzz_library48 fuzz_library24"}
build=${FUZZ_BUILD_DIR:-$top/build/fuzz}
case $seconds in '' | *[!0-9]*) echo "FUZZ_SECONDS must be a whole number of seconds" >&2; exit 2 ;; esac

cmake --preset fuzz -B "$build" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target golden_fixtures $targets

# Seeds: the golden fixtures, the built-in module, the committed findings and, when
# it is there, the shared module corpus (read in place; MODPLAYER_CORPUS_DIR).
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
cp "$build"/tests/golden/fixtures/*.mod "$seeds/"
[ -f "$top/data/builtin.mod" ] && cp "$top/data/builtin.mod" "$seeds/"
extra_seeds=""
corpus_dir=${MODPLAYER_CORPUS_DIR:-$top/../shared/corpus}
[ -d "$corpus_dir" ] && extra_seeds="$corpus_dir"

pids=""
for target in $targets; do
    harness=${target#fuzz_}
    harness=${harness%[0-9][0-9]}
    corpus="$build/fuzz-corpus/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    findings=""
    [ -d "$top/tests/fuzz/regressions/$harness" ] && findings="$top/tests/fuzz/regressions/$harness"
    # shellcheck disable=SC2086
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -max_len=65536 -print_final_stats=1 \
        -dict="$top/tests/fuzz/module.dict" -artifact_prefix="$artifacts/" \
        "$corpus" "$seeds" $findings $extra_seeds \
        >"$build/$target.log" 2>&1 &
    pids="$pids $!:$target"
done

failed=0
for entry in $pids; do
    pid=${entry%%:*}
    target=${entry#*:}
    if wait "$pid"; then
        summary=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$build/$target.log" | tail -n 1)
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$target.log")
        echo "$target: ok, $summary (${rate:-?} exec/s)"
    else
        failed=1
        echo "$target: FAILED, log $build/$target.log; findings in $build/artifacts/$target/"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|file load:|sequencer:|library:|artifact_prefix|Test unit written)' \
            "$build/$target.log" | head -n 20
    fi
done
exit "$failed"
