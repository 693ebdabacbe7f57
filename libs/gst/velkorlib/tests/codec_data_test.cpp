/* SPDX-License-Identifier: LGPL-2.1-or-later */
// H.264 codec data for caps: the request, its three forms, their log lines and
// ownership, with the driver type taken from the simulated camera.  The library
// asks the driver type once per process, so this program is built once per
// driver type (CODEC_DATA_DRIVER_TYPE).
#define GST_USE_UNSTABLE_API  // the codec parsers' interface may change between releases
#include <gst/codecparsers/gsth264parser.h>
#include <gst/app/gstappsrc.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "hexbytes.h"
#include "velkor_log_capture.h"
#include "velkor_precondition_capture.h"

// Under AddressSanitizer: full stacks for allocations, so that the leak
// suppression of GLib's quark table (allocated at load, see testing/lsan.supp)
// can see where it was made.  The library's uninstrumented dependencies have no
// frame pointers for the fast unwinder.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

// Under ThreadSanitizer: the pipeline's streaming thread runs inside GStreamer
// and GLib, which are not instrumented; their atomics are invisible to the
// checker, which then reports races between their own threads.  The
// library's calls in this program all run on the test's thread.
extern "C" __attribute__((used, visibility("default"))) const char *__tsan_default_suppressions() {
  // Each line of the string is one suppression, and matches race reports whose stacks pass through
  // the named library.
  return "race:libgstreamer-1.0.so\nrace:libglib-2.0.so\nrace:libgobject-2.0.so\n";
}

namespace {

using velkor::testing::hex;
using velkor::testing::LogCapture;
using velkor::testing::to_hex;

// The build supplies the macro. The constant selects the rows to compare and the expected values
// throughout this program.
constexpr gint32 kDriverType = CODEC_DATA_DRIVER_TYPE;

// Fields without a parameter, such as rotation and the outputs, start at zero. extra1 and extra2
// get conspicuous values, so that a call which overwrites one can be noticed. The strings are
// stored as pointers and must outlive the request.
GstVelkorCodecDataRequest make_request(const char *profile, gint32 width, gint32 height,
                                       guint32 video_standard = 0, guint32 bit_rate = 0,
                                       guint32 frame_rate = 30,
                                       const char *media_type = "video/x-h264") {
  GstVelkorCodecDataRequest r{};
  r.media_type = media_type;
  r.extra1 = 0xDEADBEEF;
  r.width = width;
  r.height = height;
  r.video_standard = video_standard;
  r.bit_rate = bit_rate;
  r.frame_rate = frame_rate;
  r.extra2 = 0xFEEDF00D;
  r.profile = profile;
  return r;
}

class CodecDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim_reset();
    // This has to precede the first library call of the process. Since the answer is asked for
    // once, every test sets the same type, and they can run in any order.
    camsim_set_driver_type(kDriverType);
  }
  // Checking after each test ties a descriptor left open to the test that opened it.
  void TearDown() override { EXPECT_EQ(camsim_open_descriptors(), 0) << "descriptor left open"; }
};

// The two fixed streams of each driver type.
struct VectorCase {
  // sps and pps include their 4-byte start codes. avc_head is the start of the configuration
  // record, up to and including the first SPS byte: its 00 14 is the SPS length without the start
  // code, 24 - 4 = 20.
  gint32 driver_type;
  const char *profile;
  gint32 width, height;
  guint32 video_standard;
  const char *sps, *pps, *avc_head;
};
const VectorCase kVectors[] = {
    {0, "baseline", 1920, 1080, 0,
     "00 00 00 01 67 42 00 29 E2 90 0F 00 44 FC B8 0A 70 50 10 5E 1E 24 45 40",
     "00 00 00 01 68 CE 3C 80", "01 42 00 29 FF E1 00 14 67"},
    {1, "High", 1280, 720, 2,
     "00 00 00 01 67 64 00 29 AC C5 20 14 01 6E C0 5B 80 80 80 D2 0F 12 22 A0",
     "00 00 00 01 68 EE 3C B0", "01 64 00 29 FF E1 00 14 67"},
};

