#!/usr/bin/env bash
# Prints the page runtime's figures for the debug demo build (make build makes it):
#   bash bench/page-runtime.sh [Pellora.exe] [runs] [base Pellora.exe, started in turn with it]
set -euo pipefail
cd "$(dirname "$0")/.."
exe=${1:-build/win-debug/Pellora.exe}
export PELLORA_BUILD_DIR=${PELLORA_BUILD_DIR:-$(dirname "$(realpath "$exe")")}
[[ -f $PELLORA_BUILD_DIR/wintool.exe ]] || cmake --build "$PELLORA_BUILD_DIR" --target wintool >/dev/null
exec tools/with-display.sh node bench/page-runtime.mjs "$exe" "${2:-5}" ${3:+"$3"}
