#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The leak check finds the library's own leaks and nothing of GLib's quark
# table, whatever the frames of the system libraries allow an unwinder to see.
#   leak_canary_test.sh <leak_canary>
out=$("$1" 2>&1) && { echo "leak_canary exited 0: no leak was reported"; exit 1; }
echo "$out"
echo "$out" | grep -q "gst_velkor_lib_user_data_get" ||
  { echo "FAIL: the user data copy's leak is not reported from gst_velkor_lib_user_data_get"; exit 1; }
echo "$out" | grep -q -e "16384 byte" -e "g_quark" &&
  { echo "FAIL: GLib's quark table is reported as a leak"; exit 1; }
exit 0
