/* SPDX-License-Identifier: LGPL-2.1-or-later */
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

// The warnings logged into velkor categories since the test began (or the
// last call), which no longer fail it.
std::vector<std::string> take_logged_warnings();

// Runs the pipeline to EOS (at most 60 s) and returns what each appsink,
// by name, received.  Every warning or error on the bus fails the test.  The
// buffers that pass the sink pad of each element in unix_time_pads get a
// "timestamp/x-unix" reference timestamp of unix_time(PTS).
std::map<std::string, std::vector<Frame>> run_pipeline(
    const std::string &description, const std::vector<std::string> &unix_time_pads = {});

// A message that a pipeline posted on its bus, as the test reads it.
struct BusMessage {
  GQuark domain = 0;
  int code = 0;
  std::string text;   // the GError's message
  std::string debug;  // the message's debug text
};

// The ERROR or WARNING message as the tests read it.
BusMessage message_of(GstMessage *msg);

// Runs a pipeline that is meant to fail (at most 10 s): its first ERROR, and
// the buffers that reached the element named "out" before it.  What the
// elements logged on the way is forgotten: the test means it.
struct Failure {
  BusMessage error;
  int buffers = 0;
};
Failure run_to_error(const std::string &description);
// Runs a pipeline that is meant to fail before its first buffer and checks
// its first ERROR: the domain and code, a message that holds text, no buffer
// at "out", and nothing of the driver left (overlays, mappings, open
// descriptors).  GStreamer's own "Internal data stream error." names a
// not-negotiated flow only in its debug text, which is checked then.
void expect_error_before_a_frame(const std::string &description, GQuark domain, int code,
                                 const std::string &text);
// A pipeline without its sink and the error it must stop with: the table
// form, each run behind "fakesink name=out" on a freshly reset camera.
struct ErrorCase {
  std::string description;
  GQuark domain;
  int code;
  std::string text;
};
void expect_errors_before_a_frame(const std::vector<ErrorCase> &cases);
// The next WARNING on the bus within the timeout; domain 0 when none came.
BusMessage pop_warning(GstBus *bus, GstClockTime timeout);
// Forgets the warnings and errors logged into velkor categories so far.
void forget_logged();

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
