#!/usr/bin/env bash
# Runs a command with an X display: the current one, or a private Xvfb screen of 1920x1080
# (PELLORA_XVFB_SCREEN gives another size, as WIDTHxHEIGHTxDEPTH).
set -euo pipefail
if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then exec "$@"; fi
for n in $(seq 90 140); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb ":$n" -screen 0 "${PELLORA_XVFB_SCREEN:-1920x1080x24}" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do xdpyinfo -display ":$n" >/dev/null 2>&1 && break; sleep 0.1; done
  if xdpyinfo -display ":$n" >/dev/null 2>&1; then
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    export DISPLAY=":$n"
    set +e
    "$@"
    status=$?
    exit $status
  fi
  kill $xvfb 2>/dev/null || true
done
echo "no free X display for Xvfb" >&2
exit 1
