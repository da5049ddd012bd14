#!/usr/bin/env bash
# Makes the per-user setup program for one build of Pellora.exe with NSIS:
#   make-setup.sh <Pellora.exe> <environment> <version> <setup.exe>
# A reader bundle folder `reader` beside Pellora.exe goes into the setup too.
set -euo pipefail
[[ $# -eq 4 ]] || { echo "usage: $0 <Pellora.exe> <environment> <version> <setup.exe>" >&2; exit 2; }
exe=$1 environment=$2 version=$3 out=$4
[[ $(basename "$exe") == Pellora.exe ]] || { echo "$exe: the program must be named Pellora.exe" >&2; exit 2; }
source=$(cd "$(dirname "$0")/.." && pwd)
exe_dir=$(cd "$(dirname "$exe")" && pwd)
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
makensis -V2 -WX -INPUTCHARSET UTF8 \
  "-DENVIRONMENT=$environment" "-DVERSION=$version" "-DEXE_DIR=$exe_dir" \
  "-DOUTFILE=$out" "-DICON=$source/res/pellora.ico" \
  "$source/installer/pellora.nsi"
