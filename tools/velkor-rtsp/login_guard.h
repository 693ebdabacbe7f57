/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Wrong passwords slowed down: each wrong answer from one address, or for
// one user, puts off the next answer that is checked for it, by a delay
// that grows with every wrong answer in a row, up to a short lockout.  An
// answer that comes before its time is refused without being checked, so a
// guesser learns nothing from it; a right answer ends the run.
#pragma once

#include <glib.h>

#include <map>
#include <mutex>
#include <string>

namespace velkor::server {

class LoginGuard {
 public:
  struct Policy {
    int free_failures = 3;           // wrong answers in a row without a delay
    gint64 first_delay_us = 250000;  // after them, doubling with each one
    gint64 lockout_us = 30000000;    // the longest delay: the lockout
    gint64 forget_us = 600000000;    // a run older than this starts again
    size_t most_keys = 8192;         // the oldest keys give way past it
  };
  LoginGuard() : LoginGuard(Policy()) {}
  explicit LoginGuard(const Policy &policy) : policy_(policy) {}

  // Whether an answer for key may be checked now; when not, *wait_us says
  // for how long still.
  bool may_try(const std::string &key, gint64 now_us, gint64 *wait_us = nullptr);
  // A wrong answer for key: the number of them in a row.
  int failed(const std::string &key, gint64 now_us);
  void succeeded(const std::string &key);

 private:
  struct Run {
    int failures = 0;
    gint64 last_us = 0;
    gint64 next_us = 0;  // no answer checked before it
  };
  Policy policy_;
  std::mutex lock_;
  std::map<std::string, Run> runs_;
};

// At most one line a period; the lines held back meanwhile are counted and
// their number given with the next one.
class RateLimitedLog {
 public:
  explicit RateLimitedLog(gint64 period_us = 1000000) : period_us_(period_us) {}
  // The line to print now (with the count of those held back), or "".
  std::string pass(const std::string &line, gint64 now_us);

 private:
  std::mutex lock_;
  gint64 period_us_;
  gint64 last_us_ = G_MININT64;
  long held_ = 0;
};

}  // namespace velkor::server
