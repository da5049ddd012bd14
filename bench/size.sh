#!/usr/bin/env bash
# Sizes of the release and the debug executable (the page files are inside both).
# Goal for the release executable: at most 3.5 MB.
#   bash bench/size.sh [release build folder, default build/win] [debug build folder, default build/win-debug]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for exe in "${1:-$root/build/win}/Pellora.exe" "${2:-$root/build/win-debug}/Pellora.exe"; do
  [[ -f $exe ]] || { echo "$exe is missing; make build makes it"; continue; }
  size=$(stat -c %s "$exe")
  awk -v s="$size" -v f="$exe" 'BEGIN { printf "%-60s %10d bytes  %6.2f MB\n", f, s, s / 1000000 }'
done
