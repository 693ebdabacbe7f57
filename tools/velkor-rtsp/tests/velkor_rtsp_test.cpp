/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-rtsp on the loopback interface, with clients that this project did
// not write: FFmpeg and GStreamer's rtspsrc, over UDP and TCP interleaved
// transport, plus a plain connection for the requests no player sends.  One
// server serves the whole program; each test leaves it as it found it.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "rtsp_client.h"
#include "velkor_user_data.h"

namespace velkor::rtsp {
namespace {

const char *const kMounts[] = {"/h264", "/mpeg4", "/jpeg"};
// What must come back to where it was once the clients are gone.
const std::vector<std::string> kFlat = {"clients",  "sessions", "pipelines", "fds",
                                        "overlays", "masks",    "mappings",  "node-fds"};

std::string describe(const Status &s) {
  std::string out;
  for (const auto &[k, v] : s) out += k + "=" + std::to_string(v) + " ";
  return out;
}

class RtspTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    ASSERT_GT(server_->port(), 0);
    first_ = server_->status();
    std::printf("[ figures ] before the first client: %s\n", describe(first_).c_str());
  }
  static void TearDownTestSuite() {
    std::string tail;
    const int status = server_->stop(SIGTERM, &tail);
    EXPECT_EQ(status, 0) << tail;
    EXPECT_NE(tail.find("velkor-rtsp: stopped"), std::string::npos) << tail;
    delete server_;
  }
  // Every test ends with the server back where it was before any client.
  void TearDown() override {
    Status last;
    EXPECT_TRUE(server_->settles_to(first_, kFlat, 15, &last))
        << "before: " << describe(first_) << "\nafter:  " << describe(last);
  }
  static ServerProcess *server_;
  static Status first_;
};
ServerProcess *RtspTest::server_ = nullptr;
Status RtspTest::first_;