TEST_F(CodecDataTest, ExtendedGivesTheParameterSetsOfTheStream) {
  for (const VectorCase &v : kVectors) {
    if (v.driver_type != kDriverType) continue;
    GstVelkorCodecDataRequest r = make_request(v.profile, v.width, v.height, v.video_standard);
    ASSERT_EQ(gst_velkor_lib_get_codec_data_extended(&r), 1);
    ASSERT_NE(r.codec_data, nullptr);
    EXPECT_EQ(r.sps_size, 24u);
    EXPECT_EQ(r.pps_size, 8u);
    EXPECT_EQ(r.codec_data_size, 32u);
    // The strings are joined without a space, so the text has "4000" where the SPS ends and the
    // PPS begins, and hex must read that as two bytes.
    EXPECT_EQ(to_hex(r.codec_data, r.codec_data_size), to_hex(hex(std::string(v.sps) + v.pps)));
    // Reading up to index 99 relies on the block being 100 bytes long whatever codec_data_size
    // says.
    for (int i = 32; i < 100; ++i) EXPECT_EQ(r.codec_data[i], 0) << i;  // the zero-filled block
    EXPECT_STREQ(r.media_type, "video/x-h264");
    EXPECT_EQ(r.extra1, 0xDEADBEEFu);
    // The caller owns the block after a successful call and releases it with g_free.
    g_free(r.codec_data);
  }
}

// Over a sweep, the codec data is the SPS of the stream's level and the
// camera's driver type, followed by the PPS of its profile.
TEST_F(CodecDataTest, ExtendedFollowsTheLevelAndTheDriverType) {
  // The order matters: the index is also the profile number given to h264_insert_sps and
  // h264_insert_pps, with baseline 0, main 1 and high 2.
  const char *profiles[] = {"baseline", "main", "high"};
  struct Size {
    gint32 width, height;
  } sizes[] = {{1920, 1080}, {1280, 720}, {720, 576}, {704, 288}, {1080, 1920}, {1440, 1080}};
  // Each pair is bit rate and frame rate. Both go unchanged into the request and into
  // h264_get_level, including the bit rate of 0.
  const guint32 rates[][2] = {{0, 30}, {8000, 30}, {2000, 15}, {20000, 60}};
  for (gint profile = 0; profile < 3; ++profile)
    for (const Size &s : sizes)
      for (guint32 standard : {0u, 1u, 2u, 5u})
        for (const auto &rate : rates)
          for (guint32 rotation : {0u, 2u}) {
            SCOPED_TRACE(std::string(profiles[profile]) + " " + std::to_string(s.width) + "x" +
                         std::to_string(s.height) + " standard " + std::to_string(standard));
            GstVelkorCodecDataRequest r =
                make_request(profiles[profile], s.width, s.height, standard, rate[0], rate[1]);
            // Rotation is not passed to the functions that build the expected bytes, so a match
            // for both values shows that it has no effect on the codec data.
            r.rotation = rotation;
            ASSERT_EQ(gst_velkor_lib_get_codec_data_extended(&r), 1);
            guint8 expected[100] = {};
            const guint32 level =
                h264_get_level(static_cast<guint32>(s.width * s.height), rate[0], rate[1]);
            const gint32 sps = h264_insert_sps(expected, level, s.width, s.height, 0, standard,
                                               kDriverType, profile);
            // h264_insert_sps returns the bytes it wrote, which is where the PPS starts.
            const gint32 pps = h264_insert_pps(expected + sps, profile);
            EXPECT_EQ(r.sps_size, static_cast<guint32>(sps));
            EXPECT_EQ(r.pps_size, static_cast<guint32>(pps));
            EXPECT_EQ(r.codec_data_size, static_cast<guint32>(sps + pps));
            // Comparing all 100 bytes also covers the zeros behind the parameter sets.
            EXPECT_EQ(to_hex(r.codec_data, 100), to_hex(expected, 100));
            g_free(r.codec_data);
          }
}

