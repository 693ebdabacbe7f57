/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The per-channel user data store and the user data items of the three
// containers.
#define GST_USE_UNSTABLE_API  // the codec parsers
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "bootblock/bootblock.h"
#include "identity_sources.h"
#include "velkor_log_capture.h"
#include "velkor_precondition_capture.h"
#include "velkor_user_data.h"

namespace {

using velkor::testing::LogCapture;
using velkor::testing::ReleaseFile;
using Bytes = std::vector<guint8>;

Bytes bytes(const guint8 *p, size_t n) {
  return Bytes(p, p + n);
}

// Joins byte strings in order, so an expected stream can be spelled item by item, framing first
// and payload after it, and compared in one go.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The store under test is one table for the whole process, so a record outlives the test that made
// it. The fixture empties the table on both sides of each test. A test therefore starts without
// records, and its first Set, Get or Init on a channel reads the identity anew.
class UserDataTest : public ::testing::Test {
 protected:
  // The order counts. The member file has redirected the variables path in its constructor, before
  // this runs, and the reset comes first so that it cannot undo the sample identity set after it.
  // Destroying records reads no source, so it can come last.
  void SetUp() override {
    camsim_reset();
    velkor::testing::use_sample_identity(file);
    // The end is inclusive because channel 0 is valid beside the channels that the library counts:
    // with a count of 4, the slots 0 to 4 are emptied. Destroying an empty slot does nothing.
    for (gint32 ch = 0; ch <= gst_velkor_lib_get_channels(); ++ch)
      gst_velkor_lib_user_data_destroy(ch);
  }
  // Frees the trigger texts along with their records, so that neither memory nor an identity is
  // carried into the next test.
  void TearDown() override {
    for (gint32 ch = 0; ch <= gst_velkor_lib_get_channels(); ++ch)
      gst_velkor_lib_user_data_destroy(ch);
  }

  // Reads the stored identity through Get, which creates the record if the channel has none and
  // then costs two boot block reads. The copy is freed before its identity is used: Free releases
  // the trigger text alone, and the identity is an array inside the struct.
  static Bytes identity_of(gint32 channel) {
    GstVelkorUserData copy;
    GstVelkorTimeVal tv{0, 0};
    gst_velkor_lib_user_data_get(&copy, &tv, channel);
    gst_velkor_lib_user_data_free(&copy);
    return bytes(copy.identity, sizeof copy.identity);
  }

  // Set takes the address of a string pointer, not the string. The cast is harmless because Set
  // duplicates the text and does not write to it. A null text is valid and clears the channel's
  // trigger data.
  static void set_trigger(const char *text, gint32 channel) {
    gchar *t = const_cast<gchar *>(text);
    gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &t, channel);
  }

  ReleaseFile file;
};

