/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The camera source of the programs (--source): one source element with its
// properties, as a gst-launch-1.0 line names it ("velkorsrc channel=1"), so
// that a camera with a source element of its own names that one.
#pragma once

#include <string>
#include <vector>

namespace velkor::tools {

inline constexpr const char *kDefaultSource = "velkorsrc";

struct Source {
  // The element's factory name, then its properties, one word each.
  std::vector<std::string> words{kDefaultSource};
  // The programs' settings that the element takes as properties, under
  // velkorsrc's names and types.
  bool num_buffers = true, resolution = true, framerate = true;
};

// Checks a --source description: words as the shell splits them that
// GStreamer makes into one element with source pads only, every property
// known, in range and none that the programs set (name, num-buffers,
// resolution, framerate).  A program that counts its frames (frames) needs num-buffers; a size
// other than WIDTHxHEIGHT needs the element's resolution property.  false
// with *problem set otherwise.  GStreamer must be initialised.
bool parse_source(const char *description, bool frames, const std::string &size, Source *source,
                  std::string *problem);

// The source with the program's settings, as launch words: its own words,
// then name=NAME (when name is not null), num-buffers=FRAMES (frames > 0),
// resolution=SIZE and framerate=FPS/1 where the element takes them; a caps
// filter behind it asks for the size and the rate it does not take.
std::vector<std::string> source_launch_words(const Source &source, const char *name, int frames,
                                             const std::string &size, int fps);

// Launch words as one description for gst_parse_launch, each word kept whole
// as gst_parse_launchv keeps it (its spaces escaped outside quotes).
std::string launch_description(const std::vector<std::string> &words);

}  // namespace velkor::tools
