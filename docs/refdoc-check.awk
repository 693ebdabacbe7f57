# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks the reference comments of public headers.  Every exported function
# and table (GST_VELKOR_LIB_API), every macro and every struct or enum needs a
# block of the form
#
#   /**
#    * name:
#    * @argument: ...
#    *
#    * Text.
#    *
#    * Returns: ...
#    */
#
# that names it, documents each argument, field or enum value, says what it
# does (or returns), and has a Returns: line for functions that return a
# value.  Prints one line per fault ("file: name: what is missing") and exits
# non-zero when there is any.  POSIX awk: mawk runs it, after refdoc-lib.awk.

function fault(name, what) {
  printf "%s: %s: %s\n", where, name, what
  faults++
}

function end_doc_block(    i, line, name) {
  name = ""
  if (block_n > 0 && block[1] ~ /^SECTION:[A-Za-z0-9_]+$/) {
    pending = ""
    return
  }
  if (block_n > 0 && match(block[1], /^[A-Za-z_][A-Za-z0-9_]*:[ \t]*$/)) {
    name = block[1]
    sub(/:[ \t]*$/, "", name)
  }
  if (name == "") {
    if (block_n > 0) fault("(block)", "reference comment without a name line: " block[1])
    pending = ""
    return
  }
  doc_file[name] = FILENAME
  in_param = 0
  for (i = 2; i <= block_n; i++) {
    line = block[i]
    if (match(line, /^@[A-Za-z_][A-Za-z0-9_]*:/)) {
      documented[name SUBSEP substr(line, 2, RLENGTH - 2)] = 1
      if (trim(substr(line, RLENGTH + 1)) == "") fault(name, "argument " substr(line, 1, RLENGTH - 1) " has no text")
      in_param = 1
    } else if (line == "") {
      in_param = 0
    } else if (line ~ /^Returns:/) {
      has_returns[name] = 1
      if (trim(substr(line, 9)) != "") has_text[name] = 1
      in_param = 0
    } else if (!in_param && line !~ /^@(title|short_description):/) {
      has_text[name] = 1
    }
  }
  pending = name
}

# A GST_VELKOR_LIB_API declaration, joined into one line.
function api_declaration(decl,    head, name, args, n, i, a, parts) {
  sub(/^.*GST_VELKOR_LIB_API[ \t]+/, "", decl)
  api_count++
  if (index(decl, "(") == 0) {
    head = decl
    sub(/[[;].*$/, "", head)
    name = last_ident(head)
    want(name, "")
    return
  }
  head = substr(decl, 1, index(decl, "(") - 1)
  name = last_ident(head)
  want(name, "")
  args = substr(decl, index(decl, "(") + 1)
  sub(/\)[^)]*$/, "", args)
  n = split(args, parts, ",")
  for (i = 1; i <= n; i++) {
    a = trim(parts[i])
    sub(/\[.*$/, "", a)
    if (a == "void" || a == "") continue
    want(name, last_ident(a))
  }
  head = trim(substr(head, 1, length(head) - length(name)))
  if (head != "void") needs_returns[name] = FILENAME
}

# name must be documented, with argument arg when arg is not empty.
function want(name, arg) {
  wanted_n++
  wanted_name[wanted_n] = name
  wanted_arg[wanted_n] = arg
  wanted_file[wanted_n] = FILENAME
}

# Fields of a struct or values of an enum in text (a part of its body).
function add_members(text,    n, i, parts, m) {
  n = split(text, parts, /[;,]/)
  for (i = 1; i <= n; i++) {
    m = parts[i]
    sub(/=.*$/, "", m)
    sub(/\[.*$/, "", m)
    m = last_ident(m)
    if (m != "") member[++member_n] = m
  }
}

function end_record(line,    name, i) {
  name = line
  sub(/^}[ \t]*/, "", name)
  sub(/[ \t]*;.*$/, "", name)
  if (name == "") name = record_tag
  sub(/^_/, "", name)
  if (record_doc == "") {
    fault(name == "" ? "(anonymous enum)" : name, "no reference comment in front of it")
    return
  }
  if (name != "" && name != record_doc) fault(name, "its reference comment is named " record_doc)
  for (i = 1; i <= member_n; i++)
    if (!((record_doc SUBSEP member[i]) in documented))
      fault(record_doc, "member " member[i] " not documented")
}

