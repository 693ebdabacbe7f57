/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The metadata stream beside every mount's video, and the NTP-64 header
// extension (RFC 6051) on every stream, as rtspsrc receives them: the RTP
// packets as they come, the documents read back, and the RTCP sender
// reports of rtspsrc's sessions.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "metadata_reader.h"
#include "rtsp_client.h"
#include "velkor_user_data.h"

namespace {

using velkor::rtsp::Bytes;
using velkor::rtsp::read_xml;
using velkor::rtsp::ServerProcess;
using velkor::rtsp::utc_ms;
using velkor::rtsp::XmlDocument;

// Seconds from 1900 (NTP) to 1970 (RFC 5905 6).
constexpr guint64 kNtpToUnixSeconds = 2208988800ULL;
constexpr gint64 kFramePeriodUs = 40000;  // the server's 25 frames a second

gint64 ntp_to_unix_us(guint64 ntp) {
  return gint64((ntp >> 32) - kNtpToUnixSeconds) * G_USEC_PER_SEC +
         gint64(((ntp & 0xFFFFFFFFULL) * G_USEC_PER_SEC) >> 32);
}

struct Packet {
  bool marker = false;
  guint8 pt = 0;
  guint32 ts = 0, ssrc = 0;
  bool has_ntp = false;
  guint64 ntp = 0;
  Bytes payload;
};

// A frame or a document: the packets of one RTP timestamp up to the marker.
struct Unit {
  std::vector<Packet> packets;
  bool complete = false;
  Bytes data() const {
    Bytes out;
    for (const Packet &p : packets) out.insert(out.end(), p.payload.begin(), p.payload.end());
    return out;
  }
};

// rtspsrc with an appsink on each stream, keeping the packets per media.
class RtpRecorder {
 public:
  explicit RtpRecorder(const std::string &url) {
    pipeline_ = gst_pipeline_new(nullptr);
    source_ = gst_element_factory_make("rtspsrc", nullptr);
    g_object_set(source_, "location", url.c_str(), "latency", 200, nullptr);
    gst_util_set_object_arg(G_OBJECT(source_), "protocols", "tcp");
    gst_bin_add(GST_BIN(pipeline_), source_);
    g_signal_connect(source_, "pad-added", G_CALLBACK(on_pad), this);
    g_signal_connect(source_, "on-sdp", G_CALLBACK(on_sdp), this);
    g_signal_connect(source_, "new-manager", G_CALLBACK(on_manager), this);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~RtpRecorder() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (manager_ != nullptr) gst_object_unref(manager_);
    gst_object_unref(pipeline_);
  }
  RtpRecorder(const RtpRecorder &) = delete;
  RtpRecorder &operator=(const RtpRecorder &) = delete;