// What the sample sources give. Hardware id 1A2 becomes 01 A2, release 5.51 becomes 05 33, build
// 300 is 0x12C and keeps 2C, and the serial number 0A1B2C3D4E5F fills the last six bytes pair by
// pair.
const Bytes kIdentity = {0x01, 0xA2, 0x05, 0x33, 0x2C, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

// One set of raw source values and the 11 identity bytes they must produce, in the order hardware
// id (2), release (2), build (1), serial number (6).
struct IdentityCase {
  const char *serno, *hwid;  // boot block; nullptr: not there
  std::string variables;     // release variables file
  Bytes identity;
};

// Set with the identity kind reads all sources again, even into an existing record, so one channel
// serves for every case. Each read begins from zeros with FF FF as the release, so a value that is
// missing or unreadable in one case cannot show what the case before it left.
TEST_F(UserDataTest, IdentityFromEveryKindOfValue) {
  const std::string release_build = "RELEASE=\"5.51\"\nBUILD=\"300\"\n";
  // Some rows traced: in zz1Bx9FFff the pairs zz and x9 have no leading hex digit and give 0,
  // while the sixth pair is absent and gives 0 too. Release 300.2 keeps 0x2C of 300 (0x12C). Build
  // "12 beta" gives 12, because the number is read up to the first character that does not belong
  // to it. Twelve characters are the longest value that fits the 13-byte buffer with its NUL.
  const IdentityCase cases[] = {
      {"0A1B2C3D4E5F", "1A2", release_build, kIdentity},
      // Serial numbers by pairs: short values end in zero bytes, a pair stops
      // at its first non-digit.
      {"0A1B2C3D", "1A2", release_build, {0x01, 0xA2, 5, 51, 0x2C, 0x0A, 0x1B, 0x2C, 0x3D, 0, 0}},
      {"0A1B2C3D4E5",
       "1A2",
       release_build,
       {0x01, 0xA2, 5, 51, 0x2C, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 5}},
      {"zz1Bx9FFff", "1A2", release_build, {0x01, 0xA2, 5, 51, 0x2C, 0, 0x1B, 0, 0xFF, 0xFF, 0}},
      // Hardware ids keep their low 16 bits.
      {"0A1B2C3D4E5F",
       "12345",
       release_build,
       {0x23, 0x45, 5, 51, 0x2C, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
      {"0A1B2C3D4E5F",
       "FFFFFFFFFFFF",
       release_build,
       {0xFF, 0xFF, 5, 51, 0x2C, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
      {"0A1B2C3D4E5F", "x", release_build, {0, 0, 5, 51, 0x2C, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
      // Releases: major.minor, low 8 bits; anything else FF FF.
      {"", "", "RELEASE=\"300.2\"\n", {0, 0, 0x2C, 0x02, 0, 0, 0, 0, 0, 0, 0}},
      {"", "", "RELEASE=\"5\"\n", {0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
      {"", "", "RELEASE=\"v5.51\"\nBUILD=\"x\"\n", {0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
      {"", "", "BUILD=\"12 beta\"\n", {0, 0, 0xFF, 0xFF, 12, 0, 0, 0, 0, 0, 0}},
      // Nothing readable at all.
      {nullptr, nullptr, "", {0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
      // Values of 13 characters count as unreadable.
      {"0A1B2C3D4E5F6",
       "00000000001A2",
       "RELEASE=\"5.51.00000000\"\n",
       {0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const IdentityCase &c : cases) {
    SCOPED_TRACE(std::string(c.serno ? c.serno : "-") + " " + (c.hwid ? c.hwid : "-") + " " +
                 c.variables);
    // A null value takes the parameter out of the boot block, which differs from an empty string:
    // that one is read successfully and parses to 0. Both end as zero bytes in the identity.
    bootblock_sim_set_param("SERNO", c.serno);
    bootblock_sim_set_param("HWID", c.hwid);
    // Replaces the whole file, so a variable that the case does not name is absent and not left
    // over from the previous case.
    file.write(c.variables);
    // The data argument is ignored for the identity kind, hence null. In the first case this call
    // also creates the record.
    gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_IDENTITY, nullptr, 1);
    EXPECT_EQ(identity_of(1), c.identity);
  }
}

TEST_F(UserDataTest, IdentityReadLogs) {
  LogCapture log;
  // A release without a minor number is logged as read and only then fails to parse, so both the
  // value and the debug message must appear.
  file.write("RELEASE=\"5\"\nBUILD=\"300\"\n");
  // The channel must have no record here. With one, Init would log its first line and return
  // before reading any source.
  gst_velkor_lib_user_data_init(1);
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "user data init chan 1"));
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "Got serial number: 0A1B2C3D4E5F"));
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "Got hardware id: 1A2"));
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "Got firmware release: 5"));
  EXPECT_TRUE(log.has(GST_LEVEL_DEBUG, "Warning: no valid firmware version string found!"));
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "Got build nr: 300"));
}

TEST_F(UserDataTest, RecordsAreCreatedOnFirstUseAndDestroyed) {
  // Get on a channel never seen reads the identity and has no trigger data.
  GstVelkorUserData copy;
  GstVelkorTimeVal tv{1, 0};
  gst_velkor_lib_user_data_get(&copy, &tv, 1);
  EXPECT_EQ(copy.trigger_data, nullptr);
  EXPECT_EQ(bytes(copy.identity, 11), kIdentity);
  gst_velkor_lib_user_data_free(&copy);
  // A record costs two boot block reads, one for SERNO and one for HWID. Release and build come
  // from the variables file and are not counted.
  int reads = bootblock_sim_read_count();
  EXPECT_EQ(reads, 2);

  // Init on an existing record reads nothing; Get copies the stored identity.
  bootblock_sim_set_param("HWID", "BEEF");
  // Init returns as soon as it finds a record, so the changed HWID stays unseen until the record
  // is destroyed or the identity is set again.
  gst_velkor_lib_user_data_init(1);
  EXPECT_EQ(identity_of(1), kIdentity);
  EXPECT_EQ(bootblock_sim_read_count(), reads);

  set_trigger("motion", 1);
  LogCapture log;
  gst_velkor_lib_user_data_destroy(1);
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "user data destroy channel 1"));
  gst_velkor_lib_user_data_destroy(1);  // empty slot: nothing happens

  // Recreated with a fresh identity and no trigger data.
  gst_velkor_lib_user_data_get(&copy, &tv, 1);
  EXPECT_EQ(copy.trigger_data, nullptr);
  // The new record has read the HWID changed above: BEEF is split into its high byte BE and its
  // low byte EF.
  EXPECT_EQ(copy.identity[0], 0xBE);
  EXPECT_EQ(copy.identity[1], 0xEF);
  gst_velkor_lib_user_data_free(&copy);
}

// Follows the ownership of the text: Set duplicates it, each Get allocates another duplicate for
// its caller, and Free releases that one and clears the pointer.
TEST_F(UserDataTest, TriggerDataIsCopiedInAndOut) {
  LogCapture log;
  gchar *text = g_strdup("door 3 open");
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &text, 1);
  g_free(text);  // the store keeps its own copy
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "trigger data set: door 3 open"));

  GstVelkorUserData a, b;
  GstVelkorTimeVal tv{0, 0};
  gst_velkor_lib_user_data_get(&a, &tv, 1);
  gst_velkor_lib_user_data_get(&b, &tv, 1);
  EXPECT_STREQ(a.trigger_data, "door 3 open");
  // Two Gets must not share a string, or freeing one copy would leave the other pointing at freed
  // memory.
  EXPECT_NE(a.trigger_data, b.trigger_data);
  gst_velkor_lib_user_data_free(&a);
  EXPECT_EQ(a.trigger_data, nullptr);
  gst_velkor_lib_user_data_free(&b);

  // Clearing is a Set with a null text. The next Get then hands out a null pointer, not an empty
  // string; an empty string would still be trigger data and make an item.
  set_trigger(nullptr, 1);
  EXPECT_TRUE(log.has(GST_LEVEL_LOG, "trigger data set: (NULL)"));
  gst_velkor_lib_user_data_get(&a, &tv, 1);
  EXPECT_EQ(a.trigger_data, nullptr);
  gst_velkor_lib_user_data_free(&a);

  // Other kinds change nothing.
  set_trigger("kept", 1);
  // The time is not stored in the record but passed to each Get, so setting it has no effect. Kind
  // 2 lies between time (1) and trigger (3) and names nothing. The null data is not read for
  // either.
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TIME, nullptr, 1);
  gst_velkor_lib_user_data_set(2, nullptr, 1);
  gst_velkor_lib_user_data_get(&a, &tv, 1);
  EXPECT_STREQ(a.trigger_data, "kept");
  gst_velkor_lib_user_data_free(&a);
}

