#!/usr/bin/env bash
# Creates a Wine prefix once (no Mono or Gecko prompts), safely under concurrent callers.
set -euo pipefail
prefix=$1
[[ -f $prefix/.pellora-ready ]] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[[ -f $prefix/.pellora-ready ]] && exit 0
export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
DISPLAY= wineboot -i >/dev/null 2>&1 || true
wineserver -w || true
touch "$prefix/.pellora-ready"
