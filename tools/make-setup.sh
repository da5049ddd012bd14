#!/usr/bin/env bash
# Makes the per-user setup program for one build of Pellora.exe with NSIS:
#   make-setup.sh <Pellora.exe> <environment> <version> <setup.exe>
# A reader bundle folder `reader` (with its manifest.json) beside Pellora.exe goes into the
# setup too. The setup installs and records each of its files by name, so that it later
# removes exactly those: this script lists them for it.
set -euo pipefail
[[ $# -eq 4 ]] || { echo "usage: $0 <Pellora.exe> <environment> <version> <setup.exe>" >&2; exit 2; }
exe=$1 environment=$2 version=$3 out=$4
[[ $(basename "$exe") == Pellora.exe ]] || { echo "$exe: the program must be named Pellora.exe" >&2; exit 2; }
source=$(cd "$(dirname "$0")/.." && pwd)
exe_dir=$(cd "$(dirname "$exe")" && pwd)
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
list=$(mktemp)
trap 'rm -f "$list"' EXIT

# A name the setup script can carry as it is: no NSIS variable sign, quote or Windows-reserved
# character, nothing unprintable.
plain_name() {
  if [[ $1 =~ [][:cntrl:]\$\`\"\\:*?\<\>\|] ]]; then
    echo "$exe_dir/reader: the setup cannot carry the name '$1'" >&2
    exit 1
  fi
}

# The bundle as two macros: its folders, each after its parent, and its files.
bundle_list() {
  local bundle=$exe_dir/reader path
  echo "!define BUNDLE"
  echo "!macro bundleFolders action"
  while IFS= read -r -d '' path; do
    plain_name "$path"
    printf '  !insertmacro ${action} "reader%s"\n' "${path//\//\\}"
  done < <(cd "$bundle" && find . -type d -printf '/%P\0' | sed -z 's|^/$||' | LC_ALL=C sort -z)
  echo "!macroend"
  echo "!macro bundleFiles action"
  while IFS= read -r -d '' path; do
    plain_name "$path"
    printf '  !insertmacro ${action} "reader\\%s" "%s/%s"\n' "${path//\//\\}" "$bundle" "$path"
  done < <(cd "$bundle" && find . -type f -printf '%P\0' | LC_ALL=C sort -z)
  echo "!macroend"
}

if [[ -f $exe_dir/reader/manifest.json ]]; then
  plain_name "$exe_dir"
  if [[ -n $(find "$exe_dir/reader" ! -type f ! -type d -print -quit) ]]; then
    echo "$exe_dir/reader: holds something that is neither a file nor a folder" >&2
    exit 1
  fi
  bundle_list >"$list"
fi
makensis -V2 -WX -INPUTCHARSET UTF8 \
  "-DENVIRONMENT=$environment" "-DVERSION=$version" "-DEXE_DIR=$exe_dir" \
  "-DOUTFILE=$out" "-DICON=$source/res/pellora.ico" "-DBUNDLE_LIST=$list" \
  "$source/installer/pellora.nsi"