// No SPS exists for these: failure, nothing allocated (the leak checker
// watches), outputs empty.
const GstVelkorCodecDataRequest kUndefined[] = {
    make_request("extended", 1920, 1080), make_request("", 1920, 1080),
    make_request("baseline", 0, 1080),    make_request("main", 1920, 0),
    make_request("high", -16, 720),       make_request("baseline", 1280, -720),
};

TEST_F(CodecDataTest, ExtendedReportsStreamsWithoutSps) {
  // The loop works on a copy, because the call writes its outputs into the request and the table
  // is shared with other tests.
  for (GstVelkorCodecDataRequest r : kUndefined) {
    SCOPED_TRACE(std::string(r.profile) + " " + std::to_string(r.width) + "x" +
                 std::to_string(r.height));
    // The outputs start out stale to show that a failing call clears them. The old pointer refers
    // to a stack byte, so the call must drop it and not free it.
    guint8 stale = 0;
    r.codec_data = &stale;
    r.codec_data_size = r.sps_size = r.pps_size = 7;
    EXPECT_EQ(gst_velkor_lib_get_codec_data_extended(&r), 0);
    EXPECT_EQ(r.codec_data, nullptr);
    EXPECT_EQ(r.codec_data_size, 0u);
    EXPECT_EQ(r.sps_size, 0u);
    EXPECT_EQ(r.pps_size, 0u);
  }
}

