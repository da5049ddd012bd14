#!/usr/bin/env bash
# Runs a Windows test program in a Wine prefix of its own whose screen has the given DPI
# (a per-user setting of the prefix), telling the program the DPI to expect.
#   at-dpi.sh <dpi> <wine-run.sh> <program> [arguments...]
set -euo pipefail
dpi=$1 wine_run=$2
shift 2
prefix=${PELLORA_BUILD_DIR:?}/wineprefix-$dpi
if [[ ! -f $prefix/.pellora-dpi-$dpi ]]; then
  "$(dirname "$wine_run")/wine-prefix.sh" "$prefix"
  exec 9>"$prefix.dpi.lock"
  flock 9
  if [[ ! -f $prefix/.pellora-dpi-$dpi ]]; then
    WINEPREFIX=$prefix WINEDEBUG=-all timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    WINEPREFIX=$prefix timeout 60 wineserver -w
    touch "$prefix/.pellora-dpi-$dpi"
  fi
  exec 9>&-
fi
export WINEPREFIX=$prefix PELLORA_EXPECT_DPI=$dpi
exec "$wine_run" "$@"
