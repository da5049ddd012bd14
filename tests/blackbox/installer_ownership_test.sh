# The setup program removes only what it installed itself: a table of installs, upgrades, moves
# and uninstalls, each beside files that are not Pellora's (an administrator's config.json
# beside the program, a folder named `reader`), which must all survive; and it installs only
# into an empty folder or over an earlier install. Under Wine, in a prefix of its own.
installer_name=installer-ownership
source "$(dirname "$0")/installer_lib.sh"

make_setup plain
make_setup bundle-old Pellora.Reader.exe old-model.onnx
make_setup bundle-new Pellora.Reader.exe models/new.onnx

# Folders: I and J program folders of our choosing in A, P a folder of other files, D the
# default; S is the Start-menu shortcut.
declare -A folder_w=([I]='C:\Apps\Pellora' [J]='C:\Apps\Moved' [A]='C:\Apps' [P]='C:\Projects' [D]="$install_w" [S]="$shortcut_w")
# A folder's path, or a path below it ("I/reader/x"), as a Unix path.
case_path() {
  local sym=${1%%/*} rest=
  [[ $1 == */* ]] && rest=/${1#*/}
  echo "$(unix_path "${folder_w[$sym]}")$rest"
}
# Files that belong to someone else: an administrator's configuration beside the program and
# a folder named like the reader bundle, with a file of its own.
unrelated_files() { printf '%s\n' config.json reader/notes.txt; }
# The files of bundle-old's reader folder.
bundle_old_files() { printf '%s\n' Pellora.Reader.exe old-model.onnx manifest.json; }
user_sid=$(wintool user-sid)
[[ $user_sid == S-1-* ]] || failed "the installing user's SID is read"

# case_step WORDS...: one step of a case; exit codes are checked against the last word.
case_step() {
  local verb=$1 args=()
  shift
  case $verb in
    install) # SETUP FOLDER|- RC
      [[ $2 == - ]] || args=("/D=${folder_w[$2]}")
      run_setup "$work/$1.exe" /S "${args[@]}"
      expect_eq "$case: $1 into ${2/-/the recorded folder}, exit code" "$rc" "$3" ;;
    uninstall) # FOLDER: as users run it, continuing in a copy of itself (its exit code is 0)
      run_setup "${folder_w[$1]}\Uninstall Pellora.exe" /S
      timeout 120 wineserver -w ;;
    uninstall-here) # FOLDER RC: running where it is, so that its exit code is seen
      run_setup "${folder_w[$1]}\Uninstall Pellora.exe" /S "_?=${folder_w[$1]}"
      expect_eq "$case: the uninstaller in $1, exit code" "$rc" "$2" ;;
    unrelated) # FOLDER
      mkdir -p "$(case_path "$1/reader")"
      unrelated_files | while read -r f; do echo "not Pellora's: $f" >"$(case_path "$1/$f")"; done
      unrelated_in+=("$1") ;;
    program) # FOLDER: a Pellora.exe put there by hand
      mkdir -p "$(case_path "$1")" && cp "$exe" "$(case_path "$1/Pellora.exe")" ;;
    forget-log) # FOLDER: as the previous setup, which wrote no install log, left it
      rm "$(case_path "$1/Pellora-install.log")" ;;
    other-log) # FOLDER: the install log of another environment
      printf '\xff\xfe' >"$(case_path "$1/Pellora-install.log")"
      printf 'Pellora install log 1, environment other\r\nfile Pellora.exe\r\n' | iconv -f UTF-8 -t UTF-16LE >>"$(case_path "$1/Pellora-install.log")" ;;
    log-line) # FOLDER LINE...: a line added to the install log
      printf '%s\r\n' "$*" | cut -d' ' -f2- | iconv -f UTF-8 -t UTF-16LE >>"$(case_path "$1/Pellora-install.log")" ;;
    copy-uninstaller) # FROM TO
      cp "$(case_path "$1/Uninstall Pellora.exe")" "$(case_path "$2")/" ;;
    open) # FOLDER: a folder that every user may change (under Wine: one that others may write)
      mkdir -p "$(case_path "$1")" && chmod 777 "$(case_path "$1")" ;;
    readable) # FOLDER: a folder that others may read but not change
      mkdir -p "$(case_path "$1")" && chmod 755 "$(case_path "$1")" ;;
    private) # FOLDER: only the installing user, SYSTEM and Administrators are in its access list
      local acl others
      acl=$(wintool acl "${folder_w[$1]}")
      others=$(grep -o '([^)]*)' <<<"${acl#*D:}" | awk -F';' -v me="$user_sid" '$6 != me ")" && $6 != "SY)" && $6 != "BA)"')
      if [[ $acl == *D:* && -z $others ]]; then pass "$case: only the user, SYSTEM and Administrators may use $1"
      else failed "$case: only the user, SYSTEM and Administrators may use $1"; echo "     access list: $acl"; fi ;;
    link) # FOLDER/PATH FOLDER: PATH becomes a link to the other folder, which holds files named as bundle-old's
      mkdir -p "$(case_path "$2")"
      bundle_old_files | while read -r f; do echo "not Pellora's: $f" >"$(case_path "$2/$f")"; done
      rm -rf "$(case_path "$1")" && ln -s "$(case_path "$2")" "$(case_path "$1")" ;;
    record) # FOLDER: the install record names it
      winrun reg add "$app_key" /v InstallDir /d "${folder_w[$1]}" /f >/dev/null ;;
    *) failed "$case: unknown step $verb" ;;
  esac
}

