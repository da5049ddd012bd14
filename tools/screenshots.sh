#!/usr/bin/env bash
# The README's pictures. Shoots the demo build's mini bar beside the chart stand-in, then
# turns that and the screenshots the tests saved in build/screenshots/ into the small PNGs of
# docs/: cropped to what matters, scaled, reduced to a palette of at most 128 colours.
# `make screenshots` runs the tests that save the others first.
#   tools/screenshots.sh [demo build folder with Pellora.exe, chart_standin.exe and wintool.exe, default build/win]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/win}")
shots=build/screenshots

# docs picture           from build/screenshots/   crop of the source (WxH+X+Y, - for all)   width
pictures=(
  "minibar-beside-chart  minibar-beside-chart      920x580+1000+500                            920"
  "panel-enrollment      cart-step-category        -                                           440"
  "card-beside-chart     reader-worker-live        1900x960+0+120                              900"
  "sign-in               sign-in                   440x480+0+0                                 440"
)

# The chart stand-in on the right of the 1920x1080 screen, clear of the mini bar's default
# place at its bottom right (1464,972 to 1904,1064 at 96 DPI).
chart_area=(1040 540 1880 950)
window_class=TallwynPelloraWindow
chart_class=PelloraChartStandIn

# Starts the chart and the demo program, waits for the mini bar and saves the whole screen.
shoot_minibar_beside_chart() {
  local wine_run=cmake/wine-run.sh wintool=$build/wintool.exe chart app
  export PELLORA_BUILD_DIR=$build
  # A command-line task answers on standard output when it is a pipe (else in a message box).
  "$wine_run" "$build/Pellora.exe" --reset-window 2>/dev/null | cat >/dev/null
  "$wine_run" "$build/chart_standin.exe" "${chart_area[@]}" "$(realpath tests/charts/dry-eye.chart)" >/dev/null 2>&1 &
  chart=$!
  "$wine_run" "$wintool" wait-window "$chart_class" 60000 >/dev/null
  "$wine_run" "$build/Pellora.exe" >/dev/null 2>&1 &
  app=$!
  "$wine_run" "$wintool" wait-window "$window_class" 60000 >/dev/null
  # A start waits minimized on the taskbar; a second start brings it forward.
  "$wine_run" "$build/Pellora.exe" >/dev/null 2>&1 || true
  sleep "${PELLORA_SCREENSHOT_DELAY:-8}"
  mkdir -p "$shots"
  import -window root "$shots/minibar-beside-chart.png"
  "$wine_run" "$wintool" post "$window_class" $((0x8003)) >/dev/null
  "$wine_run" "$wintool" post "$chart_class" $((0x10)) >/dev/null
  wait "$app" "$chart" 2>/dev/null || true
  echo "screenshot: $shots/minibar-beside-chart.png"
}

# make_picture NAME SOURCE CROP WIDTH: docs/NAME.png from build/screenshots/SOURCE.png.
make_picture() {
  local source=$shots/$2.png crop=()
  [[ -f $source ]] || { echo "missing $source: run the test that saves it" >&2; return 1; }
  [[ $3 == - ]] || crop=(-crop "$3" +repage)
  convert "$source" "${crop[@]}" -resize "$4x>" -strip +dither -colors 128 "PNG8:docs/$1.png"
  echo "docs/$1.png: $(stat -c %s "docs/$1.png") bytes"
}

# The mini bar is shot on a private virtual screen of its own, so that nothing else shows.
if [[ -z ${PELLORA_SCREENSHOT_SCREEN:-} ]]; then
  env -u DISPLAY PELLORA_SCREENSHOT_SCREEN=1 tools/with-display.sh bash "$0" "$build"
  failed=0
  for row in "${pictures[@]}"; do
    read -r name source crop width <<<"$row"
    make_picture "$name" "$source" "$crop" "$width" || failed=1
  done
  exit $failed
fi
shoot_minibar_beside_chart
