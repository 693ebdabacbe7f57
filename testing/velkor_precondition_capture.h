/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Captures the GLib precondition warnings that the library emits.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor::testing {

struct Precondition {
  std::string domain;  // "" for none
  GLogLevelFlags level;
  std::string message;
};

// Records the GLib warnings of the default (absent) log domain while alive,
// without making them fatal.
class PreconditionCapture {
 public:
  PreconditionCapture() {
    id_ = g_log_set_handler(
        nullptr,
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        &PreconditionCapture::on_log, this);
  }
  ~PreconditionCapture() { g_log_remove_handler(nullptr, id_); }
  PreconditionCapture(const PreconditionCapture &) = delete;
  PreconditionCapture &operator=(const PreconditionCapture &) = delete;

  const std::vector<Precondition> &warnings() const { return warnings_; }

  // Exactly one critical warning naming the function and the expression.
  void expect_one(const std::string &function, const std::string &expression) const {
    ASSERT_EQ(warnings_.size(), 1u);
    const Precondition &w = warnings_[0];
    EXPECT_EQ(w.domain, "");
    EXPECT_EQ(w.level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_CRITICAL);
    EXPECT_EQ(w.message.rfind(function + ": ", 0), 0u) << w.message;
    EXPECT_NE(w.message.find("'" + expression + "'"), std::string::npos) << w.message;
  }

 private:
  static void on_log(const gchar *domain, GLogLevelFlags level, const gchar *message,
                     gpointer self) {
    static_cast<PreconditionCapture *>(self)->warnings_.push_back(
        {domain != nullptr ? domain : "", level, message});
  }
  guint id_;
  std::vector<Precondition> warnings_;
};

}  // namespace velkor::testing
