/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "envvar.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "envvarline.h"
#include "velkorcheck.h"
#include "velkorlog.h"

namespace velkor::envvar {
namespace {

constexpr const char kVariablesFile[] = "/usr/share/tamo-release/variables";

// NAME="value" filling the whole line.  The value's bracket holds the range
// blank to underscore (0x20-0x5F), so it also admits most punctuation.
constexpr const char kLinePattern[] = "^([A-Za-z0-9_]+)[ ]*=[ ]*\"([A-Za-z0-9 -_.]+)\"$";
constexpr size_t kMatchSlots = 10;
// One read takes at most 127 characters; a longer line arrives in pieces.
constexpr int kLineBuffer = 128;

enum Result : gint {
  kFound = 0,
  kNullName = 1,
  kNotFound = 2,
  kPatternError = 3,
  kFileError = 4,
  kExtractError = 5,
};

// Compiled on first use and kept; a failed compilation is tried again by the
// next lookup, so the guard is a lock and a flag rather than a once-only call.
struct LinePattern {
  std::mutex lock;
  std::atomic<bool> compiled{false};
  regex_t regex;
};

const regex_t *line_pattern() {
  static LinePattern pattern;
  if (!pattern.compiled.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(pattern.lock);
    if (!pattern.compiled.load(std::memory_order_relaxed)) {
      if (regcomp(&pattern.regex, kLinePattern, REG_EXTENDED) != 0) return nullptr;
      pattern.compiled.store(true, std::memory_order_release);
    }
  }
  return &pattern.regex;
}

gint file_error() {
  VELKOR_LOG("Error: utils: get_par_value : could not access the file!\n");
  return kFileError;
}

}  // namespace

gchar *get_match(const regmatch_t &match, const char *line) {
  if (line == nullptr) {
    VELKOR_LOG("Error: utils: get_match: invalid argument!\n");
    return nullptr;
  }
  if (match.rm_so == -1) return nullptr;
  if (match.rm_eo < match.rm_so) {
    VELKOR_LOG("Error: utils: get_match: internal error!\n");
    return nullptr;
  }
  size_t length = static_cast<size_t>(match.rm_eo - match.rm_so);
  auto *copy = static_cast<gchar *>(g_try_malloc0(length + 1));
  if (copy == nullptr) {
    VELKOR_LOG("Error: utils: get_match: failed to allocate memory!\n");
    return nullptr;
  }
  std::memcpy(copy, line + match.rm_so, length);
  return copy;
}

LineResult get_name_value(const char *line, gchar **name, gchar **value) {
  const regex_t *pattern = line_pattern();
  if (pattern == nullptr) {
    VELKOR_LOG("Error: utils: get_name_value: failed to compile reg exp!\n");
    return LineResult::kPatternError;
  }
  regmatch_t groups[kMatchSlots];
  if (regexec(pattern, line, kMatchSlots, groups, 0) != 0) return LineResult::kNoMatch;
  *name = get_match(groups[1], line);
  *value = get_match(groups[2], line);
  if (*name == nullptr || *value == nullptr) {
    g_free(*name);
    g_free(*value);
    return LineResult::kExtractError;
  }
  return LineResult::kNameValue;
}

}  // namespace velkor::envvar

extern "C" {

gint envvar_get_par_value(const gchar *name, gchar **value) {
  using namespace velkor::envvar;
  if (name == nullptr) return kNullName;
  VELKOR_RETURN_VAL_IF_FAIL(value != NULL, kNullName);
  FILE *file = std::fopen(kVariablesFile, "r");
  if (file == nullptr) return file_error();
  gint result = kNotFound;
  char line[kLineBuffer];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (char *feed = std::strchr(line, '\n')) *feed = '\0';
    gchar *line_name = nullptr;
    gchar *line_value = nullptr;
    LineResult r = get_name_value(line, &line_name, &line_value);
    if (r == LineResult::kNoMatch) continue;
    if (r == LineResult::kPatternError) {
      result = kPatternError;
      break;
    }
    if (r == LineResult::kExtractError) {
      result = kExtractError;
      break;
    }
    bool wanted = std::strcmp(line_name, name) == 0;
    g_free(line_name);
    if (wanted) {
      *value = line_value;
      result = kFound;
      break;
    }
    g_free(line_value);
  }
  // A file that opens but cannot be read (a directory, say) is no more
  // accessible than a missing one.
  if (result == kNotFound && std::ferror(file)) result = file_error();
  std::fclose(file);
  return result;
}

}  // extern "C"
