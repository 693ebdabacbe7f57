/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "userdata.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bootblock/bootblock.h"
#include "envvar.h"
#include "gstvelkor5lib.h"
#include "h264.h"
#include "mpeg4.h"
#include "userdatasources.h"
#include "velkorcheck.h"
#include "velkorlog.h"

namespace velkor {
namespace {

// Parameter buffers take 12 characters and the NUL.
constexpr size_t kParamBuffer = 13;
// The boot block library delivers a value with this code too.
constexpr int kBootBlockValueDelivered = -982;

}  // namespace

gint read_env_var_param(const gchar *parameter, gchar *buf) {
  VELKOR_ASSERT(parameter);
  VELKOR_ASSERT(buf);
  gchar *value = nullptr;
  if (envvar_get_par_value(parameter, &value) != 0 || value == nullptr) {
    VELKOR_LOG("Could not get param value: %s\n", parameter);
    return -1;
  }
  gint result = -1;
  if (std::strlen(value) >= kParamBuffer) {
    VELKOR_LOG("Param value too long:%s=%s\n", parameter, value);
  } else {
    std::strcpy(buf, value);
    result = 0;
  }
  g_free(value);
  return result;
}

namespace {

void log_boot_block_error(int code, int err) {
  VELKOR_LOG("%s %s\n", bootblock_translated_error(code), err != 0 ? g_strerror(err) : "");
}

}  // namespace

gint read_boot_block_param(const gchar *parameter, gchar *buf) {
  VELKOR_ASSERT(parameter);
  VELKOR_ASSERT(buf);
  bootblock_chip_pars pars;
  bootblock_default_chip_pars(&pars);
  int err = 0;
  int code = bootblock_set_chip_pars(nullptr, &err, &pars);
  if (code != 0) {
    log_boot_block_error(code, err);
    return -1;
  }
  char *value = nullptr;
  err = 0;
  code = bootblock_read_param(parameter, &value, 0, &err, &pars);
  gint result = -1;
  if (code != 0 && code != kBootBlockValueDelivered) {
    log_boot_block_error(code, err);
  } else if (value != nullptr && std::strlen(value) < kParamBuffer) {
    std::strcpy(buf, value);
    result = 0;
  }
  g_free(value);
  return result;
}

namespace {

constexpr size_t kBlockSize = 11;

// Identity block offsets.
constexpr size_t kHardwareId = 0;
constexpr size_t kReleaseMajor = 2;
constexpr size_t kReleaseMinor = 3;
constexpr size_t kBuildNumber = 4;
constexpr size_t kSerialNumber = 5;
constexpr size_t kSerialBytes = 6;

// Channel 0 and the eight capture channels that the driver has nodes for; the
// usable part is what gst_velkor_lib_get_channels reports.
constexpr gint32 kChannelSlots = 9;

// Records are GstVelkorUserData with an unused time block.
GstVelkorUserData *table[kChannelSlots];
// Bytes of each record's trigger text with its NUL, 0 for none; written under
// the lock, read without it as the size to allocate a copy at.
std::atomic<gsize> trigger_size[kChannelSlots];

// Guards the table and its records.  Recursive because Init fills the identity
// as Set does, and Set and Get run Init, each while holding it.  Set up once,
// before any thread takes it: GLib's lazy set-up of a static mutex publishes
// the lock through atomics that race detectors cannot see.
GRecMutex *table_lock() {
  static GRecMutex *lock = [] {
    static GRecMutex mutex;
    g_rec_mutex_init(&mutex);
    return &mutex;
  }();
  return lock;
}

bool valid_channel(gint32 channel) {
  if (channel >= 0 && channel < kChannelSlots && channel <= gst_velkor_lib_get_channels())
    return true;
  VELKOR_WARNING("user data: channel %d is out of range", channel);
  return false;
}

class TableLock {
 public:
  TableLock() { g_rec_mutex_lock(table_lock()); }
  ~TableLock() { g_rec_mutex_unlock(table_lock()); }
  TableLock(const TableLock &) = delete;
  TableLock &operator=(const TableLock &) = delete;
};

// strtoul's rules (base 16) on a 64-bit value, whatever the width of long.
guint64 parse_hex(const char *text) {
  return std::strtoull(text, nullptr, 16);
}

// What a camera without any source of its identity carries: all 0 but the
// release, FF FF.
void unknown_identity(guint8 *identity) {
  std::memset(identity, 0, kBlockSize);
  identity[kReleaseMajor] = 0xFF;
  identity[kReleaseMinor] = 0xFF;
}

void read_identity(guint8 *identity) {
  unknown_identity(identity);
  gchar value[kParamBuffer];

  if (read_boot_block_param("SERNO", value) == 0) {
    VELKOR_LOG("Got serial number: %s", value);
    size_t length = std::strlen(value);
    for (size_t i = 0; i < kSerialBytes; ++i) {
      char pair[3] = {};
      if (2 * i < length) std::memcpy(pair, value + 2 * i, std::min<size_t>(2, length - 2 * i));
      identity[kSerialNumber + i] = static_cast<guint8>(parse_hex(pair));
    }
  }

  if (read_boot_block_param("HWID", value) == 0) {
    VELKOR_LOG("Got hardware id: %s", value);
    guint64 hwid = parse_hex(value);
    identity[kHardwareId] = static_cast<guint8>(hwid >> 8);
    identity[kHardwareId + 1] = static_cast<guint8>(hwid);
  }

  if (read_env_var_param("RELEASE", value) == 0) {
    VELKOR_LOG("Got firmware release: %s", value);
    unsigned major = 0, minor = 0;
    if (std::sscanf(value, "%u.%u", &major, &minor) == 2) {
      identity[kReleaseMajor] = static_cast<guint8>(major);
      identity[kReleaseMinor] = static_cast<guint8>(minor);
    } else {
      VELKOR_DEBUG("Warning: no valid firmware version string found!");
    }
  }

  if (read_env_var_param("BUILD", value) == 0) {
    VELKOR_LOG("Got build nr: %s", value);
    unsigned build = 0;
    if (std::sscanf(value, "%u", &build) == 1) identity[kBuildNumber] = static_cast<guint8>(build);
  }
}

void put_time_block(guint8 *block, const GstVelkorTimeVal *tv) {
  // Layout: seconds (4, big-endian), hundredths (1), seconds, hundredths, 01.
  guint32 seconds = static_cast<guint32>(tv->tv_sec);
  guint8 hundredths = static_cast<guint8>(tv->tv_usec / 10000);
  for (int copy = 0; copy < 2; ++copy) {
    *block++ = static_cast<guint8>(seconds >> 24);
    *block++ = static_cast<guint8>(seconds >> 16);
    *block++ = static_cast<guint8>(seconds >> 8);
    *block++ = static_cast<guint8>(seconds);
    *block++ = hundredths;
  }
  *block = 0x01;
}

// The caller holds the lock and has checked the channel.
GstVelkorUserData *record_of(gint32 channel) {
  if (table[channel] == nullptr) gst_velkor_lib_user_data_init(channel);
  return table[channel];
}

}  // namespace
}  // namespace velkor

