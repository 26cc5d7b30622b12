#!/usr/bin/env bash
# Formats every tracked .cpp and .h file with .clang-format.
#   scripts/format.sh           rewrites the files in place
#   scripts/format.sh --check   changes nothing; lists every file whose text
#                               differs from its formatted text, shows the
#                               difference and fails
# CLANG_FORMAT names another clang-format (the tree's style is set for 14).
set -euo pipefail
cd "$(dirname "$0")/.."

CHECK=0
for arg in "$@"; do
  case "$arg" in
    --check) CHECK=1 ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
  esac
done
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
  echo "format: $CLANG_FORMAT not found (Debian package clang-format)" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
  exit 0
fi

if [ $CHECK -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" "$CLANG_FORMAT" -i --style=file
  exit 0
fi

# A file differs when its formatted text is not its text (checked in parallel).
mapfile -t differing < <(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
  '"$0" --style=file "$1" | cmp -s "$1" - || printf "%s\n" "$1"' "$CLANG_FORMAT" | sort)
if [ ${#differing[@]} -eq 0 ]; then
  echo "format: all ${#files[@]} files match .clang-format"
  exit 0
fi
# The difference of the first few files, then every file's name.
for f in "${differing[@]:0:5}"; do
  "$CLANG_FORMAT" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - | head -40 || true
done
printf 'differs: %s\n' "${differing[@]}"
echo "format: ${#differing[@]} of ${#files[@]} files differ from .clang-format; run scripts/format.sh" >&2
exit 1