  std::vector<Unit> units(const std::string &media) {
    std::lock_guard<std::mutex> hold(lock_);
    return units_[media];
  }
  std::string sdp() {
    std::lock_guard<std::mutex> hold(lock_);
    return sdp_;
  }
  bool wait_units(const std::string &media, size_t n, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (units(media).size() >= n) return true;
      g_usleep(20000);
    }
    return false;
  }
  // The last sender report of the session's sender (the stream in SDP
  // order): its NTP and RTP times; false when none came within timeout_ms.
  bool sender_report(guint session_id, guint64 *ntp, guint32 *rtp, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (last_report(session_id, ntp, rtp)) return true;
      g_usleep(50000);
    }
    return false;
  }

 private:
  bool last_report(guint session_id, guint64 *ntp, guint32 *rtp) {
    GstElement *manager = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (manager_ == nullptr) return false;
      manager = GST_ELEMENT(gst_object_ref(manager_));
    }
    GObject *session = nullptr;
    g_signal_emit_by_name(manager, "get-internal-session", session_id, &session);
    gst_object_unref(manager);
    if (session == nullptr) return false;
    GValueArray *sources = nullptr;
    g_object_get(session, "sources", &sources, nullptr);
    bool found = false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (guint i = 0; sources != nullptr && i < sources->n_values && !found; i++) {
      GObject *source = G_OBJECT(g_value_get_object(g_value_array_get_nth(sources, i)));
      GstStructure *stats = nullptr;
      g_object_get(source, "stats", &stats, nullptr);
      gboolean internal = TRUE, have_sr = FALSE;
      guint sr_rtp = 0;
      guint64 sr_ntp = 0;
      gst_structure_get(stats, "internal", G_TYPE_BOOLEAN, &internal, "have-sr", G_TYPE_BOOLEAN,
                        &have_sr, nullptr);
      if (!internal && have_sr &&
          gst_structure_get(stats, "sr-ntptime", G_TYPE_UINT64, &sr_ntp, "sr-rtptime", G_TYPE_UINT,
                            &sr_rtp, nullptr)) {
        *ntp = sr_ntp;
        *rtp = sr_rtp;
        found = true;
      }
      gst_structure_free(stats);
    }
    if (sources != nullptr) g_value_array_free(sources);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(session);
    return found;
  }

  static void on_sdp(GstElement *, GstSDPMessage *sdp, gpointer data) {
    auto *self = static_cast<RtpRecorder *>(data);
    gchar *text = gst_sdp_message_as_text(sdp);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->sdp_ = text;
    g_free(text);
  }
  static void on_manager(GstElement *, GstElement *manager, gpointer data) {
    auto *self = static_cast<RtpRecorder *>(data);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->manager_ = GST_ELEMENT(gst_object_ref(manager));
  }
  static void on_pad(GstElement *, GstPad *pad, gpointer data) {
    auto *self = static_cast<RtpRecorder *>(data);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
    const char *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    auto *name = new std::string(media != nullptr ? media : "?");
    gst_caps_unref(caps);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(sink, "sync", FALSE, "emit-signals", TRUE, nullptr);
    g_object_set_data_full(G_OBJECT(sink), "recorder", self, nullptr);
    g_object_set_data_full(G_OBJECT(sink), "media", name,
                           [](gpointer p) { delete static_cast<std::string *>(p); });
    g_signal_connect(sink, "new-sample", G_CALLBACK(on_sample), nullptr);
    gst_bin_add(GST_BIN(self->pipeline_), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad *sink_pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sink_pad);
    gst_object_unref(sink_pad);
  }
  static GstFlowReturn on_sample(GstElement *sink, gpointer) {
    auto *self = static_cast<RtpRecorder *>(g_object_get_data(G_OBJECT(sink), "recorder"));
    const std::string &media =
        *static_cast<std::string *>(g_object_get_data(G_OBJECT(sink), "media"));
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (sample == nullptr) return GST_FLOW_EOS;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(gst_sample_get_buffer(sample), GST_MAP_READ, &rtp)) {
      Packet p;
      p.marker = gst_rtp_buffer_get_marker(&rtp);
      p.pt = gst_rtp_buffer_get_payload_type(&rtp);
      p.ts = gst_rtp_buffer_get_timestamp(&rtp);
      p.ssrc = gst_rtp_buffer_get_ssrc(&rtp);
      gpointer ext = nullptr;
      guint ext_size = 0;
      if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, 1, 0, &ext, &ext_size) &&
          ext_size == 8) {
        p.has_ntp = true;
        p.ntp = GST_READ_UINT64_BE(ext);
      }
      const auto *payload = static_cast<const guint8 *>(gst_rtp_buffer_get_payload(&rtp));
      p.payload.assign(payload, payload + gst_rtp_buffer_get_payload_len(&rtp));
      gst_rtp_buffer_unmap(&rtp);
      std::lock_guard<std::mutex> hold(self->lock_);
      std::vector<Unit> &units = self->units_[media];
      if (units.empty() || units.back().complete || units.back().packets[0].ts != p.ts)
        units.emplace_back();
      units.back().complete = p.marker;
      units.back().packets.push_back(std::move(p));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  GstElement *pipeline_ = nullptr, *source_ = nullptr, *manager_ = nullptr;
  std::mutex lock_;
  std::map<std::string, std::vector<Unit>> units_;
  std::string sdp_;
};

// The user data that a frame itself carries; has_time false where the frame
// carries none over RTP (RTP/JPEG, MPEG-4 between key frames).
struct FrameUserData {
  bool has_time = false, has_items = false;
  gint64 hundredths = 0;
  std::string trigger = "(none)";
};

