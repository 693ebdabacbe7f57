#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks that the shared library exports exactly the names that its public
# headers declare with GST_VELKOR_LIB_API, all with C linkage.  AddressSanitizer's
# one-definition indicators for exported tables (__odr_asan.*) are not names of ours.
set -eu
lib=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

nm -D --defined-only "$lib" | awk '$2 ~ /^[TDRB]$/ {print $3}' |
  grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' |
  grep -v '^__odr_asan\.' | sort -u >"$tmp/exported"

# Names declared after GST_VELKOR_LIB_API: the identifier before the first
# "(" for functions, or before "[" / ";" for tables.
ls "$src"/*.h | grep -v /gstvelkorapi.h | xargs cat | tr '\n' ' ' | sed 's/GST_VELKOR_LIB_API/\n&/g' | grep '^GST_VELKOR_LIB_API' |
  sed -E 's/^GST_VELKOR_LIB_API[^(;[]*[^A-Za-z0-9_(;[]([A-Za-z_][A-Za-z0-9_]*) *[(;[].*/\1/' |
  sort -u >"$tmp/declared"

status=0
if grep -q '^_Z' "$tmp/exported"; then
  echo "C++ symbols exported:"; grep '^_Z' "$tmp/exported"; status=1
fi
extra=$(comm -23 "$tmp/exported" "$tmp/declared")
missing=$(comm -13 "$tmp/exported" "$tmp/declared")
[ -z "$extra" ] || { echo "exported but not declared as API:"; echo "$extra"; status=1; }
[ -z "$missing" ] || { echo "declared as API but not exported:"; echo "$missing"; status=1; }
[ $status -eq 0 ] && echo "$(wc -l <"$tmp/exported") exported names, all declared"
exit $status
