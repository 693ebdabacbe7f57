/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Internal: the line steps of the release variables lookup.
#pragma once

#include <glib.h>
#include <regex.h>

namespace velkor::envvar {

enum class LineResult {
  kNameValue,     // name and value extracted
  kNoMatch,       // not a NAME="value" line
  kPatternError,  // the line pattern could not be compiled
  kExtractError,  // the line matched but a part could not be copied out
};

// Splits a NAME="value" line; on kNameValue the caller frees *name and *value.
LineResult get_name_value(const char *line, gchar **name, gchar **value);

// Copy of the part of line that match covers, or NULL when the group took no
// part in the match or the arguments are unusable.
gchar *get_match(const regmatch_t &match, const char *line);

}  // namespace velkor::envvar
