#!/usr/bin/env bash
# The reader worker's figures under Wine (build/win, made by `make build`): chart in front
# to cue, and CPU and memory while it watches an unchanged chart.
#   bash bench/reader-worker.sh [rounds] [idle seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/win
cmake --build "$build" --target reader_worker_bench reader_worker chart_standin >/dev/null
export PELLORA_BUILD_DIR=$(realpath "$build")
tools/with-display.sh cmake/wine-run.sh "$build/reader_worker_bench.exe" "${1:-20}" "${2:-60}"
