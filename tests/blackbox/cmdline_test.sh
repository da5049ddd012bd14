# Command-line tasks: texts, exit codes, and how a second instance behaves.
source "$(dirname "$0")/lib.sh"

version="Pellora Desktop 1.0.21"
while IFS='|' read -r name args want; do
  # shellcheck disable=SC2086
  pellora $args
  expect_eq "$name text" "$out" "$want"
  expect_eq "$name exit code" "$rc" 0
done <<CASES
version|--version|$version
version upper case|--VERSION|$version
slash version mixed case|/Version|$version
extra arguments ignored|--version --reset-window|$version
build environment|--build-environment|${PELLORA_ENVIRONMENT:-demo}
CASES

roaming=$(win_folder AppData)
settings="$roaming/Tallwyn/Pellora$suffix/settings.json"
mkdir -p "$(dirname "$settings")" && echo '{}' > "$settings"
pellora --reset-window extra
expect_eq "reset window text" "$out" "Window position reset. Pellora will open in the bottom-right corner of the screen."
expect_eq "reset window exit code" "$rc" 0
[[ ! -e $settings ]] && pass "reset window deletes settings.json" || failed "reset window deletes settings.json"

# Not redirected (a character device): the text appears in a message box instead.
(timeout 60 "$wine_run" "$exe" --version </dev/null >/dev/null 2>&1) &
shown=$(wintool dialog-text Pellora 20000)
wait
expect_eq "character-device output shows a message box" "$shown" "$version"

# Single instance: a background start owns the instance; a second background start leaves it alone,
# a normal second start brings its window forward, and the quit message ends it with code 0.
"$wine_run" "$exe" --background >/dev/null 2>&1 &
first=$!
if timeout 60 "$wine_run" "$wintool" wait-window "$class" 30000 >/dev/null 2>&1; then
  pass "first instance opens its window"
else
  failed "first instance opens its window"
fi
expect_eq "background start stays hidden" "$(wintool visible "$class")" 0
start=$(date +%s)
pellora --background
expect_eq "second background start exits 0" "$rc" 0
(( $(date +%s) - start < 15 )) && pass "second background start exits at once" || failed "second background start exits at once"
expect_eq "second background start leaves the first hidden" "$(wintool visible "$class")" 0
pellora
expect_eq "second normal start exits 0" "$rc" 0
expect_eq "second normal start brings the first forward" "$(wintool visible "$class")" 1
wintool post "$class" $((0x8003)) >/dev/null
if timeout 30 tail --pid=$first -f /dev/null; then
  wait $first; expect_eq "quit message ends the first instance with 0" "$?" 0
else
  failed "quit message ends the first instance"; kill $first 2>/dev/null
fi

# Resources built into the executable.
resources=$(wintool resources "$(WINEPREFIX=${WINEPREFIX:-$PELLORA_BUILD_DIR/wineprefix} winepath -w "$exe" 2>/dev/null)")
expect_eq "version record and icon group" "$resources" $'version 1.0.21.0\nproduct 1.0.21.0\nicons 9'

finish
