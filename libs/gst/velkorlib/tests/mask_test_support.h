/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Shared by the mask tests: the driver's request log and the mask words.
#pragma once

#include <fcntl.h>
#include <glib-object.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velkor_precondition_capture.h"

#include "camsim/camsim.h"
#include <gst/velkorlib/gstvelkormask.h>

namespace mask_test {

inline std::vector<CamsimRequest> requests(unsigned long code = 0) {
  std::vector<CamsimRequest> all(CAMSIM_LOG_ENTRIES);
  all.resize(std::min(camsim_requests(all.data(), CAMSIM_LOG_ENTRIES), CAMSIM_LOG_ENTRIES));
  if (code == 0) return all;
  std::vector<CamsimRequest> out;
  for (const CamsimRequest &r : all)
    if (r.code == code) out.push_back(r);
  return out;
}

// Every request in the log came through a descriptor opened read-write, as
// the library opens the camera for its mask requests.
inline void expect_sent_through_read_write_descriptors() {
  for (const CamsimRequest &r : requests())
    EXPECT_EQ(r.open_flags, O_RDWR) << r.node << " request " << std::hex << r.code;
}

using Points = std::vector<std::pair<gint32, gint32>>;

// The corners of an image mask, in list order.
inline Points points_of(const GstVelkorImageMask *mask) {
  Points out;
  for (const GSList *l = mask->coordinates; l != nullptr; l = l->next) {
    const auto *p = static_cast<const GstVelkorImageMaskPoint *>(l->data);
    out.emplace_back(p->x, p->y);
  }
  return out;
}

inline uint32_t word_at(const CamsimRequest &r, size_t offset) {
  uint32_t v;
  std::memcpy(&v, r.data + offset, sizeof v);
  return v;
}

inline std::vector<CamsimMask> driver_masks() {
  std::vector<CamsimMask> out(64);
  out.resize(std::min(camsim_masks(out.data(), 64), 64));
  return out;
}

// A corner word: x in bits 16-29, y in bits 0-13.
struct Corner {
  uint32_t x, y;
  bool operator==(const Corner &) const = default;
};
inline Corner corner(uint32_t word) {
  return {(word >> 16) & 0x3FFF, word & 0x3FFF};
}
inline void PrintTo(const Corner &c, std::ostream *os) {
  *os << "(" << c.x << ", " << c.y << ")";
}

// cfg: bit 0 en, bits 1-4 palette_idx, bit 6 blur.
constexpr uint32_t cfg(uint32_t en, uint32_t palette_idx, uint32_t blur) {
  return en | palette_idx << 1 | blur << 6;
}

// Calls get_type from threads released at the same moment, as the first
// calls of the process; all must get the one boxed type of that name.
inline void expect_one_boxed_type_from_threads(GType (*get_type)(), const char *name) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<GType> types(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      types[i] = get_type();
    });
  for (std::thread &t : threads) t.join();
  for (GType t : types) EXPECT_EQ(t, types[0]);
  EXPECT_TRUE(G_TYPE_IS_BOXED(types[0]));
  EXPECT_STREQ(g_type_name(types[0]), name);
}

using velkor::testing::PreconditionCapture;

}  // namespace mask_test
