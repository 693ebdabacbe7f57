/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Stand-in for the camera's boot block library.
#include "bootblock/bootblock.h"

#include <glib.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace {

// Answers the boot block calls from one process-wide table that the control functions fill. A
// parameter read looks up the stored value and any planted result for that name, then combines the
// two into a code, an errno value and perhaps a string. Chip parameters are accepted only when
// they carry the magic number that the defaults function writes. The functions that use the table
// hold its mutex for their whole body.
constexpr unsigned int kMagic = 0xB007B10Cu;
constexpr int kNoSuchParam = -2;

struct ReadResult {
  int code = 0;
  int err = 0;
  bool deliver = true;
};

struct State {
  std::mutex lock;
  std::map<std::string, std::string> params;
  std::map<std::string, ReadResult> results;
  std::map<int, std::string> texts;
  int chip_code = 0, chip_err = 0;
  int reads = 0, bad_blocks = 0;
};

State &state() {
  static State s;
  return s;
}

}  // namespace

extern "C" {

void bootblock_default_chip_pars(bootblock_chip_pars *pars) {
  pars->magic = kMagic;
  pars->flash_offset = 0x40000;
  pars->block_size = 0x10000;
}

int bootblock_set_chip_pars(void *, int *err, bootblock_chip_pars *pars) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (pars == nullptr || pars->magic != kMagic) {
    ++s.bad_blocks;
    // The errno pointer is optional in these calls, so each store tests it first.
    if (err) *err = EINVAL;
    return -22;
  }
  if (err) *err = s.chip_err;
  return s.chip_code;
}

int bootblock_read_param(const char *name, char **value, int, int *err, bootblock_chip_pars *pars) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // Counted before the chip parameter check, so refused reads count too.
  ++s.reads;
  if (err) *err = 0;
  if (pars == nullptr || pars->magic != kMagic) {
    ++s.bad_blocks;
    return -22;
  }
  auto p = s.params.find(name ? name : "");
  ReadResult r;
  auto it = s.results.find(name ? name : "");
  if (it != s.results.end()) r = it->second;
  // A planted code wins over a missing parameter: with -982 planted and no value set, the read
  // returns -982 and leaves *value untouched.
  if (p == s.params.end() && r.code == 0) return kNoSuchParam;
  // Each read hands out its own copy, to be freed with g_free.
  if (p != s.params.end() && r.deliver) *value = g_strdup(p->second.c_str());
  if (err) *err = r.err;
  return r.code;
}

const char *bootblock_translated_error(int code) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.texts.find(code);
  // The pointer refers to the table's own string, so it lasts until that code's text is set again
  // or the table is reset.
  if (it != s.texts.end()) return it->second.c_str();
  return code == kNoSuchParam ? "No such parameter" : "Boot block error";
}

void bootblock_sim_reset(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.params.clear();
  s.results.clear();
  s.texts.clear();
  s.chip_code = s.chip_err = 0;
  s.reads = s.bad_blocks = 0;
}

void bootblock_sim_set_param(const char *name, const char *value) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (value)
    s.params[name] = value;
  else
    s.params.erase(name);
}

void bootblock_sim_fail_set_chip_pars(int code, int err) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.chip_code = code;
  // Code 0 drops the errno value, so a success reports errno 0.
  s.chip_err = code == 0 ? 0 : err;
}

void bootblock_sim_set_read_result(const char *name, int code, int err, int deliver) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (code == 0)
    s.results.erase(name);
  else
    s.results[name] = ReadResult{code, err, deliver != 0};
}

void bootblock_sim_set_error_text(int code, const char *text) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.texts[code] = text;
}

int bootblock_sim_read_count(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.reads;
}

int bootblock_sim_bad_block_count(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.bad_blocks;
}

}  // extern "C"
