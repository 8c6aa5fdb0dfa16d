#!/usr/bin/env bash
# Formats every C++ file that git tracks with the project's clang-format (.clang-format).
#   scripts/format.sh           formats the files in place
#   scripts/format.sh --check   changes nothing; lists the files that are not formatted, status 1
# The version is pinned (Debian's clang-format-14, scripts/deps/build.txt): another version
# places some constructs differently, and the check would then fail on formatted files.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=clang-format-14

check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "$clang_format is not installed: run scripts/install-deps.sh" >&2
  exit 2
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # The files to format are the ones git tracks; an unpacked copy has no such list.
  echo "not a git checkout: nothing to check" >&2
  exit 77
fi

# Tracked files deleted in the work tree are left out.
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  xargs -0 -r sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' sh)
[ ${#files[@]} -gt 0 ] || exit 0

if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -P 8 -n 16 "$clang_format" -i --style=file
  exit 0
fi

unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -r -P 8 -n 16 sh -c '
  tool=$1; shift
  for f; do "$tool" --style=file "$f" | cmp -s "$f" - || echo "$f"; done' sh "$clang_format" |
  sort)
if [ -n "$unformatted" ]; then
  echo "not formatted with $clang_format (run scripts/format.sh):"
  sed 's/^/  /' <<<"$unformatted"
  exit 1
fi
echo "all ${#files[@]} C++ files are formatted"
