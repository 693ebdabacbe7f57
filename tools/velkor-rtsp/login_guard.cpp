/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "login_guard.h"

namespace velkor::server {

bool LoginGuard::may_try(const std::string &key, gint64 now_us, gint64 *wait_us) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = runs_.find(key);
  if (it == runs_.end() || now_us >= it->second.next_us) return true;
  if (wait_us != nullptr) *wait_us = it->second.next_us - now_us;
  return false;
}

int LoginGuard::failed(const std::string &key, gint64 now_us) {
  std::lock_guard<std::mutex> hold(lock_);
  if (runs_.size() >= policy_.most_keys && runs_.count(key) == 0) {
    // Forget the run that has been quiet longest; a flood of new names or
    // addresses cannot grow the table.
    auto quietest = runs_.begin();
    for (auto i = runs_.begin(); i != runs_.end(); ++i)
      if (i->second.last_us < quietest->second.last_us) quietest = i;
    runs_.erase(quietest);
  }
  Run &run = runs_[key];
  if (run.failures > 0 && now_us - run.last_us > policy_.forget_us) run = Run();
  run.failures++;
  run.last_us = now_us;
  const int over = run.failures - policy_.free_failures;
  gint64 delay = 0;
  if (over > 0) {
    delay = policy_.lockout_us;
    // 2^over times the first delay, while that stays below the lockout.
    if (over < 40 && (policy_.first_delay_us << (over - 1)) < policy_.lockout_us)
      delay = policy_.first_delay_us << (over - 1);
  }
  run.next_us = now_us + delay;
  return run.failures;
}

void LoginGuard::succeeded(const std::string &key) {
  std::lock_guard<std::mutex> hold(lock_);
  runs_.erase(key);
}

std::string RateLimitedLog::pass(const std::string &line, gint64 now_us) {
  std::lock_guard<std::mutex> hold(lock_);
  if (last_us_ != G_MININT64 && now_us - last_us_ < period_us_) {
    held_++;
    return "";
  }
  last_us_ = now_us;
  std::string out = line;
  if (held_ > 0) out += " (" + std::to_string(held_) + " more not logged)";
  held_ = 0;
  return out;
}

}  // namespace velkor::server