Bytes hex(const std::string &text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(guint8(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The store's identity block, as the server reports it.
Bytes store_identity(ServerProcess *server) {
  const std::string line = server->command("user-data", "user-data ");
  const size_t at = line.find("identity=");
  return at == std::string::npos ? Bytes() : hex(line.substr(at + 9, 22));
}

// Seconds of a time block (seconds, hundredths, seconds, hundredths, 01).
gint64 block_seconds(const guint8 *b) {
  return gint64(guint32(b[0]) << 24 | guint32(b[1]) << 16 | guint32(b[2]) << 8 | b[3]);
}

// FFmpeg's MPEG-4 decoder says so when a client joins between key frames;
// its RTSP client says "bind failed" when the UDP port pair it drew is held
// by another program on the host (another test's client), and takes the
// next pair.
std::string without_join_warning(const std::string &messages) {
  std::string out;
  std::istringstream lines(messages);
  for (std::string line; std::getline(lines, line);)
    if (line.find("first frame is no keyframe") == std::string::npos &&
        line.find("bind failed: Address already in use") == std::string::npos)
      out += line + "\n";
  return out;
}

// The load cases hold the server to real time with many clients at once.
// Under a user-mode emulator the target's encoders and the clients' decoders
// cannot keep 25 frames a second for that many on two cores; the native build
// runs them.
#ifdef VELKOR_RTSP_EMULATOR
#define SKIP_LOAD_UNDER_EMULATOR() \
  GTEST_SKIP() << "real-time load of many clients: too slow under the emulator"
#else
#define SKIP_LOAD_UNDER_EMULATOR() static_cast<void>(0)
#endif

// Every mount point, by both players over both transports, all at once: 12
// clients on three shared pipelines, each decoding a few seconds of frames.
TEST_F(RtspTest, EveryStreamPlaysInFfmpegAndRtspsrcOverUdpAndTcp) {
  SKIP_LOAD_UNDER_EMULATOR();
  struct Ff {
    std::string what;
    GPid pid;
    int out, err;
  };
  std::vector<Ff> ffmpegs;
  std::vector<std::pair<std::string, std::unique_ptr<GstClient>>> gsts;
  for (const char *mount : kMounts)
    for (bool tcp : {false, true}) {
      const std::string what = std::string(mount) + (tcp ? " tcp" : " udp");
      Ff f{what, 0, -1, -1};
      f.pid = spawn_ffmpeg(server_->url(mount), tcp, 3, &f.out, &f.err);
      ASSERT_NE(f.pid, 0);
      ffmpegs.push_back(f);
      gsts.emplace_back(what, std::make_unique<GstClient>(server_->url(mount), mount, tcp));
      ASSERT_TRUE(gsts.back().second->start()) << what;
    }
  for (auto &[what, c] : gsts) EXPECT_TRUE(c->wait_decoded(50, 15000)) << what << c->errors();
  const Status during = server_->status();
  std::printf("[ figures ] 12 clients at once: %s\n", describe(during).c_str());
  // Shared media: one pipeline, and one encoder, per stream whatever the
  // number of clients.
  EXPECT_EQ(during.at("pipelines"), 3);
  for (auto &[what, c] : gsts) {
    c->stop();
    EXPECT_EQ(c->errors(), "") << what;
    std::printf("[ figures ] rtspsrc %s: %zu frames decoded\n", what.c_str(), c->decoded_count());
  }
  for (Ff &f : ffmpegs) {
    const FfmpegResult r = finish_ffmpeg(f.pid, f.out, f.err);
    std::printf("[ figures ] ffmpeg %s: %d frames decoded in 3 s\n", f.what.c_str(), r.frames);
    // It decodes from the first key frame on (at most a second in).
    EXPECT_GE(r.frames, 40) << f.what;
    EXPECT_EQ(without_join_warning(r.messages), "") << f.what;
  }
}

// What of the user data survives RTP: H.264 SEI and MPEG-4 user data travel
// in band and read back as the store holds them; RTP/JPEG (RFC 2435) rebuilds
// a header of its own, with the quantisation tables sent in band but no COM
// segments.
TEST_F(RtspTest, UserDataSurvivesInH264AndMpeg4AndOnlyTheTablesInJpeg) {
  const Bytes identity = store_identity(server_);
  ASSERT_EQ(identity.size(), 11u);
  GstClient h264(server_->url("/h264"), "/h264", false);
  GstClient mpeg4(server_->url("/mpeg4"), "/mpeg4", true);
  GstClient jpeg(server_->url("/jpeg"), "/jpeg", false);
  ASSERT_TRUE(h264.start() && mpeg4.start() && jpeg.start());
  ASSERT_TRUE(h264.wait_decoded(30, 15000));
  ASSERT_TRUE(mpeg4.wait_decoded(30, 15000));
  ASSERT_TRUE(jpeg.wait_decoded(10, 15000));

  // A trigger data change while they watch.
  const std::string trigger = "door 1 open";
  ASSERT_EQ(server_->command("trigger " + trigger, "trigger "), "trigger set");
  const size_t h264_at_change = h264.coded_count(), mpeg4_at_change = mpeg4.coded_count();
  ASSERT_TRUE(h264.wait_decoded(h264.decoded_count() + 40, 10000));
  ASSERT_TRUE(mpeg4.wait_decoded(mpeg4.decoded_count() + 60, 10000));
  EXPECT_EQ(server_->command("trigger", "trigger "), "trigger none");
  h264.stop();
  mpeg4.stop();
  jpeg.stop();

  const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  Bytes trigger_item = {0, guint8(trigger.size() + 2), 0x0A, 3};
  trigger_item.insert(trigger_item.end(), trigger.begin(), trigger.end());

  // H.264: every access unit carries identity, time and, after the change,
  // the trigger data: 2-byte length, 0A, kind, payload.
  const std::vector<Bytes> aus = h264.coded();
  size_t first_with_trigger = aus.size();
  gint64 last_time = 0;
  for (size_t i = 0; i < aus.size(); i++) {
    SCOPED_TRACE("access unit " + std::to_string(i));
    const auto units = velkor::testing::H264Reader().user_data(aus[i]);
    ASSERT_EQ(units.size(), 1u);
    const Bytes &p = units[0];
    ASSERT_GE(p.size(), 30u);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), (Bytes{0, 13, 0x0A, 0}));
    EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 15), identity);
    EXPECT_EQ(Bytes(p.begin() + 15, p.begin() + 19), (Bytes{0, 13, 0x0A, 1}));
    const gint64 t = block_seconds(&p[19]);
    EXPECT_LE(std::abs(t - now), 60) << "a frame time far from now";
    EXPECT_GE(t, last_time) << "frame times going back";
    last_time = t;
    const Bytes rest(p.begin() + 30, p.end());
    if (rest == trigger_item && first_with_trigger == aus.size()) first_with_trigger = i;
    if (i > first_with_trigger && i < h264_at_change + 30) {
      EXPECT_EQ(rest, trigger_item);
    }
  }
  // The frames in flight when it changed, behind the client's 200 ms latency.
  EXPECT_LT(first_with_trigger, h264_at_change + 15);
  EXPECT_GE(first_with_trigger + 5, h264_at_change) << "trigger data before it was set";
  std::printf("[ figures ] H.264: trigger data change in access unit %zu, %zu after it was set\n",
              first_with_trigger,
              first_with_trigger - std::min(first_with_trigger, h264_at_change));

  // MPEG-4: the frames that start with the configuration headers or a group
  // of VOP header (one a second) carry identity, time and trigger data.
  const std::vector<Bytes> frames = mpeg4.coded();
  size_t stamped = 0, mpeg4_with_trigger = frames.size();
  for (size_t i = 0; i < frames.size(); i++) {
    const auto items = velkor::testing::mpeg4_user_data(frames[i]);
    if (items.empty()) continue;
    stamped++;
    ASSERT_GE(items.size(), 2u);
    Bytes identity_item(2 + identity.size(), 0);
    identity_item[0] = 0x0A;
    std::copy(identity.begin(), identity.end(), identity_item.begin() + 2);
    EXPECT_EQ(items[0], identity_item);
    EXPECT_EQ(items[1].size(), 14u);
    EXPECT_EQ(items[1][1], 1);
    if (items.size() == 3) {
      Bytes expected = {0x0A, 3};
      expected.insert(expected.end(), trigger.begin(), trigger.end());
      EXPECT_EQ(items[2], expected);
      if (mpeg4_with_trigger == frames.size()) mpeg4_with_trigger = i;
    }
  }
  EXPECT_GE(stamped, frames.size() / 30);
  // The next group of VOPs, at most a second later.
  EXPECT_LT(mpeg4_with_trigger, mpeg4_at_change + 40);

  // JPEG: no comment segments; the tables are the library's for compression
  // 30, which are T.81 Annex K's scaled as libjpeg scales them at quality 70.
  struct jpeg_compress_struct reference;
  struct jpeg_error_mgr cerr;
  reference.err = jpeg_std_error(&cerr);
  jpeg_create_compress(&reference);
  reference.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&reference);
  jpeg_set_quality(&reference, 70, TRUE);
  const std::vector<Bytes> images = jpeg.coded();
  ASSERT_FALSE(images.empty());
  for (const Bytes &image : images) {
    struct jpeg_decompress_struct d;
    struct jpeg_error_mgr derr;
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
    jpeg_mem_src(&d, image.data(), image.size());
    ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(d.marker_list, nullptr) << "a COM segment came through";
    for (int t = 0; t < 2; t++) {
      ASSERT_NE(d.quant_tbl_ptrs[t], nullptr);
      EXPECT_EQ(0, std::memcmp(d.quant_tbl_ptrs[t]->quantval, reference.quant_tbl_ptrs[t]->quantval,
                               sizeof(UINT16) * 64))
          << "table " << t;
    }
    jpeg_destroy_decompress(&d);
  }
  jpeg_destroy_compress(&reference);
}

