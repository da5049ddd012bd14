#!/usr/bin/env bash
# The reader worker's figures under Wine (build/win, made by `make build`): chart in front
# to cue, text change to cue or clear, CPU and memory while it watches an unchanged chart
# and a chart with a caret blinking, a painted chart's time to its first cue, a row per
# hostile chart of the chart program (longest answer to a presentation, time to cue, peak
# working set), and the peak
# working set with chart windows at the frame bound (8192 x 8192) and at the largest frame
# (5120 x 2880) in front; PELLORA_XVFB_SCREEN=8192x8192x24 gives the virtual screen room.
#   bash bench/reader-worker.sh [rounds] [idle seconds] [text changes] [seconds per hostile chart, 0 for none]
# Goals: chart in front to cue median <= 150 ms; text change to cue or clear p90 <= 500 ms;
# watching <= 0.3% of one core with an unchanged chart, <= 0.5% with a caret blinking;
# working set <= 200 MB with recognition ready; with the huge window a peak <= 400 MB.
# Wine answers another process's CPU times with zero, so the worker's CPU time is read here
# from /proc while the benchmark's idle mark exists (it names what is watched); the
# worker's trace lines on standard error are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/win
cmake --build "$build" --target reader_worker_bench reader_worker chart_standin >/dev/null
export PELLORA_BUILD_DIR=$(realpath "$build")
prefix=$PELLORA_BUILD_DIR/wineprefix
hz=$(getconf CLK_TCK)
marks=$(mktemp -d)
trap 'rm -rf "$marks"' EXIT
mark=$marks/idle
export PELLORA_BENCH_IDLE="Z:${mark//\//\\}"

# The worker of this build's Wine prefix, as a process of the host system. Its first
# thread may have ended while the others run, which leaves the process's environment
# unreadable; it is read through a thread that still runs.
worker_pid() {
  local pid task
  for pid in $(pgrep 'Pellora\.Reader' || true); do
    for task in /proc/$pid/task/*; do
      if { tr '\0' '\n' <"$task/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then echo "$pid"; return 0; fi
    done
  done
  return 0
}
# User and system time of the whole process in clock ticks.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

# Each time the benchmark's mark appears, the worker's CPU share until it goes, under the
# label the mark holds.
watch_marks() {
  local pid before after started ended label
  while :; do
    until [[ -e $mark ]]; do sleep 0.05; done
    sleep 0.05
    label=$(cat "$mark" 2>/dev/null || true)
    pid=$(worker_pid)
    if [[ -z $pid ]]; then
      echo "$label: the worker's process was not found on the host system; no CPU figure"
      while [[ -e $mark ]]; do sleep 0.05; done
      continue
    fi
    before=$(ticks "$pid")
    started=$(date +%s.%N)
    while [[ -e $mark ]]; do sleep 0.05; done
    after=$(ticks "$pid" 2>/dev/null || echo "$before")
    ended=$(date +%s.%N)
    awk -v l="$label" -v t=$((after - before)) -v hz="$hz" -v a="$started" -v b="$ended" 'BEGIN {
      printf "%s for %.0f s: CPU %.2f%% of one core\n", l, b - a, 100 * t / hz / (b - a) }'
  done
}
watch_marks &
watcher=$!
tools/with-display.sh cmake/wine-run.sh "$build/reader_worker_bench.exe" "${1:-20}" "${2:-60}" "${3:-12}" "${4:-15}" 2> >(grep -v '"type":"trace"' >&2)
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
