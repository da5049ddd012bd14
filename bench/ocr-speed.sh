#!/usr/bin/env bash
# Text recognition's speed and memory under Wine (build/win, made by `make build`): a
# 1,000 x 800 chart frame painted whole from capture to text, the same frame unchanged,
# and the real worker with the models loaded (painted chart to cue, peak working set).
#   bash bench/ocr-speed.sh [rounds] [threads a model run] [detection side] [lines a recognition run]
# Without the last three, the worker's own settings. `taskset -c 0,1 bash bench/ocr-speed.sh`
# keeps it (and the worker it starts) on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/win
cmake --build "$build" --target ocr_speed_bench reader_worker chart_standin >/dev/null
export PELLORA_BUILD_DIR=$(realpath "$build")
rounds=${1:-10}
(($#)) && shift
tools/with-display.sh cmake/wine-run.sh "$build/ocr_speed_bench.exe" "$rounds" "$@"