# case | steps (";" between them) | install record afterwards (a folder or "none") |
# paths that must exist afterwards | paths that must not ("," between paths).
# Every file of unrelated_files put anywhere must be there, unchanged, afterwards.
while IFS='|' read -r case steps record present absent; do
  [[ -z $case || $case == '#'* ]] && continue
  reset_installs
  unrelated_in=()
  IFS=';' read -ra step_list <<<"$steps"
  for step in "${step_list[@]}"; do
    read -ra words <<<"$step"
    case_step "${words[@]}"
  done
  got=$(reg_value "$app_key" InstallDir)
  expect_eq "$case: install record" "${got:-none}" "$([[ $record == none ]] && echo none || echo "${folder_w[$record]}")"
  IFS=',' read -ra paths <<<"$present"
  for p in "${paths[@]}"; do kept "$case: $p is there" "$(case_path "$p")"; done
  IFS=',' read -ra paths <<<"$absent"
  for p in "${paths[@]}"; do gone "$case: $p is removed" "$(case_path "$p")"; done
  for sym in "${unrelated_in[@]}"; do
    while read -r f; do
      expect_eq "$case: $sym/$f is kept" "$(cat "$(case_path "$sym/$f")" 2>/dev/null)" "not Pellora's: $f"
    done < <(unrelated_files)
  done
done <<'CASES'
a folder of other files is refused|unrelated P; install plain P 2; install bundle-new P 2|none||P/Pellora.exe,P/Pellora-install.log
a Pellora.exe without the record or a log is refused|unrelated P; program P; install plain P 2|none|P/Pellora.exe|P/Pellora-install.log,P/Uninstall Pellora.exe
another environment's install is refused|unrelated P; program P; other-log P; install plain P 2|none|P/Pellora.exe|P/Uninstall Pellora.exe
upgrade and uninstall keep files the setup did not install|install plain I 0; unrelated I; install plain - 0; uninstall I|none||I/Pellora.exe,I/Uninstall Pellora.exe,I/Pellora-install.log,S
the uninstaller run in place removes all but itself|install plain I 0; unrelated I; uninstall-here I 0|none|I/Uninstall Pellora.exe|I/Pellora.exe,I/Pellora-install.log,S
a program folder made outside the profile is the user's alone|install plain I 0; private I; private A|I|I/Pellora.exe|
an existing folder that others may change is refused|open I; install plain I 2|none||I/Pellora.exe,I/Pellora-install.log
an existing folder that others may only read is taken|readable I; install plain I 0|I|I/Pellora.exe|
an install whose folder others may now change is not upgraded|install plain I 0; open I; install plain - 2|I|I/Pellora.exe,I/Pellora-install.log|
an install whose reader folder others may now change is not upgraded|install bundle-old I 0; open I/reader; install bundle-new - 2|I|I/reader/old-model.onnx|I/reader/models/new.onnx
an uninstall leaves what a reader folder now linked elsewhere holds|install bundle-old I 0; link I/reader P; uninstall I|none|I/reader,P/Pellora.Reader.exe,P/old-model.onnx,P/manifest.json|I/Pellora.exe,I/Uninstall Pellora.exe
an upgrade leaves what a reader folder now linked elsewhere holds|install bundle-old I 0; link I/reader P; install plain - 0|I|P/Pellora.Reader.exe,P/old-model.onnx,P/manifest.json|
a bundle is not installed through a reader folder now linked elsewhere|install bundle-old I 0; link I/reader P; install bundle-new - 2|I|P/old-model.onnx|P/models/new.onnx
a bundle does not take over a reader folder that is not the install's|install plain I 0; unrelated I; install bundle-new - 2|I|I/Pellora.exe,I/Pellora-install.log|I/reader/manifest.json
an upgrade replaces only the bundle files it installed|install bundle-old I 0; unrelated I; install bundle-new - 0|I|I/reader/Pellora.Reader.exe,I/reader/models/new.onnx|I/reader/old-model.onnx
a move leaves the old folder's other files|install bundle-old I 0; unrelated I; install bundle-new J 0|J|J/Pellora.exe,J/reader/models/new.onnx|I/Pellora.exe,I/Uninstall Pellora.exe,I/Pellora-install.log,I/reader/Pellora.Reader.exe,I/reader/old-model.onnx,I/reader/manifest.json
a record naming a folder of other files is not followed|unrelated P; record P; install plain - 0|D|D/Pellora.exe|P/Pellora.exe
a copy of the uninstaller elsewhere removes nothing|install plain I 0; unrelated P; copy-uninstaller I P; uninstall P; uninstall-here P 2|I|I/Pellora.exe,I/Pellora-install.log,P/Uninstall Pellora.exe|
the previous setup's install (no log) is upgraded|install bundle-old I 0; forget-log I; unrelated I; install bundle-new - 0|I|I/Pellora-install.log,I/reader/models/new.onnx|I/reader/old-model.onnx
the previous setup's install (no log) is uninstalled|install bundle-old I 0; forget-log I; unrelated I; uninstall I|none||I/Pellora.exe,I/Uninstall Pellora.exe,I/reader/manifest.json,I/reader/Pellora.Reader.exe,I/reader/old-model.onnx
the previous setup's install without a bundle keeps a reader folder|install plain I 0; forget-log I; unrelated I; install bundle-new - 2; install plain - 0|I|I/Pellora.exe,I/Pellora-install.log|I/reader/manifest.json
log lines that leave the folder remove nothing|install plain I 0; unrelated P; log-line I file ..\..\Projects\config.json; log-line I file C:\Projects\reader\notes.txt; log-line I file ..\..\Projects\reader\*.*; log-line I folder ..\..\Projects\reader; uninstall I|none||I
CASES
reset_installs

finish
