#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix.
# The prefix is made once per build tree; concurrent callers wait for it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${PELLORA_BUILD_DIR:-$(pwd)}
while [[ ! -f $build/CMakeCache.txt && $build != / ]]; do build=$(dirname "$build"); done
[[ -f $build/CMakeCache.txt ]] || build=${PELLORA_BUILD_DIR:-$(pwd)}
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
"$here/wine-prefix.sh" "$WINEPREFIX"
exec wine "$@"
