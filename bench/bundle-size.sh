#!/usr/bin/env bash
# Sizes of what a live build ships: the reader bundle `reader/` beside Pellora.exe (each
# file, and in all), the program, and the setup program when it was made
# (make installer-staging / make installer-production).
#   bash bench/bundle-size.sh [build folder...]   (default build/win-staging build/win-production)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folders=("$@")
((${#folders[@]})) || folders=("$root/build/win-staging" "$root/build/win-production")
line() { awk -v s="$1" -v f="$2" 'BEGIN { printf "  %-58s %11d bytes %8.2f MB\n", f, s, s / 1000000 }'; }
for folder in "${folders[@]}"; do
  echo "$folder"
  bundle=$folder/reader
  if [[ -d $bundle ]]; then
    total=0
    while IFS= read -r -d '' file; do
      size=$(stat -c %s "$file")
      total=$((total + size))
      line "$size" "reader/${file#"$bundle"/}"
    done < <(find "$bundle" -type f -print0 | sort -z)
    line "$total" "reader/ in all"
  else
    echo "  no reader bundle (make build-staging / make build-production makes it)"
  fi
  [[ -f $folder/Pellora.exe ]] && line "$(stat -c %s "$folder/Pellora.exe")" Pellora.exe
  setups=("$folder"/Pellora-Setup-*.exe)
  if [[ -f ${setups[0]} ]]; then
    for setup in "${setups[@]}"; do line "$(stat -c %s "$setup")" "$(basename "$setup")"; done
  else
    echo "  no setup program (make installer-staging / make installer-production makes it)"
  fi
done
