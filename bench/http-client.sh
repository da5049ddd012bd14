#!/usr/bin/env bash
# Median and 95th percentile of 1,000 small kept-alive GETs to the local HTTPS test server:
# through the program's client under Wine, through a bare WinHTTP loop under the same Wine
# (the floor; goal: the client's median at most 1.15 times the floor's) and through that
# loop handed to a worker thread as the client's requests are, taking turns in short runs;
# and through Node's https natively for reference.
#   bench/http-client.sh [build folder, default build/win] [requests, default 1000]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/win}" && pwd)
count=${2:-1000}
cmake --build "$build" -j2 --target http_bench trustca >/dev/null || exit 1
wine_run=$root/cmake/wine-run.sh
export PELLORA_BUILD_DIR=$build

work=$(mktemp -d)
server="" trusted=""
cleanup() {
  [[ -n $trusted ]] && timeout 60 "$wine_run" "$build/trustca.exe" remove "$work/ca.der" >/dev/null 2>&1
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

bash "$root/tests/https/make-ca.sh" "$work" || exit 1
node "$root/tests/https/server.js" --ip-cert "$work/ip.pem" --ip-key "$work/ip.key" --cert "$work/server.pem" --key "$work/server.key" --untrusted-cert "$work/untrusted.pem" \
  --untrusted-key "$work/untrusted.key" --ready "$work/ready.json" &
server=$!
for _ in $(seq 100); do [[ -s $work/ready.json ]] && break; sleep 0.1; done
port=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).port)' "$work/ready.json") || exit 1
timeout 60 "$wine_run" "$build/trustca.exe" add "$work/ca.der" || exit 1
trusted=1
base="https://127.0.0.1:$port"

read -r client_median client_p95 bare_median bare_p95 handed_median handed_p95 < <(timeout 600 "$wine_run" "$build/http_bench.exe" "$base" "$count" | tr -d '\r')
read -r node_median node_p95 < <(node "$root/bench/http-client-node.mjs" "$base" "$count" "$work/ca.pem")
[[ -n ${client_median:-} && -n ${handed_median:-} && -n ${node_median:-} ]] || { echo "benchmark failed"; exit 1; }

printf '%s small GETs over one kept-alive connection to %s\n' "$count" "$base"
printf '%-32s median %8.3f ms   p95 %8.3f ms\n' "Pellora client (WinHTTP)" "$client_median" "$client_p95"
printf '%-32s median %8.3f ms   p95 %8.3f ms\n' "bare WinHTTP loop (floor)" "$bare_median" "$bare_p95"
printf '%-32s median %8.3f ms   p95 %8.3f ms\n' "bare loop handed to a worker" "$handed_median" "$handed_p95"
printf '%-32s median %8.3f ms   p95 %8.3f ms\n' "Node https (keep-alive)" "$node_median" "$node_p95"
ratio() { awk -v label="$1" -v a="$2" -v b="$3" -v c="$4" -v d="$5" -v note="$6" 'BEGIN { printf "%-32s median %8.2f x     p95 %8.2f x%s\n", label, a / b, c / d, note }'; }
ratio "ratio client/bare WinHTTP" "$client_median" "$bare_median" "$client_p95" "$bare_p95" "   (goal: median <= 1.15 x)"
ratio "ratio handed/bare WinHTTP" "$handed_median" "$bare_median" "$handed_p95" "$bare_p95" ""
ratio "ratio client/handed" "$client_median" "$handed_median" "$client_p95" "$handed_p95" ""
ratio "ratio client/node" "$client_median" "$node_median" "$client_p95" "$node_p95" ""