// The pointer seen is both input and output and belongs to the caller: on a change, Compare frees
// the old string, stores a duplicate of the new one and returns 1. It does not create a record,
// unlike Set and Get, so an unused channel simply reports no change.
TEST_F(UserDataTest, CompareTriggerData) {
  gchar *seen = nullptr;
  EXPECT_EQ(gst_velkor_lib_compare_trigger_data(&seen, 1), 0u);  // no record yet
  EXPECT_EQ(seen, nullptr);
  set_trigger("a", 1);
  EXPECT_EQ(gst_velkor_lib_compare_trigger_data(&seen, 1), 1u);
  EXPECT_STREQ(seen, "a");
  EXPECT_EQ(gst_velkor_lib_compare_trigger_data(&seen, 1), 0u);
  set_trigger("b", 1);
  EXPECT_EQ(gst_velkor_lib_compare_trigger_data(&seen, 1), 1u);
  EXPECT_STREQ(seen, "b");
  // Removing the trigger data does not count as a change: the result is 0 and the caller keeps its
  // last text, which it still has to free.
  set_trigger(nullptr, 1);
  EXPECT_EQ(gst_velkor_lib_compare_trigger_data(&seen, 1), 0u);
  EXPECT_STREQ(seen, "b");
  g_free(seen);
}

