#!/usr/bin/env bash
# Runs the HTTPS client's tests under Wine against the local server.
#   run.sh <https_tests.exe> <trustca.exe> <wine-run.sh> [gtest arguments...]
# The certificate authority is made for this run, trusted in the test prefix while the
# tests run and removed again afterwards.
set -uo pipefail
tests_exe=$1 trustca=$2 wine_run=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=""
trusted=""
cleanup() {
  [[ -n $trusted ]] && timeout 60 "$wine_run" "$trustca" remove "$work/ca.der" >/dev/null 2>&1
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

bash "$here/make-ca.sh" "$work" || { echo "cannot make the test certificates"; exit 1; }
node "$here/server.js" --ip-cert "$work/ip.pem" --ip-key "$work/ip.key" --cert "$work/server.pem" --key "$work/server.key" --untrusted-cert "$work/untrusted.pem" \
  --untrusted-key "$work/untrusted.key" --ready "$work/ready.json" &
server=$!
for _ in $(seq 100); do [[ -s $work/ready.json ]] && break; sleep 0.1; done
[[ -s $work/ready.json ]] || { echo "the test server did not start"; exit 1; }
read -r port proxy_port untrusted_port < <(node -e \
  'const r = JSON.parse(require("fs").readFileSync(process.argv[1])); console.log(r.port, r.proxyPort, r.untrustedPort)' \
  "$work/ready.json")

timeout 60 "$wine_run" "$trustca" add "$work/ca.der" || { echo "cannot trust the test certificate authority"; exit 1; }
trusted=1

PELLORA_TEST_HTTPS_PORT=$port PELLORA_TEST_PROXY_PORT=$proxy_port PELLORA_TEST_UNTRUSTED_PORT=$untrusted_port \
  timeout 500 "$wine_run" "$tests_exe" "$@"
