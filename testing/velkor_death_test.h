/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The death test style of tests that want the statement run in a new copy of
// the test program.
#pragma once

#include <gtest/gtest.h>

namespace velkor::testing {

// gtest's "threadsafe" style starts the test program again for each death
// test.  Under a user-mode emulator the host's kernel cannot start a target
// program, so there the child is forked from the running test instead.
inline void select_death_test_style() {
#ifdef VELKOR_TEST_UNDER_EMULATOR
  GTEST_FLAG_SET(death_test_style, "fast");
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
}

}  // namespace velkor::testing
