#!/usr/bin/env bash
# Starts the local backend stand-in and the staging test build against it on the virtual
# display (or the current one), with a per-run test certificate authority trusted only in
# the build's Wine prefix while it runs. Lines typed on standard input go to the backend
# (see tools/live-backend/main.mjs), e.g. "fault api stall" or "fault api none".
# The program is the build's reader-live/Pellora.exe, which supervises the real reader
# worker, and the chart program shows a sample chart beside it (CHART names another
# file of tests/charts/): after sign-in, bring the chart to the front and its
# recommendation card appears.
#   run-live.sh <staging test build folder> <API port> <auth port>
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1") api_port=$2 auth_port=$3
export PELLORA_BUILD_DIR=$build
# The ports are the ones the live tests use: wait for a test run to end.
[[ -n ${PELLORA_LIVE_LOCKED:-} ]] || exec env PELLORA_LIVE_LOCKED=1 flock "/tmp/pellora-live-$api_port.lock" "$0" "$@"
key=$(sed -n 's/^PELLORA_SUPABASE_PUBLISHABLE_KEY:STRING=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
backend=""
cleanup() {
  cmake/wine-run.sh "$build/trustca.exe" remove "$work/ca.der" >/dev/null 2>&1 || true
  [[ -n $backend ]] && kill "$backend" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
bash tests/https/make-ca.sh "$work"
cmake/wine-run.sh "$build/trustca.exe" add "$work/ca.der"
node tools/live-backend/main.mjs --certs "$work" --api-port "$api_port" --auth-port "$auth_port" --key "$key" --ready "$work/ready" <&0 &
backend=$!
for _ in $(seq 100); do [[ -e $work/ready ]] && break; sleep 0.1; done
[[ -e $work/ready ]] || { echo "the live backend did not start" >&2; exit 1; }
echo "sign in with the demo credentials: $(node -e 'import("./ui/js/api/mock-server.js").then((m) => console.log(JSON.stringify(m.DEMO_CREDENTIALS)))')"
chart=$(realpath "${CHART:-tests/charts/amd.chart}")
export PELLORA_BESIDE="$build/chart_standin.exe 980 120 1880 920 $chart"
PELLORA_SCREENSHOT_NAME=live bash tools/run-demo.sh "$build/reader-live/Pellora.exe"
