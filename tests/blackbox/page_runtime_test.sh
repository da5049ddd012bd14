# The page runtime: the start without a browser runtime, a browser that fails to answer, and
# the full stack of the debug demo build with the page in Chromium.
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
browser_key='HKCU\Software\Wine\WineBrowser'
cleanup() {
  timeout 60 "$wine_run" reg delete "$browser_key" /v Browsers /f >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

log_file=$(app_log_file) || { failed "the application's log is found"; finish; exit; }

# Links the program opens land in a file instead of a browser.
cat > "$work/open-link.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >> "$work/opened.txt"
EOF
chmod +x "$work/open-link.sh"
timeout 60 "$wine_run" reg add "$browser_key" /v Browsers /d "$work/open-link.sh" /f >/dev/null 2>&1

# --- no browser runtime: the warning, the download page, exit code 2 ---
before=$(log_mark "$log_file")
(PELLORA_BROWSER_EXECUTABLE=/nonexistent/chromium timeout 120 "$wine_run" "$exe" >/dev/null 2>&1; echo $? > "$work/missing.rc") &
shown=$(wintool dialog-text "Pellora needs a Windows component" 60000)
wait
expect_eq "missing runtime: warning text" "$shown" 'Pellora uses the Microsoft Edge WebView2 Runtime, which is included with Windows 11 and most Windows 10 PCs but was not found on this computer.

The download page will open now. Install the "Evergreen Bootstrapper", then start Pellora again.'
expect_eq "missing runtime: exit code" "$(cat "$work/missing.rc")" 2
for _ in $(seq 50); do [[ -s $work/opened.txt ]] && break; sleep 0.2; done
expect_eq "missing runtime: download page opened" "$(cat "$work/opened.txt" 2>/dev/null)" "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
if log_since "$log_file" "$before" | grep -q 'ERROR WebView2 runtime not found: no browser at /nonexistent/chromium'; then
  pass "missing runtime: logged"
else
  failed "missing runtime: logged"; echo "     log $log_file from $before (size, inode):"; log_since "$log_file" "$before"
fi

# --- a browser that reports a version but never answers on its pipe: exit code 1 ---
cat > "$work/mute-browser.sh" <<'EOF'
#!/bin/sh
[ "$1" = --version ] && echo "Chromium 1.2.3.4" && exit 0
exit 3
EOF
chmod +x "$work/mute-browser.sh"
before=$(log_mark "$log_file")
PELLORA_BROWSER_EXECUTABLE=$work/mute-browser.sh timeout 120 "$wine_run" "$exe" >/dev/null 2>&1
expect_eq "browser that does not answer: exit code" "$?" 1
lines=$(log_since "$log_file" "$before")
if grep -q 'INFO  WebView2 runtime 1.2.3.4' <<<"$lines" && grep -q 'ERROR webview2: Browser.getVersion: the browser closed the DevTools pipe' <<<"$lines"; then
  pass "browser that does not answer: logged"
else
  failed "browser that does not answer: logged"; echo "     log $log_file from $before (size, inode):"; echo "$lines"
fi

# --- the self test's check of the page files ---
pellora --selftest
grep -qxF "ok   embedded UI" <<<"$out" && pass "self test: embedded UI" || { failed "self test: embedded UI"; echo "$out"; }
debug_exe=${PELLORA_DEBUG_EXE:-$PELLORA_SOURCE_DIR/build/win-debug/Pellora.exe}
out=$(PELLORA_DEV=1 PELLORA_UI_DIR='C:\no\such\folder' timeout 60 "$wine_run" "$debug_exe" --selftest 2>/dev/null | tr -d '\r')
grep -qxF 'FAIL embedded UI: PELLORA_UI_DIR "C:\\no\\such\\folder" is not a folder' <<<"$out" \
  && pass "self test: a missing developer folder fails" || { failed "self test: a missing developer folder fails"; echo "$out"; }

# --- the whole stack: the debug demo build with its DevTools port for Playwright ---
if timeout 300 node "$PELLORA_SOURCE_DIR/tests/blackbox/page-runtime.mjs" "$debug_exe" "$wine_run"; then
  pass "full stack with the debug demo build"
else
  failed "full stack with the debug demo build"
fi

finish
