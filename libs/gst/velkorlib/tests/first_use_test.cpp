/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The process-wide tables built on first use, with many threads making the
// first call at the same moment.  Each test must be the first in its program
// to touch its state, so they run in this order in a program of their own.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "bootblock/bootblock.h"
#include "identity_sources.h"

namespace {

constexpr int kThreads = 32;

// Runs body on every thread once all have started; returns the failures counted.
int race(const std::function<bool(int)> &body) {
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      if (!body(t)) ++failures;
    });
  }
  for (std::thread &th : threads) th.join();
  return failures.load();
}

TEST(FirstUse, LinePattern) {
  velkor::testing::ReleaseFile file;
  file.write("RELEASE=\"5.51\"\nBUILD=\"300\"\n");
  EXPECT_EQ(race([](int) {
              gchar *value = nullptr;
              bool ok = envvar_get_par_value("BUILD", &value) == 0 && g_strcmp0(value, "300") == 0;
              g_free(value);
              return ok;
            }),
            0);
}

TEST(FirstUse, ReverseQpTables) {
  EXPECT_EQ(race([](int t) {
              guint8 table = static_cast<guint8>(t % 2);
              return gst_velkor_lib_h264_get_compression(20, table) == (table == 0 ? 0u : 12u) &&
                     gst_velkor_lib_h264_get_compression(44, table) == 98u;
            }),
            0);
}

TEST(FirstUse, JpegTables) {
  velkor::testing::ReleaseFile file;
  velkor::testing::use_sample_identity(file);
  std::vector<guint8> config(440, 0);
  const guint32 width = 640, height = 480;
  std::memcpy(&config[16], &width, 4);
  std::memcpy(&config[20], &height, 4);
  EXPECT_EQ(race([&](int t) {
              std::vector<guint8> out(912);
              GstVelkorEncodeContext ctx{};
              ctx.write_pos = out.data();
              ctx.space_left = 1000;
              GstVelkorTimeVal tv{t, 0};
              gint32 compression = t % 2 ? 50 : 99;
              gst_velkor_lib_jpeg_header(&ctx, config.data(), compression, 7, 1, &tv, 1);
              if (compression == 50)
                return ctx.write_pos == out.data() + 657 && out[59] == 16 &&
                       ctx.luma_recip[0] == 8192u && ctx.luma_recip[1] == 8590u;
              return ctx.write_pos == out.data() + 657 && out[59] == 255 &&
                     ctx.luma_recip[0] == 514u;
            }),
            0);
}

}  // namespace