TEST_F(CodecDataTest, PlainFormAlwaysStoresBothOutputs) {
  guint8 *data = nullptr;
  guint32 size = 0;
  EXPECT_EQ(gst_velkor_lib_get_codec_data("video/x-h264", 1, 1280, 720, 0, 2, 0, 30, 2, "main",
                                          &data, &size),
            1);
  ASSERT_NE(data, nullptr);
  // The same stream is requested through the structure, so the bytes of the two forms are compared
  // with each other and no fixed string is needed.
  GstVelkorCodecDataRequest r = make_request("main", 1280, 720, 2);
  ASSERT_EQ(gst_velkor_lib_get_codec_data_extended(&r), 1);
  EXPECT_EQ(size, r.codec_data_size);
  EXPECT_EQ(to_hex(data, size), to_hex(r.codec_data, r.codec_data_size));
  g_free(r.codec_data);
  g_free(data);

  // Without an SPS: NULL and 0, not what the caller's variables held before.
  for (const GstVelkorCodecDataRequest &u : kUndefined) {
    guint8 sentinel = 0;
    data = &sentinel;
    size = 99;
    EXPECT_EQ(gst_velkor_lib_get_codec_data("video/x-h264", 0, u.width, u.height, 0, 0, 0, 30, 0,
                                            u.profile, &data, &size),
              0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
  }
}

// The warnings name the C function and read as C.
TEST_F(CodecDataTest, MissingRequestOrProfileIsAPrecondition) {
  struct Case {
    const char *function, *expression;
    // A lambda without captures converts to a plain function pointer, which lets each row make its
    // own bad call and check the failure value of its own return type.
    bool (*refused)();
  } cases[] = {
      {"gst_velkor_lib_get_codec_data_extended", "request != NULL",
       [] { return gst_velkor_lib_get_codec_data_extended(nullptr) == 0; }},
      {"gst_velkor_lib_get_codec_data_extended", "request->profile != NULL",
       [] {
         // Only the profile is missing here, so the check on the request itself passes and the
         // second precondition is the one reported.
         GstVelkorCodecDataRequest r = make_request("main", 640, 480);
         r.profile = nullptr;
         return gst_velkor_lib_get_codec_data_extended(&r) == 0 && r.codec_data == nullptr;
       }},
      {"gst_velkor_lib_get_mpeg_codec_private", "request != NULL",
       [] { return gst_velkor_lib_get_mpeg_codec_private(nullptr) == nullptr; }},
      {"gst_velkor_lib_get_h264_codec_private", "request != NULL",
       [] { return gst_velkor_lib_get_h264_codec_private(nullptr) == nullptr; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    // The capture has to exist before the call, and a fresh one per row keeps the warnings of
    // earlier rows out of expect_one.
    velkor::testing::PreconditionCapture warnings;
    EXPECT_TRUE(c.refused());
    warnings.expect_one(c.function, c.expression);
  }
}

// The buffer held by a GValue of the codec data forms.
GstBuffer *value_buffer(const GValue *value) {
  // This is EXPECT because ASSERT returns without a value and cannot be used in a function that
  // returns one. The buffer is borrowed from the value: no reference is added, so it must not be
  // unreferenced or used after free_value.
  EXPECT_TRUE(G_VALUE_HOLDS(value, GST_TYPE_BUFFER));
  return gst_value_get_buffer(value);
}

void free_value(GValue *value) {
  // Unsetting drops the value's reference to the buffer. Freeing only the GValue memory would leak
  // that buffer.
  g_value_unset(value);
  g_free(value);
}

TEST_F(CodecDataTest, MpegFormWrapsTheCodecDataBlock) {
  struct Case {
    const char *media_type;
    bool warned;
  } cases[] = {{"video/x-h264", true}, {"video/mpeg", false}, {nullptr, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.media_type ? c.media_type : "(null)");
    GstVelkorCodecDataRequest r = make_request("baseline", 1920, 1080, 0, 0, 30, c.media_type);
    // A new capture for each row makes the counts below those of this one call.
    LogCapture log;
    GValue *value = gst_velkor_lib_get_mpeg_codec_private(&r);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(r.media_type, "video/mpeg");
    EXPECT_EQ(log.count(GST_LEVEL_WARNING, "wrong media type in request, setting it to video/mpeg"),
              c.warned ? 1 : 0);
    // codec_data_size stays valid after the call, although the pointer next to it has been
    // cleared.
    EXPECT_TRUE(log.has(GST_LEVEL_DEBUG, "data_len:  " + std::to_string(r.codec_data_size)));
    EXPECT_TRUE(log.messages(GST_LEVEL_ERROR).empty());

    GstBuffer *buffer = value_buffer(value);
    ASSERT_NE(buffer, nullptr);
    // With a single reference, the GValue is the only owner, and unsetting it later really frees
    // the memory.
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(buffer), 1);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    // The buffer took the block over (a copy would leave the block to leak,
    // which the leak check reports), and the request no longer points at it.
    EXPECT_EQ(r.codec_data, nullptr);
    EXPECT_EQ(map.size, r.codec_data_size);
    EXPECT_EQ(r.sps_size + r.pps_size, r.codec_data_size);
    // Index 4 is the first byte after the 4-byte start code: 0x67 heads an SPS and 0x68 a PPS. The
    // second start code begins at sps_size, so its header is 4 bytes further on.
    EXPECT_EQ(map.data[4], 0x67);
    EXPECT_EQ(map.data[r.sps_size + 4], 0x68);
    gst_buffer_unmap(buffer, &map);
    free_value(value);     // frees the codec data block with the buffer
    g_free(r.codec_data);  // what a caller of the plain request does: harmless
  }
}

TEST_F(CodecDataTest, H264FormIsADecoderConfigurationRecord) {
  for (const VectorCase &v : kVectors) {
    if (v.driver_type != kDriverType) continue;
    // The media type is wrong on purpose, so that the correction and its warning are covered along
    // with the record.
    GstVelkorCodecDataRequest r =
        make_request(v.profile, v.width, v.height, v.video_standard, 0, 30, "video/x-raw-yuv");
    LogCapture log;
    GValue *value = gst_velkor_lib_get_h264_codec_private(&r);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(r.media_type, "video/x-h264");
    EXPECT_TRUE(
        log.has(GST_LEVEL_WARNING, "wrong media type in request, setting it to video/x-h264"));
    // These are the sizes with start codes, before the conversion to a record.
    EXPECT_TRUE(log.has(GST_LEVEL_DEBUG, "data_len:  32,  sps_len:  24,  pps_len:  8"));
    EXPECT_EQ(r.codec_data, nullptr);  // the block was freed

    GstBuffer *buffer = value_buffer(value);
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(buffer), 1);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    // A byte takes three characters of the text. substr(14) therefore skips the start code and the
    // 67 that avc_head already holds, while substr(11) skips only the start code and keeps the 68.
    // The 01 00 04 between them is one PPS of 4 bytes.
    const std::string expected = std::string(v.avc_head) + std::string(v.sps).substr(14) +
                                 " 01 00 04" + std::string(v.pps).substr(11);
    // 5 fixed bytes, 1 for the SPS count, 2 for its length, 20 of SPS, 1 for the PPS count, 2 for
    // its length and 4 of PPS make 35.
    EXPECT_EQ(map.size, 35u);
    EXPECT_EQ(to_hex(map.data, map.size), to_hex(hex(expected)));
    gst_buffer_unmap(buffer, &map);
    free_value(value);
  }
  // The right media type needs no correction.
  GstVelkorCodecDataRequest r = make_request("main", 640, 480);
  LogCapture log;
  GValue *value = gst_velkor_lib_get_h264_codec_private(&r);
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(log.messages(GST_LEVEL_WARNING).empty());
  free_value(value);
}

// GStreamer's own reader of the record finds the SPS and PPS and the stream's
// profile, level and size in them.
TEST_F(CodecDataTest, H264FormReadsBackWithTheCodecParsers) {
  struct Case {
    const char *profile;
    guint8 profile_idc;
    gint32 width, height;
    guint32 bit_rate, frame_rate;
    // Ten times the level, so 40 is level 4. The rows with bit rate 0 expect a high level even for
    // a small picture: 800x600 gives 41, while 640x480 at 2000 gives 30.
    guint8 level_idc;
  } cases[] = {
      {"baseline", 66, 1920, 1080, 8000, 30, 40}, {"main", 77, 1280, 720, 4000, 30, 31},
      {"high", 100, 640, 480, 2000, 30, 30},      {"high", 100, 1080, 1920, 0, 30, 41},
      {"main", 77, 3840, 2160, 0, 30, 51},        {"baseline", 66, 176, 144, 64, 15, 10},
      {"baseline", 66, 800, 600, 0, 25, 41},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    GstVelkorCodecDataRequest r =
        make_request(c.profile, c.width, c.height, 2, c.bit_rate, c.frame_rate);
    GValue *value = gst_velkor_lib_get_h264_codec_private(&r);
    ASSERT_NE(value, nullptr);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(value_buffer(value), &map, GST_MAP_READ));
    // One parser serves the whole row, because it remembers the SPS it has parsed and needs it to
    // parse the PPS that refers to it.
    GstH264NalParser *parser = gst_h264_nal_parser_new();
    GstH264DecoderConfigRecord *config = nullptr;
    ASSERT_EQ(gst_h264_parser_parse_decoder_config_record(parser, map.data, map.size, &config),
              GST_H264_PARSER_OK);
    EXPECT_EQ(config->configuration_version, 1);
    EXPECT_EQ(config->profile_indication, c.profile_idc);
    EXPECT_EQ(config->level_indication, c.level_idc);
    // 3 means that each NAL unit in the stream is preceded by a 4-byte length.
    EXPECT_EQ(config->length_size_minus_one, 3);
    ASSERT_EQ(config->sps->len, 1u);
    ASSERT_EQ(config->pps->len, 1u);
    // The NAL units point into the mapped bytes and are not copies, so the buffer has to stay
    // mapped until both sets are parsed.
    GstH264NalUnit *sps_nal = &g_array_index(config->sps, GstH264NalUnit, 0);
    GstH264NalUnit *pps_nal = &g_array_index(config->pps, GstH264NalUnit, 0);
    EXPECT_EQ(sps_nal->type, GST_H264_NAL_SPS);
    EXPECT_EQ(pps_nal->type, GST_H264_NAL_PPS);
    GstH264SPS sps;
    ASSERT_EQ(gst_h264_parser_parse_sps(parser, sps_nal, &sps), GST_H264_PARSER_OK);
    EXPECT_EQ(sps.profile_idc, c.profile_idc);
    EXPECT_EQ(sps.level_idc, c.level_idc);
    // The parser fills the crop rectangle only for cropped pictures.
    EXPECT_EQ(sps.frame_cropping_flag ? sps.crop_rect_width : sps.width, c.width);
    EXPECT_EQ(sps.frame_cropping_flag ? sps.crop_rect_height : sps.height, c.height);
    GstH264PPS pps;
    EXPECT_EQ(gst_h264_parser_parse_pps(parser, pps_nal, &pps), GST_H264_PARSER_OK);
    gst_h264_pps_clear(&pps);
    gst_h264_sps_clear(&sps);
    gst_h264_decoder_config_record_free(config);
    gst_h264_nal_parser_free(parser);
    gst_buffer_unmap(value_buffer(value), &map);
    free_value(value);
  }
}