// Eight clients at a time connect and leave at random moments, then a few
// hundred connect-and-leave cycles in a row; the server's descriptors, its
// heap and the driver's overlays and masks come back to where they were.
TEST_F(RtspTest, ManyClientsComeAndGoWithoutLeaving) {
  SKIP_LOAD_UNDER_EMULATOR();
  std::mt19937 random(15);
  struct Lane {
    std::unique_ptr<GstClient> client;
    gint64 leave_at = 0;
    std::string what;
  };
  std::vector<Lane> lanes(8);
  int sessions = 0, held = 0, least_frames = 1 << 30;
  const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < end) {
    int live = 0;
    for (Lane &l : lanes) {
      const gint64 now = g_get_monotonic_time();
      if (l.client && now >= l.leave_at) {
        // A client that joined a running H.264 stream waits up to a second
        // for its key frame (longer on a loaded machine): it leaves once it
        // has a frame.
        l.client->wait_decoded(1, 15000);
        const size_t frames = l.client->decoded_count();
        l.client->stop();
        EXPECT_GE(frames, 1u) << l.what << " decoded no frame " << l.client->errors();
        least_frames = std::min(least_frames, int(frames));
        l.client.reset();
      }
      if (!l.client) {
        const char *mount = kMounts[random() % 3];
        const bool tcp = random() % 2;
        l.what = std::string(mount) + (tcp ? " tcp" : " udp");
        l.client = std::make_unique<GstClient>(server_->url(mount), mount, tcp);
        ASSERT_TRUE(l.client->start());
        l.leave_at = now + gint64(500 + random() % 2500) * 1000;
        sessions++;
      }
      live++;
    }
    held = std::max(held, live);
    g_usleep(50000);
  }
  for (Lane &l : lanes) {
    l.client->wait_decoded(1, 15000);
    EXPECT_GE(l.client->decoded_count(), 1u) << l.what;
    least_frames = std::min(least_frames, int(l.client->decoded_count()));
    l.client->stop();
  }
  std::printf("[ figures ] random clients: %d sessions, %d held at once, least frames %d\n",
              sessions, held, least_frames);
  Status last;
  ASSERT_TRUE(server_->settles_to(first_, kFlat, 15, &last)) << describe(last);
  const Status warm = last;

  // Cycles on running pipelines (one rtspsrc stays on each), then cycles
  // that build and stop a pipeline each time.
  std::vector<std::unique_ptr<GstClient>> anchors;
  for (const char *mount : kMounts) {
    anchors.push_back(std::make_unique<GstClient>(server_->url(mount), mount, true));
    ASSERT_TRUE(anchors.back()->start());
    ASSERT_TRUE(anchors.back()->wait_decoded(1, 15000));
  }
  const Status anchored = server_->status();
  int cycles = 0;
  for (int i = 0; i < 300; i++) {
    RawRtsp c(server_->port());
    std::string session;
    const std::string url = server_->url(kMounts[i % 3]);
    ASSERT_TRUE(play_interleaved(c, url, &session)) << "cycle " << i;
    ASSERT_TRUE(c.read_packets(2, 5000)) << "cycle " << i;
    EXPECT_EQ(c.request(session_request("TEARDOWN", url, session, 4)), 200);
    cycles++;
  }
  ASSERT_TRUE(server_->settles_to(anchored, {"clients", "sessions", "pipelines"}, 15, &last))
      << describe(anchored) << "\n"
      << describe(last);
  // Either snapshot may still hold a descriptor of a client that was leaving:
  // the count has to come down to the anchored one, not to equal it.
  for (gint64 end = g_get_monotonic_time() + 15 * G_USEC_PER_SEC;
       last.at("fds") > anchored.at("fds") && g_get_monotonic_time() < end; g_usleep(200000))
    last = server_->status();
  EXPECT_LE(last.at("fds"), anchored.at("fds"));
  std::printf("[ figures ] 300 cycles beside 3 running clients: before %s\n[ figures ] after %s\n",
              describe(anchored).c_str(), describe(last).c_str());
  for (auto &a : anchors) {
    EXPECT_GT(a->decoded_count(), 100u) << "the running stream stalled";
    a->stop();
  }
  for (int i = 0; i < 30; i++) {
    GstClient c(server_->url(kMounts[i % 3]), kMounts[i % 3], i % 2);
    ASSERT_TRUE(c.start());
    EXPECT_TRUE(c.wait_decoded(1, 15000)) << "cycle " << i << c.errors();
    c.stop();
    cycles++;
  }
  ASSERT_TRUE(server_->settles_to(first_, kFlat, 15, &last)) << describe(last);
  std::printf("[ figures ] %d connect-and-leave cycles: before %s\n[ figures ] after %s\n", cycles,
              describe(warm).c_str(), describe(last).c_str());
  // Heap: what the first clients built once (registry, types, codec tables)
  // stays; a client's own share must not.
  EXPECT_LT(last.at("heap") - warm.at("heap"), 2 << 20);
}

