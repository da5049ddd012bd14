# Which build trees make a setup program: none as part of a plain build; only a release build
# without debug through the named target `installer`. A debug or test build refuses it with a
# clear message, so a setup pointing at test settings never reaches anyone.
source "$(dirname "$0")/lib.sh"

source_dir=${PELLORA_SOURCE_DIR:?}
trees=$PELLORA_BUILD_DIR/setup-targets-test
rm -rf "$trees" && mkdir -p "$trees"
trap 'rm -rf "$trees"' EXIT

# Each case: NAME|BUILD-TYPE|ENVIRONMENT|DEBUG|whether its installer target makes a setup
while IFS='|' read -r name type environment debug makes; do
  tree=$trees/$name
  if ! cmake -S "$source_dir" -B "$tree" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE="$type" -DPELLORA_ENVIRONMENT="$environment" -DPELLORA_DEBUG="$debug" >"$tree.log" 2>&1; then
    failed "$name: configured"; cat "$tree.log"; continue
  fi
  # What the default target builds, as the generated makefiles list it.
  if grep -q '^all: CMakeFiles/installer.dir/all' "$tree/CMakeFiles/Makefile2"; then
    failed "$name: a plain build makes no setup"
  else
    pass "$name: a plain build makes no setup"
  fi
  if [[ $makes == yes ]]; then
    if grep -q make-setup.sh "$tree/CMakeFiles/installer.dir/build.make"; then
      pass "$name: the installer target makes the setup"
    else
      failed "$name: the installer target makes the setup"
    fi
  else
    refused=$(cmake --build "$tree" --target installer 2>&1)
    rc=$?
    expect_eq "$name: the installer target fails" "$([[ $rc -ne 0 ]] && echo yes)" yes
    if grep -q "No setup program from a debug or test build" <<<"$refused"; then
      pass "$name: and says why"
    else
      failed "$name: and says why"; echo "$refused" | tail -5
    fi
    expect_eq "$name: no setup written" "$(find "$tree" -maxdepth 1 -name 'Pellora-Setup*' | wc -l)" 0
  fi
done <<CASES
staging-test|RelWithDebInfo|staging|true|no
debug|Debug|demo|false|no
release-with-debug|Release|demo|true|no
release|Release|production|false|yes
CASES

finish
