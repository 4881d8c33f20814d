#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build, all at once, each for SECONDS.
#
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]      (all targets by default)
#
# Each target first replays its regression inputs (fuzz/regressions/<target>/), then
# fuzzes from the seeds the build generated (BUILD_DIR/seeds/<target>/), the hand-picked
# ones (fuzz/seeds/<target>/), the inputs earlier runs found (BUILD_DIR/corpus/<target>/,
# kept between runs) and the regression inputs. A failing input is written to BUILD_DIR/artifacts/<target>/; the log of each
# target is BUILD_DIR/logs/<target>.log. Prints one line per target and fails when any
# target found something.
#
# Environment: FUZZ_SCRATCH=1 keeps nothing between runs (a fresh corpus folder each
# time, for quick checks); FUZZ_QUIET=1 prints failing targets and one summary line.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
if (($# == 0)); then mapfile -t targets <"$build/targets.txt"; else targets=("$@"); fi

# Leaks are findings; symbolized stacks make them readable.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for s in llvm-symbolizer-19 llvm-symbolizer; do
    if p=$(command -v $s); then export ASAN_SYMBOLIZER_PATH=$p; break; fi
done
[[ -n ${ASAN_SYMBOLIZER_PATH:-} ]] || { p=/usr/lib/llvm-19/bin/llvm-symbolizer; [[ -x $p ]] && export ASAN_SYMBOLIZER_PATH=$p; } || true

run_one() {
    local t=$1 bin=$build/fuzz_$1 regs=$root/fuzz/regressions/$1 log=$build/logs/$1.log
    local corpus=$build/corpus/$t
    [[ -n ${FUZZ_SCRATCH:-} ]] && corpus=$build/scratch/$t && rm -rf "$corpus"
    mkdir -p "$corpus" "$build/artifacts/$t" "$build/seeds/$t"
    local common=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$t/") known=()
    local seeds=("$build/seeds/$t")
    [[ -d $regs ]] && known=("$regs")
    [[ -d $root/fuzz/seeds/$t ]] && seeds+=("$root/fuzz/seeds/$t")
    {
        if ((${#known[@]})); then "$bin" "${common[@]}" -runs=0 "${known[@]}" || return 1; fi
        "$bin" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
            "$corpus" "${seeds[@]}" "${known[@]}"
    } >"$log" 2>&1
}

mkdir -p "$build/logs"
status=0
total=0
declare -A pids
for t in "${targets[@]}"; do
    run_one "$t" &
    pids[$t]=$!
done
for t in "${targets[@]}"; do
    if wait "${pids[$t]}"; then result=ok; else result="FAILED (see $build/logs/$t.log)"; status=1; fi
    execs=$(awk -F': *' '/stat::number_of_executed_units/ { print $NF }' "$build/logs/$t.log" | tail -n1)
    total=$((total + ${execs:-0}))
    if [[ -z ${FUZZ_QUIET:-} || $result != ok ]]; then
        printf '%-10s %12s executions  %s\n' "$t" "${execs:-?}" "$result"
    fi
done
if [[ -n ${FUZZ_QUIET:-} && $status == 0 ]]; then
    echo "fuzz: ${#targets[@]} targets, $total executions in ${seconds}s each, no findings"
fi
exit $status
