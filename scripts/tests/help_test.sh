#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every script that takes its usage from usage.sh: --help prints the usage
# (its own command line among it) on stdout and exits 0 before doing any
# work (the build and install tools it would run are stand-ins here that
# complain on stderr); an unknown option exits 2, unless the script hands
# every option to the program behind it.
cd "$(dirname "$0")/.."
status=0
out=$(mktemp) err=$(mktemp) tools=$(mktemp -d)
trap 'rm -rf "$out" "$err" "$tools"' EXIT
for tool in cmake ctest make ninja apt-get sudo dpkg; do
  printf '#!/bin/sh\necho "%s ran" >&2\nexit 1\n' "$tool" >"$tools/$tool"
  chmod +x "$tools/$tool"
done
for script in *.sh; do
  grep -q '/usage\.sh"$' "$script" || continue
  PATH="$tools:$PATH" timeout 10 sh "$script" --help >"$out" 2>"$err"
  rc=$?
  if [ $rc -ne 0 ] || ! grep -q "scripts/$script" "$out" || [ -s "$err" ]; then
    echo "FAIL $script --help: exit $rc"; cat "$out" "$err"; status=1
  fi
  grep -q '^script_options="\*"' "$script" && continue
  timeout 10 sh "$script" --no-such-option >"$out" 2>"$err"
  rc=$?
  if [ $rc -ne 2 ] || ! grep -q "unknown option '--no-such-option'" "$err"; then
    echo "FAIL $script --no-such-option: exit $rc"; cat "$out" "$err"; status=1
  fi
done
exit $status
