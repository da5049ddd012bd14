# Shared helpers for the black-box scripts: run as `bash <script> <Pellora.exe> <wine-run.sh>`.
set -uo pipefail
exe=$1
wine_run=$2
wintool=${PELLORA_WINTOOL:-$(dirname "$exe")/wintool.exe}
failures=0
passes=0

pass() { passes=$((passes + 1)); echo "ok   $1"; }
failed() { failures=$((failures + 1)); echo "FAIL $1"; }

# expect_eq NAME GOT WANT
expect_eq() {
  if [[ "$2" == "$3" ]]; then pass "$1"; else failed "$1"; printf '     got:  %q\n     want: %q\n' "$2" "$3"; fi
}

# pellora ARGS... : runs the exe with a time limit; output in $out, exit code in $rc
pellora() {
  out=$(timeout 60 "$wine_run" "$exe" "$@" 2>/dev/null | tr -d '\r'; exit "${PIPESTATUS[0]}")
  rc=$?
}

wintool() { timeout 60 "$wine_run" "$wintool" "$@" 2>/dev/null | tr -d '\r'; }

# The prefix's folder for a Windows environment variable, as a Unix path.
win_folder() {
  local w
  w=$(timeout 60 "$wine_run" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')
  WINEPREFIX=${WINEPREFIX:-$PELLORA_BUILD_DIR/wineprefix} winepath -u "$w" 2>/dev/null
}

# Per-environment names: every name of a staging or production build carries the suffix.
suffix=""; [[ ${PELLORA_ENVIRONMENT:-demo} != demo ]] && suffix="-$PELLORA_ENVIRONMENT"
class="TallwynPelloraWindow$suffix"

# The application's log as a Unix path.
app_log_file() { echo "$(win_folder LOCALAPPDATA)/Tallwyn/Pellora$suffix/logs/pellora.log"; }

finish() {
  echo "$passes passed, $failures failed"
  [[ $failures -eq 0 ]]
}
