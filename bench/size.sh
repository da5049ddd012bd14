#!/usr/bin/env bash
# Sizes of the release and the debug executable (the page files are inside both), then
# what takes the space in the release one: each library, our code by module and the page
# files by type, from the link map the release link writes beside it (bench/size-map.mjs).
# Goal for the release executable: at most 3.5 MB.
#   bash bench/size.sh [release build folder, default build/win] [debug build folder, default build/win-debug]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release=${1:-$root/build/win}
goal=3500000
for exe in "$release/Pellora.exe" "${2:-$root/build/win-debug}/Pellora.exe"; do
  [[ -f $exe ]] || { echo "$exe is missing; make build makes it"; continue; }
  size=$(stat -c %s "$exe")
  awk -v s="$size" -v f="$exe" 'BEGIN { printf "%-60s %10d bytes  %6.2f MB\n", f, s, s / 1000000 }'
done
[[ -f $release/Pellora.exe ]] || exit 0
size=$(stat -c %s "$release/Pellora.exe")
awk -v s="$size" -v g="$goal" 'BEGIN {
  printf "release goal at most %.1f MB: %s\n", g / 1000000, s <= g ? sprintf("met, %d bytes to spare", g - s) : sprintf("not met, %d bytes over", s - g) }'
if [[ -f $release/Pellora.map ]]; then
  node "$root/bench/size-map.mjs" "$release" "$root/ui"
else
  echo "$release/Pellora.map is missing: only a release build's link writes it"
fi