// The hundredths are microseconds divided by 10000 and rounded down: 999999 gives 99 (0x63), 9999
// gives 0 and 10000 gives 1. Seconds are cut to 32 bits, so -1 becomes FF FF FF FF. No fixture is
// needed, as filling the time does not touch the store.
TEST(UserTime, TimeBlock) {
  struct Case {
    GstVelkorTimeVal tv;
    Bytes block;
  } cases[] = {
      {{0x59682F00, 999999}, {0x59, 0x68, 0x2F, 0x00, 0x63, 0x59, 0x68, 0x2F, 0x00, 0x63, 0x01}},
      {{0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {{1, 9999}, {0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1}},
      {{-1, 10000}, {0xFF, 0xFF, 0xFF, 0xFF, 1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1}},
  };
  for (const Case &c : cases) {
    GstVelkorUserData d{};
    gst_velkor_lib_fill_user_time(&d, &c.tv);
    EXPECT_EQ(bytes(d.timestamp, 11), c.block) << c.tv.tv_sec << "." << c.tv.tv_usec;
  }
}

TEST_F(UserDataTest, ChannelsOutsideTheTableAreRefused) {
  // Both limits are tried from outside: below 0, just above the channels the library reports, and
  // 9, the first index past the table's nine slots. The far values would index well outside the
  // table if the check came after the access.
  const gint32 channels[] = {-1, gst_velkor_lib_get_channels() + 1, 9, 1000, G_MININT32};
  // Gives channel 1 a record first, so that the end of the test can tell whether a refused call
  // has reached a neighbour's data.
  set_trigger("one", 1);
  for (gint32 ch : channels) {
    SCOPED_TRACE(ch);
    LogCapture log;
    gst_velkor_lib_user_data_init(ch);
    set_trigger("stray", ch);
    gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_IDENTITY, nullptr, ch);
    gchar *seen = nullptr;
    EXPECT_EQ(gst_velkor_lib_compare_trigger_data(&seen, ch), 0u);
    EXPECT_EQ(seen, nullptr);
    GstVelkorUserData copy;
    GstVelkorTimeVal tv{7, 0};
    gst_velkor_lib_user_data_get(&copy, &tv, ch);
    EXPECT_EQ(copy.trigger_data, nullptr);
    // The identity of a camera without sources, as the streams would carry it.
    EXPECT_EQ(bytes(copy.identity, 11), (Bytes{0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}));
    // The time block is filled for a refused channel as well. Seconds are big-endian, so 7 lands
    // in the fourth byte.
    EXPECT_EQ(copy.timestamp[3], 7);
    // A JPEG frame carries the same identity item: time and identity only.
    guint8 items[289];
    // Each of the two items is 6 framing bytes and 11 payload bytes, 34 in all. The time item
    // comes first, so the identity payload starts at 17 + 6. The copy above needs no Free, since
    // no text was allocated for it.
    ASSERT_EQ(gst_velkor_lib_insert_user_data(items, 1, &tv, GST_VELKOR_CONTAINER_JPEG, ch), 34u);
    EXPECT_EQ(bytes(items + 17 + 6, 11), bytes(copy.identity, 11));
    gst_velkor_lib_user_data_destroy(ch);
    // One warning for each refused call: Init, the two Sets, Compare, Get, Insert and Destroy. A
    // call that checked the channel twice, or not at all, would change the count.
    EXPECT_EQ(log.messages(GST_LEVEL_WARNING).size(), 7u);
    EXPECT_EQ(log.messages(GST_LEVEL_WARNING)[0],
              "user data: channel " + std::to_string(ch) + " is out of range");
  }
  EXPECT_EQ(bootblock_sim_read_count(), 2) << "only channel 1's record read the boot block";
  GstVelkorUserData copy;
  GstVelkorTimeVal tv{0, 0};
  gst_velkor_lib_user_data_get(&copy, &tv, 1);
  EXPECT_STREQ(copy.trigger_data, "one");
  gst_velkor_lib_user_data_free(&copy);
}

TEST_F(UserDataTest, ChannelsKeepTheirOwnData) {
  set_trigger("zero", 0);
  set_trigger("one", 1);
  GstVelkorUserData copy;
  GstVelkorTimeVal tv{0, 0};
  gst_velkor_lib_user_data_get(&copy, &tv, 0);
  EXPECT_STREQ(copy.trigger_data, "zero");
  gst_velkor_lib_user_data_free(&copy);
  // Destroying one channel must leave the text of the other in place.
  gst_velkor_lib_user_data_destroy(0);
  gst_velkor_lib_user_data_get(&copy, &tv, 1);
  EXPECT_STREQ(copy.trigger_data, "one");
  gst_velkor_lib_user_data_free(&copy);
}

// Trigger texts that show a torn copy: n copies of one letter, n set by the letter.
std::string pattern_text(int k) {
  // The letter alone fixes the length: a is 1 character long, c is 19 and z is 226. Successive
  // texts therefore differ in size, which makes Get meet a text that has grown since it chose its
  // allocation. Even the longest stays under the 249 characters that a JPEG item can hold, so
  // truncation cannot pass for a torn copy.
  char letter = static_cast<char>('a' + k % 26);
  return std::string(static_cast<size_t>(1 + (k % 26) * 9), letter);
}

// Takes the first letter as the key and rebuilds the text it should head, so mixed letters and a
// wrong length both fail. Null passes, because a reader may come before the first writer on its
// channel.
bool consistent(const char *text) {
  if (text == nullptr) return true;
  std::string s(text);
  return !s.empty() && s == pattern_text(s[0] - 'a');
}

// Two channels with six threads each. By t % 3, four threads write texts, four read but set the
// identity again on every 50th round, and four only read. The identity sources do not change, yet
// each new read of them first blanks the stored bytes, so a reader that got in without the lock
// could see zeros or FF FF where the sample identity belongs.
TEST_F(UserDataTest, CopiesUnderLoadAreNeverTorn) {
  constexpr int kThreads = 12;
  constexpr int kRounds = 400;
  std::latch start(kThreads);
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      gint32 channel = t % 2;
      // Holds every thread until all twelve exist; without it the first ones could finish their
      // rounds before the last ones start.
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        if (t % 3 == 0) {
          std::string text = pattern_text(t + i);
          set_trigger(text.c_str(), channel);
        } else if (t % 3 == 1 && i % 50 == 0) {
          gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_IDENTITY, nullptr, channel);
        } else {
          GstVelkorUserData copy;
          GstVelkorTimeVal tv{i, 0};
          gst_velkor_lib_user_data_get(&copy, &tv, channel);
          // Checks Get, which copies text and identity under one lock. The JPEG insertion below
          // takes another path, writing straight from the record, and needs its own check.
          if (!consistent(copy.trigger_data) || bytes(copy.identity, 11) != kIdentity) ++torn;
          guint8 items[289];
          guint n =
              gst_velkor_lib_insert_user_data(items, 1, &tv, GST_VELKOR_CONTAINER_JPEG, channel);
          // 34 bytes are time and identity alone. Anything beyond is a trigger item, whose text
          // starts after its 6 framing bytes at 40. The item has no NUL, so the string is built
          // from the length.
          if (n > 34) {
            std::string text(reinterpret_cast<char *>(items) + 40, n - 40);
            if (!consistent(text.c_str())) ++torn;
          }
          gst_velkor_lib_user_data_free(&copy);
        }
      }
    });
  }
  // The threads use locals of this test by reference, so they must end before the counter is read
  // and those locals go.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
}

// ---- Items and their insertion ----

