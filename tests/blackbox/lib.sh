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
# A busy machine can make a first Wine start after the server ended fail; it is tried again.
win_folder() {
  local w u
  for _ in 1 2 3; do
    w=$(timeout 60 "$wine_run" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')
    if [[ $w == [A-Za-z]:\\* ]]; then
      u=$(WINEPREFIX=${WINEPREFIX:-$PELLORA_BUILD_DIR/wineprefix} winepath -u "$w" 2>/dev/null)
      [[ $u == /* ]] && { echo "$u"; return 0; }
    fi
    sleep 1
  done
  echo "win_folder: no folder for %$1% (got '$w')" >&2
  return 1
}

# expect_exit NAME PID: the background process PID ends within 60 seconds, with exit code 0.
expect_exit() {
  if timeout 60 tail --pid="$2" -f /dev/null; then
    wait "$2"; expect_eq "$1 with exit code 0" "$?" 0
  else
    failed "$1"; kill "$2" 2>/dev/null
  fi
}

# log_mark LOG: where the log stands now ("<size> <inode>"), for log_since.
log_mark() { stat -c '%s %i' "$1" 2>/dev/null || echo "0 -"; }
# log_since LOG MARK: the log's lines written since MARK, across a rotation to "<log>.1"
# (or a removal) in between; the program rotates its log past 1 MiB.
log_since() {
  local size inode
  read -r size inode <<<"$2"
  if [[ $inode != - && $(stat -c %i "$1" 2>/dev/null) != "$inode" ]]; then
    tail -c +"$((size + 1))" "$1.1" 2>/dev/null
    cat "$1" 2>/dev/null
  else
    tail -c +"$((size + 1))" "$1" 2>/dev/null
  fi | tr -d '\r'
}

# started_since MARK: whether a start since MARK reached the program (its first log line).
started_since() { log_since "$log" "$1" | grep -q 'starting Pellora Desktop'; }

# no_trace_retry NAME MARK ATTEMPT STDERR: true when a first start since MARK never reached
# the program, so that the caller starts it again. On a busy machine Wine itself now and
# then fails a start (exit code 1, nothing logged, no window); the program is not at fault
# then, and what Wine printed is shown.
no_trace_retry() {
  [[ $3 == 1 ]] && ! started_since "$2" || return 1
  echo "note $1: Wine's start never reached the program; starting it again. Wine printed:"
  grep -v -e wine32 -e multiarch -e 'dpkg --add' -e 'apt-get install' "$4" | head -20 | sed 's/^/     /'
}

# The configuration checks of a start, for scripts that set $copy (an executable beside
# its config.json), $log, $class and $support.
# expect_problem NAME ERROR : the start shows the configuration problem and ends with 1
expect_problem() {
  local mark pid shown code attempt err
  err=$(mktemp)
  for attempt in 1 2; do
    mark=$(log_mark "$log")
    timeout 90 "$wine_run" "$copy" >/dev/null 2>"$err" &
    pid=$!
    shown=$(wintool dialog-text Pellora 60000)
    wait $pid
    code=$?
    [[ -z $shown ]] && no_trace_retry "$1" "$mark" "$attempt" "$err" || break
  done
  rm -f "$err"
  expect_eq "$1: message" "$shown" $'Pellora configuration problem:\n\n'"$2"$'\n\nContact your administrator or call '"$support."
  expect_eq "$1: exit code" "$code" 1
  expect_eq "$1: logged" "$(log_since "$log" "$mark" | grep -c -F "ERROR config: $2")" 1
}

# expect_start NAME FILES MODE : the start gets past the configuration; then it is asked to quit
expect_start() {
  local mark pid shown attempt err
  err=$(mktemp)
  for attempt in 1 2; do
    mark=$(log_mark "$log")
    timeout 120 "$wine_run" "$copy" --background >/dev/null 2>"$err" &
    pid=$!
    shown=1
    timeout 60 "$wine_run" "$wintool" wait-window "$class" 45000 >/dev/null 2>&1 || shown=
    [[ -z $shown ]] && no_trace_retry "$1" "$mark" "$attempt" "$err" || break
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
  done
  rm -f "$err"
  if [[ -n $shown ]]; then pass "$1: starts"; else failed "$1: starts"; fi
  expect_eq "$1: logged" "$(log_since "$log" "$mark" | grep -o 'config mode=.*')" "config mode=${3:-mock} files=$2"
  wintool post "$class" $((0x8003)) >/dev/null
  timeout 60 tail --pid=$pid -f /dev/null || kill $pid 2>/dev/null
  wait $pid 2>/dev/null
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
