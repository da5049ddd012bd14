#!/usr/bin/env bash
# tools/fuzz.sh [SECONDS]: builds every tests/fuzz/*_fuzz.cpp as a libFuzzer target with
# AddressSanitizer and UBSan, runs each for SECONDS seconds (default 10) from its seed
# corpus tests/fuzz/corpus/<name>/, and prints executions and crashes per target.
# Inputs found on the way stay in build/fuzz/corpus/<name>, crashing inputs in
# build/fuzz/crashes. Exits non-zero when a target crashed.
#
# Compiler: clang 16. The core uses std::expected from GCC 12's library, which that
# library offers only when __cpp_concepts reports C++20's final concepts (202002L).
# Clang 16 implements what the library needs (conditionally trivial special members)
# but still reports 201907L, so the macro is raised for this build; clang 14 does not
# implement it and cannot compile the core.
set -euo pipefail

seconds=${1:-10}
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

mapfile -t targets < <(cd "$root/tests/fuzz" && ls *_fuzz.cpp | sed 's/\.cpp$//')
CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORA_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-builtin-macro-redefined" >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}" >"$build/build.log" 2>&1 ||
    { tail -40 "$build/build.log" >&2; exit 1; }

mkdir -p "$build/crashes"
status=0
printf '%-28s %12s %8s\n' target executions crashes
for target in "${targets[@]}"; do
    name=${target%_fuzz}
    work=$build/corpus/$name
    mkdir -p "$work"
    seeds=()
    [ -d "$root/tests/fuzz/corpus/$name" ] && seeds=("$root/tests/fuzz/corpus/$name")
    before=$(ls "$build/crashes" | grep -c "^$name-" || true)
    log=$build/$name.log
    set +e
    "$build/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$name-" "$work" "${seeds[@]}" >"$log" 2>&1
    rc=$?
    set -e
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    after=$(ls "$build/crashes" | grep -c "^$name-" || true)
    crashes=$((after - before))
    if [ "$rc" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
    printf '%-28s %12s %8s\n' "$name" "${runs:-0}" "$crashes"
    if [ "$crashes" -ne 0 ]; then
        status=1
        grep -m3 -E 'ERROR|runtime error|deadly signal' "$log" | sed 's/^/    /' >&2 || true
        echo "    log: $log" >&2
    fi
done
exit $status
