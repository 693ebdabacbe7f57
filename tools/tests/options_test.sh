#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Each program given: --help lists its options on stdout and exits 0; an
# unknown option or a stray argument gives the usage on stderr and exits 2.
# The programs after "--" take positional arguments: their --help shows them
# in its usage line, and only an unknown option is refused (an empty word, a
# program left out of the build, is skipped).
#   options_test.sh PROGRAM... [-- PROGRAM...]
# A cross build's programs start through $VELKOR_EMULATOR (its words split).
status=0
positional=false
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for program in "$@"; do
  if [ "$program" = -- ]; then positional=true; continue; fi
  [ -n "$program" ] || continue
  name=${program##*/}
  $VELKOR_EMULATOR "$program" --help >"$out" 2>"$err"
  rc=$?
  if $positional; then
    # A program without options of its own lists only the help options.
    listed='^Help Options:' bad_arguments=--no-such-option
    grep -q "^  $name \[OPTION.*\] [^ ]" "$out" || rc="$rc, no arguments in the usage line"
  else
    listed='^Application Options:' bad_arguments='--no-such-option stray-argument'
  fi
  if [ "$rc" != 0 ] || ! grep -q "$listed" "$out" || [ -s "$err" ]; then
    echo "FAIL $name --help: exit $rc"; cat "$out" "$err"; status=1
  fi
  for bad in $bad_arguments; do
    $VELKOR_EMULATOR "$program" $bad >"$out" 2>"$err"
    rc=$?
    if [ $rc -ne 2 ] || ! grep -q "^usage: $name " "$err"; then
      echo "FAIL $name $bad: exit $rc"; cat "$out" "$err"; status=1
    fi
  done
done
exit $status
