#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every exported function and table, macro, record and enum of the public
# headers (the arguments) has a reference comment that documents each of its
# arguments, fields or values.  The check must first find every fault of a
# small header written to have one of each.
set -eu
docs="$(cd "$(dirname "$0")/../../../../docs" && pwd)"
check() { awk -f "$docs/refdoc-lib.awk" -f "$docs/refdoc-check.awk" "$@"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/faulty.h" <<'EOF'
#ifndef FAULTY_H
#define FAULTY_H
/**
 * good_call:
 * @a: first
 * @b: second, with text that goes on
 *   in a second line
 *
 * Does a thing.
 *
 * Returns: a value.
 */
GST_VELKOR_LIB_API gint good_call(gint a,
                                  const gchar *b);
/**
 * missing_arg:
 * @a: first
 *
 * Does a thing.
 */
GST_VELKOR_LIB_API void missing_arg(gint a, guint8 *b);
GST_VELKOR_LIB_API void no_block(void);
/**
 * no_returns:
 *
 * Counts.
 */
GST_VELKOR_LIB_API gint no_returns(void);
/**
 * says_nothing:
 * @a: first
 */
GST_VELKOR_LIB_API void says_nothing(gint a);
GST_VELKOR_LIB_API const guint8 bare_table[4];
/**
 * Record:
 * @x: column
 *
 * A point.
 */
typedef struct {
  gint32 x;
  gint32 y; /* row */
} Record;
enum { LONE_VALUE = 1 };
#define BARE_MACRO 3
#endif
EOF
cat >"$tmp/expected" <<'EOF'
faulty.h: Record: member y not documented
faulty.h: (anonymous enum): no reference comment in front of it
faulty.h: missing_arg: argument b not documented
faulty.h: no_block: no reference comment
faulty.h: no_returns: no Returns: line
faulty.h: says_nothing: reference comment says nothing
faulty.h: bare_table: no reference comment
faulty.h: BARE_MACRO: no reference comment
EOF
if (cd "$tmp" && check faulty.h >actual); then
  echo "the check passed a header with undocumented names"
  exit 1
fi
diff -u "$tmp/expected" "$tmp/actual"

check "$@"
echo "$# public headers documented"
