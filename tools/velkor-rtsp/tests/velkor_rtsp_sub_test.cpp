/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The sub-streams (/h264/sub, /mpeg4/sub, /jpeg/sub): played by rtspsrc at
// their own size, with the main streams' user data and the privacy masks in
// their own pixels.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "rtsp_client.h"
#include "velkor_mask_pixels.h"
#include "velkor_user_data.h"

namespace velkor::rtsp {
namespace {

using velkor::testing::Area;
using velkor::testing::Rgb;

// Natively 1280x720 with the sub-streams at their default size; the
// emulated server captures at 320x180 (see server_command), its
// sub-streams smaller still, in whole 8-pixel blocks as RTP/JPEG gives sizes
// (RFC 2435 3.1.5).
#ifdef VELKOR_RTSP_EMULATOR
const std::vector<std::string> kArgs = {"--sub-size", "128x72"};
constexpr int kSubW = 128, kSubH = 72;
#else
const std::vector<std::string> kArgs = {"--size", "1280x720"};
constexpr int kSubW = 640, kSubH = 360;
#endif

// The server's black mask, corners in the 1920x1080 frame of the channel's
// largest size, a tenth of its size inside its edges at w x h.
Area black_mask_at(int w, int h) {
  const int x0 = 160, y0 = 600, x1 = 560, y1 = 880;
  const int mx = (x1 - x0) / 10, my = (y1 - y0) / 10;
  return {(x0 + mx) * w / 1920, (y0 + my) * h / 1080, (x1 - mx) * w / 1920, (y1 - my) * h / 1080};
}

// Capture time of an access unit's user data in hundredths of a second;
// -1 when it has none.  Its items: identity (0A 00), time (0A 01), then
// the trigger data (0A 03) while there is any.
struct Stamp {
  gint64 centis = -1;
  Bytes identity, rest;
};

Stamp stamp_of(velkor::testing::H264Reader &reader, const Bytes &au) {
  Stamp s;
  const auto units = reader.user_data(au);
  if (units.size() != 1 || units[0].size() < 30) return s;
  const Bytes &p = units[0];
  s.identity.assign(p.begin() + 4, p.begin() + 15);
  const gint64 seconds =
      gint64(guint32(p[19]) << 24 | guint32(p[20]) << 16 | guint32(p[21]) << 8 | p[22]);
  s.centis = seconds * 100 + p[23];
  s.rest.assign(p.begin() + 30, p.end());
  return s;
}

std::vector<Stamp> stamps_of(const std::vector<Bytes> &aus) {
  velkor::testing::H264Reader reader;
  std::vector<Stamp> out;
  for (const Bytes &au : aus) out.push_back(stamp_of(reader, au));
  return out;
}

// The time of the first stamp that carries rest, or -1.
gint64 first_with(const std::vector<Stamp> &stamps, const Bytes &rest) {
  for (const Stamp &s : stamps)
    if (s.rest == rest) return s.centis;
  return -1;
}

// Each sub mount beside its main one: the size, the masks, and user data
// stamped per frame as on the main stream, a trigger change reaching both
// within a few frames.
TEST(RtspSubStream, EverySubMountPlaysAtItsSizeWithTheMainStreamsUserDataAndMasks) {
  ServerProcess server(kArgs);
  ASSERT_GT(server.port(), 0);
  for (const char *mount : {"/h264/sub", "/mpeg4/sub", "/jpeg/sub"})
    EXPECT_NE(server.banner().find(server.url(mount)), std::string::npos) << server.banner();
  struct Watch {
    const char *mount;
    std::unique_ptr<GstClient> client;
  };
  std::vector<Watch> watches;
  for (const char *mount : {"/h264", "/h264/sub", "/mpeg4/sub", "/jpeg/sub"}) {
    watches.push_back({mount, std::make_unique<GstClient>(server.url(mount), mount, true)});
    ASSERT_TRUE(watches.back().client->start()) << mount;
  }
  for (Watch &w : watches)
    ASSERT_TRUE(w.client->wait_decoded(25, 30000)) << w.mount << w.client->errors();
  const std::string trigger = "door 2 open";
  ASSERT_EQ(server.command("trigger " + trigger, "trigger "), "trigger set");
  for (Watch &w : watches)
    EXPECT_TRUE(w.client->wait_decoded(w.client->decoded_count() + 40, 30000)) << w.mount;
  EXPECT_EQ(server.command("trigger", "trigger "), "trigger none");
  for (Watch &w : watches) {
    w.client->stop();
    EXPECT_EQ(w.client->errors(), "") << w.mount;
    const auto size = w.client->decoded_size();
    if (std::string(w.mount).find("/sub") != std::string::npos)
      EXPECT_EQ(size, std::make_pair(kSubW, kSubH)) << w.mount;
    else
      EXPECT_GT(size.first, kSubW) << w.mount;
  }

  // H.264: every access unit of the sub-stream has the main stream's
  // identity, and both streams come from the one capture: a sub-stream frame
  // while both played carries the time of a main stream frame, to the
  // hundredth of a second.  Of two captures 40 ms apart, about a quarter
  // would match; a stream that falls behind loses a frame now and then (the
  // emulated encoders do).
  const std::vector<Stamp> main = stamps_of(watches[0].client->coded());
  const std::vector<Stamp> sub = stamps_of(watches[1].client->coded());
  ASSERT_FALSE(main.empty());
  ASSERT_GE(main[0].centis, 0) << "no user data on the main stream";
  ASSERT_FALSE(sub.empty());
  std::vector<gint64> main_times;
  for (const Stamp &s : main) main_times.push_back(s.centis);
  std::sort(main_times.begin(), main_times.end());
  size_t both = 0, same_time = 0;
  for (size_t i = 0; i < sub.size(); i++) {
    SCOPED_TRACE("sub access unit " + std::to_string(i));
    ASSERT_GE(sub[i].centis, 0) << "no user data";
    EXPECT_EQ(sub[i].identity, main[0].identity);
    if (sub[i].centis < main_times.front() || sub[i].centis > main_times.back()) continue;
    both++;
    same_time += std::binary_search(main_times.begin(), main_times.end(), sub[i].centis);
  }
  EXPECT_GE(both, 30u);
  EXPECT_GE(same_time * 10, both * 9) << "sub-stream frames of a capture time no main frame has";
  Bytes trigger_item = {0, guint8(trigger.size() + 2), 0x0A, 3};
  trigger_item.insert(trigger_item.end(), trigger.begin(), trigger.end());
  const gint64 main_change = first_with(main, trigger_item);
  const gint64 sub_change = first_with(sub, trigger_item);
  ASSERT_GE(main_change, 0);
  ASSERT_GE(sub_change, 0);
  std::printf(
      "[ figures ] H.264 sub: %zu of %zu access units at a main frame's time; "
      "trigger change at %+lld ms of the main stream's\n",
      same_time, both, static_cast<long long>(sub_change - main_change) * 10);
  // Each encoder reads the trigger data as it codes a frame, each on a
  // thread of its own: on a loaded machine one may code a frame or two
  // later than the other.
  EXPECT_LE(std::abs(main_change - sub_change), 12)
      << "main " << main_change << " sub " << sub_change << " (hundredths)";

  // MPEG-4: the key frames (one a second) carry identity, time and, after
  // the change, the trigger data.
  size_t stamped = 0, with_trigger = 0;
  for (const Bytes &frame : watches[2].client->coded()) {
    const auto items = velkor::testing::mpeg4_user_data(frame);
    if (items.empty()) continue;
    stamped++;
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(Bytes(items[0].begin() + 2, items[0].end()), main[0].identity);
    with_trigger += items.size() == 3;
  }
  EXPECT_GE(stamped, 2u);
  EXPECT_GE(with_trigger, 1u);

  // JPEG: the black mask covers its place in the sub-stream's pixels, and
  // the picture around it is not black.
  const std::vector<Bytes> images = watches[3].client->coded();
  ASSERT_FALSE(images.empty());
  const Rgb frame = velkor::testing::decode_jpeg_bytes(images.back().data(), images.back().size());
  ASSERT_EQ(frame.width, kSubW);
  ASSERT_EQ(frame.height, kSubH);
  const std::vector<double> masked = velkor::testing::mean_rgb(frame, black_mask_at(kSubW, kSubH));
  std::printf("[ figures ] JPEG sub: mean RGB %.0f %.0f %.0f where the black mask is\n", masked[0],
              masked[1], masked[2]);
  for (double v : masked) EXPECT_LT(v, 40) << "the mask's place is not black";
  const std::vector<double> whole = velkor::testing::mean_rgb(frame, {0, 0, kSubW, kSubH});
  EXPECT_GT(whole[0] + whole[1] + whole[2], 150) << "the whole frame is dark";
}

}  // namespace
}  // namespace velkor::rtsp

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