TEST_F(CodecDataTest, GValueFormsFailWithoutSps) {
  for (GstVelkorCodecDataRequest r : kUndefined) {
    SCOPED_TRACE(std::string(r.profile) + " " + std::to_string(r.width) + "x" +
                 std::to_string(r.height));
    LogCapture log;
    // Both forms use the same request, so the second call starts from what the first failure left
    // behind, including the corrected media type.
    EXPECT_EQ(gst_velkor_lib_get_h264_codec_private(&r), nullptr);
    EXPECT_EQ(gst_velkor_lib_get_mpeg_codec_private(&r), nullptr);
    // One error line from each of the two forms.
    EXPECT_EQ(log.count(GST_LEVEL_ERROR, "failed to get codec data"), 2);
    EXPECT_TRUE(log.messages(GST_LEVEL_DEBUG).size() <= 2);  // no data_len line
    for (const std::string &m : log.messages(GST_LEVEL_DEBUG))
      EXPECT_EQ(m.find("data_len"), std::string::npos) << m;
    EXPECT_EQ(r.codec_data, nullptr);
  }
}

// What h264parse makes of caps that carry the record as codec_data.
struct Negotiated {
  // Stays false when the sink pad has no caps, which separates a failed negotiation from caps with
  // wrong fields.
  bool ok = false;
  std::string profile, level, stream_format;
  gint width = 0, height = 0, par_n = 0, par_d = 0;
};

