# SPDX-License-Identifier: LGPL-2.1-or-later
# Helpers shared by the reference comment filter and check (awk -f this file
# -f the program).  POSIX awk.

function trim(s) {
  sub(/^[ \t]+/, "", s)
  sub(/[ \t]+$/, "", s)
  return s
}

# The last identifier of s.
function last_ident(s) {
  if (!match(s, /[A-Za-z_][A-Za-z0-9_]*[ \t]*$/)) return ""
  return trim(substr(s, RSTART, RLENGTH))
}
