/* SPDX-License-Identifier: LGPL-2.1-or-later */
// A 64-bit value that one thread writes and another reads.  A mutex rather
// than std::atomic: 32-bit targets (the camera's MIPS32) have 64-bit atomics
// only through libatomic.
#pragma once

#include <mutex>

namespace velkor::tools {

template <typename T>
class Shared {
 public:
  T get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_;
  }
  void set(T value) {
    std::lock_guard<std::mutex> hold(lock_);
    value_ = value;
  }
  void add(T value) {
    std::lock_guard<std::mutex> hold(lock_);
    value_ += value;
  }

 private:
  mutable std::mutex lock_;
  T value_ = 0;
};

}  // namespace velkor::tools