Negotiated negotiate_through_h264parse(const GValue *codec_data) {
  Negotiated out;
  GError *error = nullptr;
  GstElement *pipeline =
      gst_parse_launch("appsrc name=src ! h264parse ! fakesink name=sink", &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (pipeline == nullptr) return out;
  GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  // The format "avc" announces NAL units with length prefixes, the form in which codec_data
  // carries a configuration record.
  GstCaps *caps = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "avc",
                                      "alignment", G_TYPE_STRING, "au", nullptr);
  // The value is copied into the caps, so codec_data remains the caller's to free.
  gst_caps_set_value(caps, "codec_data", codec_data);
  g_object_set(src, "caps", caps, nullptr);
  gst_caps_unref(caps);

  EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // The stream ends without a single buffer. What h264parse puts into its output caps can
  // therefore come only from the record and the two fields set above.
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  GstBus *bus = gst_element_get_bus(pipeline);
  // The wait is limited to ten seconds, so a stalled pipeline fails the test and does not hang it.
  // An error also ends the wait and is reported below.
  GstMessage *msg = gst_bus_timed_pop_filtered(
      bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_NE(msg, nullptr) << "the pipeline did not finish";
  if (msg != nullptr) {
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError *e = nullptr;
      gst_message_parse_error(msg, &e, nullptr);
      ADD_FAILURE() << "pipeline error: " << e->message;
      g_error_free(e);
    }
    gst_message_unref(msg);
  }
  GstPad *pad = gst_element_get_static_pad(sink, "sink");
  // The caps must be read before the pipeline goes to NULL, because deactivating the pad discards
  // them.
  GstCaps *negotiated = gst_pad_get_current_caps(pad);
  if (negotiated != nullptr) {
    const GstStructure *st = gst_caps_get_structure(negotiated, 0);
    const gchar *v;
    out.ok = true;
    // The returned strings belong to the structure, so they are copied into std::string before the
    // caps are released.
    if ((v = gst_structure_get_string(st, "profile"))) out.profile = v;
    if ((v = gst_structure_get_string(st, "level"))) out.level = v;
    if ((v = gst_structure_get_string(st, "stream-format"))) out.stream_format = v;
    gst_structure_get_int(st, "width", &out.width);
    gst_structure_get_int(st, "height", &out.height);
    gst_structure_get_fraction(st, "pixel-aspect-ratio", &out.par_n, &out.par_d);
    gst_caps_unref(negotiated);
  }
  gst_object_unref(pad);
  gst_object_unref(bus);
  // An element has to be in the NULL state before its last reference goes, so this comes ahead of
  // the unrefs.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return out;
}

