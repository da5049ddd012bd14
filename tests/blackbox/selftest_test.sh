# The environment self test: its report in a file, or shown when the file cannot be written.
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
header="Pellora Desktop 1.0.21 selftest"

pellora --selftest "Z:$work/report.txt"
expect_eq "exit code" "$rc" 0
expect_eq "nothing shown when the file is written" "$out" ""
report=$(tr -d '\r' <"$work/report.txt")
sed 's/^/     /' <<<"$report"
expect_eq "header" "$(head -n 1 <<<"$report")" "$header"
for line in "ok   user folders" "ok   config (mode=[a-z]*, files=0)" "ok   DPAPI round trip" "ok   secure store" \
            "ok   secure store rejects unknown keys"; do
  grep -qx "$line" <<<"$report" && pass "$line" || failed "$line"
done

# An output folder that does not exist: the report goes to standard output instead.
pellora --selftest "Z:$work/missing/report.txt"
expect_eq "unwritable output path: exit code" "$rc" 0
expect_eq "unwritable output path: report shown" "$(head -n 1 <<<"$out")" "$header"

finish
