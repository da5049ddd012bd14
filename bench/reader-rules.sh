#!/usr/bin/env bash
# Figures of the reader rules core, built natively with optimisation and without
# sanitizers: cue lines decoded and validated per second, and peak memory while framing
# event lines of 1 MiB.
#   bench/reader-rules.sh [build folder, default build/bench]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/bench}
mkdir -p "$out/json-include"
cp -r /usr/include/nlohmann "$out/json-include/"
sources=(reader reader_json reader_scan reader_web reader_tables reader_diagnostics unicode_classes logging format files utf)
launcher=$(command -v ccache || true)
$launcher g++ -std=c++23 -O2 -DNDEBUG -I"$root/app" -isystem "$out/json-include" \
  "$root/bench/reader-rules.cpp" $(printf "$root/app/%s.cpp " "${sources[@]}") -o "$out/reader_rules_bench"
"$out/reader_rules_bench"
