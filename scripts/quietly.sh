# SPDX-License-Identifier: LGPL-2.1-or-later
# Sourced by the scripts that build before they run a program.
#   quiet_configure NAME  installs what is missing and configures build/, with
#                         the output going to build/NAME.log (started afresh)
#   quietly CMD...        runs CMD with its output appended to that log
# When a step fails, the log's last 40 lines are shown and the log is named.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$(basename "$0"): '$*' failed; the whole output is in $log" >&2
    exit 1
  fi
}
quiet_configure() {
  mkdir -p build
  log="$PWD/build/$1.log"
  : >"$log"
  quietly scripts/install-deps.sh
  quietly cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
}
