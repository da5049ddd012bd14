#!/usr/bin/env bash
# Starts the demo Pellora.exe under Wine. Without a display it runs on a private Xvfb screen,
# brings the window forward and saves a screenshot to build/screenshots/demo.png (PELLORA_SCREENSHOT_NAME names it otherwise) after a few seconds and keeps running
# until Ctrl+C (or PELLORA_RUN_SECONDS seconds). PELLORA_BESIDE names a program (with its
# arguments) to start beside it under Wine first, such as the chart program.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "$1")
export PELLORA_BUILD_DIR=$(dirname "$exe")
if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  [[ -n ${PELLORA_BESIDE:-} ]] && { cmake/wine-run.sh $PELLORA_BESIDE & }
  exec cmake/wine-run.sh "$exe"
fi
mkdir -p build/screenshots
exec tools/with-display.sh bash -c '
  [[ -n ${PELLORA_BESIDE:-} ]] && { cmake/wine-run.sh $PELLORA_BESIDE & }
  cmake/wine-run.sh "$0" & app=$!
  sleep "${PELLORA_SCREENSHOT_DELAY:-8}"
  # The program starts minimized; a second start brings it forward, as a click on its taskbar button would.
  cmake/wine-run.sh "$0" >/dev/null 2>&1 || true
  sleep 4
  shot=build/screenshots/${PELLORA_SCREENSHOT_NAME:-demo}.png
  import -window root "$shot" && echo "screenshot: $shot (display $DISPLAY)"
  if [[ -n ${PELLORA_RUN_SECONDS:-} ]]; then sleep "$PELLORA_RUN_SECONDS"; kill $app 2>/dev/null; wait $app 2>/dev/null || true
  else echo "Pellora is running on the virtual display; Ctrl+C ends it."; wait $app; fi
' "$exe"
