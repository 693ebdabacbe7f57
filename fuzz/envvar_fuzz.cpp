/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Release variables files of any content (long lines, NUL bytes, no final
// line feed, binary data) through the lookup and the camera identity read.
#include <cstring>
#include <string>
#include <vector>

#include <gst/velkorlib/envvar.h>
#include <gst/velkorlib/userdata.h>

#include "bootblock/bootblock.h"
#include "fuzz_support.h"

namespace {

constexpr const char kVariablesFile[] = "/usr/share/tamo-release/variables";

bool value_char(char c) {
  return (c >= ' ' && c <= '_') || (c >= 'a' && c <= 'z');
}

// A found value is the value part of a NAME="value" piece of the file: one
// read of at most 127 characters, cut at its line feed.
void check_lookup(const char *name, const std::vector<uint8_t> &file) {
  gchar *value = nullptr;
  const gint result = envvar_get_par_value(name, &value);
  FUZZ_CHECK(result == 0 || result == 2);
  if (result != 0) {
    FUZZ_CHECK(value == nullptr);
    return;
  }
  FUZZ_CHECK(value != nullptr);
  const size_t length = std::strlen(value);
  FUZZ_CHECK(length > 0 && length < 128);
  for (size_t i = 0; i < length; ++i) FUZZ_CHECK(value_char(value[i]));
  const std::string quoted = "\"" + std::string(value) + "\"";
  const std::string content(file.begin(), file.end());
  FUZZ_CHECK(content.find(quoted) != std::string::npos);
  g_free(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  velkor::fuzz::init_gstreamer();
  bootblock_sim_reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static velkor::fuzz::MemFile variables("release-variables");
  std::vector<uint8_t> file(data, data + size);
  variables.set(file.data(), file.size());
  camsim_redirect_path(kVariablesFile, variables.path());

  check_lookup("RELEASE", file);
  check_lookup("BUILD", file);
  // A name as the file spells it, up to its first non-name character.
  std::string name;
  for (size_t i = 0; i < size && (g_ascii_isalnum(data[i]) || data[i] == '_'); ++i)
    name += static_cast<char>(data[i]);
  if (!name.empty()) check_lookup(name.c_str(), file);

  // The identity: release major and minor from RELEASE, the build from BUILD.
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_IDENTITY, nullptr, 1);
  GstVelkorUserData copy;
  const GstVelkorTimeVal tv = {0, 0};
  gst_velkor_lib_user_data_get(&copy, &tv, 1);
  gchar *release = nullptr;
  unsigned major = 0xFF, minor = 0xFF;
  if (envvar_get_par_value("RELEASE", &release) == 0 && std::strlen(release) <= 12 &&
      std::sscanf(release, "%u.%u", &major, &minor) != 2)
    major = minor = 0xFF;
  g_free(release);
  FUZZ_CHECK(copy.identity[2] == static_cast<guint8>(major));
  FUZZ_CHECK(copy.identity[3] == static_cast<guint8>(minor));
  gst_velkor_lib_user_data_free(&copy);
  return 0;
}
