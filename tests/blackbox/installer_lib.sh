# Shared by the setup program's black-box scripts, each in a Wine prefix and work folder of its
# own named by $installer_name (set it before sourcing): the setups, the registry records and
# folders they write, and a clean start.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

environment=${PELLORA_ENVIRONMENT:-demo}
case $environment in
  production) title="Pellora Production" ;;
  staging) title="Pellora STAGING" ;;
  *) title=Pellora ;;
esac
version=${PELLORA_VERSION:-1.0.21}
setup=${PELLORA_SETUP:-$PELLORA_BUILD_DIR/Pellora-Setup-$version$suffix.exe}
if [[ ! -f $setup ]]; then
  failed "setup program $setup was built (is makensis installed?)"
  finish
  exit
fi

export WINEPREFIX=$PELLORA_BUILD_DIR/wineprefix-$installer_name
# Whatever a failed case leaves running in this prefix ends with the test.
trap 'wineserver -k 2>/dev/null' EXIT
work=$PELLORA_BUILD_DIR/$installer_name-test
app_key="HKCU\\Software\\Tallwyn\\Pellora$suffix"
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TallwynPellora$suffix"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value="Tallwyn.Pellora$suffix"

winrun() { timeout 120 "$wine_run" "$@" 2>/dev/null | tr -d '\r'; }
# A C: path of the prefix as a Unix path.
unix_path() { local p=${1//\\//}; echo "$WINEPREFIX/drive_c/${p#C:/}"; }
# A key's values as "name<TAB>data" lines (numbers as 0x...); nothing when the key is missing.
reg_values() { winrun reg query "$1" | sed -n 's/^    \(.*\)    REG_[A-Z_]*    \(.*\)$/\1\t\2/p'; }
reg_value() { reg_values "$1" | awk -F'\t' -v name="$2" '$1 == name { print $2 }'; }
reg_key_exists() { timeout 60 "$wine_run" reg query "$1" >/dev/null 2>&1; }
gone() { if [[ ! -e $2 ]]; then pass "$1"; else failed "$1"; fi }
kept() { if [[ -e $2 ]]; then pass "$1"; else failed "$1"; fi }

# run_setup PROGRAM ARGS...: runs a setup program; its exit code in $rc.
run_setup() {
  timeout 120 "$wine_run" "$@" >/dev/null 2>&1
  rc=$?
}
# run_uninstall ARGS...: runs the installed uninstaller and waits for the copy of itself that
# it continues in; its exit code in $rc.
run_uninstall() {
  run_setup "$install_w\\Uninstall Pellora.exe" "$@"
  timeout 120 wineserver -w
}

# A clean prefix state: a run that stopped half-way leaves nothing for the next.
wineserver -k 2>/dev/null
folders=$(winrun cmd /c 'echo %LOCALAPPDATA%& echo %APPDATA%')
local_w=$(sed -n 1p <<<"$folders")
appdata_w=$(sed -n 2p <<<"$folders")
install_w="$local_w\\Programs\\Tallwyn\\Pellora$suffix"
install=$(unix_path "$install_w")
programs_tallwyn=$(unix_path "$local_w\\Programs\\Tallwyn")
roaming_data=$(unix_path "$appdata_w\\Tallwyn\\Pellora$suffix")
local_data=$(unix_path "$local_w\\Tallwyn\\Pellora$suffix")
shortcut_w="$appdata_w\\Microsoft\\Windows\\Start Menu\\Programs\\$title.lnk"
shortcut=$(unix_path "$shortcut_w")
elsewhere=$(unix_path 'C:\elsewhere')
apps=$(unix_path 'C:\Apps')
projects=$(unix_path 'C:\Projects')
printf 'Windows Registry Editor Version 5.00\r\n\r\n[-%s]\r\n\r\n[-%s]\r\n\r\n[%s]\r\n"%s"=-\r\n' \
  "${app_key/HKCU/HKEY_CURRENT_USER}" "${uninstall_key/HKCU/HKEY_CURRENT_USER}" "${run_key/HKCU/HKEY_CURRENT_USER}" "$run_value" \
  >"$(unix_path 'C:\reset.reg')"
# No install, no records: the program folders and the setup's registry keys are removed.
reset_installs() {
  rm -rf "$programs_tallwyn" "$shortcut" "$elsewhere" "$apps" "$projects"
  winrun regedit /s 'C:\reset.reg' >/dev/null
}
rm -rf "$(dirname "$roaming_data")" "$(dirname "$local_data")" "$work"
reset_installs

# make_setup NAME [BUNDLE-FILE...]: $work/NAME.exe, a setup of this build's Pellora.exe with a
# reader bundle of the files named (made up here, the worker a copy of wintool) or without one.
make_setup() {
  local name=$1 file list=
  shift
  rm -rf "${work:?}/$name"
  mkdir -p "$work/$name"
  cp "$exe" "$work/$name/Pellora.exe"
  if (($#)); then
    for file; do
      mkdir -p "$(dirname "$work/$name/reader/$file")"
      if [[ $file == Pellora.Reader.exe ]]; then cp "$wintool" "$work/$name/reader/$file"; else echo "$name $file" >"$work/$name/reader/$file"; fi
      list+="${list:+,}{\"path\":\"$file\",\"sha256\":\"$(sha256sum <"$work/$name/reader/$file" | cut -c1-64)\"}"
    done
    printf '{"schemaVersion":1,"environment":"%s","files":[%s]}\n' "$environment" "$list" >"$work/$name/reader/manifest.json"
  fi
  bash "$PELLORA_SOURCE_DIR/tools/make-setup.sh" "$work/$name/Pellora.exe" "$environment" "$version" "$work/$name.exe" >/dev/null ||
    failed "setup $name is made"
}
