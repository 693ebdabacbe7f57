// Support of the velkorjpegenc and velkorstamp tests: the plugin loaded into
// the test program (which shares the library, and so the user data store,
// with it), pipelines run to EOS, and independent readers of what comes out.
#pragma once

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "identity_sources.h"

namespace velkor::elements {

using Bytes = std::vector<uint8_t>;

// One buffer that reached an appsink; raw video is kept as packed I420
// planes (Y, then U, then V, no padding) whatever its format.
struct Frame {
  Bytes data;
  GstClockTime pts = GST_CLOCK_TIME_NONE;
  int width = 0, height = 0;
  bool delta = false;
};

// The plugin and the sample camera identity, once per program; every
// warning or error logged into a velkor category fails the test.
class ElementTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // A file name in the test's scratch directory.
  std::string scratch(const std::string &name) const;

 private:
  static std::unique_ptr<velkor::testing::ReleaseFile> release_;
  std::string dir_;
};

// Runs the pipeline to EOS (at most 60 s) and returns what each appsink,
// by name, received.  Every warning or error on the bus fails the test.  The
// buffers that pass the sink pad of each element in unix_time_pads get a
// "timestamp/x-unix" reference timestamp of unix_time(PTS).
std::map<std::string, std::vector<Frame>> run_pipeline(
    const std::string &description, const std::vector<std::string> &unix_time_pads = {});

// The wall-clock time that the tests give a frame: 2023-11-14 22:13:20 UTC
// plus the PTS, with a fraction that makes the hundredths show.
GstClockTime unix_time(GstClockTime pts);
GstVelkorTimeVal time_val(GstClockTime pts);

// The channel's user data as the store holds it, with the time of pts.
struct StoreItems {
  Bytes identity, time, trigger;
  bool has_trigger = false;
};
StoreItems store_items(GstClockTime pts, gint32 channel = 1);
// Sets the channel's trigger data in the store (nullptr: none).
void set_trigger(const char *trigger, gint32 channel = 1);

// The COM segments of a JPEG file as libjpeg reads them, and the offset of
// the first one.
std::vector<Bytes> jpeg_comments(const Bytes &jpeg, size_t *first_offset = nullptr);
// The frame decoded by libjpeg into packed planes at their coded size.
Frame libjpeg_decode(const Bytes &jpeg);
// The frame decoded by the ffmpeg program (full-range 4:2:0, as coded); any
// message from it fails the test.
Frame ffmpeg_decode(const Bytes &jpeg, const std::string &scratch_file);
// Runs the ffmpeg program's decoder over a whole file; true when it decodes
// without a message.
bool ffmpeg_decodes(const std::string &file);

// PSNR of b against a over all three planes, in dB.
double psnr(const Frame &a, const Frame &b);

}  // namespace velkor::elements
