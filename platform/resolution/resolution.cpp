/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Stand-in for the camera's resolution library.
#include "resolution/resolution.h"

#include <atomic>
#include <iterator>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string name;
  uint32_t width, height, flags;
};

// The camera's usual resolutions, in class 0x010 ("other video"), as the
// table holds them until the first simres_reset().
const Entry kCameraTable[] = {
    {"1080p", 1920, 1080, 0x010}, {"720p", 1280, 720, 0x010}, {"540p", 960, 540, 0x010},
    {"360p", 640, 360, 0x010},    {"180p", 320, 180, 0x010},  {"VGA", 640, 480, 0x010},
    {"QVGA", 320, 240, 0x010},    {"CIF", 352, 288, 0x010},   {"QCIF", 176, 144, 0x010},
};

constexpr size_t kLookupRecords = 64;

struct State {
  std::mutex lock;
  std::vector<Entry> table{std::begin(kCameraTable), std::end(kCameraTable)};
  // The first kLookupRecords lookups since the reset, and the count of all:
  // a long-running program that starts streams looks up one at each start.
  std::vector<SimResolutionLookup> lookups;
  int lookup_count = 0;
  int max_width = 1920, max_height = 1080;
  bool no_record = false;
  void *last_args[4] = {};
};

// Built on the first call, so code that runs before main can use it too.
State &state() {
  static State s;
  return s;
}

std::atomic<int> initialized{0};
std::atomic<int> init_count{0};
// One answer record per thread, as a reentrant lookup of the real library keeps.
thread_local uint32_t answer[4];

}  // namespace

extern "C" {

int libs_resolution_is_initialized(void) {
  return initialized.load();
}

int libs_resolution_init(void) {
  init_count.fetch_add(1);
  initialized.store(1);
  return 0;
}

int get_max_resolution(int *width, int *height, int channel) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.last_args[0] = width;
  s.last_args[1] = height;
  // The number is widened to pointer size to fit the slot: channel 2 is read back as the pointer
  // value 2.
  s.last_args[2] = reinterpret_cast<void *>(static_cast<intptr_t>(channel));
  if (width) *width = s.max_width;
  if (height) *height = s.max_height;
  return 0;
}

int get_max_resolution_non_hidden_r(void *a, void *b, void *c, void *d) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  void *args[4] = {a, b, c, d};
  std::memcpy(s.last_args, args, sizeof args);
  return -7;  // an answer the caller is expected to ignore
}

int get_analytics_resolution(void *a, void *b, void *c) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  void *args[4] = {a, b, c, nullptr};
  std::memcpy(s.last_args, args, sizeof args);
  return 42;
}

const uint32_t *check_resolution_type_flags_r(const char *resolution, uint32_t flags, int one,
                                              void *ctx2, void *ctx3, void *ctx1) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.lookups.size() < kLookupRecords)
    s.lookups.push_back({resolution, flags, one, ctx2, ctx3, ctx1});
  s.lookup_count++;
  if (s.no_record) return nullptr;
  std::memset(answer, 0, sizeof answer);
  for (const Entry &e : s.table) {
    if (resolution == nullptr || e.name != resolution) continue;
    if (flags != 0 && e.flags != flags) continue;
    answer[0] = 1;
    answer[1] = e.width;
    answer[2] = e.height;
    answer[3] = e.flags;
    break;
  }
  return answer;
}

void simres_reset(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.table.clear();
  s.lookups.clear();
  s.lookup_count = 0;
  s.max_width = 1920;
  s.max_height = 1080;
  s.no_record = false;
  std::memset(s.last_args, 0, sizeof s.last_args);
  initialized.store(0);
  init_count.store(0);
}

void simres_add(const char *name, uint32_t width, uint32_t height, uint32_t flags) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // A std::string is built from name, so it must not be null.
  s.table.push_back({name, width, height, flags});
}

void simres_set_max(int width, int height) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.max_width = width;
  s.max_height = height;
}

void simres_set_no_record(int on) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.no_record = on != 0;
}

int simres_init_count(void) {
  return init_count.load();
}

void *simres_last_args(int i) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return (i >= 0 && i < 4) ? s.last_args[i] : nullptr;
}

int simres_lookups(uint32_t *flags, int max) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  const int n = static_cast<int>(s.lookups.size());
  for (int i = 0; i < n && i < max; ++i) flags[i] = s.lookups[i].flags;
  return s.lookup_count;
}

int simres_lookup_args(SimResolutionLookup *out, int max) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  const int n = static_cast<int>(s.lookups.size());
  for (int i = 0; i < n && i < max; ++i) out[i] = s.lookups[i];
  return s.lookup_count;
}

}  // extern "C"