// A client that vanishes without TEARDOWN: a TCP connection that closes and
// an ffmpeg on UDP that is killed.  Their sessions time out and everything
// they held goes.
TEST_F(RtspTest, ClientsThatVanishWithoutTeardownCostNothingThatStays) {
  auto tcp = std::make_unique<RawRtsp>(server_->port());
  std::string session;
  ASSERT_TRUE(play_interleaved(*tcp, server_->url("/jpeg"), &session));
  ASSERT_TRUE(tcp->read_packets(5, 5000));
  int out = -1, err = -1;
  const GPid ffmpeg = spawn_ffmpeg(server_->url("/h264"), false, 0, &out, &err);
  ASSERT_NE(ffmpeg, 0);
  Status s;
  const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while ((s = server_->status()).at("sessions") < 2 && g_get_monotonic_time() < end)
    g_usleep(100000);
  EXPECT_EQ(s.at("pipelines"), 2);
  g_usleep(1000000);
  tcp->drop();
  kill(ffmpeg, SIGKILL);
  finish_ffmpeg(ffmpeg, out, err);
  // TearDown waits for the session timeout (4 s) and checks the rest.
}

// Requests that no player sends get RTSP errors, and the stream of a client
// that watches meanwhile keeps running.
TEST_F(RtspTest, BadRequestsGetRtspErrorsWhileOthersKeepStreaming) {
  GstClient watcher(server_->url("/h264"), "/h264", true);
  ASSERT_TRUE(watcher.start());
  ASSERT_TRUE(watcher.wait_decoded(10, 15000));
  const std::string h264 = server_->url("/h264");
  struct Case {
    const char *what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"malformed request line", "HELLO THERE\r\n\r\n", 400},
      {"unknown mount point",
       "DESCRIBE " + server_->url("/nothing") + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 404},
      {"absurd transport",
       "SETUP " + h264 + "/stream=0 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/XYZ/SCTP;bogus\r\n\r\n",
       461},
      {"client ports out of range",
       "SETUP " + h264 +
           "/stream=0 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast;client_port=99999-100000"
           "\r\n\r\n",
       461},
      {"PLAY without a session", "PLAY " + h264 + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 454},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RawRtsp raw(server_->port());
    ASSERT_TRUE(raw.connected());
    EXPECT_EQ(raw.request(c.request), c.status);
    const size_t before = watcher.decoded_count();
    EXPECT_TRUE(watcher.wait_decoded(before + 5, 5000)) << "the watcher's stream stopped";
  }
  watcher.stop();
  EXPECT_EQ(watcher.errors(), "");
}

