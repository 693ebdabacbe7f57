/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Captures what the library logs, for checking message texts and levels.
#pragma once

#include <gst/gst.h>

#include <mutex>
#include <string>
#include <vector>

namespace velkor::testing {

// The plugin category that the test programs hand to the library.
GstDebugCategory *test_category();

struct LogRecord {
  GstDebugLevel level;
  std::string message;
};

// While alive, records every message of the test category at any level (its
// threshold is raised to LOG) and keeps GStreamer's default printer quiet.
class LogCapture {
 public:
  explicit LogCapture(GstDebugLevel threshold = GST_LEVEL_LOG);
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<LogRecord> records() const;
  // Number of records with exactly this level and message.
  int count(GstDebugLevel level, const std::string &message) const;
  bool has(GstDebugLevel level, const std::string &message) const {
    return count(level, message) > 0;
  }
  // Messages at the level, in order.
  std::vector<std::string> messages(GstDebugLevel level) const;
  void clear();

 private:
  static void on_log(GstDebugCategory *category, GstDebugLevel level, const gchar *file,
                     const gchar *function, gint line, GObject *object, GstDebugMessage *message,
                     gpointer self);
  mutable std::mutex lock_;
  std::vector<LogRecord> records_;
  GstDebugLevel saved_threshold_;
};

}  // namespace velkor::testing
