# The window self test drives a real window through placement, both modes, dragging,
# the tray and closing, at 96 DPI and at 144 DPI: every check must hold and the window
# must close cleanly.
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A prefix of its own for 144 DPI: the DPI is a per-user setting of the prefix.
prefix144=$PELLORA_BUILD_DIR/wineprefix-144
if [[ ! -f $prefix144/.pellora-dpi-144 ]]; then
  "$(dirname "$wine_run")/wine-prefix.sh" "$prefix144"
  WINEPREFIX=$prefix144 WINEDEBUG=-all timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
  WINEPREFIX=$prefix144 timeout 60 wineserver -w
  touch "$prefix144/.pellora-dpi-144"
fi

labels="work area
window
docked bottom-right
default panel height
full panel on top by default
persisted
tray icon added
mini bar
mini bar size ok
mini bar bottom-right
mini bar borderless
mini bar on top
full panel restored
mini bar position remembered
click without drag leaves bar
drag follows cursor
drag ends on release
dragged past edge stays on screen
taskbar click keeps the bar on screen
persisted compact
X hides to tray
tray click shows window
closed cleanly"

# check_report DPI PREFIX
check_report() {
  local dpi=$1 report="$work/report-$1.txt"
  WINEPREFIX=$2 timeout 120 "$wine_run" "$exe" --selftest-window "Z:$report" >/dev/null 2>&1
  expect_eq "$dpi DPI: exit code" "$?" 0
  if [[ ! -s $report ]]; then failed "$dpi DPI: report written"; return; fi
  tr -d '\r' <"$report" >"$report.txt"
  sed 's/^/     /' "$report.txt"
  expect_eq "$dpi DPI: no check false" "$(grep -c ': false' "$report.txt")" 0
  expect_eq "$dpi DPI: closed cleanly" "$(tail -n 1 "$report.txt")" "closed cleanly"
  expect_eq "$dpi DPI: window DPI" "$(grep -o '(dpi [0-9]*)' "$report.txt")" "(dpi $dpi)"
  expect_eq "$dpi DPI: screen work area" "$(grep '^work area' "$report.txt")" "work area {Left:0 Top:0 Right:1920 Bottom:1080}"
  # The bar's size in pixels follows the DPI: 440 by 92 at 96 DPI.
  local bar w h
  bar=$(sed -n 's/^mini bar  {Left:\(-*[0-9]*\) Top:\(-*[0-9]*\) Right:\(-*[0-9]*\) Bottom:\(-*[0-9]*\)}$/\1 \2 \3 \4/p' "$report.txt")
  read -r l t r b <<<"$bar"
  w=$((r - l)) h=$((b - t))
  expect_eq "$dpi DPI: mini bar size" "${w}x${h}" "$((440 * dpi / 96))x$((92 * dpi / 96))"
  expect_eq "$dpi DPI: the report's lines in order" "$(sed 's/[:{(].*//; s/ *$//' "$report.txt")" "$labels"
}

check_report 96 "${WINEPREFIX:-$PELLORA_BUILD_DIR/wineprefix}"
check_report 144 "$prefix144"

finish