extern "C" {

void gst_velkor_lib_user_data_init(gint32 channel) {
  using namespace velkor;
  VELKOR_LOG("user data init chan %d", channel);
  if (!valid_channel(channel)) return;
  TableLock lock;
  if (table[channel] != nullptr) return;
  table[channel] = g_new0(GstVelkorUserData, 1);
  read_identity(table[channel]->identity);
}

void gst_velkor_lib_user_data_destroy(gint32 channel) {
  using namespace velkor;
  VELKOR_LOG("user data destroy channel %d", channel);
  if (!valid_channel(channel)) return;
  TableLock lock;
  GstVelkorUserData *record = table[channel];
  if (record == nullptr) return;
  g_free(record->trigger_data);
  g_free(record);
  table[channel] = nullptr;
  trigger_size[channel] = 0;
}

void gst_velkor_lib_user_data_set(gint kind, gpointer data, gint32 channel) {
  using namespace velkor;
  if (!valid_channel(channel)) return;
  TableLock lock;
  GstVelkorUserData *record = record_of(channel);
  if (kind == GST_VELKOR_USER_DATA_IDENTITY) {
    read_identity(record->identity);
  } else if (kind == GST_VELKOR_USER_DATA_TRIGGER) {
    const gchar *text = data != nullptr ? *static_cast<gchar **>(data) : nullptr;
    g_free(record->trigger_data);
    record->trigger_data = g_strdup(text);
    trigger_size[channel] = text != nullptr ? std::strlen(text) + 1 : 0;
    VELKOR_LOG("trigger data set: %s", text != nullptr ? text : "(NULL)");
  }
}

void gst_velkor_lib_user_data_get(GstVelkorUserData *out, const GstVelkorTimeVal *tv,
                                  gint32 channel) {
  using namespace velkor;
  VELKOR_RETURN_IF_FAIL(out != NULL);
  VELKOR_RETURN_IF_FAIL(tv != NULL);
  out->trigger_data = nullptr;
  unknown_identity(out->identity);
  if (valid_channel(channel)) {
    // The text's copy is allocated before the lock is taken, at the size the
    // text last had, so that the lock is held for the copies alone; a text
    // that grew in between takes a second round.
    gsize room = trigger_size[channel].load(std::memory_order_relaxed);
    gchar *text = room != 0 ? static_cast<gchar *>(g_malloc(room)) : nullptr;
    for (;;) {
      {
        TableLock lock;
        const GstVelkorUserData *record = record_of(channel);
        const gsize size = trigger_size[channel].load(std::memory_order_relaxed);
        if (size <= room) {
          if (size != 0) std::memcpy(text, record->trigger_data, size);
          std::memcpy(out->identity, record->identity, sizeof out->identity);
          room = size;
          break;
        }
        room = size;
      }
      text = static_cast<gchar *>(g_realloc(text, room));
    }
    if (room != 0)
      out->trigger_data = text;
    else
      g_free(text);
  }
  gst_velkor_lib_fill_user_time(out, tv);
}

void gst_velkor_lib_user_data_free(GstVelkorUserData *data) {
  if (data == nullptr) return;  // as g_free(NULL)
  g_free(data->trigger_data);
  data->trigger_data = nullptr;
}

guint gst_velkor_lib_compare_trigger_data(gchar **current, gint32 channel) {
  using namespace velkor;
  if (!valid_channel(channel)) return 0;
  TableLock lock;
  const GstVelkorUserData *record = table[channel];
  if (record == nullptr || record->trigger_data == nullptr) return 0;
  if (*current != nullptr && std::strcmp(*current, record->trigger_data) == 0) return 0;
  g_free(*current);
  *current = g_strdup(record->trigger_data);
  return 1;
}

void gst_velkor_lib_fill_user_time(GstVelkorUserData *data, const GstVelkorTimeVal *tv) {
  velkor::put_time_block(data->timestamp, tv);
}

}  // extern "C"