class H264UserData {
 public:
  // The frame's access unit from its single NAL unit and FU-A packets
  // (RFC 6184 5.6, 5.8), its SEI items: identity, time, trigger data.
  FrameUserData read(const Unit &frame) {
    Bytes au;
    const Bytes start = {0, 0, 0, 1};
    for (const Packet &p : frame.packets) {
      if (p.payload.size() < 2) continue;
      const guint8 type = p.payload[0] & 0x1F;
      if (type < 24) {
        au.insert(au.end(), start.begin(), start.end());
        au.insert(au.end(), p.payload.begin(), p.payload.end());
      } else if (type == 28) {
        if (p.payload[1] & 0x80) {
          au.insert(au.end(), start.begin(), start.end());
          au.push_back(guint8((p.payload[0] & 0xE0) | (p.payload[1] & 0x1F)));
        }
        au.insert(au.end(), p.payload.begin() + 2, p.payload.end());
      }
    }
    FrameUserData out;
    const auto messages = reader_.user_data(au);
    if (messages.size() != 1 || messages[0].size() < 30) return out;
    const Bytes &m = messages[0];
    out.has_time = out.has_items = true;
    out.hundredths =
        gint64(guint32(m[19]) << 24 | guint32(m[20]) << 16 | guint32(m[21]) << 8 | m[22]) * 100 +
        m[23];
    if (m.size() > 34) out.trigger.assign(m.begin() + 34, m.end());
    return out;
  }

 private:
  velkor::testing::H264Reader reader_;
};

FrameUserData mpeg4_user_data(const Unit &frame) {
  FrameUserData out;
  const auto items = velkor::testing::mpeg4_user_data(frame.data());
  if (items.size() < 2) return out;
  out.has_items = true;
  if (items.size() == 3) out.trigger.assign(items[2].begin() + 2, items[2].end());
  return out;
}

class RtspMetadata : public ::testing::TestWithParam<const char *> {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ServerProcess *server_;
};
ServerProcess *RtspMetadata::server_ = nullptr;

