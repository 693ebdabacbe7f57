#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# A script that builds and runs a program shows in its own --help, which it
# prints before any build, every option of the program's --help and the
# default that ends the option's line there, "(...)".
#   help_defaults_test.sh PROGRAM SCRIPT
set -eu
program=$1
script=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$program" --help >"$tmp/program"
sh "$script" --help | tr -s ' \n' '  ' >"$tmp/script"
grep -E '^  +(-[a-zA-Z], )?--[a-z]' "$tmp/program" | grep -v -- '--help' >"$tmp/options"
status=0
while IFS= read -r line; do
  option=$(printf '%s\n' "$line" | sed -E 's/^ +(-[a-zA-Z], )?(--[a-z-]+).*/\2/')
  default=$(printf '%s\n' "$line" | sed -nE 's/.*(\([^()]*\))$/\1/p')
  if ! grep -qF -- "$option " "$tmp/script"; then
    echo "FAIL: $script --help does not show $option"
    status=1
  elif [ -n "$default" ] && ! grep -qF -- "$default" "$tmp/script"; then
    echo "FAIL: $script --help does not show $option's default $default"
    status=1
  fi
done <"$tmp/options"
[ -s "$tmp/options" ] || { echo "FAIL: $program --help shows no options"; status=1; }
exit $status
