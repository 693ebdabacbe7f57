# SPDX-License-Identifier: LGPL-2.1-or-later
# Doxygen input filter: turns the GStreamer-style reference comments of the
# public headers into Doxygen's commands.
#
#   SECTION:name, @title:, @short_description:  ->  \file and \brief
#   name: (first line of a block)                ->  dropped; the block documents
#                                                   the declaration after it
#   @arg: text                                   ->  \param arg text
#   @field: text in front of a struct or enum    ->  a ///< comment on the member
#   Returns: text                                ->  \return text
#   |[ ... ]|                                    ->  \code ... \endcode
#   %CONSTANT, @name in the text                 ->  CONSTANT, \p name
#   (transfer full), (nullable), (type T) ...    ->  dropped
#
# The output keeps one line per input line wherever it can.  POSIX awk, run
# after refdoc-lib.awk.

# Markup inside a text line of a block.
function inline(s) {
  gsub(/\((transfer [a-z]+|nullable|type [A-Za-z0-9_]+|element-type [A-Za-z0-9_]+)\):?[ ]*/, "", s)
  gsub(/</, "\\&lt;", s)
  gsub(/>/, "\\&gt;", s)
  # %CONSTANT loses its %; printf conversions in message texts stay.
  while (match(s, /%[A-Z_][A-Z0-9_]*/)) s = substr(s, 1, RSTART - 1) substr(s, RSTART + 1)
  while (match(s, /(^|[^A-Za-z0-9_\\])@[A-Za-z_]/)) {
    at = RSTART + (substr(s, RSTART, 1) == "@" ? 0 : 1)
    s = substr(s, 1, at - 1) "\\p " substr(s, at + 1)
  }
  return s
}

function flush_pending() {
  for (k = 1; k <= out_n; k++) print out[k]
  out_n = 0
}

# One doc block, held in blk[1..blk_n] without the leading " * ", converted
# into out[] for the declaration that follows: the text first, then the
# arguments, then the result, as GStreamer's references show them.  Members
# of a struct or enum keep their texts in field_doc[].
function convert_block(members,    i, line, name, in_code, cur, part, k) {
  split("", field_doc)
  part_n["text"] = part_n["args"] = part_n["result"] = 0
  in_code = 0
  cur = ""
  part = "text"
  for (i = 1; i <= blk_n; i++) {
    line = blk[i]
    if (in_code) {
      if (line ~ /^\]\|/) {
        in_code = 0
        line = "\\endcode"
      }
      add(part, line)
      continue
    }
    if (line ~ /^\|\[/) {
      in_code = 1
      cur = ""
      add(part, "\\code")
      continue
    }
    if (i == 1 && line ~ /^SECTION:/) {
      add("text", "\\file")
      continue
    }
    if (i == 1 && line ~ /^[A-Za-z_][A-Za-z0-9_]*:[ \t]*$/) continue
    if (line ~ /^@title:/) {
      title = trim(substr(line, 8))
      continue
    }
    if (line ~ /^@short_description:/) {
      add("text", "\\brief " title ": " inline(trim(substr(line, 20))))
      continue
    }
    if (match(line, /^@[A-Za-z_][A-Za-z0-9_]*:/)) {
      name = substr(line, 2, RLENGTH - 2)
      cur = name
      if (members) field_doc[cur] = inline(trim(substr(line, RLENGTH + 1)))
      else add("args", "\\param " name " " inline(trim(substr(line, RLENGTH + 1))))
      continue
    }
    if (cur != "" && line ~ /^  /) {
      if (members) field_doc[cur] = field_doc[cur] " " inline(trim(line))
      else add("args", inline(line))
      continue
    }
    cur = ""
    if (line ~ /^Returns:/) {
      part = "result"
      line = "\\return " trim(substr(line, 9))
    } else if (part == "result" && line == "") {
      part = "text"
    }
    add(part, inline(line))
  }
  out_n = 0
  out[++out_n] = "/**"
  for (k = 1; k <= part_n["text"]; k++) out[++out_n] = " * " parts["text", k]
  if (part_n["args"] > 0) out[++out_n] = " *"
  for (k = 1; k <= part_n["args"]; k++) out[++out_n] = " * " parts["args", k]
  if (part_n["result"] > 0) out[++out_n] = " *"
  for (k = 1; k <= part_n["result"]; k++) out[++out_n] = " * " parts["result", k]
  out[++out_n] = " */"
}

function add(part, line) {
  parts[part, ++part_n[part]] = line
}

# A member line of a documented struct or enum, with its text attached.
function member_line(line,    code, m) {
  code = line
  sub(/[ \t]*\/\*.*\*\/[ \t]*$/, "", code)
  m = code
  sub(/[;,].*$/, "", m)
  sub(/=.*$/, "", m)
  sub(/\[.*$/, "", m)
  m = last_ident(m)
  if (m != "" && (m in field_doc)) return code " ///< " field_doc[m]
  return line
}

BEGIN {
  in_doc = 0
  held = 0
  in_members = 0
}

in_doc {
  if ($0 ~ /\*\//) {
    in_doc = 0
    held = 1
    next
  }
  line = $0
  sub(/^[ \t]*\*[ ]?/, "", line)
  blk[++blk_n] = line
  next
}

/^[ \t]*\/\*\*[ \t]*$/ {
  in_doc = 1
  blk_n = 0
  next
}

# A struct declared ahead of its body (typedef struct _X X;) is documented
# under its typedef name: the body becomes typedef struct _X {...} X;
/^typedef[ \t]+struct[ \t]+_[A-Za-z0-9_]+[ \t]+[A-Za-z0-9_]+[ \t]*;/ {
  split($0, w, /[ \t;]+/)
  typedef_of[w[3]] = w[4]
  print ""
  next
}

held && $0 ~ /^[ \t]*$/ { next }

held {
  held = 0
  members = $0 ~ /^(typedef[ \t]+)?(struct|enum)([ \t]+[A-Za-z_][A-Za-z0-9_]*)?[ \t]*\{/
  convert_block(members)
  flush_pending()
  if (members) {
    body = substr($0, index($0, "{") + 1)
    if (index(body, "}") == 0) {
      in_members = 1
      closing = ""
      if (match($0, /^struct[ \t]+_[A-Za-z0-9_]+/) && ((tag = last_ident(substr($0, 1, RLENGTH))) in typedef_of)) {
        closing = typedef_of[tag]
        $0 = "typedef " $0
      }
      print
      next
    }
    # A one-line enum: one value per line, each with its text.
    print substr($0, 1, index($0, "{"))
    n = split(substr(body, 1, index(body, "}") - 1), vals, ",")
    for (v = 1; v <= n; v++) print member_line("  " trim(vals[v]) (v < n ? "," : ""))
    print substr(body, index(body, "}"))
    next
  }
}

in_members {
  if ($0 ~ /^[ \t]*}/) {
    in_members = 0
    if (closing != "") $0 = "} " closing ";"
  } else {
    $0 = member_line($0)
  }
}

{ print }
