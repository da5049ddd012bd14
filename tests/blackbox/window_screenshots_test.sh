# The running program's window as a person sees it: the mini bar it opens as, then the
# full panel after the tray's mode switch. Screenshots go to build/screenshots/ in the
# source tree, beside the page's own.
source "$(dirname "$0")/lib.sh"

shots=$PELLORA_SOURCE_DIR/build/screenshots
mkdir -p "$shots"
WM_COMMAND=$((0x111))
WM_APP_QUIT=$((0x8003))

# shoot NAME: the window's own rectangle, and the whole screen
shoot() {
  local rect l t r b
  rect=$(wintool rect "$class")
  read -r l t r b <<<"$rect"
  if import -window root "$shots/$1-screen.png" 2>/dev/null &&
     import -window root -crop "$((r - l))x$((b - t))+$l+$t" +repage "$shots/$1.png" 2>/dev/null; then
    pass "$1 screenshot"
  else
    failed "$1 screenshot"
  fi
}

# wait_rect WANT: waits up to ten seconds for the window to reach the rectangle
wait_rect() {
  local got
  for _ in $(seq 50); do
    got=$(wintool rect "$class")
    [[ $got == "$1" ]] && break
    sleep 0.2
  done
  echo "$got"
}

pellora --reset-window
"$wine_run" "$exe" >/dev/null 2>&1 &
first=$!
if ! timeout 60 "$wine_run" "$wintool" wait-window "$class" 30000 >/dev/null 2>&1; then
  failed "window opens"; kill $first 2>/dev/null; finish; exit
fi
# A normal start waits minimized on the taskbar; a second start brings it forward.
pellora
expect_eq "second start shows the window" "$(wintool visible "$class")" 1

# At 96 DPI on a 1920x1080 screen without a taskbar: the bar 16 pixels in from the corner.
expect_eq "mini bar at its default place" "$(wait_rect "1464 972 1904 1064")" "1464 972 1904 1064"
sleep 2
shoot window-minibar

wintool post "$class" "$WM_COMMAND" 1005 >/dev/null
expect_eq "full panel docked bottom-right" "$(wait_rect "1440 360 1920 1080")" "1440 360 1920 1080"
sleep 2
shoot window-full-panel

wintool post "$class" "$WM_APP_QUIT" >/dev/null
if timeout 30 tail --pid=$first -f /dev/null; then
  wait $first; expect_eq "exit ends the program with 0" "$?" 0
else
  failed "exit ends the program"; kill $first 2>/dev/null
fi
pellora --reset-window

finish