constexpr GstVelkorTimeVal kTime{0x59682F00, 999999};
// 999999 microseconds are 99 hundredths, 0x63. Seconds and hundredths appear twice, closed by 01.
const Bytes kTimeBlock = {0x59, 0x68, 0x2F, 0x00, 0x63, 0x59, 0x68, 0x2F, 0x00, 0x63, 0x01};

// The framing holds the bytes expected in front of the text, and kept is how many characters of it
// survive.
struct TruncationCase {
  gint container;
  size_t length;  // of the trigger text
  Bytes framing;
  size_t kept;
  bool warned;
};

TEST_F(UserDataTest, TriggerItemsAreCutAt255Bytes) {
  // The limit of 255 covers the framing, so the room for text depends on the container: 255 - 6 =
  // 249 for JPEG, 255 - 4 = 251 for H.264 and 255 - 2 = 253 for MPEG-4. The JPEG length counts its
  // own two bytes and the H.264 length does not, yet both are 0xFD at the limit: 2 + 2 + 249 and 2
  // + 251. An empty text still makes an item, of framing alone.
  const TruncationCase cases[] = {
      {GST_VELKOR_CONTAINER_JPEG, 0, {0xFF, 0xFE, 0x00, 0x04, 0x0A, 0x03}, 0, false},
      {GST_VELKOR_CONTAINER_JPEG, 249, {0xFF, 0xFE, 0x00, 0xFD, 0x0A, 0x03}, 249, false},
      {GST_VELKOR_CONTAINER_JPEG, 250, {0xFF, 0xFE, 0x00, 0xFD, 0x0A, 0x03}, 249, true},
      {GST_VELKOR_CONTAINER_JPEG, 300, {0xFF, 0xFE, 0x00, 0xFD, 0x0A, 0x03}, 249, true},
      {GST_VELKOR_CONTAINER_H264, 0, {0x00, 0x02, 0x0A, 0x03}, 0, false},
      {GST_VELKOR_CONTAINER_H264, 251, {0x00, 0xFD, 0x0A, 0x03}, 251, false},
      {GST_VELKOR_CONTAINER_H264, 252, {0x00, 0xFD, 0x0A, 0x03}, 251, true},
      {GST_VELKOR_CONTAINER_MPEG4, 5, {0x0A, 0x03}, 5, false},
      {GST_VELKOR_CONTAINER_MPEG4, 253, {0x0A, 0x03}, 253, false},
      {GST_VELKOR_CONTAINER_MPEG4, 254, {0x0A, 0x03}, 253, true},
  };
  for (const TruncationCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.container) + "/" + std::to_string(c.length));
    std::string text;
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('A' + i % 26);
    GstVelkorUserData d{};
    // Borrows the string's buffer, so this struct must not go to Free, which would hand that
    // buffer to g_free.
    d.trigger_data = text.data();
    // The filler shows where writing stopped: the byte just behind the item must still be EE.
    Bytes out(300, 0xEE);
    LogCapture log;
    guint n = gst_velkor_lib_create_comment_header(c.container, GST_VELKOR_USER_DATA_TRIGGER,
                                                   out.data(), &d);
    ASSERT_EQ(n, c.framing.size() + c.kept);
    EXPECT_LE(n, 255u);
    EXPECT_EQ(bytes(out.data(), c.framing.size()), c.framing);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()) + c.framing.size(), c.kept),
              text.substr(0, c.kept));
    EXPECT_EQ(out[n], 0xEE) << "written past the item";
    EXPECT_EQ(log.count(GST_LEVEL_WARNING, "Trigger data truncated"), c.warned ? 1 : 0);
  }
}

// The 11-byte payload gives a JPEG length of 15 (0x0F), which includes the length field, and an
// H.264 length of 13 (0x0D), which does not. The time item of MPEG-4 has a payload of its own form
// and is checked with the MPEG sets.
TEST_F(UserDataTest, ItemsOfEachContainer) {
  GstVelkorUserData d{};
  std::copy(kIdentity.begin(), kIdentity.end(), d.identity);
  std::copy(kTimeBlock.begin(), kTimeBlock.end(), d.timestamp);
  struct Case {
    gint container, kind;
    Bytes item;
  } cases[] = {
      {GST_VELKOR_CONTAINER_JPEG, 0, cat({{0xFF, 0xFE, 0x00, 0x0F, 0x0A, 0x00}, kIdentity})},
      {GST_VELKOR_CONTAINER_JPEG, 1, cat({{0xFF, 0xFE, 0x00, 0x0F, 0x0A, 0x01}, kTimeBlock})},
      {GST_VELKOR_CONTAINER_H264, 0, cat({{0x00, 0x0D, 0x0A, 0x00}, kIdentity})},
      {GST_VELKOR_CONTAINER_H264, 1, cat({{0x00, 0x0D, 0x0A, 0x01}, kTimeBlock})},
      {GST_VELKOR_CONTAINER_MPEG4, 0, cat({{0x0A, 0x00}, kIdentity})},
      {GST_VELKOR_CONTAINER_JPEG, 3, {}},  // no trigger data: no item
  };
  for (const Case &c : cases) {
    Bytes out(32, 0xEE);
    guint n = gst_velkor_lib_create_comment_header(c.container, c.kind, out.data(), &d);
    EXPECT_EQ(bytes(out.data(), n), c.item) << c.container << "/" << c.kind;
    EXPECT_EQ(out[n], 0xEE);
  }
}