namespace velkor {
namespace {

constexpr guint8 kItemTag = 0x0A;
// An item's length must fit the one-byte size that readers of the items keep.
constexpr size_t kMaxItem = 255;
// Room for identity, time and the longest trigger data item in one H.264 SEI payload.
constexpr size_t kSeiScratch = 15 + 15 + kMaxItem;
constexpr guint8 kMpegUserDataStartCode[] = {0x00, 0x00, 0x01, 0xB2};
constexpr guint kJpegTimeItem = 17;

// Bytes in front of the payload, by container: JPEG FF FE, length, tag,
// kind; H.264 length, tag, kind; MPEG-4 tag, kind.
constexpr size_t kFraming[] = {2 + 2 + 1 + 1, 2 + 1 + 1, 1 + 1};
static_assert(GST_VELKOR_CONTAINER_JPEG == 0 && GST_VELKOR_CONTAINER_H264 == 1 &&
              GST_VELKOR_CONTAINER_MPEG4 == 2);

// ISO/IEC 14496-2 forbids 23 zero bits in a row inside user data.  Zero bytes
// without 01 behind them are read as stuffing before the next start code;
// 00 00 01 would start a packet of its own and derail every decoder.
bool emulates_start_code(const guint8 *item, size_t length) {
  for (size_t i = 0; i + 2 < length; ++i)
    if (item[i] == 0x00 && item[i + 1] == 0x00 && item[i + 2] == 0x01) return true;
  return false;
}

guint8 *put_u8(guint8 *p, guint8 value) {
  *p = value;
  return p + 1;
}

guint8 *put_u16(guint8 *p, size_t value) {
  p[0] = static_cast<guint8>(value >> 8);
  p[1] = static_cast<guint8>(value);
  return p + 2;
}

guint8 *put_bytes(guint8 *p, const void *bytes, size_t n) {
  std::memcpy(p, bytes, n);
  return p + n;
}

void put_framing(guint8 *header, gint container, gint kind, size_t payload) {
  guint8 *p = header;
  if (container == GST_VELKOR_CONTAINER_JPEG) {
    p = put_u16(p, 0xFFFE);  // COM marker
    p = put_u16(p, 2 + 1 + 1 + payload);
  } else if (container == GST_VELKOR_CONTAINER_H264) {
    p = put_u16(p, 1 + 1 + payload);
  }
  p = put_u8(p, kItemTag);
  put_u8(p, static_cast<guint8>(kind));
}

// The trigger data item of a text of length characters, cut to fit 255 bytes.
guint put_trigger_item(guint8 *header, gint container, const gchar *text, size_t length) {
  const size_t framing = kFraming[container];
  if (length + framing > kMaxItem) {
    VELKOR_WARNING("Trigger data truncated");
    length = kMaxItem - framing;
  }
  std::memcpy(header + framing, text, length);
  put_framing(header, container, GST_VELKOR_USER_DATA_TRIGGER, length);
  return static_cast<guint>(framing + length);
}

// Every JPEG frame carries the items, so they are written straight from the
// channel's record while the lock is held, instead of from a copy whose
// trigger text would be allocated and freed for each frame.  The lock covers
// the identity and trigger text copies only; the time item is written before.
guint write_jpeg_items(guint8 *out, const GstVelkorTimeVal *tv, gint32 channel) {
  constexpr gint kJpeg = GST_VELKOR_CONTAINER_JPEG;
  constexpr size_t kComFraming = kFraming[kJpeg];
  constexpr guint kTimeAndIdentity = 2 * (kComFraming + kBlockSize);
  put_framing(out, kJpeg, GST_VELKOR_USER_DATA_TIME, kBlockSize);
  put_time_block(out + kComFraming, tv);
  guint8 *identity = out + kComFraming + kBlockSize;
  put_framing(identity, kJpeg, GST_VELKOR_USER_DATA_IDENTITY, kBlockSize);
  if (!valid_channel(channel)) {
    unknown_identity(identity + kComFraming);
    return kTimeAndIdentity;
  }
  TableLock lock;
  const GstVelkorUserData *record = record_of(channel);
  std::memcpy(identity + kComFraming, record->identity, kBlockSize);
  const gsize size = trigger_size[channel].load(std::memory_order_relaxed);
  if (size == 0) return kTimeAndIdentity;
  return kTimeAndIdentity +
         put_trigger_item(out + kTimeAndIdentity, kJpeg, record->trigger_data, size - 1);
}

}  // namespace
}  // namespace velkor