TEST_F(CodecDataTest, H264ParseAcceptsTheRecordAsCodecData) {
  struct Case {
    const char *profile;
    gint32 width, height;
    guint32 video_standard, bit_rate, frame_rate;
    // The level as caps spell it, where a whole level has no decimals: "3", not "3.0".
    const char *caps_profile, *caps_level;
    gint par_n, par_d;  // for driver types other than 1
  } cases[] = {
      {"baseline", 1920, 1080, 0, 0, 30, "baseline", "4.1", 1, 1},
      {"main", 1280, 720, 2, 4000, 30, "main", "3.1", 1, 1},
      {"high", 720, 576, 0, 2000, 25, "high", "3", 12, 11},
      {"high", 720, 480, 1, 2000, 30, "high", "3", 10, 11},
      {"main", 1440, 1080, 5, 8000, 30, "main", "4", 4, 3},
      {"baseline", 1080, 1920, 1, 8000, 30, "baseline", "4", 11, 10},
      {"baseline", 704, 288, 0, 768, 25, "baseline", "2.1", 6, 11},  // 12:22
      {"high", 800, 600, 3, 0, 15, "high", "4.1", 1, 1},
      {"main", 176, 144, 2, 64, 15, "main", "1", 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    GstVelkorCodecDataRequest r =
        make_request(c.profile, c.width, c.height, c.video_standard, c.bit_rate, c.frame_rate);
    GValue *value = gst_velkor_lib_get_h264_codec_private(&r);
    ASSERT_NE(value, nullptr);
    const Negotiated n = negotiate_through_h264parse(value);
    // Freed before the assertion, so that a failed negotiation does not also leak the value.
    free_value(value);
    ASSERT_TRUE(n.ok) << "no caps reached the sink";
    EXPECT_EQ(n.stream_format, "avc");
    EXPECT_EQ(n.profile, c.caps_profile);
    EXPECT_EQ(n.level, c.caps_level);
    EXPECT_EQ(n.width, c.width);
    EXPECT_EQ(n.height, c.height);
    // Driver type 1 expects square pixels for every row. The other types expect the ratio of the
    // row: at 4:3, for example, 1440 columns are shown as wide as 1920 square ones.
    EXPECT_EQ(n.par_n, kDriverType == 1 ? 1 : c.par_n);
    EXPECT_EQ(n.par_d, kDriverType == 1 ? 1 : c.par_d);
  }
}

}  // namespace