TEST_F(UserDataTest, JpegSetWithoutTriggerData) {
  Bytes out(300, 0xEE);
  // JPEG ignores the full flag: 0 here still yields time and identity. The time comes first, the
  // reverse of the order in the other two containers.
  guint n = gst_velkor_lib_insert_user_data(out.data(), 0, &kTime, GST_VELKOR_CONTAINER_JPEG, 1);
  Bytes expected = cat({{0xFF, 0xFE, 0x00, 0x0F, 0x0A, 0x01},
                        kTimeBlock,
                        {0xFF, 0xFE, 0x00, 0x0F, 0x0A, 0x00},
                        kIdentity});
  ASSERT_EQ(n, 34u);
  EXPECT_EQ(bytes(out.data(), n), expected);
  EXPECT_EQ(out[n], 0xEE);
}

TEST_F(UserDataTest, JpegSetWithTriggerData) {
  std::string text(300, 't');
  set_trigger(text.c_str(), 1);
  Bytes out(300, 0xEE);
  LogCapture log;
  guint n = gst_velkor_lib_insert_user_data(out.data(), 1, &kTime, GST_VELKOR_CONTAINER_JPEG, 1);
  // 34 bytes of time and identity plus one trigger item of the maximum 255. The record keeps all
  // 300 characters; the cut is made each time an item is written.
  ASSERT_EQ(n, 289u);
  EXPECT_EQ(bytes(out.data() + 34, 6), (Bytes{0xFF, 0xFE, 0x00, 0xFD, 0x0A, 0x03}));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()) + 40, 249), text.substr(0, 249));
  EXPECT_EQ(out[n], 0xEE);
  EXPECT_TRUE(log.has(GST_LEVEL_WARNING, "Trigger data truncated"));
}

TEST_F(UserDataTest, UpdateJpegTimestamp) {
  set_trigger("x", 1);
  Bytes frame(64, 0x00);
  frame[0] = 0xFF;
  frame[1] = 0xD8;
  // The items go behind the two bytes of the start marker. They take 34 + 6 + 1 = 41 bytes for the
  // one-letter text, and the rest of the frame stays zero.
  guint n =
      gst_velkor_lib_insert_user_data(frame.data() + 2, 1, &kTime, GST_VELKOR_CONTAINER_JPEG, 1);
  ASSERT_EQ(n, 41u);
  Bytes before = frame;
  GstVelkorTimeVal later{0x59682F01, 120000};
  EXPECT_EQ(gst_velkor_lib_update_jpeg_timestamp(frame.data(), static_cast<guint>(frame.size()),
                                                 &later, 1),
            1u);
  // Only the 11 payload bytes of the time item may differ, at 2 + 6 in the frame. 120000
  // microseconds are 12 hundredths, 0x0C.
  Bytes expected = before;
  const Bytes block = {0x59, 0x68, 0x2F, 0x01, 0x0C, 0x59, 0x68, 0x2F, 0x01, 0x0C, 0x01};
  std::copy(block.begin(), block.end(), expected.begin() + 2 + 6);
  EXPECT_EQ(frame, expected);

  // A time item that ends on the frame's last byte is found; one byte less is not.
  Bytes tail(10, 0x00);
  // Ten zeros and the 17-byte time item make 27 bytes, so the item starts at 10, which is the last
  // position searched (27 - 17). In the second call it starts at 9, but the search over 25 bytes
  // ends at 8.
  tail.insert(tail.end(), before.begin() + 2, before.begin() + 2 + 17);
  EXPECT_EQ(gst_velkor_lib_update_jpeg_timestamp(tail.data(), 27, &later, 1), 1u);
  EXPECT_EQ(gst_velkor_lib_update_jpeg_timestamp(tail.data() + 1, 25, &later, 1), 0u);

  // Identity and trigger items are not time items; short frames have none.
  Bytes other(before.begin() + 2 + 17, before.end());
  EXPECT_EQ(gst_velkor_lib_update_jpeg_timestamp(other.data(), static_cast<guint>(other.size()),
                                                 &later, 1),
            0u);
  // Sizes under 17 return before the search. Its upper bound is an unsigned difference, which
  // would wrap round to a huge value for them.
  EXPECT_EQ(gst_velkor_lib_update_jpeg_timestamp(before.data() + 2, 16, &later, 1), 0u);
  EXPECT_EQ(gst_velkor_lib_update_jpeg_timestamp(before.data(), 0, &later, 1), 0u);
}

// Without the full flag an MPEG-4 insertion returns before it asks the store for a copy, so
// channel 1 still has no record afterwards and the boot block is not read. H.264 differs: it still
// writes trigger data in that case.
TEST_F(UserDataTest, MpegFullZeroWritesNothing) {
  Bytes out(8, 0xEE);
  int reads = bootblock_sim_read_count();
  EXPECT_EQ(gst_velkor_lib_insert_user_data(out.data(), 0, &kTime, GST_VELKOR_CONTAINER_MPEG4, 1),
            0u);
  EXPECT_EQ(out, Bytes(8, 0xEE));
  EXPECT_EQ(bootblock_sim_read_count(), reads) << "no record is created";
}

