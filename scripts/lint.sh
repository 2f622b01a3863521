#!/usr/bin/env bash
# Checks the C++ files changed since BASE (default HEAD~1) with clang-format 14 and the committed style.
set -uo pipefail
cd "$(dirname "$0")/.."
base="${1:-HEAD~1}"
mapfile -t files < <(git diff --name-only --diff-filter=AM "$base" -- '*.cpp' '*.h')
[ ${#files[@]} -eq 0 ] && { echo "No changed C++ files."; exit 0; }
status=0
clang-format --dry-run --Werror "${files[@]}" || status=1
exit $status
