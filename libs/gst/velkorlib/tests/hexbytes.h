/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Byte vectors written as hexadecimal text, for the header writer tests.
#pragma once

#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velkor::testing {

// "00 00 01 B0" -> {0x00, 0x00, 0x01, 0xB0}; spaces are optional.
inline std::vector<guint8> hex(const std::string &text) {
  std::vector<guint8> out;
  std::string digits;
  for (char c : text)
    if (g_ascii_isxdigit(c)) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<guint8>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string to_hex(const guint8 *data, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
    out += b;
  }
  return out;
}

inline std::string to_hex(const std::vector<guint8> &v) {
  return to_hex(v.data(), v.size());
}

}  // namespace velkor::testing
