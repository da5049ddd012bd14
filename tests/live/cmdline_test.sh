# Live builds from the command line and at start: the staging test build and, when
# PELLORA_PRODUCTION_EXE names it (make test-live does), the default production build, run
# in the staging test build's prefix. Each answers its environment, passes its self test,
# and refuses a configuration whose API URL belongs to another build; the production build
# starts without a reachable backend, shows its sign-in screen and logs the failed requests.
source "$PELLORA_SOURCE_DIR/tests/blackbox/lib.sh"
staging_exe=$exe
support=$(grep -o 'supportPhone = "[^"]*"' "$PELLORA_BUILD_DIR/generated/build_settings.h" | cut -d'"' -f2)
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
copy="$folder/Pellora.exe"
config="$folder/config.json"
screenshots=$PELLORA_SOURCE_DIR/build/screenshots

# check_build ENV EXE OTHER_API_URL
check_build() {
  local env=$1
  exe=$2
  cp "$exe" "$copy"
  rm -f "$config"
  log="$(win_folder LocalAppData)/Tallwyn/Pellora-$env/logs/pellora.log"
  class="TallwynPelloraWindow-$env"

  pellora --build-environment
  expect_eq "$env: --build-environment" "$out" "$env"
  expect_eq "$env: --build-environment exit code" "$rc" 0

  pellora --selftest
  expect_eq "$env: self test passes" "$(grep -v '^ok   ' <<<"$out")" "Pellora Desktop 1.0.21 selftest"
  grep -qxF "ok   config (mode=live, files=0)" <<<"$out" && pass "$env: self test loads the compiled configuration" \
    || { failed "$env: self test loads the compiled configuration"; echo "$out"; }

  echo "{\"apiBaseUrl\": \"$3\"}" >"$config"
  expect_problem "$env: another build's API URL" "configuration does not match the $env build; use the matching environment installer"
  rm -f "$config"
}

check_build staging "$staging_exe" "https://api.pellora-health.example/v1"

if [[ -z ${PELLORA_PRODUCTION_EXE:-} ]]; then
  echo "skip production: PELLORA_PRODUCTION_EXE not set (make test-live sets it)"
  finish; exit
fi
[[ -f $PELLORA_PRODUCTION_EXE ]] || { failed "production build at $PELLORA_PRODUCTION_EXE"; finish; exit; }
check_build production "$PELLORA_PRODUCTION_EXE" "$PELLORA_LIVE_API_URL"

# The default production build against hosts that do not answer here.
echo '{"startCompact": false}' >"$config"
mark=$(log_mark "$log")
timeout 120 "$wine_run" "$copy" >/dev/null 2>&1 &
pid=$!
if timeout 60 "$wine_run" "$wintool" wait-window "$class" 45000 >/dev/null 2>&1; then pass "production: starts"; else failed "production: starts"; fi
new_lines() { log_since "$log" "$mark"; }
expect_eq "production: live configuration" "$(new_lines | grep -o 'config mode=.*')" "config mode=live files=1"
for _ in $(seq 60); do new_lines | grep -q 'WARN  http GET auth.pellora-health.example/rest/' && break; sleep 0.5; done
if new_lines | grep -q 'WARN  http GET auth.pellora-health.example/rest/:x/:x failed after .*: \(transport error\|timeout\)'; then
  pass "production: the unreachable backend is logged"
else
  failed "production: the unreachable backend is logged"; new_lines | tail -5
fi
wintool post "$class" $((0x8004)) >/dev/null
sleep 3
mkdir -p "$screenshots"
import -window root "$screenshots/live-production-sign-in.png" && pass "production: screenshot"
wintool post "$class" $((0x8003)) >/dev/null
timeout 60 tail --pid=$pid -f /dev/null || kill $pid 2>/dev/null
wait $pid
expect_eq "production: quits with 0" "$?" 0
finish
