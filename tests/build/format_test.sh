#!/usr/bin/env bash
# Every C++ file of the tree is as the committed .clang-format lays it out.
#
#   tests/build/format_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "not laid out as .clang-format says: run clang-format -i on the files above"
  exit 1
fi
echo "${#files[@]} files laid out as .clang-format says"
