#!/usr/bin/env bash
# A soak of the staging test build (make build-staging-test) under Wine and Xvfb, signed in
# against the local backend stand-in; bench/soak.mjs says what runs and what is printed.
#   bash bench/soak.sh MINUTES [staging test build folder, default build/win-staging-test] [API port] [auth port]
# The ports are the build's own (its program dials the ones it was configured with); ports
# given must be those.
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
usage="usage: bench/soak.sh MINUTES [build folder] [API port] [auth port]"
minutes=${1:?$usage}
build=$(realpath "${2:-build/win-staging-test}")
[[ -f $build/CMakeCache.txt ]] || { echo "soak: $build is not a build folder; make build-staging-test makes one" >&2; exit 2; }
setting() { sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt"; }
port_of() { sed -E 's#^https://[^/]*:([0-9]+)(/.*)?$#\1#' <<<"$1"; }
api_url=$(setting PELLORA_STAGING_API_BASE_URL) auth_url=$(setting PELLORA_SUPABASE_URL)
api_port=${3:-$(port_of "$api_url")} auth_port=${4:-$(port_of "$auth_url")}
if [[ $api_port != "$(port_of "$api_url")" || $auth_port != "$(port_of "$auth_url")" ]]; then
  echo "soak: $build dials $api_url and $auth_url, not ports $api_port and $auth_port;" \
    "make build-staging-test LIVE_API_PORT=$api_port LIVE_AUTH_PORT=$auth_port" >&2
  exit 2
fi
for file in reader-live/Pellora.exe reader-live/reader/Pellora.Reader.exe wintool.exe pipetool.exe trustca.exe chart_standin.exe; do
  [[ -f $build/$file ]] || { echo "soak: $build/$file is missing; make build-staging-test makes it" >&2; exit 2; }
done
# One run at a time on these ports, as with the live tests.
[[ -n ${PELLORA_LIVE_LOCKED:-} ]] || exec env PELLORA_LIVE_LOCKED=1 flock "/tmp/pellora-live-$api_port.lock" "$script" "$@"
export PELLORA_BUILD_DIR=$build PELLORA_LIVE_API_URL=$api_url PELLORA_LIVE_AUTH_URL=$auth_url
PELLORA_LIVE_KEY=$(setting PELLORA_SUPABASE_PUBLISHABLE_KEY)
export PELLORA_LIVE_KEY
exec tools/with-display.sh node bench/soak.mjs "$minutes"
