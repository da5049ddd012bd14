#!/usr/bin/env bash
# Reader flood under Wine: the stand-in worker writes one million event lines to standard
# output and 200 MB of trace lines to standard error at once. Prints the events per second
# through the reader host's main thread and the bench program's peak working set, next to
# the same stand-in piping into a plain reader that discards the lines. Figures only.
#   bench/reader-flood.sh [build folder, default build/win] [events, default 1000000] [stderr MB, default 200]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/win}" && pwd)
events=${2:-1000000}
megabytes=${3:-200}
cmake --build "$build" -j2 --target reader_flood_bench >/dev/null || exit 1
export PELLORA_BUILD_DIR=$build

run() {
  timeout 7200 "$root/cmake/wine-run.sh" "$build/reader_flood_bench.exe" "$1" "$events" "$megabytes" | tr -d '\r'
}
read -r host_events host_seconds host_rate host_bytes host_trace_seconds host_peak < <(run host)
read -r plain_events plain_seconds plain_rate plain_bytes plain_trace_seconds plain_peak < <(run plain)
[[ -n ${host_rate:-} && -n ${plain_rate:-} ]] || { echo "benchmark failed"; exit 1; }

printf '%s event lines on standard output, %s MB of trace lines on standard error at the same time\n' \
  "$host_events" "$(awk -v b="$host_bytes" 'BEGIN { printf "%.0f", b / 1000000 }')"
line() {  # name, events/s, event seconds, stderr bytes, trace seconds, peak bytes
  printf '%-34s %8s events/s (%6.1f s)   stderr %6.1f MB/s (%6.1f s)   peak working set %6.1f MiB\n' "$1" "$2" "$3" \
    "$(awk -v b="$4" -v s="$5" 'BEGIN { print b / 1000000 / s }')" "$5" "$(awk -v b="$6" 'BEGIN { print b / 1048576 }')"
}
line "reader host (main thread per line)" "$host_rate" "$host_seconds" "$host_bytes" "$host_trace_seconds" "$host_peak"
line "plain reader (lines discarded)" "$plain_rate" "$plain_seconds" "$plain_bytes" "$plain_trace_seconds" "$plain_peak"