FNR == 1 {
  where = FILENAME
  guard = ""
  pending = ""
  in_doc = 0
  in_comment = 0
  in_record = 0
  decl = ""
}

in_doc {
  line = $0
  if (line ~ /\*\//) {
    in_doc = 0
    end_doc_block()
    next
  }
  sub(/^[ \t]*\*[ ]?/, "", line)
  if (line ~ /^  /) line = " " trim(line)  # continuation of an argument's text
  block[++block_n] = line == " " ? "" : line
  next
}

in_comment {
  if ($0 ~ /\*\//) in_comment = 0
  next
}

/^[ \t]*\/\*\*[ \t]*$/ {
  in_doc = 1
  block_n = 0
  next
}

{
  code = $0
  gsub(/\/\*.*\*\//, "", code)
  sub(/\/\/.*$/, "", code)
  if (code ~ /\/\*/) {
    sub(/\/\*.*$/, "", code)
    in_comment = 1
  }
  code = trim(code)
}

code == "" { next }

# Declarations, joined up to their semicolon.
decl != "" || code ~ /GST_VELKOR_LIB_API[ \t]+[^ \t]/ && code !~ /^#/ {
  decl = decl " " code
  if (code ~ /;/) {
    api_declaration(decl)
    decl = ""
  }
  pending = ""
  next
}

code ~ /^#ifndef[ \t]/ && guard == "" {
  guard = trim(substr(code, 8))
  next
}

code ~ /^#[ \t]*define[ \t]/ {
  name = code
  sub(/^#[ \t]*define[ \t]+/, "", name)
  args = ""
  if (match(name, /^[A-Za-z_][A-Za-z0-9_]*\(/)) {
    args = substr(name, RLENGTH + 1)
    sub(/\).*$/, "", args)
    name = substr(name, 1, RLENGTH - 1)
  } else {
    sub(/[ \t].*$/, "", name)
  }
  if (name == guard) next
  # One reference comment may cover both branches of an #if.
  if (name in macro_seen) next
  macro_seen[name] = 1
  want(name, "")
  n = split(args, parts, ",")
  for (i = 1; i <= n; i++) want(name, trim(parts[i]))
  next
}

code ~ /^#/ { next }

in_record {
  if (code ~ /^}/) {
    in_record = 0
    end_record(code)
    pending = ""
    next
  }
  add_members(code)
  next
}

code ~ /^(typedef[ \t]+)?(struct|enum)([ \t]+[A-Za-z_][A-Za-z0-9_]*)?[ \t]*\{/ {
  in_record = 1
  member_n = 0
  record_doc = pending
  record_tag = ""
  if (match(code, /^(typedef[ \t]+)?(struct|enum)[ \t]+[A-Za-z_][A-Za-z0-9_]*/))
    record_tag = last_ident(substr(code, RSTART, RLENGTH))
  body = substr(code, index(code, "{") + 1)
  if (index(body, "}") == 0) {
    add_members(body)
    next
  }
  add_members(substr(body, 1, index(body, "}") - 1))
  in_record = 0
  end_record(substr(body, index(body, "}")))
  pending = ""
  next
}

# Anything else (G_BEGIN_DECLS, forward typedefs, static assertions) ends the
# reach of the last reference comment.
{ pending = "" }

END {
  if (api_count == 0) fault("(headers)", "no GST_VELKOR_LIB_API declaration found")
  for (i = 1; i <= wanted_n; i++) {
    name = wanted_name[i]
    where = wanted_file[i]
    if (!(name in doc_file)) {
      if (wanted_arg[i] == "") fault(name, "no reference comment")
      continue
    }
    if (wanted_arg[i] == "") {
      if (!(name in has_text)) fault(name, "reference comment says nothing")
      if ((name in needs_returns) && !(name in has_returns)) fault(name, "no Returns: line")
    } else if (!((name SUBSEP wanted_arg[i]) in documented)) {
      fault(name, "argument " wanted_arg[i] " not documented")
    }
  }
  exit faults > 0
}