TEST_P(RtspMetadata, EveryFrameHasItsDocumentAndItsCaptureTimeFromTheFirstPacket) {
  const std::string mount = GetParam();
  ASSERT_GT(server_->port(), 0);
  const std::string trigger = "door <1> & \"open\"";
  RtpRecorder client(server_->url(mount));
  ASSERT_TRUE(client.wait_units("video", 20, 30000)) << "no video";
  ASSERT_EQ(server_->command("trigger " + trigger, "trigger "), "trigger set");
  ASSERT_TRUE(client.wait_units("video", client.units("video").size() + 20, 30000));
  guint64 report_ntp = 0;
  guint32 report_rtp = 0;
  const bool have_report = client.sender_report(0, &report_ntp, &report_rtp, 10000);
  EXPECT_EQ(server_->command("trigger", "trigger "), "trigger none");
  const std::vector<Unit> frames = client.units("video");
  const std::vector<Unit> docs = client.units("application");

  // The SDP: the metadata stream, and the extension on both streams.
  const std::string sdp = client.sdp();
  EXPECT_NE(sdp.find("m=application 0 RTP/AVP 107\r\n"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=rtpmap:107 VND.ONVIF.METADATA/90000\r\n"), std::string::npos) << sdp;
  size_t extmaps = 0;
  for (size_t at = 0;
       (at = sdp.find("a=extmap:1 urn:ietf:params:rtp-hdrext:ntp-64\r\n", at)) != std::string::npos;
       at++)
    extmaps++;
  EXPECT_EQ(extmaps, 2u) << sdp;

  // The documents: every one complete and well-formed, its own SSRC and PT.
  ASSERT_GT(docs.size(), 20u);
  std::map<guint32, XmlDocument> by_time;
  std::map<guint32, guint64> doc_ntp;
  for (const Unit &d : docs) {
    if (!d.complete) continue;
    const Bytes text = d.data();
    const XmlDocument doc = read_xml(std::string(text.begin(), text.end()));
    EXPECT_EQ(doc.error, "");
    EXPECT_EQ(d.packets[0].pt, 107);
    EXPECT_NE(d.packets[0].ssrc, frames[0].packets[0].ssrc);
    EXPECT_TRUE(d.packets[0].has_ntp);
    doc_ntp[d.packets[0].ts] = d.packets[0].ntp;
    by_time[d.packets[0].ts] = doc;
  }

  // The frames whose first packet came: each from the first one with a
  // document on has one under its own RTP timestamp, whose time is the
  // frame's capture time in the extension and the user data's.
  H264UserData h264;
  size_t checked = 0, with_items = 0, first_doc = frames.size();
  std::string last_trigger = "(none)";
  bool change_seen = false;
  for (size_t i = 1; i + 1 < frames.size(); i++) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Unit &f = frames[i];
    ASSERT_TRUE(f.packets[0].has_ntp) << "a frame without its capture time";
    const gint64 capture_us = ntp_to_unix_us(f.packets[0].ntp);
    auto it = by_time.find(f.packets[0].ts);
    if (it == by_time.end()) {
      EXPECT_EQ(first_doc, frames.size()) << "a frame without its document";
      continue;
    }
    first_doc = std::min(first_doc, i);
    checked++;
    const XmlDocument &doc = it->second;
    const gint64 doc_ms = utc_ms(doc.attribute("tt:Frame", "UtcTime"));
    EXPECT_LE(std::abs(capture_us - doc_ms * 1000 - 500), 501) << "within the millisecond";
    // The document's extension and its frame's are one capture time.
    EXPECT_EQ(doc_ntp[f.packets[0].ts], f.packets[0].ntp);
    const std::string doc_trigger = doc.attribute("vk:UserData", "Trigger");
    const FrameUserData user = mount == "/h264"    ? h264.read(f)
                               : mount == "/mpeg4" ? mpeg4_user_data(f)
                                                   : FrameUserData();
    if (user.has_time) {
      EXPECT_EQ(doc_ms / 10, user.hundredths);
    }
    if (user.has_items) {
      with_items++;
      EXPECT_EQ(doc_trigger, user.trigger);
    }
    if (doc_trigger != last_trigger) {
      EXPECT_EQ(doc.attribute("tt:Message", "PropertyOperation"), "Changed");
      EXPECT_EQ(doc_trigger, trigger);
      change_seen = true;
    }
    last_trigger = doc_trigger;
  }
  std::printf("[ figures ] %s: %zu frames, %zu with their document, %zu with user data items\n",
              mount.c_str(), frames.size(), checked, with_items);
  EXPECT_LT(first_doc, 3u) << "documents came late";
  EXPECT_GE(checked + first_doc + 2, frames.size());
  EXPECT_TRUE(change_seen);
  if (mount == "/h264") {
    EXPECT_EQ(with_items, checked);
  } else if (mount == "/mpeg4") {
    EXPECT_GE(with_items, 1u);  // the key frames, one a second
  }

  // The sender report maps the RTP clock to the capture times, within a
  // frame period.
  ASSERT_TRUE(have_report) << "no sender report";
  for (size_t i = 1; i < frames.size(); i++) {
    const gint32 ticks = gint32(frames[i].packets[0].ts - report_rtp);
    const gint64 mapped = ntp_to_unix_us(report_ntp) + gint64(ticks) * G_USEC_PER_SEC / 90000;
    EXPECT_LE(std::abs(mapped - ntp_to_unix_us(frames[i].packets[0].ntp)), kFramePeriodUs)
        << "frame " << i;
  }
}

// A client that sets up only the video, or only the metadata, of a shared
// mount gets its packets, and the clients of both streams keep playing: the
// stream that nobody set up must not stop the pipeline.
TEST(RtspMetadataStreams, AClientOfOneStreamLeavesTheOthersPlaying) {
  ServerProcess server;
  ASSERT_GT(server.port(), 0);
  const std::string url = server.url("/h264");
  velkor::rtsp::GstClient both(url, "/h264", true);
  ASSERT_TRUE(both.start());
  ASSERT_TRUE(both.wait_decoded(10, 30000));
  for (const char *stream : {"/stream=0", "/stream=1"}) {
    SCOPED_TRACE(stream);
    velkor::rtsp::RawRtsp raw(server.port());
    std::string headers;
    ASSERT_EQ(raw.request(velkor::rtsp::describe_request(url)), 200);
    ASSERT_EQ(raw.request("SETUP " + url + stream +
                              " RTSP/1.0\r\nCSeq: 2\r\n"
                              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
                          &headers),
              200);
    const std::string session = velkor::rtsp::session_of(headers);
    ASSERT_EQ(raw.request(velkor::rtsp::session_request("PLAY", url, session, 3)), 200);
    EXPECT_TRUE(raw.read_packets(25, 10000));
    // A second PLAY finds the pipeline running.
    EXPECT_EQ(raw.request(velkor::rtsp::session_request("PLAY", url, session, 4)), 200);
    EXPECT_TRUE(both.wait_decoded(both.decoded_count() + 10, 20000));
  }
  both.stop();
  EXPECT_EQ(both.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(EveryMount, RtspMetadata, ::testing::Values("/h264", "/mpeg4", "/jpeg"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param + 1);
                         });

}  // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
