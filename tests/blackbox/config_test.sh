# Where the configuration comes from at start-up, and the message and exit code when it
# is wrong: config.json beside the executable, the machine policy value, and both.
source "$(dirname "$0")/lib.sh"

policy_key="HKLM\\SOFTWARE\\Policies\\Tallwyn\\Pellora$suffix"
log=$(app_log_file)
support=$(grep -o 'supportPhone = "[^"]*"' "$PELLORA_BUILD_DIR/generated/build_settings.h" | cut -d'"' -f2)

# A copy of the executable in a folder of its own, so that config.json sits beside it.
folder=$(mktemp -d)
cp "$exe" "$folder/Pellora.exe"
copy="$folder/Pellora.exe"
config="$folder/config.json"
config_win="$(WINEPREFIX=${WINEPREFIX:-$PELLORA_BUILD_DIR/wineprefix} winepath -w "$folder" 2>/dev/null)\\config.json"
remove_policy() { timeout 60 "$wine_run" reg delete "$policy_key" /f /reg:64 >/dev/null 2>&1; }
set_policy() { timeout 60 "$wine_run" reg add "$policy_key" /v Config /t REG_SZ /d "$1" /f /reg:64 >/dev/null 2>&1; }
trap 'remove_policy; rm -rf "$folder"' EXIT
remove_policy

# expect_problem NAME ERROR : the start shows the configuration problem and ends with 1
expect_problem() {
  local lines_before
  lines_before=$(wc -l 2>/dev/null <"$log" || echo 0)
  timeout 90 "$wine_run" "$copy" >/dev/null 2>&1 &
  local pid=$!
  local shown
  shown=$(wintool dialog-text Pellora 60000)
  wait $pid
  local code=$?
  expect_eq "$1: message" "$shown" $'Pellora configuration problem:\n\n'"$2"$'\n\nContact your administrator or call '"$support."
  expect_eq "$1: exit code" "$code" 1
  expect_eq "$1: logged" "$(tail -n +$((lines_before + 1)) "$log" | grep -c -F "ERROR config: $2")" 1
}

# expect_start NAME FILES : the start gets past the configuration; then it is asked to quit
expect_start() {
  local lines_before
  lines_before=$(wc -l 2>/dev/null <"$log" || echo 0)
  timeout 120 "$wine_run" "$copy" --background >/dev/null 2>&1 &
  local pid=$!
  if timeout 60 "$wine_run" "$wintool" wait-window "$class" 45000 >/dev/null 2>&1; then
    pass "$1: starts"
  else
    failed "$1: starts"
  fi
  expect_eq "$1: logged" "$(tail -n +$((lines_before + 1)) "$log" | grep -o 'config mode=.*')" "config mode=mock files=$2"
  wintool post "$class" $((0x8003)) >/dev/null
  timeout 60 tail --pid=$pid -f /dev/null || kill $pid 2>/dev/null
  wait $pid 2>/dev/null
}

rm -f "$config"
expect_start "no administrator source" 0

echo '{"closeToTray": false, "MockLatencyMs": 0}' >"$config"
expect_start "config.json beside the executable" 1

echo '{"theme": "dark"}' >"$config"
expect_problem "unknown key" "parse $config_win: unknown field \"theme\""

echo '{"closeToTray": "no"}' >"$config"
expect_problem "wrong type" "parse $config_win: cannot decode string into field \"closeToTray\" of type bool"

echo '{"mode": "live"}' >"$config"
expect_problem "live without allowLive" 'config: mode is "live" but allowLive is false'

rm -f "$config" && mkdir "$config"
expect_problem "unreadable config.json" \
  "parse $config_win: parse error at line 1, column 2: syntax error while parsing object key - invalid literal; last read: '{u'; expected string literal"
rmdir "$config"

echo '{"theme": "dark"}' >"$config"
set_policy '{"startCompact": false}'
expect_start "policy value wins over a broken config.json" 1

set_policy '{"mode": "other"}'
echo '{}' >"$config"
expect_problem "policy value with an unknown mode" 'config: unknown mode "other"'
remove_policy

finish
