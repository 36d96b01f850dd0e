#!/usr/bin/env bash
# The folders are the layers, from the ground up: core/ (no Qt), host/ (no Qt), shell/ (Qt),
# program/. Every include of the project's own headers names its folder from the one include
# root, so a line alone tells which layer it uses; this checks that no layer reaches up, that the
# two lower layers include no Qt, and that no product code includes a test's header.
#
#   tests/build/layers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"

# layer | the folders its includes may name
allowed() {
  case $1 in
    core) echo "core" ;;
    host) echo "core host" ;;
    shell) echo "core host shell" ;;
    program) echo "core host shell" ;;
    tools) echo "core tools" ;;
  esac
}

failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

for layer in core host shell program tools; do
  while IFS= read -r file; do
    while IFS=: read -r line include; do
      folder=${include%%/*}
      if [[ "$include" != */* ]]; then
        fail "$file:$line: \"$include\" names no folder"
      elif ! [[ " $(allowed "$layer") " == *" $folder "* ]]; then
        fail "$file:$line: $layer/ includes \"$include\" of $folder/"
      fi
    done < <(grep -noE '^\s*#\s*include\s+"[^"]+"' "$file" | sed -E 's/^([0-9]+):.*"([^"]+)"$/\1:\2/')
    if [[ $layer == core || $layer == host ]]; then
      while IFS= read -r hit; do
        fail "$file:$hit: Qt in $layer/"
      done < <(grep -nE '^\s*#\s*include\s+<(Q[A-Za-z]|qt)' "$file" | cut -d: -f1)
    fi
  done < <(git ls-files --cached --others --exclude-standard "$layer" | grep -E '\.(h|cpp|h\.in)$')
done

# Every suite includes what it tests by the same names.
while IFS= read -r file; do
  while IFS=: read -r line include; do
    [[ "$include" == */* ]] || fail "$file:$line: \"$include\" names no folder"
  done < <(grep -noE '^\s*#\s*include\s+"[^"]+"' "$file" | sed -E 's/^([0-9]+):.*"([^"]+)"$/\1:\2/')
done < <(git ls-files --cached --others --exclude-standard tests bench | grep -E '\.(h|cpp)$')

if [[ $failures -gt 0 ]]; then
  echo "$failures include(s) out of place"
  exit 1
fi
echo "every include names its folder, and no layer includes one above it"
