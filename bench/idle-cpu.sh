#!/usr/bin/env bash
# CPU time used by an idle, signed-out mini bar over 60 seconds: the program (its Wine
# process) and the browser that shows its page, once the page has settled.
#   bash bench/idle-cpu.sh [Pellora.exe, default build/win/Pellora.exe] [seconds, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "${1:-$root/build/win/Pellora.exe}")
seconds=${2:-60}
export PELLORA_BUILD_DIR=${PELLORA_BUILD_DIR:-$(dirname "$exe")}
wine_run=$root/cmake/wine-run.sh
export WINEPREFIX=${WINEPREFIX:-$PELLORA_BUILD_DIR/wineprefix}

work=$(mktemp -d)
cp "$exe" "$work/Pellora.exe"
app=""
cleanup() {
  [[ -n $app ]] && timeout 30 "$wine_run" "$PELLORA_BUILD_DIR/wintool.exe" post TallwynPelloraWindow $((0x8003)) >/dev/null 2>&1
  [[ -n $app ]] && { wait "$app" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# Clock ticks (user + system) of processes whose command line matches a pattern.
ticks() {
  local total=0 pid
  for pid in $(pgrep -f -- "$1" || true); do
    [[ -r /proc/$pid/stat ]] || continue
    total=$(( total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat") ))
  done
  echo "$total"
}

timeout $((seconds + 120)) "$root/tools/with-display.sh" "$wine_run" "$work/Pellora.exe" >/dev/null 2>&1 &
app=$!
# Wine hands the browser its profile folder through the prefix's drive link (dosdevices/c:).
profile_pattern="--user-data-dir=$(realpath "$WINEPREFIX")/(dosdevices/c:|drive_c)/.*/Tallwyn/Pellora/WebView2"
for _ in $(seq 300); do [[ $(ticks "$profile_pattern") -gt 0 ]] && break; sleep 0.1; done
[[ $(ticks "$profile_pattern") -gt 0 ]] || { echo "idle-cpu: the program's browser did not start" >&2; exit 1; }
[[ $(ticks "$work/Pellora.exe") -gt 0 ]] || { echo "idle-cpu: the program is not running" >&2; exit 1; }
sleep 20  # the page loads and settles into the signed-out mini bar
hz=$(getconf CLK_TCK)
program0=$(ticks "$work/Pellora.exe") browser0=$(ticks "$profile_pattern")
sleep "$seconds"
program1=$(ticks "$work/Pellora.exe") browser1=$(ticks "$profile_pattern")
awk -v p=$((program1 - program0)) -v b=$((browser1 - browser0)) -v hz="$hz" -v s="$seconds" 'BEGIN {
  printf "idle signed-out mini bar, %d s\n", s
  printf "%-24s %8.2f s CPU  (%5.2f %% of one core)\n", "program (Wine process)", p / hz, 100 * p / hz / s
  printf "%-24s %8.2f s CPU  (%5.2f %% of one core)\n", "browser (all processes)", b / hz, 100 * b / hz / s
}'
