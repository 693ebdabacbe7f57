/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "gstvelkor5lib.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "gstvelkorlib.h"
#include "gstvelkoroverlay.h"
#include "h264.h"
#include "resolution/resolution.h"
#include "velkorcheck.h"
#include "velkordriver.h"
#include "velkorlog.h"

namespace {

constexpr int kNodeSlots = 11;  // channel 0, channels 1 to 8, two empty entries

// Device nodes by channel number; entry n >= 1 is the node the driver names n - 1.
constexpr const char *kJpegNodes[kNodeSlots] = {
    "/dev/jpegQ", "/dev/jpeg0", "/dev/jpeg1", "/dev/jpeg2", "/dev/jpeg3", "/dev/jpeg4",
    "/dev/jpeg5", "/dev/jpeg6", "/dev/jpeg7", nullptr,      nullptr};
constexpr const char *kH264Nodes[kNodeSlots] = {
    "/dev/camquad", "/dev/cam0", "/dev/cam1", "/dev/cam2", "/dev/cam3", "/dev/cam4",
    "/dev/cam5",    "/dev/cam6", "/dev/cam7", nullptr,     nullptr};
// The raw paths equal the H.264 ones; the driver keeps them as a family of its own.
constexpr const char *kRawNodes[kNodeSlots] = {
    "/dev/camquad", "/dev/cam0", "/dev/cam1", "/dev/cam2", "/dev/cam3", "/dev/cam4",
    "/dev/cam5",    "/dev/cam6", "/dev/cam7", nullptr,     nullptr};

// Requires a non-null media_type, since strcmp reads it at once; gst_velkor_lib_open_device()
// checks that first. The four raw types share one table, so they lead to the same nodes.
const char *const *node_table(const char *media_type) {
  struct Family {
    const char *media_type;
    const char *const *nodes;
  };
  static constexpr Family kFamilies[] = {
      {"image/jpeg", kJpegNodes},          {"video/x-h264", kH264Nodes},
      {"video/x-raw-yuv", kRawNodes},      {"video/x-raw-rgb", kRawNodes},
      {"video/vnd.tamo.multi", kRawNodes}, {"video/x-raw-gray", kRawNodes},
  };
  for (const Family &f : kFamilies)
    if (std::strcmp(f.media_type, media_type) == 0) return f.nodes;
  return nullptr;
}

// -1 until a driver type request has succeeded.
std::atomic<gint32> driver_type_cache{-1};

}  // namespace

