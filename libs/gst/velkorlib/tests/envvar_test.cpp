/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The two sources of the camera identity: the release variables file and the
// boot block.
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootblock/bootblock.h"
#include "envvarline.h"
#include "identity_sources.h"
#include "userdatasources.h"
#include "velkor_log_capture.h"
#include "velkor_precondition_capture.h"

namespace {

using velkor::testing::LogCapture;
using velkor::testing::ReleaseFile;

// Checks how camera identity values are looked up, in a file of NAME="value" lines and in a
// simulated boot block. The file tests write the text, call envvar_get_par_value or
// read_env_var_param, and compare the result code, the value and the log. Two plain tests pass
// text straight to get_match and get_name_value, the steps that take a line apart. The boot block
// tests set parameters and failures in the simulator before calling read_boot_block_param. Each
// fixture resets its simulator in SetUp, because that state lives outside the test object.
class ReleaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override { camsim_reset(); }
  ReleaseFile file;
};

// One lookup in a file that holds just content. Result 0 means found and 2 means that no line
// defines the name; with 2 the value pointer has to stay null.
struct LookupCase {
  const char *what;
  std::string content;
  const char *name;
  gint result;
  const char *value;  // on result 0
};

TEST_F(ReleaseFileTest, LineRules) {
  // These 127 characters fill the first piece exactly, so BUILD="9" starts the second piece and
  // matches by itself. In the LONG case the first piece takes LONG=" and 121 of the 130 letters,
  // the second the other 9 and the closing quote, and neither piece is a full definition.
  const std::string piece(127, 'X');
  const LookupCase cases[] = {
      {"plain", "BUILD=\"123\"\n", "BUILD", 0, "123"},
      {"blanks around =", "BUILD = \"123\"\n", "BUILD", 0, "123"},
      {"several blanks", "BUILD   =    \"123\"\n", "BUILD", 0, "123"},
      {"no final line feed", "BUILD=\"123\"", "BUILD", 0, "123"},
      {"name is case-sensitive", "build=\"123\"\n", "BUILD", 2, nullptr},
      {"blank before the name", " BUILD=\"123\"\n", "BUILD", 2, nullptr},
      {"text after the quote", "BUILD=\"123\" # nightly\n", "BUILD", 2, nullptr},
      {"unquoted value", "BUILD=123\n", "BUILD", 2, nullptr},
      {"empty value", "BUILD=\"\"\n", "BUILD", 2, nullptr},
      {"first of repeated names", "BUILD=\"1\"\nBUILD=\"2\"\n", "BUILD", 0, "1"},
      {"blank and other lines", "\n\nRELEASE=\"5.51\"\n\nBUILD=\"7\"\n", "BUILD", 0, "7"},
      {"value charset", "RELEASE=\"5.51-RC 2_x,(\"y\")\"\n", "RELEASE", 0, "5.51-RC 2_x,(\"y\")"},
      {"value outside the charset", "RELEASE=\"5.51~1\"\n", "RELEASE", 2, nullptr},
      {"prefix of a longer name", "BUILDX=\"1\"\n", "BUILD", 2, nullptr},
      {"empty file", "", "BUILD", 2, nullptr},
      // Lines longer than 127 characters are read in pieces, each its own line.
      {"second piece of a long line", piece + "BUILD=\"9\"\n", "BUILD", 0, "9"},
      {"long line as a whole", "LONG=\"" + std::string(130, 'a') + "\"\n", "LONG", 2, nullptr},
  };
  for (const LookupCase &c : cases) {
    SCOPED_TRACE(c.what);
    file.write(c.content);
    // Set to null for each case, so that a failed lookup that wrote to it would show. It also lets
    // g_free run without a condition, as g_free ignores null.
    gchar *value = nullptr;
    EXPECT_EQ(envvar_get_par_value(c.name, &value), c.result);
    if (c.value != nullptr) {
      EXPECT_STREQ(value, c.value);
    }
    if (c.result != 0) {
      EXPECT_EQ(value, nullptr);
    }
    g_free(value);
  }
}

TEST_F(ReleaseFileTest, NullNameAndMissingFile) {
  LogCapture log;
  gchar *value = nullptr;
  EXPECT_EQ(envvar_get_par_value(nullptr, &value), 1);
  // Has to come before the missing file lookup, which logs into the same capture. A null name is
  // refused silently.
  EXPECT_TRUE(log.records().empty());
  file.remove();
  EXPECT_EQ(envvar_get_par_value("BUILD", &value), 4);
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "Error: utils: get_par_value : could not access the file!\n"));
  EXPECT_EQ(value, nullptr);
}

TEST_F(ReleaseFileTest, FileThatCannotBeReadIsAsOneThatCannotBeOpened) {
  // A directory opens for reading; its first read fails.
  camsim_redirect_path(ReleaseFile::kPath, ::testing::TempDir().c_str());
  LogCapture log;
  gchar *value = nullptr;
  EXPECT_EQ(envvar_get_par_value("BUILD", &value), 4);
  // Compares the whole list, so a second message for the failed read would also fail the test.
  EXPECT_EQ(log.messages(GST_LEVEL_LOG),
            std::vector<std::string>{"Error: utils: get_par_value : could not access the file!\n"});
  EXPECT_EQ(value, nullptr);
}

TEST_F(ReleaseFileTest, NullValuePointerIsAPrecondition) {
  // The file does define BUILD, so the 1 below comes from the null pointer and not from a failed
  // lookup, which would give 2.
  file.write("BUILD=\"123\"\n");
  velkor::testing::PreconditionCapture warnings;
  EXPECT_EQ(envvar_get_par_value("BUILD", nullptr), 1);
  warnings.expect_one("envvar_get_par_value", "value != NULL");
}