// SIGINT and SIGTERM stop a server with clients on it, and it says so.
TEST(RtspServerStop, StopsCleanlyOnSigintAndSigterm) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    ServerProcess server;
    ASSERT_GT(server.port(), 0);
    GstClient client(server.url("/jpeg"), "/jpeg", true);
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.wait_decoded(3, 15000));
    std::string tail;
    EXPECT_EQ(server.stop(sig, &tail), 0) << tail;
    EXPECT_NE(tail.find("velkor-rtsp: stopped"), std::string::npos) << tail;
    client.stop();
  }
}

// The source as described, through the launch description of each mount.
TEST(RtspServerOptions, ServesTheSourceItIsGiven) {
  ServerProcess server({"--source", "velkorsrc channel=1 is-live=true"});
  ASSERT_GT(server.port(), 0);
  GstClient client(server.url("/jpeg"), "/jpeg", true);
  ASSERT_TRUE(client.start());
  EXPECT_TRUE(client.wait_decoded(3, 15000));
  client.stop();
  std::string tail;
  EXPECT_EQ(server.stop(SIGTERM, &tail), 0) << tail;
}

// Options: a bad one is refused with the usage, and the address option binds
// where it is told.
TEST(RtspServerOptions, RefusesBadOptionsAndListensWhereTold) {
  const char *const bad[][2] = {{"--port", "70000"},     {"--size", "10x10"},
                                {"--framerate", "0"},    {"--sub-size", "2000x100"},
                                {"--sub-size", "10x10"}, {"--sub-size", "640x"},
                                {"--bogus", "1"},        {"--source", "velkorsrc framerate=5/1"}};
  for (const auto &b : bad) {
    SCOPED_TRACE(b[0]);
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    std::vector<std::string> command = server_command({b[0], b[1]});
    std::vector<gchar *> argv;
    for (std::string &word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                             &err, &status, nullptr));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_NE(std::string(err).find("usage:"), std::string::npos);
    g_free(out);
    g_free(err);
  }
  ServerProcess server({"--address", "127.0.0.2"});
  ASSERT_GT(server.port(), 0);
  RawRtsp there(server.port(), "127.0.0.2");
  EXPECT_EQ(there.request("OPTIONS rtsp://127.0.0.2:" + std::to_string(server.port()) +
                          "/h264 RTSP/1.0\r\nCSeq: 1\r\n\r\n"),
            200);
  // Nothing listens on 127.0.0.1 at its port.
  RawRtsp elsewhere(server.port());
  EXPECT_FALSE(elsewhere.connected());
}

}  // namespace
}  // namespace velkor::rtsp

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
