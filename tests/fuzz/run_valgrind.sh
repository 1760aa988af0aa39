#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the test suite and the fuzz harnesses under Valgrind's memcheck, in a build
# without sanitizers (preset `default`, in its own build folder):
#   - every GoogleTest program, whole;
#   - the script tests, with the renderers they call run under memcheck;
#   - the benchmarks, briefly;
#   - both fuzz harnesses over the seeds and whatever corpora run_fuzz.sh has grown.
# Prints the error and leak totals; exits non-zero on any memcheck error or leak.
#
#   VALGRIND_BUILD_DIR build folder (default build/fuzz-default)
#   FUZZ_BUILD_DIR     where run_fuzz.sh keeps its corpora (default build/fuzz)
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${VALGRIND_BUILD_DIR:-$top/build/fuzz-default}
fuzz_build=${FUZZ_BUILD_DIR:-$top/build/fuzz}
logs="$build/valgrind"

cmake --preset default -B "$build" -DMODPLAYER_FRONTEND=OFF >/dev/null
cmake --build "$build"
rm -rf "$logs"
mkdir -p "$logs/bin"

memcheck="valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect
    --errors-for-leak-kinds=definite,indirect --error-exitcode=99"

# The renderers that the script tests call, each wrapped in memcheck.
for rate in 48 24; do
    cat >"$logs/bin/modrender$rate" <<WRAPPER
#!/bin/sh
exec $(echo $memcheck) --log-file="$logs/modrender$rate.%p.log" "$build/tools/modrender$rate" "\$@"
WRAPPER
    chmod +x "$logs/bin/modrender$rate"
done

failed=0
run() {
    name=$1
    shift
    # shellcheck disable=SC2086
    if ! $memcheck --log-file="$logs/$name.%p.log" "$@" >"$logs/$name.out" 2>&1; then
        echo "$name: FAILED (see $logs/$name.out)"
        failed=1
    fi
}

start=$(date +%s)
for program in $(find "$build/tests" -type f -perm -u+x -name '*_tests[0-9][0-9]' | sort); do
    run "$(basename "$program")" "$program"
done
for program in "$build"/bench/*_bench[0-9][0-9]; do
    [ -x "$program" ] && run "$(basename "$program")" "$program" --benchmark_min_time=0.01
done
# The script tests, as CTest runs them but with the wrapped renderers.
if ! ctest --test-dir "$build" -R '^(golden|builtin)\.' --show-only=json-v1 >"$logs/scripts.json"; then failed=1; fi
python3 - "$logs/scripts.json" "$build" "$logs/bin" >"$logs/script_tests.out" 2>&1 <<'PYTHON' || failed=1
import json, subprocess, sys
tests, build, wrapped = json.load(open(sys.argv[1]))["tests"], sys.argv[2], sys.argv[3]
status = 0
for test in tests:
    command = [arg.replace(build + "/tools/", wrapped + "/") for arg in test["command"]]
    result = subprocess.run(command)
    print(test["name"], "passed" if result.returncode == 0 else "FAILED")
    status |= result.returncode != 0
sys.exit(status)
PYTHON
cat "$logs/script_tests.out"

seeds="$logs/seeds"
mkdir -p "$seeds"
cp "$build"/tests/golden/fixtures/*.mod "$seeds/"
[ -f "$top/data/builtin.mod" ] && cp "$top/data/builtin.mod" "$seeds/"
inputs="$seeds $top/tests/fuzz/regressions"
corpus_dir=${MODPLAYER_CORPUS_DIR:-$top/../shared/corpus}
[ -d "$corpus_dir" ] && inputs="$inputs $corpus_dir"
for rate in 48 24; do
    for harness in file_load sequencer library; do
        grown="$fuzz_build/fuzz-corpus/fuzz_$harness$rate"
        # shellcheck disable=SC2086
        run "fuzz_${harness}$rate" "$build/tests/fuzz/fuzz_replay$rate" "$harness" $inputs $([ -d "$grown" ] && echo "$grown")
        tail -n 1 "$logs/fuzz_${harness}$rate.out"
    done
done
end=$(date +%s)

processes=$(ls "$logs"/*.log | wc -l)
errors=$(cat "$logs"/*.log | sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' | awk '{s += $1} END {print s + 0}')
lost=$(cat "$logs"/*.log | sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' | tr -d , | awk '{s += $1} END {print s + 0}')
indirect=$(cat "$logs"/*.log | sed -n 's/.*indirectly lost: \([0-9,]*\) bytes.*/\1/p' | tr -d , | awk '{s += $1} END {print s + 0}')
echo "memcheck: $processes processes, $errors errors, $lost bytes definitely and $indirect indirectly lost, $((end - start)) s"
[ "$errors" -eq 0 ] && [ "$lost" -eq 0 ] && [ "$indirect" -eq 0 ] || failed=1
exit "$failed"