TEST_F(ReleaseFileTest, ReadEnvVarParamTakesTwelveCharacters) {
  file.write("TWELVE=\"123456789012\"\nTHIRTEEN=\"1234567890123\"\n");
  LogCapture log;
  // Twelve characters and the terminator fill these 13 bytes. The value of THIRTEEN would need 14
  // and is refused rather than cut short.
  gchar buf[13];
  EXPECT_EQ(velkor::read_env_var_param("TWELVE", buf), 0);
  EXPECT_STREQ(buf, "123456789012");
  EXPECT_EQ(velkor::read_env_var_param("THIRTEEN", buf), -1);
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "Param value too long:THIRTEEN=1234567890123\n"));
  // An absent name gives the same -1 as a value that is too long; only the log message tells them
  // apart.
  EXPECT_EQ(velkor::read_env_var_param("ABSENT", buf), -1);
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "Could not get param value: ABSENT\n"));
}

TEST(GetMatch, EdgeCases) {
  LogCapture log;
  const char line[] = "NAME=\"value\"";
  // The offsets are a half-open range: {0, 4} copies characters 0 to 3, "NAME". An empty range
  // such as {3, 3} gives an allocated empty string, not null, and is freed like the others.
  gchar *part = velkor::envvar::get_match(regmatch_t{0, 4}, line);
  EXPECT_STREQ(part, "NAME");
  g_free(part);
  part = velkor::envvar::get_match(regmatch_t{3, 3}, line);
  EXPECT_STREQ(part, "");
  g_free(part);
  EXPECT_TRUE(log.records().empty());

  // POSIX regexec sets both offsets to -1 for a group that took no part in the match. That is a
  // normal outcome, so null comes back without a message, unlike for the two bad calls below.
  EXPECT_EQ(velkor::envvar::get_match(regmatch_t{-1, -1}, line), nullptr);
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(velkor::envvar::get_match(regmatch_t{0, 4}, nullptr), nullptr);
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "Error: utils: get_match: invalid argument!\n"));
  EXPECT_EQ(velkor::envvar::get_match(regmatch_t{4, 2}, line), nullptr);
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "Error: utils: get_match: internal error!\n"));
}

TEST(GetNameValue, SplitsALine) {
  gchar *name = nullptr, *value = nullptr;
  // An assertion, because the strings are compared and freed below and are only set by a match.
  ASSERT_EQ(velkor::envvar::get_name_value("RELEASE = \"5.51\"", &name, &value),
            velkor::envvar::LineResult::kNameValue);
  EXPECT_STREQ(name, "RELEASE");
  EXPECT_STREQ(value, "5.51");
  g_free(name);
  g_free(value);
  EXPECT_EQ(velkor::envvar::get_name_value("# RELEASE=\"5.51\"", &name, &value),
            velkor::envvar::LineResult::kNoMatch);
}

class BootBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { bootblock_sim_reset(); }
  void TearDown() override {
    EXPECT_EQ(bootblock_sim_bad_block_count(), 0) << "a call got a block without defaults";
    bootblock_sim_reset();
  }
  // Room for twelve characters and the terminator. GoogleTest builds a new fixture object for each
  // test, so it starts zeroed.
  gchar buf[13] = {};
};

TEST_F(BootBlockTest, DeliversValues) {
  bootblock_sim_set_param("SERNO", "0A1B2C123456");
  EXPECT_EQ(velkor::read_boot_block_param("SERNO", buf), 0);
  EXPECT_STREQ(buf, "0A1B2C123456");

  // -982 comes with a value, which counts.
  bootblock_sim_set_param("HWID", "1A2");
  bootblock_sim_set_read_result("HWID", -982, 0, 1);
  LogCapture log;
  EXPECT_EQ(velkor::read_boot_block_param("HWID", buf), 0);
  EXPECT_STREQ(buf, "1A2");
  EXPECT_TRUE(log.records().empty());
}

TEST_F(BootBlockTest, FailuresGiveMinusOne) {
  LogCapture log;
  bootblock_sim_set_error_text(-7, "Bad chip");
  bootblock_sim_set_error_text(-5, "Read failed");
  bootblock_sim_set_param("SERNO", "0A1B2C123456");

  bootblock_sim_fail_set_chip_pars(-7, ENODEV);
  EXPECT_EQ(velkor::read_boot_block_param("SERNO", buf), -1);
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, std::string("Bad chip ") + g_strerror(ENODEV) + "\n"));
  bootblock_sim_fail_set_chip_pars(-7, 0);
  EXPECT_EQ(velkor::read_boot_block_param("SERNO", buf), -1);
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "Bad chip \n"));
  bootblock_sim_fail_set_chip_pars(0, 0);

  // A failed read that still hands a value over: refused (and the value freed).
  bootblock_sim_set_read_result("SERNO", -5, EIO, 1);
  EXPECT_EQ(velkor::read_boot_block_param("SERNO", buf), -1);
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, std::string("Read failed ") + g_strerror(EIO) + "\n"));

  // -982 without a value.
  bootblock_sim_set_read_result("SERNO", -982, 0, 0);
  EXPECT_EQ(velkor::read_boot_block_param("SERNO", buf), -1);

  // Too long: refused without a message.
  bootblock_sim_set_read_result("SERNO", 0, 0, 1);
  bootblock_sim_set_param("SERNO", "0A1B2C1234567");
  log.clear();
  EXPECT_EQ(velkor::read_boot_block_param("SERNO", buf), -1);
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
