# Quitting while busy: pipe messages and plHttp calls during the quit, several rounds, with
# the debug demo build (its DevTools port lets the test drive the page).
source "$(dirname "$0")/lib.sh"

debug_exe=${PELLORA_DEBUG_EXE:-$PELLORA_SOURCE_DIR/build/win-debug/Pellora.exe}
if timeout 400 node "$PELLORA_SOURCE_DIR/tests/blackbox/shutdown.mjs" "$debug_exe" "$wine_run"; then
  pass "quitting while busy"
else
  failed "quitting while busy"
fi

finish