extern "C" {

guint gst_velkor_lib_create_comment_header(gint container, gint kind, guint8 *header,
                                           const GstVelkorUserData *user_data) {
  using namespace velkor;
  VELKOR_ASSERT(header);
  VELKOR_ASSERT(container == GST_VELKOR_CONTAINER_JPEG || container == GST_VELKOR_CONTAINER_H264 ||
                container == GST_VELKOR_CONTAINER_MPEG4);
  VELKOR_ASSERT(kind == GST_VELKOR_USER_DATA_IDENTITY || kind == GST_VELKOR_USER_DATA_TIME ||
                kind == GST_VELKOR_USER_DATA_TRIGGER);
  size_t framing = kFraming[container];
  size_t payload = 0;
  if (kind == GST_VELKOR_USER_DATA_TIME && container == GST_VELKOR_CONTAINER_MPEG4) {
    payload = static_cast<size_t>(mpeg_create_header_timestamp(header + framing, user_data));
  } else if (kind == GST_VELKOR_USER_DATA_IDENTITY) {
    payload = sizeof user_data->identity;
    std::memcpy(header + framing, user_data->identity, payload);
  } else if (kind == GST_VELKOR_USER_DATA_TIME) {
    payload = sizeof user_data->timestamp;
    std::memcpy(header + framing, user_data->timestamp, payload);
  } else {
    if (user_data->trigger_data == nullptr) return 0;
    return put_trigger_item(header, container, user_data->trigger_data,
                            std::strlen(user_data->trigger_data));
  }
  put_framing(header, container, kind, payload);
  return static_cast<guint>(framing + payload);
}

guint gst_velkor_lib_insert_user_data(guint8 *out, gint full, const GstVelkorTimeVal *tv,
                                      gint container, gint32 channel) {
  using namespace velkor;
  VELKOR_RETURN_VAL_IF_FAIL(tv != NULL, 0);
  if (container == GST_VELKOR_CONTAINER_MPEG4 && !full) return 0;
  if (container == GST_VELKOR_CONTAINER_JPEG) return write_jpeg_items(out, tv, channel);
  GstVelkorUserData copy;
  gst_velkor_lib_user_data_get(&copy, tv, channel);
  guint written = 0;
  switch (container) {
    case GST_VELKOR_CONTAINER_H264: {
      guint8 scratch[kSeiScratch];
      guint length = 0;
      if (full) {
        length += gst_velkor_lib_create_comment_header(container, GST_VELKOR_USER_DATA_IDENTITY,
                                                       scratch + length, &copy);
        length += gst_velkor_lib_create_comment_header(container, GST_VELKOR_USER_DATA_TIME,
                                                       scratch + length, &copy);
      }
      length += gst_velkor_lib_create_comment_header(container, GST_VELKOR_USER_DATA_TRIGGER,
                                                     scratch + length, &copy);
      written = h264_insert_sei(out, scratch, length);
      break;
    }
    case GST_VELKOR_CONTAINER_MPEG4: {
      const gint kinds[] = {GST_VELKOR_USER_DATA_IDENTITY, GST_VELKOR_USER_DATA_TIME,
                            GST_VELKOR_USER_DATA_TRIGGER};
      for (gint kind : kinds) {
        guint8 item[kMaxItem];
        guint length = gst_velkor_lib_create_comment_header(container, kind, item, &copy);
        if (length == 0) continue;
        // Only the identity holds raw binary bytes; the time item has its
        // marker bits and the trigger text no NUL.
        if (kind == GST_VELKOR_USER_DATA_IDENTITY && emulates_start_code(item, length)) {
          VELKOR_WARNING("camera identity left out of the MPEG-4 user data: it holds 00 00 01");
          continue;
        }
        guint8 *p = put_bytes(out + written, kMpegUserDataStartCode, sizeof kMpegUserDataStartCode);
        put_bytes(p, item, length);
        written += sizeof kMpegUserDataStartCode + length;
      }
      break;
    }
    default:
      VELKOR_ASSERT_NOT_REACHED();
  }
  gst_velkor_lib_user_data_free(&copy);
  return written;
}

guint gst_velkor_lib_update_jpeg_timestamp(guint8 *data, guint size, const GstVelkorTimeVal *tv,
                                           gint32 channel) {
  using namespace velkor;
  VELKOR_ASSERT(data);
  VELKOR_ASSERT(tv);
  if (size < kJpegTimeItem) return 0;
  // The time item: COM marker, any length, tag, kind 1.
  for (guint p = 0; p <= size - kJpegTimeItem; ++p) {
    if (data[p] != 0xFF || data[p + 1] != 0xFE || data[p + 4] != kItemTag ||
        data[p + 5] != GST_VELKOR_USER_DATA_TIME)
      continue;
    GstVelkorUserData copy;
    gst_velkor_lib_user_data_get(&copy, tv, channel);
    gst_velkor_lib_create_comment_header(GST_VELKOR_CONTAINER_JPEG, GST_VELKOR_USER_DATA_TIME,
                                         data + p, &copy);
    gst_velkor_lib_user_data_free(&copy);
    return 1;
  }
  return 0;
}

}  // extern "C"
