/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The programs' --source: descriptions refused with their cause, and the
// launch words of an accepted one, read back by GStreamer's own parser.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/source.h"

namespace {

using velkor::tools::launch_description;
using velkor::tools::parse_source;
using velkor::tools::Source;
using velkor::tools::source_launch_words;

TEST(Source, RefusesWhatCannotBeTheCameraSource) {
  struct Case {
    const char *description;
    bool frames;
    const char *size;
    const char *says;
  };
  const Case cases[] = {
      {"nosuchsrc", false, "320x240", "--source 'nosuchsrc': no element \"nosuchsrc\""},
      {"videotestsrc bogus=1", false, "320x240", "no property \"bogus\" in element"},
      {"videotestsrc pattern=nosuch", false, "320x240", "could not set property \"pattern\""},
      {"videotestsrc num-buffers=-5", false, "320x240",
       "num-buffers is set by the program (from --frames), not in the description"},
      {"videotestsrc num_buffers=3", false, "320x240", "num_buffers is set by the program"},
      {"videotestsrc name=x", false, "320x240", "name is set by the program"},
      {"videotestsrc timestamp-offset=-1", false, "320x240",
       "timestamp-offset=-1 is out of the property's range"},
      {"videotestsrc ! fakesink", false, "320x240", "more than one element"},
      {"fakesink", false, "320x240", "fakesink is not a source element"},
      {"identity", false, "320x240", "identity is not a source element"},
      {"videotestsrc 'pattern=ball", false, "320x240", "--source 'videotestsrc 'pattern=ball': "},
      {"", false, "320x240", "--source '': "},
      {"videotestsrc", false, "VGA", "takes no resolution: give the size as WIDTHxHEIGHT"},
      {"uridecodebin", true, "320x240", "takes no num-buffers, which a count of frames needs"},
  };
  for (const Case &c : cases) {
    Source source;
    std::string problem;
    EXPECT_FALSE(parse_source(c.description, c.frames, c.size, &source, &problem)) << c.description;
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.description << ": " << problem;
    EXPECT_EQ(source.words, std::vector<std::string>{"velkorsrc"}) << c.description;
  }
}

// Where the element lacks velkorsrc's resolution and framerate, a caps
// filter behind it asks for the size and the rate; words with spaces stay
// whole through the description.
TEST(Source, AnotherSourceGetsItsSettingsThroughCaps) {
  Source source;
  std::string problem;
  ASSERT_TRUE(parse_source("videotestsrc pattern=ball 'foreground-color=0xff00ff00'", true,
                           "320x240", &source, &problem))
      << problem;
  EXPECT_TRUE(source.num_buffers);
  EXPECT_FALSE(source.resolution);
  EXPECT_FALSE(source.framerate);
  const std::vector<std::string> words = source_launch_words(source, "camera", 7, "320x240", 12);
  EXPECT_EQ(words, (std::vector<std::string>{
                       "videotestsrc", "pattern=ball", "foreground-color=0xff00ff00", "name=camera",
                       "num-buffers=7", "!", "video/x-raw,width=320,height=240,framerate=12/1"}));

  GError *error = nullptr;
  // A caps filter stands between links only, as it does in the programs.
  const std::string description = launch_description(words) + " ! fakesink";
  GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
  ASSERT_EQ(error, nullptr) << error->message;
  GstElement *camera = gst_bin_get_by_name(GST_BIN(pipeline), "camera");
  ASSERT_NE(camera, nullptr);
  gint buffers = 0;
  guint color = 0;
  g_object_get(camera, "num-buffers", &buffers, "foreground-color", &color, nullptr);
  EXPECT_EQ(buffers, 7);
  EXPECT_EQ(color, 0xff00ff00u);
  gst_object_unref(camera);
  gst_object_unref(pipeline);

  GstElement *spaced =
      gst_parse_launch(launch_description({"fakesrc", "name=a b"}).c_str(), &error);
  ASSERT_EQ(error, nullptr) << error->message;
  EXPECT_STREQ(GST_OBJECT_NAME(spaced), "a b");
  gst_object_unref(spaced);
}

// velkorsrc's own settings are properties, as the default pipeline has them.
TEST(Source, TheDefaultTakesItsSettingsAsProperties) {
  const Source source;
  EXPECT_EQ(launch_description(source_launch_words(source, "camera", 0, "640x360", 25)),
            "velkorsrc name=camera resolution=640x360 framerate=25/1");
  EXPECT_EQ(source_launch_words(source, nullptr, 50, "VGA", 25),
            (std::vector<std::string>{"velkorsrc", "num-buffers=50", "resolution=VGA",
                                      "framerate=25/1"}));
}

}  // namespace
