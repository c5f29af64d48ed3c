#!/usr/bin/env bash
# Checks that every C++ file of the repository is laid out as .clang-format
# says; with --fix, lays them out so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_missing.sh clang-format
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} files laid out as .clang-format says"
