# The machine API key: provisioning from an argument and from standard input, removal,
# and what bad input and a failed write leave behind.
source "$(dirname "$0")/lib.sh"

keyfile="$(win_folder ProgramData)/Tallwyn/Pellora$suffix/apikey.bin"
problem="Could not store the API key (run as administrator): "
stored="API key stored for this computer."
rm -rf "$keyfile"

# provision_stdin INPUT-FILE : the stdin form, output in $out, exit code in $rc
provision_stdin() {
  out=$(timeout 60 "$wine_run" "$exe" --provision-api-key-stdin <"$1" 2>/dev/null | tr -d '\r'; exit "${PIPESTATUS[0]}")
  rc=$?
}
checksum() { [[ -e $keyfile ]] && sha256sum "$keyfile" | cut -d' ' -f1 || echo none; }

pellora --provision-api-key
expect_eq "usage without a key" "$out|$rc" "Usage: Pellora.exe --provision-api-key <key>|0"
expect_eq "usage stores nothing" "$(checksum)" none

pellora --provision-api-key "  sk_live_4f2a9c  "
expect_eq "argument form stores" "$out|$rc" "$stored|0"
[[ -s $keyfile ]] && pass "key file written" || failed "key file written"
grep -q "sk_live_4f2a9c" "$keyfile" && failed "key file holds no plain key" || pass "key file holds no plain key"

pellora --provision-api-key "   "
expect_eq "blank argument" "$out|$rc" "${problem}empty key|0"

input=$(mktemp)
trap 'rm -f "$input"' EXIT
while IFS='|' read -r name data want want_rc; do
  before=$(checksum)
  printf "$data" >"$input"
  provision_stdin "$input"
  expect_eq "stdin: $name" "$out|$rc" "$want|$want_rc"
  if [[ $want_rc != 0 ]]; then expect_eq "stdin: $name leaves the file" "$(checksum)" "$before"; fi
done <<CASES
one line with its line break|sk_stdin_1\n|$stored|0
two lines|sk_a\nsk_b\n|${problem}API key must be one non-empty line|1
only a line break|\n|${problem}API key must be one non-empty line|1
CASES

head -c 8193 /dev/zero | tr '\0' k >"$input"
before=$(checksum)
provision_stdin "$input"
expect_eq "stdin: 8193 bytes" "$out|$rc" "${problem}API key input too large|1"
expect_eq "stdin: 8193 bytes leaves the file" "$(checksum)" "$before"
head -c 8192 /dev/zero | tr '\0' k >"$input"
provision_stdin "$input"
expect_eq "stdin: 8192 bytes" "$out|$rc" "$stored|0"

# A write that fails: the key's file name is taken by a folder that is not empty.
rm -f "$keyfile" && mkdir -p "$keyfile" && touch "$keyfile/other"
pellora --provision-api-key sk_live_x
[[ $out == "$problem"* && $rc == 0 ]] && pass "failed write, argument form: exit 0" || failed "failed write, argument form: $out|$rc"
printf 'sk_live_x\n' >"$input"
provision_stdin "$input"
[[ $out == "$problem"* && $rc == 1 ]] && pass "failed write, stdin form: exit 1" || failed "failed write, stdin form: $out|$rc"
rm -rf "$keyfile"

pellora --provision-api-key sk_live_again
pellora --remove-api-key
expect_eq "remove" "$out|$rc" "API key removed.|0"
[[ ! -e $keyfile ]] && pass "remove deletes the file" || failed "remove deletes the file"
pellora --remove-api-key
expect_eq "remove without a file" "$out|$rc" "API key removed.|0"

finish