// The one SEI message of an H.264 unit, which must be user data unregistered.
velkor::testing::SeiMessage only_sei(const guint8 *data, guint size) {
  bool ok = false;
  std::vector<velkor::testing::SeiMessage> m =
      velkor::testing::H264Reader().sei_messages(data, size, 0, &ok);
  EXPECT_TRUE(ok);
  if (m.size() != 1) {
    ADD_FAILURE() << m.size() << " SEI messages";
    return {};
  }
  EXPECT_EQ(m[0].payload_type, guint(GST_H264_SEI_USER_DATA_UNREGISTERED));
  return m[0];
}

TEST_F(UserDataTest, H264SetsInOneSeiUnit) {
  // Zero seconds put 00 00 00 runs into the time item: the SEI unit needs
  // emulation prevention, which the parser must undo.
  const GstVelkorTimeVal zero{0, 0};
  const Bytes zero_block = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes identity_item = cat({{0x00, 0x0D, 0x0A, 0x00}, kIdentity});
  const Bytes time_item = cat({{0x00, 0x0D, 0x0A, 0x01}, zero_block});
  const std::string long_text(260, 'h');
  struct Case {
    const char *trigger;  // nullptr: none
    gint full;
    Bytes payload;  // empty: nothing written
  } cases[] = {
      {nullptr, 0, {}},
      {nullptr, 1, cat({identity_item, time_item})},
      {"", 0, {0x00, 0x02, 0x0A, 0x03}},
      {"abc", 0, {0x00, 0x05, 0x0A, 0x03, 'a', 'b', 'c'}},
      {"abc", 1, cat({identity_item, time_item, {0x00, 0x05, 0x0A, 0x03, 'a', 'b', 'c'}})},
      {long_text.c_str(), 1,
       cat({identity_item, time_item, {0x00, 0xFD, 0x0A, 0x03}, Bytes(251, 'h')})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.trigger ? c.trigger : "(none)").substr(0, 8) + " full " +
                 std::to_string(c.full));
    set_trigger(c.trigger, 1);
    Bytes out(400, 0xEE);
    guint n =
        gst_velkor_lib_insert_user_data(out.data(), c.full, &zero, GST_VELKOR_CONTAINER_H264, 1);
    if (c.payload.empty()) {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(out, Bytes(400, 0xEE));
      continue;
    }
    EXPECT_EQ(out[n], 0xEE);
    const velkor::testing::SeiMessage sei = only_sei(out.data(), n);
    EXPECT_EQ(sei.uuid, Bytes(16, 0xAA));
    EXPECT_EQ(sei.data, c.payload);
    // The same as the SEI writer makes of the items.
    Bytes direct(400, 0xEE);
    EXPECT_EQ(
        h264_insert_sei(direct.data(), c.payload.data(), static_cast<guint32>(c.payload.size())),
        n);
    EXPECT_EQ(bytes(out.data(), n), bytes(direct.data(), n));
  }
}

// The room an H.264 element keeps for a set: zeros in the identity and the
// time make the longest runs that need emulation prevention, and the longest
// trigger item fills the payload to 285 bytes.
TEST_F(UserDataTest, LongestH264SetIs321Bytes) {
  bootblock_sim_set_param("SERNO", "000000000000");
  bootblock_sim_set_param("HWID", "0");
  file.write("RELEASE=\"0.0\"\nBUILD=\"0\"\n");
  gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_IDENTITY, nullptr, 1);
  set_trigger(std::string(300, 't').c_str(), 1);
  const GstVelkorTimeVal zero{0, 0};
  Bytes out(400, 0xEE);
  LogCapture log;  // the cut trigger data is logged
  guint n = gst_velkor_lib_insert_user_data(out.data(), 1, &zero, GST_VELKOR_CONTAINER_H264, 1);
  EXPECT_EQ(n, 321u);
  EXPECT_EQ(out[n], 0xEE);
  const velkor::testing::SeiMessage sei = only_sei(out.data(), n);
  ASSERT_EQ(sei.data.size(), 285u);
  EXPECT_EQ(bytes(sei.data.data() + 4, 11), Bytes(11, 0x00)) << "identity";
}

