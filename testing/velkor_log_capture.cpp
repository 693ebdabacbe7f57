/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "velkor_log_capture.h"

#include <gst/velkorlib/gstvelkorapi.h>

GST_DEBUG_CATEGORY_STATIC(velkor_test_debug);
GST_VELKOR_LIB_DEBUG_CATEGORY(velkor_test_debug);

namespace velkor::testing {

GstDebugCategory *test_category() {
  // The initialiser of a local static runs once, even with several threads calling.
  static GstDebugCategory *cat = [] {
    GST_DEBUG_CATEGORY_INIT(velkor_test_debug, "velkortest", 0, "plugin category of the tests");
    return velkor_test_debug;
  }();
  return cat;
}

LogCapture::LogCapture(GstDebugLevel threshold) {
  GstDebugCategory *cat = test_category();
  saved_threshold_ = gst_debug_category_get_threshold(cat);
  gst_debug_category_set_threshold(cat, threshold);
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_add_log_function(&LogCapture::on_log, this, nullptr);
}

LogCapture::~LogCapture() {
  // The object's address is the key given at registration, so only this capture's callback is
  // removed.
  gst_debug_remove_log_function_by_data(this);
  gst_debug_category_set_threshold(test_category(), saved_threshold_);
}

void LogCapture::on_log(GstDebugCategory *category, GstDebugLevel level, const gchar *,
                        const gchar *, gint, GObject *, GstDebugMessage *message, gpointer self) {
  // GStreamer passes messages of all categories to each log function.
  if (category != test_category()) return;
  auto *capture = static_cast<LogCapture *>(self);
  std::lock_guard<std::mutex> g(capture->lock_);
  capture->records_.push_back({level, gst_debug_message_get(message)});
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard<std::mutex> g(lock_);
  // Returns a copy, so messages logged later do not change what the caller holds.
  return records_;
}

int LogCapture::count(GstDebugLevel level, const std::string &message) const {
  std::lock_guard<std::mutex> g(lock_);
  int n = 0;
  for (const LogRecord &r : records_) n += r.level == level && r.message == message;
  return n;
}

std::vector<std::string> LogCapture::messages(GstDebugLevel level) const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::string> out;
  for (const LogRecord &r : records_)
    if (r.level == level) out.push_back(r.message);
  return out;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> g(lock_);
  records_.clear();
}

}  // namespace velkor::testing
