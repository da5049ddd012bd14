# The patient-context pipe of "--selftest-bridge-serve", driven by a separate client process:
# the pipe's name, replies, the payload written byte for byte, the log, and a name already owned.
source "$(dirname "$0")/lib.sh"

pipetool="$(dirname "$exe")/pipetool.exe"
ptool() { timeout 60 "$wine_run" "$pipetool" "$@" 2>/dev/null | tr -d '\r'; }
winpath() { WINEPREFIX=${WINEPREFIX:-$PELLORA_BUILD_DIR/wineprefix} winepath -w "$1" 2>/dev/null; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sid=$(ptool sid)
[[ $sid == S-1-5-* ]] && pass "user SID read" || failed "user SID read ($sid)"
pipe="\\\\.\\pipe\\Tallwyn.Pellora.Bridge$suffix.$sid"
temp=$(win_folder TEMP)
log="$temp/pellora.log"
rm -f "$log"

# send MESSAGE: the reply in $reply
send() {
  printf '%s' "$1" > "$work/message"
  reply=$(ptool send "$pipe" "$(winpath "$work/message")")
}

# The self test serves the pipe itself and exchanges a valid and an invalid message.
pellora --selftest
grep -qxF "ok   bridge pipe name $pipe" <<<"$out" && pass "self test names the pipe" || failed "self test names the pipe"
grep -qxF "ok   bridge pipe round trip" <<<"$out" && pass "self test round trip" || failed "self test round trip"

started=$(date +%s)
timeout 60 "$wine_run" "$exe" --selftest-bridge-serve "$(winpath "$work/received.json")" >/dev/null 2>&1 &
server=$!

payload='{ "version": 1, "patient": {"lastName": "Ng", "phone": "(555) 555-0100"}, "diagnoses": [] }'
send "{\"type\":\"patient.context\",\"payload\":$payload}"
expect_eq "valid message reply" "$reply" '{"ok":true}'
expect_eq "payload written byte for byte" "$(cat "$work/received.json" 2>/dev/null)" "$payload"

while IFS='|' read -r name message want; do
  send "$message"
  expect_eq "$name reply" "$reply" "$want"
done <<'CASES'
version 2|{"type":"patient.context","payload":{"version":2,"patient":{"lastName":"X"}}}|{"ok":false,"error":"unsupported payload version"}
version as text|{"type":"patient.context","payload":{"version":"1","patient":{"lastName":"X"}}}|{"ok":false,"error":"unsupported payload version"}
array payload|{"type":"patient.context","payload":[]}|{"ok":false,"error":"payload must be a JSON object"}
other type|{"type":"patient.update","payload":{"version":1}}|{"ok":false,"error":"unsupported message type"}
CASES
expect_eq "rejected messages leave the output alone" "$(cat "$work/received.json" 2>/dev/null)" "$payload"

# While the name is served, the self test's round trip fails with the start error.
pellora --selftest
grep -qx "FAIL bridge pipe round trip: bridge pipe name already in use or unavailable: .*" <<<"$out" \
  && pass "self test round trip fails while the pipe is served" || failed "self test round trip fails while the pipe is served"
grep -qxF "ok   bridge pipe name $pipe" <<<"$out" && pass "self test still names the pipe" || failed "self test still names the pipe"

# A second server finds the name taken: it logs the warning and ends at once.
rm -f "$work/second.json"
pellora --selftest-bridge-serve "$(winpath "$work/second.json")"
expect_eq "second server exit code" "$rc" 0
grep -q " WARN  bridge disabled: bridge pipe name already in use or unavailable: ." "$log" \
  && pass "second server logs the bridge disabled" || failed "second server logs the bridge disabled"
send "{\"type\":\"patient.context\",\"payload\":{\"version\":1}}"
expect_eq "first server still answers" "$reply" '{"ok":true}'
[[ ! -e $work/second.json ]] && pass "second server received nothing" || failed "second server received nothing"

if wait $server; then pass "serving ends with exit code 0"; else failed "serving ends with exit code 0"; fi
elapsed=$(( $(date +%s) - started ))
(( elapsed >= 19 && elapsed < 45 )) && pass "serves for 20 seconds" || failed "serves for 20 seconds (took ${elapsed}s)"

for line in " INFO  bridge pipe listening" " INFO  bridge message accepted" \
  " WARN  bridge message rejected: unsupported payload version"; do
  grep -q -- "$line" "$log" && pass "log has$line" || failed "log has$line"
done

# A pipe of the same name held by another program: neither the serving task nor the
# application gets the name; both log the warning and go on without the bridge.
timeout 120 "$wine_run" "$pipetool" hold "$pipe" 90000 > "$work/holder" 2>/dev/null &
holder=$!
for _ in $(seq 100); do grep -q holding "$work/holder" 2>/dev/null && break; sleep 0.1; done
rm -f "$log"
pellora --selftest-bridge-serve "$(winpath "$work/held.json")"
grep -q " WARN  bridge disabled: bridge pipe name already in use or unavailable: ." "$log" \
  && pass "name held by another program disables the serving task" \
  || failed "name held by another program disables the serving task"

app_log=$(app_log_file)
# start_app: the application in the background; its log from this start in $app_log
start_app() {
  rm -f "$app_log"
  timeout 120 "$wine_run" "$exe" --background >/dev/null 2>&1 &
  app=$!
  for _ in $(seq 600); do grep -q "bridge" "$app_log" 2>/dev/null && break; sleep 0.1; done
}
quit_app() {
  wintool post "$class" $((0x8003)) >/dev/null
  wait $app
}
start_app
grep -q " WARN  bridge disabled: bridge pipe name already in use or unavailable: ." "$app_log" \
  && pass "name held by another program disables the application's bridge" \
  || { failed "name held by another program disables the application's bridge"; cat "$app_log"; }
kill $holder 2>/dev/null; wait $holder 2>/dev/null
quit_app

# The application: a message brings the hidden mini bar forward as the full panel.
start_app
grep -q " INFO  bridge pipe listening" "$app_log" && pass "application serves the pipe" || failed "application serves the pipe"
height() { local r; r=$(wintool rect "$class"); read -r _ top _ bottom <<<"$r"; echo $(( ${bottom:-0} - ${top:-0} )); }
expect_eq "hidden before the message" "$(wintool visible "$class")" 0
bar=$(height)
send '{"type":"patient.context","payload":{"version":1,"patient":{"lastName":"X"}}}'
expect_eq "application accepts the message" "$reply" '{"ok":true}'
for _ in $(seq 50); do [[ $(wintool visible "$class") == 1 ]] && break; sleep 0.2; done
expect_eq "shown after the message" "$(wintool visible "$class")" 1
panel=$(height)
(( bar < 200 && panel >= 480 )) && pass "mini bar switched to the full panel" \
  || failed "mini bar switched to the full panel (height $bar, then $panel)"
grep -q " INFO  bridge message accepted" "$app_log" && pass "application logs the message" || failed "application logs the message"
quit_app

finish