TEST_F(UserDataTest, MpegSetsBehindUserDataStartCodes) {
  const Bytes start_code = {0x00, 0x00, 0x01, 0xB2};
  GstVelkorUserData copy{};
  gst_velkor_lib_fill_user_time(&copy, &kTime);
  // MPEG-4 carries the time as 12 bytes made from the time block, not as the 11-byte block itself.
  // The expected bytes come from the same function the library calls, so this test settles where
  // they stand, not how they are encoded.
  Bytes time_form(12);
  ASSERT_EQ(mpeg_create_header_timestamp(time_form.data(), &copy), 12);
  const Bytes without_trigger =
      cat({start_code, {0x0A, 0x00}, kIdentity, start_code, {0x0A, 0x01}, time_form});
  // Start code 4, tag and kind 2, then 11 identity bytes make 17; the time item with its 12 bytes
  // makes 18.
  ASSERT_EQ(without_trigger.size(), 17u + 18u);

  Bytes out(300, 0xEE);
  guint n = gst_velkor_lib_insert_user_data(out.data(), 1, &kTime, GST_VELKOR_CONTAINER_MPEG4, 1);
  EXPECT_EQ(bytes(out.data(), n), without_trigger);
  EXPECT_EQ(out[n], 0xEE);

  std::string text(300, 'm');
  set_trigger(text.c_str(), 1);
  n = gst_velkor_lib_insert_user_data(out.data(), 1, &kTime, GST_VELKOR_CONTAINER_MPEG4, 1);
  // 35 bytes as before, then a start code of 4 and a trigger item of 255. Insertion starts again
  // at the front of the buffer, so the earlier set is overwritten.
  EXPECT_EQ(n, 294u);
  EXPECT_EQ(bytes(out.data(), n),
            cat({without_trigger, start_code, {0x0A, 0x03}, Bytes(253, 'm')}));
  // The MPEG-4 time item on its own.
  Bytes item(32, 0xEE);
  EXPECT_EQ(gst_velkor_lib_create_comment_header(GST_VELKOR_CONTAINER_MPEG4,
                                                 GST_VELKOR_USER_DATA_TIME, item.data(), &copy),
            14u);
  EXPECT_EQ(bytes(item.data(), 14), cat({{0x0A, 0x01}, time_form}));
}

// Caller misuse is refused with a warning naming the C function; freeing no
// copy is no misuse, as with g_free.
TEST_F(UserDataTest, MisuseIsAPrecondition) {
  set_trigger("abc", 1);
  // Each case names the function and the expression that its warning must show, so renaming a
  // parameter in the library changes what is expected here.
  struct Case {
    const char *function, *expression;
    std::function<void()> call;
  } cases[] = {
      {"gst_velkor_lib_user_data_get", "out != NULL",
       [] { gst_velkor_lib_user_data_get(nullptr, &kTime, 1); }},
      {"gst_velkor_lib_user_data_get", "tv != NULL",
       [] {
         // Zeroed beforehand because Get returns before it touches the struct when the time is
         // null, which would leave the pointer indeterminate.
         GstVelkorUserData copy{};
         gst_velkor_lib_user_data_get(&copy, nullptr, 1);
         EXPECT_EQ(copy.trigger_data, nullptr) << "nothing handed out";
       }},
      {"gst_velkor_lib_insert_user_data", "tv != NULL",
       [] {
         Bytes out(300, 0xEE);
         EXPECT_EQ(
             gst_velkor_lib_insert_user_data(out.data(), 1, nullptr, GST_VELKOR_CONTAINER_JPEG, 1),
             0u);
         EXPECT_EQ(out, Bytes(300, 0xEE));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    // A fresh capture for each case, so that expect_one counts the warning of this call alone.
    velkor::testing::PreconditionCapture warnings;
    c.call();
    warnings.expect_one(c.function, c.expression);
  }
  velkor::testing::PreconditionCapture warnings;
  gst_velkor_lib_user_data_free(nullptr);
  EXPECT_TRUE(warnings.warnings().empty());
}

using UserDataDeathTest = UserDataTest;

// The assertion messages name the C function, not its C++ signature or an
// internal helper.
TEST_F(UserDataDeathTest, UnknownContainerOrKindStops) {
  GstVelkorUserData d{};
  guint8 out[300];
  // A regular expression that ends in an escaped parenthesis; each call below adds the start of
  // the asserted condition. The function name in it must be the exported one.
  const std::string assertion = ":gst_velkor_lib_create_comment_header: assertion failed: \\(";
  // Container 3 is one past the three entries of the framing table, so the assertion has to come
  // before the table is indexed.
  EXPECT_DEATH(gst_velkor_lib_create_comment_header(3, 0, out, &d),
               assertion + "container == GST_VELKOR_CONTAINER_JPEG");
  EXPECT_DEATH(gst_velkor_lib_create_comment_header(0, 2, out, &d),
               assertion + "kind == GST_VELKOR_USER_DATA_IDENTITY");
  EXPECT_DEATH(gst_velkor_lib_create_comment_header(0, 0, nullptr, &d), assertion + "header\\)");
  // Insert does not assert the container up front: an unknown one gets through the MPEG-4 and JPEG
  // shortcuts and stops in the default branch of the switch.
  EXPECT_DEATH(gst_velkor_lib_insert_user_data(out, 1, &kTime, 3, 1),
               ":gst_velkor_lib_insert_user_data: code should not be reached");
  // The size of 20 is enough for a time item, so nothing but the null check can stop the call
  // before the data is read.
  EXPECT_DEATH(gst_velkor_lib_update_jpeg_timestamp(nullptr, 20, &kTime, 1),
               ":gst_velkor_lib_update_jpeg_timestamp: assertion failed: \\(data\\)");
}

}  // namespace
