#!/usr/bin/env bash
# tools/fuzz.sh [-r RUNS] [-p PARALLEL] [SECONDS] [TARGET...]: builds every
# tests/fuzz/*_fuzz.cpp as a libFuzzer target with AddressSanitizer and UBSan, runs each
# named target (default: all) for SECONDS seconds (default 10) or RUNS executions,
# whichever comes first, PARALLEL targets at a time (default 1), and prints per target
# the seeds at the line limit it ran, the executions, the time, the crashes, and coverage
# and corpus at the start and the end. Each target first runs once over the seeds too
# large for the repository, which line_limit_seeds writes to build/fuzz/seeds/<name>, then
# fuzzes from its seed corpus tests/fuzz/corpus/<name>/. Inputs found on the way stay in
# build/fuzz/corpus/<name>, crashing, leaking and slow inputs in build/fuzz/crashes, the
# output in build/fuzz/<name>.log and <name>.limit.log. Exits non-zero when a target crashed.
#
# Compiler: clang 16. The core uses std::expected from GCC 12's library, which that
# library offers only when __cpp_concepts reports C++20's final concepts (202002L).
# Clang 16 implements what the library needs (conditionally trivial special members)
# but still reports 201907L, so the macro is raised for this build; clang 14 does not
# implement it and cannot compile the core.
set -euo pipefail

runs=-1
parallel=1
while getopts r:p: option; do
    case $option in
    r) runs=$OPTARG ;;
    p) parallel=$OPTARG ;;
    *) echo "usage: tools/fuzz.sh [-r RUNS] [-p PARALLEL] [SECONDS] [TARGET...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
seconds=${1:-10}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
cxx=${FUZZ_CXX:-clang++-16}
cc=${FUZZ_CC:-clang-16}
jobs=${JOBS:-2}

have_toolchain() {
    command -v "$cxx" >/dev/null 2>&1 &&
        [ -e "$("$cxx" -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]
}
if ! have_toolchain; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "fuzz.sh: installing clang-16 and libclang-rt-16-dev (libFuzzer)" >&2
        apt-get install -y clang-16 libclang-rt-16-dev >/dev/null
    fi
    if ! have_toolchain; then
        echo "fuzz.sh: needs $cxx with libFuzzer: apt-get install clang-16 libclang-rt-16-dev" >&2
        exit 2
    fi
fi

mapfile -t all < <(cd "$root/tests/fuzz" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')
names=("$@")
[ ${#names[@]} -eq 0 ] && names=("${all[@]}")
for name in "${names[@]}"; do
    [ -e "$root/tests/fuzz/${name}_fuzz.cpp" ] || { echo "fuzz.sh: no target $name (${all[*]})" >&2; exit 2; }
done

mkdir -p "$build"
CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORA_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined -Wno-unknown-warning-option" >/dev/null
cmake --build "$build" -j"$jobs" --target "${names[@]/%/_fuzz}" line_limit_seeds >"$build/build.log" 2>&1 ||
    { tail -40 "$build/build.log" >&2; exit 1; }
rm -rf "$build/seeds"
"$build/line_limit_seeds" "$build/seeds" "${names[@]}"

# From libFuzzer's output: a final statistic, or a field of the first (INITED) or the last
# status line.
stat() { grep -o "stat::$2: *[0-9]*" "$1" | grep -o '[0-9]*$' || echo 0; }
progress() { grep -E "^#[0-9]+[[:space:]]+$2 " "$1" | tail -1 | grep -oE "$3: [0-9]+" | grep -o '[0-9]*$' || echo 0; }

# Runs one target and writes its row to build/fuzz/<name>.row: first once over the seeds
# at the line limit, then fuzzing from the seed corpus. The limit seeds stay out of the
# fuzzing corpus: libFuzzer mutates up to its largest input's size, and megabyte inputs
# would slow every target that reads them a hundredfold.
fuzz() {
    local name=$1 work=$build/corpus/$1 log=$build/$1.log seeds=() limit=() rc=0 start elapsed before after crashes
    mkdir -p "$work"
    [ -n "$(ls "$root/tests/fuzz/corpus/$name" 2>/dev/null)" ] && seeds=("$root/tests/fuzz/corpus/$name")
    mapfile -t limit < <(find "$build/seeds/$name" -type f 2>/dev/null | sort)
    before=$(ls "$build/crashes" | grep -c "^$name-" || true)
    start=$(date +%s)
    : >"$log"
    : >"$build/$name.limit.log"
    set +e
    if [ ${#limit[@]} -gt 0 ]; then
        "$build/${name}_fuzz" -timeout=10 -artifact_prefix="$build/crashes/$name-" "${limit[@]}" >"$build/$name.limit.log" 2>&1
        rc=$?
    fi
    if [ "$rc" -eq 0 ]; then
        "$build/${name}_fuzz" -max_total_time="$seconds" -runs="$runs" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$build/crashes/$name-" "$work" "${seeds[@]}" >"$log" 2>&1
        rc=$?
    fi
    set -e
    elapsed=$(($(date +%s) - start))
    after=$(ls "$build/crashes" | grep -c "^$name-" || true)
    crashes=$((after - before))
    if [ "$rc" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
    printf '%-18s %6s %12s %7s %7s %6s → %-6s %6s → %-6s\n' "$name" "${#limit[@]}" \
        "$(stat "$log" number_of_executed_units)" "${elapsed}s" "$crashes" "$(progress "$log" INITED cov)" \
        "$(progress "$log" "[A-Za-z]+" cov)" "$(progress "$log" INITED corp)" "$(progress "$log" "[A-Za-z]+" corp)" \
        >"$build/$name.row"
    if [ "$crashes" -ne 0 ]; then
        grep -h -m3 -E 'ERROR|runtime error|deadly signal' "$build/$name.limit.log" "$log" 2>/dev/null |
            sed 's/^/    /' >>"$build/$name.row" || true
        echo "    logs: $build/$name.limit.log $log" >>"$build/$name.row"
        return 1
    fi
}

mkdir -p "$build/crashes"
rm -f "$build"/*.row
failed=0
running=0
for name in "${names[@]}"; do
    if [ "$running" -ge "$parallel" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
    fuzz "$name" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done

printf '%-18s %6s %12s %7s %7s %15s %15s\n' target limit executions time crashes coverage corpus
for name in "${names[@]}"; do cat "$build/$name.row" 2>/dev/null || echo "$name: no result, see $build/$name.log"; done
exit $failed