extern "C" {

gint32 gst_velkor_lib_get_channels(void) {
  return 1;
}

guint32 gst_velkor_lib_get_configs(void) {
  return 1;
}

gint gst_velkor_lib_open_device(const gchar *media_type, gint32 channel) {
  // Besides rejecting bad input, the range check keeps the index inside the node table. With a
  // channel count of 1 only entries 0 and 1 can be reached; a larger count must stay below
  // kNodeSlots.
  if (media_type == nullptr || channel < 0 || channel > gst_velkor_lib_get_channels()) return -1;
  const char *const *nodes = node_table(media_type);
  if (nodes == nullptr) return -1;
  const char *path = nodes[channel];
  if (path == nullptr) return -1;
  VELKOR_INFO("Using device: %s for channel %d", path, channel);
  int fd = open(path, O_RDWR);
  return fd < 0 ? -1 : fd;
}

gint32 gst_velkor_lib_get_driver_type(void) {
  gint32 cached = driver_type_cache.load();
  // -1 doubles as the "not asked yet" mark, so only a successful answer short-cuts the open and
  // the request.
  if (cached != -1) return cached;
  int fd = gst_velkor_lib_open_device("image/jpeg", 1);
  if (fd < 0) return -1;
  // A failing request answers -1, which leaves the cache unset for the next call.
  gint32 type = ioctl(fd, velkor::driver::kDriverType);
  driver_type_cache.store(type);
  close(fd);
  return type;
}

gint gst_velkor_lib_device_available(const gchar *media_type, gint32 channel, gpointer with_overlay,
                                     const gchar *overlay_file) {
  int fd = gst_velkor_lib_open_device(media_type, channel);
  if (fd < 0) return 0;
  guint32 size = with_overlay != nullptr ? gst_velkor_lib_overlay_size(overlay_file) : 0;
  // ioctl is variadic, so the size is widened explicitly to unsigned long, the width of its
  // argument slot. The size itself is passed, not a pointer to it.
  int result = ioctl(fd, velkor::driver::kAvailability, static_cast<unsigned long>(size));
  close(fd);
  return result == 0 ? 1 : 0;
}

GstCaps *gst_velkor_lib_get_default_caps(const gchar *media_type, gint32 channel) {
  int fd = gst_velkor_lib_open_device(media_type, channel);
  if (fd < 0) return nullptr;
  velkor::driver::StreamConfig config;
  if (ioctl(fd, velkor::driver::kStreamConfig, &config) < 0) {
    close(fd);
    return nullptr;
  }
  GstCaps *caps = gst_caps_new_empty();
  // Made from the name's quark: gst_structure_new_empty() warns on every
  // "video/x-raw-*" name, and the raw media types here are those names.
  GstStructure *s = gst_structure_new_id_empty(g_quark_from_string(media_type));
  if (std::strcmp(media_type, "video/x-raw-yuv") == 0)
    gst_structure_set(s, "format", G_TYPE_STRING, "UYVY", nullptr);
  gst_structure_set(s, "width", G_TYPE_INT, config.width, "height", G_TYPE_INT, config.height,
                    "framerate", GST_TYPE_FRACTION, G_MAXINT32, 1, nullptr);
  gst_caps_append_structure(caps, s);
  close(fd);
  return caps;
}

gint gst_velkor_lib_get_complexity(gint32 value) {
  return value >= 31 ? 1 : 0;
}

gint gst_velkor_lib_get_h264_profile(const gchar *profile) {
  static constexpr struct {
    const char *name;
    gint code;
  } kProfiles[] = {{"baseline", 0}, {"main", 1}, {"high", 2}};
  for (const auto &p : kProfiles)
    if (g_ascii_strcasecmp(profile, p.name) == 0) return p.code;
  return -1;
}

gchar *gst_velkor_lib_get_default_h264_profile(void) {
  return g_strdup("baseline");
}

// gst_velkor5_imagemask_create() uses a result of 0 or more as a palette index and falls back to
// black on -1. The codes must therefore stay in step with kDefaultPalette: "grey" gives 3, and
// entry 3 there is the grey one.
gint gst_velkor_lib_color_c2d(const gchar *color) {
  // Matched in this order; the codes are the overlay colour numbers and the
  // privacy mask palette indices.
  static constexpr struct {
    const char *name;
    gint code;
  } kColors[] = {{"white", 0},           {"black", 1}, {"transparent", 5},
                 {"semitransparent", 4}, {"grey", 3},  {"red", 2}};
  for (const auto &c : kColors)
    if (std::strcmp(color, c.name) == 0) return c.code;
  return -1;
}

const gchar *gst_velkor_lib_color_d2c(gint) {
  return nullptr;
}

gint gst_velkor_lib_get_codec_data_extended(GstVelkorCodecDataRequest *request) {
  VELKOR_RETURN_VAL_IF_FAIL(request != NULL, 0);
  // Both precondition checks return before the outputs are touched, unlike the failure further
  // down, which clears them.
  VELKOR_RETURN_VAL_IF_FAIL(request->profile != NULL, 0);
  // Room for the longest SPS of any picture size (40 bytes) and the PPS.
  constexpr gsize kBlockSize = 100;
  guint8 *block = static_cast<guint8 *>(g_malloc0(kBlockSize));
  // An unknown name gives -1, which is not caught here; it is passed on and ends in the branch for
  // a missing SPS.
  const gint profile = gst_velkor_lib_get_h264_profile(request->profile);
  // Both factors are cast before multiplying so the product is unsigned and cannot overflow a
  // signed int; 1920 by 1080 gives 2073600.
  const guint32 pixels =
      static_cast<guint32>(request->width) * static_cast<guint32>(request->height);
  const guint32 level = h264_get_level(pixels, request->bit_rate, request->frame_rate);
  // The request holds a rotation index, while the SPS writer takes degrees, so index 1 becomes 90.
  const gint degrees = gst_velkor_lib_rotation_d2degree(request->rotation);
  const gint32 driver_type = gst_velkor_lib_get_driver_type();
  const gint32 sps_size = h264_insert_sps(block, level, request->width, request->height, degrees,
                                          request->video_standard, driver_type, profile);
  // Caps without an SPS would be useless to every decoder: report the failure.
  if (sps_size <= 0) {
    VELKOR_DEBUG("no sequence parameter set for profile %s at %dx%d", request->profile,
                 request->width, request->height);
    // The outputs are cleared along with the block, so a caller that frees codec_data anyway
    // passes NULL to g_free(), which does nothing.
    g_free(block);
    request->codec_data = nullptr;
    request->codec_data_size = request->sps_size = request->pps_size = 0;
    return 0;
  }
  // The PPS starts at the first byte after the SPS, so the SPS has to be written first. With an
  // SPS of 30 bytes and a PPS of 8, the PPS starts at offset 30 and codec_data_size is 38.
  const gint32 pps_size = h264_insert_pps(block + sps_size, profile);
  request->codec_data = block;
  request->sps_size = static_cast<guint32>(sps_size);
  request->pps_size = static_cast<guint32>(pps_size);
  request->codec_data_size = request->sps_size + request->pps_size;
  return 1;
}

gint gst_velkor_lib_set_stream_palette(void) {
  return 0;
}

gint gst_velkor_lib_clear_stream_palette(void) {
  return 0;
}

}  // extern "C"

