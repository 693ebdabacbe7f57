/* SPDX-License-Identifier: LGPL-2.1-or-later */
// A scratch directory of a test, removed with all it holds.
#pragma once

#include <ftw.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velkor::testing {

struct TempDir {
  explicit TempDir(const char *prefix = "velkor-test") {
    gchar *d = g_dir_make_tmp((std::string(prefix) + "-XXXXXX").c_str(), nullptr);
    path = d != nullptr ? d : "";
    if (d == nullptr) ADD_FAILURE() << "cannot make a scratch directory in " << g_get_tmp_dir();
    g_free(d);
  }
  ~TempDir() {
    if (!path.empty())
      nftw(
          path.c_str(),
          [](const char *p, const struct stat *, int, struct FTW *) { return std::remove(p); }, 16,
          FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // Writes a file of the directory with the text and mode; its path.
  // Without the directory it writes nothing (and not at the root).
  std::string file(const std::string &name, const std::string &text, int mode = 0600) const {
    if (path.empty()) return "";
    const std::string p = path + "/" + name;
    EXPECT_TRUE(g_file_set_contents(p.c_str(), text.c_str(), -1, nullptr));
    g_chmod(p.c_str(), mode);
    return p;
  }

  std::string path;
};

}  // namespace velkor::testing
