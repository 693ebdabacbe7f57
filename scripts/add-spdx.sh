#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Puts the licence line into every tracked source file that lacks it: C, C++
# and their headers, CMake, shell, Python and awk, as a comment in the file's
# own syntax, at the top or right under a #! line.  Running it twice changes
# nothing.
#   scripts/add-spdx.sh           add the line where it is missing
#   scripts/add-spdx.sh --check   list the files without it; fails if any
set -eu
script_options="--check"
. "$(dirname "$0")/usage.sh"
check=false
case "$*" in
  "") ;;
  --check) check=true ;;
  *)
    echo "$0: unknown argument '$*'" >&2
    script_usage | grep '^ *scripts/' >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."
line="SPDX-License-Identifier: LGPL-2.1-or-later"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files)
else
  files=$(find . -path ./.git -prune -o -path './build*' -prune -o -type f -print | sed 's|^\./||')
fi

# The comment form of the file's language, or nothing for a file that is no source.
comment_of() {
  case $1 in fuzz/corpus/*) return ;; esac
  case ${1##*/} in
    *.c | *.cc | *.cpp | *.h | *.hpp) echo "/* $line */" ;;
    CMakeLists.txt | *.cmake) echo "# $line" ;;
    *.sh | *.py | *.awk) echo "# $line" ;;
    *.*) ;;
    *) head -n 1 "$1" | grep -Eq '^#!.*(sh|python3?|awk)( |$)' && echo "# $line" ;;
  esac
}

missing=0
for f in $files; do
  [ -f "$f" ] || continue
  comment=$(comment_of "$f") || true
  [ -n "$comment" ] || continue
  head -n 3 "$f" | grep -q "$line" && continue
  if $check; then
    echo "$f"
    missing=$((missing + 1))
    continue
  fi
  tmp=$(mktemp)
  if head -n 1 "$f" | grep -q '^#!'; then
    { head -n 1 "$f"; echo "$comment"; tail -n +2 "$f"; } >"$tmp"
  else
    { echo "$comment"; cat "$f"; } >"$tmp"
  fi
  cat "$tmp" >"$f"  # keeps the file's mode
  rm -f "$tmp"
done
if $check && [ "$missing" -gt 0 ]; then
  echo "$missing source files lack the line \"$line\" (scripts/add-spdx.sh adds it)" >&2
  exit 1
fi
exit 0