namespace {

// The resolution library's answer record: found, width, height, class flags.
struct Answer {
  guint32 found = 0, width = 0, height = 0, flags = 0;
};

// Binds the arguments that stay the same over a chain of lookups, so that each step names just the
// class flags.
struct Lookup {
  const char *resolution;
  gpointer ctx1, ctx2, ctx3;

  // A lookup that gives back no record counts as not found.
  Answer operator()(guint32 flags) const {
    // The library takes the contexts in the order ctx2, ctx3, ctx1, not in the order of the
    // fields.
    const uint32_t *r = check_resolution_type_flags_r(resolution, flags, 1, ctx2, ctx3, ctx1);
    if (r == nullptr) return {};
    return {r[0], r[1], r[2], r[3]};
  }
};

constexpr guint32 kClassPal = 0x002, kClassNtsc = 0x202, kClassVariant = 0x100;
// A variant is its plain class plus 0x100, giving 0x102 and 0x302; choose_analog() relies on this
// when it derives the variant from the plain class.
constexpr guint32 kClassPalVariant = kClassPal + kClassVariant;
constexpr guint32 kClassNtscVariant = kClassNtsc + kClassVariant;
constexpr guint32 kClassOther = 0x010, kClassOtherH264 = 0x110, kClassAny = 0;

// Standards 0 (625 lines) and 1 (525 lines): the plain class, else its variant
// for wide enough pictures, else any class that is not the other standard's variant.
Answer choose_analog(const Lookup &lookup, bool pal, gint class_variant) {
  const guint32 plain = pal ? kClassPal : kClassNtsc;
  const guint32 variant = plain + kClassVariant;
  const guint32 limit = pal ? 769 : 721;
  // A hit here is returned with no width test, even when class_variant selects the variant class.
  Answer r1 = lookup(class_variant != 0 ? variant : plain);
  if (r1.found) return r1;
  Answer r2 = lookup(variant);
  // A variant that is found but too narrow ends the search with the failed first answer. For 625
  // lines, a width of 768 is refused and 1280 is accepted.
  if (r2.found) return r2.width >= limit ? r2 : r1;
  Answer r3 = lookup(kClassAny);
  const bool class_ok =
      r3.flags == variant || (r3.flags != kClassPalVariant && r3.flags != kClassNtscVariant);
  // For 625 lines an answer with flags 0x302 is refused, while 0x102 or a class such as 0x010
  // passes if the width is at least 769.
  return (r3.found && class_ok && r3.width >= limit) ? r3 : r1;
}

}  // namespace

extern "C" gint gst_velkor_lib_resolution_to_width_height(const gchar *media_type, gpointer ctx1,
                                                          const gchar *resolution,
                                                          gint class_variant, gint video_standard,
                                                          gpointer ctx2, gpointer ctx3, gint *width,
                                                          gint *height, gint rotation) {
  gst_velkor_lib_init_resolution_lib();
  const Lookup lookup{resolution, ctx1, ctx2, ctx3};
  Answer chosen;
  if (video_standard == 0 || video_standard == 1) {
    chosen = choose_analog(lookup, video_standard == 0, class_variant);
  } else if (video_standard >= 2 && video_standard <= 5) {
    // r starts as not found, so class 0x010 is tried both when the H.264 step is skipped and when
    // it fails. Standard 5 with H.264 tries 0x110, 0x010, then any class; standard 3 starts at
    // 0x010.
    Answer r;
    if (video_standard == 5 && media_type != nullptr &&
        g_ascii_strcasecmp(media_type, "video/x-h264") == 0)
      r = lookup(kClassOtherH264);
    if (!r.found) r = lookup(kClassOther);
    chosen = r.found ? r : lookup(kClassAny);
  } else {
    chosen = lookup(kClassAny);
  }
  *width = static_cast<gint>(chosen.width);
  *height = static_cast<gint>(chosen.height);
  // The rotation check receives the output pointers, so both sizes must be stored before it runs.
  if (!gst_velkor_lib_rotation_supported(rotation, width, height)) return 0;
  return chosen.found ? 1 : 0;
}
