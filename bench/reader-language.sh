#!/usr/bin/env bash
# The reader's chart language (figures, no pass or fail): the chart lines of
# bench/language/lines.txt, each matched alone with the built-in rules through reader_why,
# held to the rules it must fire and must not. Prints precision and recall per class and
# per rule, the share of lines wholly right per class, and every miss. Goal: every class at
# least 97 % of its lines right. Builds a native Release tree without sanitizers in
# build/native-bench. Argument: another lines file.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native-bench
lines=${1:-$root/bench/language/lines.txt}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLORA_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target reader_why >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Split the rows by source kind: kind files hold the texts, index files where each came from.
awk -F'\t' -v work="$work" '
  /^#/ || /^[[:space:]]*$/ { next }
  /^\[/ { cls = substr($0, 2, length($0) - 2); next }
  {
    kind = $1; text = $0; sub(/^[^\t]*\t[^\t]*\t/, "", text)
    n[kind]++
    print text > (work "/" kind ".txt")
    print n[kind] "\t" cls "\t" $2 "\t" text > (work "/" kind ".index")
  }' "$lines"

declare -A kinds=([note]=clinical_control [field]=clinical_labeled [cell]=clinical_table [dx]=structured_diagnosis [icd]=structured_icd)
: >"$work/joined"
for kind in "${!kinds[@]}"; do
  [ -f "$work/$kind.txt" ] || continue
  "$build/reader_why" --kind "${kinds[$kind]}" --each-line "$work/$kind.txt" >"$work/$kind.fired"
  # index: number, class, expectations, text; fired: number, rules
  awk -F'\t' 'NR == FNR { fired[$1] = $2; next } { print $2 "\t" $3 "\t" fired[$1] "\t" $4 }' \
    "$work/$kind.fired" "$work/$kind.index" >>"$work/joined"
done

awk -F'\t' '
  function ratio(a, b) { return b == 0 ? "    -" : sprintf("%5.3f", a / b) }
  {
    cls = $1; split($2, want, " "); delete got; m = split($3, f, " "); for (i = 1; i <= m; i++) got[f[i]] = 1
    if (!(cls in seen)) { seen[cls] = 1; order[++classes] = cls }
    rows[cls]++; wrong = 0
    for (i in want) {
      w = want[i]; rule = substr(w, 2)
      if (substr(w, 1, 1) == "+") {
        if (rule in got) { tp[cls]++; rtp[rule]++ } else { fn[cls]++; rfn[rule]++; wrong = 1; miss[++misses] = cls ": missed " rule ": " $4 }
      } else {
        if (rule in got) { fp[cls]++; rfp[rule]++; wrong = 1; miss[++misses] = cls ": fired " rule ": " $4 } else { tn[cls]++; rtn[rule]++ }
      }
      rules[rule] = 1
    }
    if (!wrong) right[cls]++
  }
  END {
    printf "%-16s %5s %6s %9s %6s  %s\n", "class", "lines", "right", "precision", "recall", "fired where it must not"
    for (k = 1; k <= classes; k++) {
      c = order[k]; T += rows[c]; R += right[c]; TP += tp[c]; FP += fp[c]; FN += fn[c]
      printf "%-16s %5d %6s %9s %6s  %d\n", c, rows[c], ratio(right[c], rows[c]), ratio(tp[c], tp[c] + fp[c]), ratio(tp[c], tp[c] + fn[c]), fp[c]
    }
    printf "%-16s %5d %6s %9s %6s  %d\n\n", "total", T, ratio(R, T), ratio(TP, TP + FP), ratio(TP, TP + FN), FP
    printf "%-28s %5s %5s %5s %5s %9s %6s\n", "rule", "tp", "fn", "fp", "tn", "precision", "recall"
    for (r in rules)
      printf "%-28s %5d %5d %5d %5d %9s %6s\n", r, rtp[r], rfn[r], rfp[r], rtn[r], ratio(rtp[r], rtp[r] + rfp[r]), ratio(rtp[r], rtp[r] + rfn[r]) | "sort"
    close("sort")
    printf "\n%d misses\n", misses
    for (k = 1; k <= misses; k++) print "  " miss[k]
    goal = 1
    for (k = 1; k <= classes; k++) if (right[order[k]] < 0.97 * rows[order[k]]) goal = 0
    printf "\ngoal (every class at least 97 %% of its lines right): %s\n", goal ? "met" : "not met"
  }' "$work/joined"
