#!/usr/bin/env bash
# Time of the reader worker's matching on hard texts (figures, no pass or fail): 1 MB of
# chart prose (goal 100 ms), 256 KB of repeated cues, relatives and labels (goal 50 ms
# each), the largest rule set the limits allow on 8 KB (goal 50 ms). Natively, one core;
# builds a native Release tree without sanitizers in build/native-bench.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native-bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLORA_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target reader_matching_bench >/dev/null
"$build/reader_matching_bench"
