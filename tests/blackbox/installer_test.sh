# The setup program under Wine, in a prefix of its own: a silent install and the records the
# installed-copy check reads, start on sign-in offered to the installed copy only, upgrades
# with a reader bundle over a running instance that keep the user's data, and silent uninstalls.
installer_name=installer
source "$(dirname "$0")/installer_lib.sh"

# start_app WINDOWS-PATH: starts a Pellora.exe in the background and waits for its window.
start_app() {
  "$wine_run" "$1" --background >/dev/null 2>&1 &
  app=$!
  wintool wait-window "$class" 60000 >/dev/null
}

# Opens the tray menu and chooses the item above "Exit Pellora" and its separator: "Start on
# Windows sign-in" where the menu offers it, else "Pause recommendations".
choose_item_above_exit() { wintool tray-menu "$class" $((0x26)) $((0x26)) $((0x0D)) >/dev/null; }

# The Run value and the recorded "StartOnLogin", one line each (empty when absent).
start_on_sign_in() {
  local out
  out=$(winrun cmd /c "reg query $run_key /v $run_value & reg query $app_key\\Reader /v StartOnLogin")
  sed -n "s/^    $run_value    REG_SZ    //p" <<<"$out"
  sed -n 's/^    StartOnLogin    REG_DWORD    //p' <<<"$out"
}

make_setup bundle-old Pellora.Reader.exe old-model.onnx
make_setup bundle-new Pellora.Reader.exe models/new.onnx

# ---- a silent install writes the program, the shortcut and the records ----
run_setup "$setup" /S
expect_eq "silent install exit code" "$rc" 0
if cmp -s "$exe" "$install/Pellora.exe"; then pass "Pellora.exe installed"; else failed "Pellora.exe installed"; fi
kept "uninstaller installed" "$install/Uninstall Pellora.exe"
expect_eq "install folder record" "$(reg_value "$app_key" InstallDir)" "$install_w"
entry=$(reg_values "$uninstall_key")
while IFS='|' read -r name want; do
  expect_eq "uninstall entry $name" "$(awk -F'\t' -v name="$name" '$1 == name { print $2 }' <<<"$entry")" "$want"
done <<CASES
InstallLocation|$install_w
UninstallString|"$install_w\Uninstall Pellora.exe"
QuietUninstallString|"$install_w\Uninstall Pellora.exe" /S
DisplayName|$title
DisplayVersion|$version
Publisher|Tallwyn
DisplayIcon|"$install_w\Pellora.exe",0
CASES
size=$(awk -F'\t' '$1 == "EstimatedSize" { print $2 }' <<<"$entry")
installed_kb=$(find "$install" -type f -printf '%s\n' | awk '{ s += $1 } END { print int(s / 1024) }')
if [[ -n $size ]] && (( size >= installed_kb && size <= installed_kb + 1 )); then
  pass "uninstall entry EstimatedSize"
else
  failed "uninstall entry EstimatedSize"; echo "     got: $size KB, files: $installed_kb KB"
fi
link=$(wintool shortcut "$shortcut_w")
expect_eq "Start-menu shortcut target" "$(sed -n 's/^target //p' <<<"$link")" "$install_w\\Pellora.exe"
appid=$(sed -n 's/^appid //p' <<<"$link")
if [[ $appid == "?" ]]; then
  echo "skip Start-menu shortcut app user model id (this shell cannot read it back)"
else
  expect_eq "Start-menu shortcut app user model id" "$appid" "Tallwyn.Pellora$suffix"
fi

# ---- start on sign-in: offered by the installed copy only ----
on=$(printf '"%s\\Pellora.exe" --background\n0x1' "$install_w")
mkdir -p "$elsewhere" && cp "$install/Pellora.exe" "$elsewhere/"
if start_app 'C:\elsewhere\Pellora.exe' && choose_item_above_exit; then
  expect_eq "a copy elsewhere writes no Run value and records no choice" "$(start_on_sign_in)" ""
else
  failed "a copy elsewhere opens its tray menu"
fi
wintool post "$class" $((0x8003)) >/dev/null
expect_exit "the copy elsewhere quits" "$app"

if start_app "$install_w\\Pellora.exe" && choose_item_above_exit; then
  expect_eq "the installed copy writes the Run value and records the choice" "$(start_on_sign_in)" "$on"
else
  failed "the installed copy opens its tray menu"
fi

# ---- upgrades with a reader bundle, the first over the running instance ----
# A file in the protected store's folder that the program itself never reads: the refresh
# token would not do, since a started page drops a token it cannot use (it is made up here).
secure_file=$local_data/secure/kept-by-setup.bin
mkdir -p "$local_data/secure" && printf 'protected' >"$secure_file"
settings_before=$(cat "$roaming_data/settings.json" 2>/dev/null)
run_setup "$work/bundle-old.exe" /S
expect_eq "upgrade exit code" "$rc" 0
expect_exit "the running instance is ended by the upgrade" "$app"
if cmp -s "$work/bundle-old/reader/manifest.json" "$install/reader/manifest.json" &&
   cmp -s "$wintool" "$install/reader/Pellora.Reader.exe"; then
  pass "the reader bundle is installed in reader"
else
  failed "the reader bundle is installed in reader"
fi
run_setup "$work/bundle-new.exe" /S
expect_eq "upgrade to another bundle exit code" "$rc" 0
expect_eq "the bundle holds the new bundle's files alone" \
  "$(cd "$install/reader" && find . -type f | LC_ALL=C sort | tr '\n' ' ')" \
  "./Pellora.Reader.exe ./manifest.json ./models/new.onnx "
expect_eq "the settings file is kept" "$(cat "$roaming_data/settings.json" 2>/dev/null)" "$settings_before"
[[ -n $settings_before ]] || failed "the settings file existed before the upgrade"
expect_eq "the protected store is kept" "$(cat "$secure_file" 2>/dev/null)" protected
expect_eq "start on sign-in stays on" "$(start_on_sign_in)" "$on"

# ---- a silent uninstall, over a running instance, keeps the user's data ----
start_app "$install_w\\Pellora.exe" || failed "the upgraded copy starts"
run_uninstall /S
expect_eq "silent uninstall exit code" "$rc" 0
expect_exit "the running instance is ended by the uninstall" "$app"
gone "the program folder is removed" "$install"
gone "the empty Tallwyn programs folder is removed" "$programs_tallwyn"
gone "the Start-menu shortcut is removed" "$shortcut"
reg_key_exists "$uninstall_key" && failed "the uninstall entry is removed" || pass "the uninstall entry is removed"
reg_key_exists "$app_key" && failed "the install record is removed" || pass "the install record is removed"
expect_eq "the Run value is removed" "$(start_on_sign_in)" ""
kept "the settings file stays" "$roaming_data/settings.json"
kept "the protected store stays" "$secure_file"

# ---- asked to, the uninstall also removes the user's data ----
run_setup "$setup" /S
expect_eq "reinstall exit code" "$rc" 0
run_uninstall /S /REMOVEDATA
expect_eq "uninstall with data exit code" "$rc" 0
gone "the program folder is removed again" "$install"
gone "the roaming data folder is removed" "$(dirname "$roaming_data")"
gone "the local data folder is removed" "$(dirname "$local_data")"
reg_key_exists 'HKCU\Software\Tallwyn' && failed "no Tallwyn key is left" || pass "no Tallwyn key is left"

finish
