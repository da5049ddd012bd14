#!/usr/bin/env bash
# Accuracy of the reader's chart matching with the built-in rules over the synthetic charts
# in bench/charts (figures, no pass or fail): precision and recall per rule and in total.
# Goal: every expected rule found and no rule fired on a chart that rejects it (negated and
# family-history-only mentions). Builds a native Release tree without sanitizers in
# build/native-bench.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native-bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLORA_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target reader_accuracy_bench >/dev/null
"$build/reader_accuracy_bench" "${1:-$root/bench/charts}"
