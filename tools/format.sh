#!/usr/bin/env bash
# Formats the project's own C and C++ sources (every such file git tracks) with .clang-format.
#   tools/format.sh          rewrites the files in place
#   tools/format.sh --check  changes nothing; fails and names the files that are not formatted
# Uses clang-format 14 (CLANG_FORMAT overrides), so every run gives the same result.
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT="${CLANG_FORMAT:-clang-format-14}"
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp' '*.inc')

if [ "${1:-}" = "--check" ]; then
    # clang-format names each file that would change in its messages ("<file>:<line>:<column>: error").
    report=$(printf '%s\0' "${files[@]}" | xargs -0 "$CLANG_FORMAT" --dry-run --Werror 2>&1 || true)
    unformatted=$(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*clang-format.*/\1/p' | sort -u)
    if [ -n "$unformatted" ]; then
        printf 'Not formatted (run tools/format.sh):\n' >&2
        printf '%s\n' "$unformatted" | sed 's/^/  /' >&2
        exit 1
    fi
    if [ -n "$report" ]; then
        printf '%s\n' "$report" >&2
        exit 1
    fi
    echo "All ${#files[@]} sources are formatted."
    exit 0
fi

printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$CLANG_FORMAT" -i
