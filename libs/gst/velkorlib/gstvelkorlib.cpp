/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "gstvelkorlib.h"

#include <cstring>

#include "resolution/resolution.h"
#include "velkorcheck.h"
#include "velkorlog.h"

namespace {

G_LOCK_DEFINE_STATIC(resolution_init);

// A media type mismatch is the caller's slip, not an error: the request is
// corrected and the work goes on.
void ensure_media_type(GstVelkorCodecDataRequest *request, const char *media_type) {
  if (request->media_type != nullptr && std::strcmp(request->media_type, media_type) == 0) return;
  VELKOR_WARNING("wrong media type in request, setting it to %s", media_type);
  request->media_type = media_type;
}

// Runs the extended function; false, with the error logged, when it gives
// no codec data.
bool get_codec_data(GstVelkorCodecDataRequest *request) {
  if (gst_velkor_lib_get_codec_data_extended(request) == 0) {
    VELKOR_ERROR("failed to get codec data");
    return false;
  }
  if (request->codec_data == nullptr) {
    VELKOR_ERROR("failed obtaining codec data");
    return false;
  }
  return true;
}

GValue *buffer_value(GstBuffer *buffer) {
  GValue *value = g_new0(GValue, 1);
  g_value_init(value, GST_TYPE_BUFFER);
  g_value_take_boxed(value, buffer);
  return value;
}

void put_u8(guint8 *&p, guint32 v) {
  *p++ = static_cast<guint8>(v);
}

void put_be16(guint8 *&p, guint32 v) {
  put_u8(p, v >> 8);
  put_u8(p, v);
}

void put_bytes(guint8 *&p, const guint8 *data, guint32 n) {
  std::memcpy(p, data, n);
  p += n;
}

// AVCDecoderConfigurationRecord (ISO/IEC 14496-15 clause 5.3.3.1) for one SPS
// and one PPS, from the Annex B codec data block.
//   version 1, profile 1, compatibility 1, level 1, length size 1,
//   SPS count 1, SPS length 2, SPS, PPS count 1, PPS length 2, PPS
constexpr guint32 kStartCodeSize = 4;
guint32 avc_config_size(const GstVelkorCodecDataRequest &r) {
  return 1 + 1 + 1 + 1 + 1 + 1 + 2 + (r.sps_size - kStartCodeSize) + 1 + 2 +
         (r.pps_size - kStartCodeSize);
}

void write_avc_config(guint8 *p, const GstVelkorCodecDataRequest &r) {
  const guint8 *sps = r.codec_data + kStartCodeSize;
  const guint8 *pps = r.codec_data + r.sps_size + kStartCodeSize;
  put_u8(p, 1);       // configurationVersion
  put_u8(p, sps[1]);  // AVCProfileIndication: profile_idc
  put_u8(p, sps[2]);  // profile_compatibility: the constraint flags
  put_u8(p, sps[3]);  // AVCLevelIndication: level_idc
  put_u8(p, 0xFF);    // reserved 111111, lengthSizeMinusOne 3
  put_u8(p, 0xE1);    // reserved 111, numOfSequenceParameterSets 1
  put_be16(p, r.sps_size - kStartCodeSize);
  put_bytes(p, sps, r.sps_size - kStartCodeSize);
  put_u8(p, 1);  // numOfPictureParameterSets
  put_be16(p, r.pps_size - kStartCodeSize);
  put_bytes(p, pps, r.pps_size - kStartCodeSize);
}

}  // namespace

extern "C" {

void gst_velkor_lib_init_resolution_lib(void) {
  // The check before the lock keeps later calls from taking it.
  if (libs_resolution_is_initialized()) return;
  G_LOCK(resolution_init);
  if (!libs_resolution_is_initialized()) libs_resolution_init();
  G_UNLOCK(resolution_init);
}

gint gst_velkor_lib_get_max_resolution(gpointer a1, gpointer a2, gpointer a3, gpointer a4,
                                       gpointer a5) {
  gst_velkor_lib_init_resolution_lib();
  get_max_resolution_non_hidden_r(a4, a5, a3, a2);
  return 1;
}

gint gst_velkor_lib_get_current_max_resolution(gint *width, gint *height, gint32 channel) {
  gst_velkor_lib_init_resolution_lib();
  return get_max_resolution(width, height, channel);
}

gint gst_velkor_lib_get_analytics_resolution(gpointer a1, gpointer a2, gpointer a3) {
  gst_velkor_lib_init_resolution_lib();
  return get_analytics_resolution(a2, a3, a1);
}

gint gst_velkor_lib_get_codec_data(const gchar *media_type, guint32 extra1, gint32 width,
                                   gint32 height, guint32 rotation, guint32 video_standard,
                                   guint32 bit_rate, guint32 frame_rate, guint32 extra2,
                                   const gchar *profile, guint8 **data, guint32 *size) {
  GstVelkorCodecDataRequest request = {media_type,     extra1,   width,      height, rotation,
                                       video_standard, bit_rate, frame_rate, extra2, profile,
                                       nullptr,        0,        0,          0};
  const gint result = gst_velkor_lib_get_codec_data_extended(&request);
  // Also on failure, where they are NULL and 0: a caller that frees *data
  // then frees nothing of another's.
  *data = request.codec_data;
  *size = request.codec_data_size;
  return result;
}

GValue *gst_velkor_lib_get_mpeg_codec_private(GstVelkorCodecDataRequest *request) {
  VELKOR_RETURN_VAL_IF_FAIL(request != NULL, nullptr);
  ensure_media_type(request, "video/mpeg");
  if (!get_codec_data(request)) return nullptr;
  VELKOR_DEBUG("data_len:  %d", request->codec_data_size);
  GstBuffer *buffer = gst_buffer_new_wrapped(request->codec_data, request->codec_data_size);
  request->codec_data = nullptr;  // the buffer owns the block now
  return buffer_value(buffer);
}

GValue *gst_velkor_lib_get_h264_codec_private(GstVelkorCodecDataRequest *request) {
  VELKOR_RETURN_VAL_IF_FAIL(request != NULL, nullptr);
  ensure_media_type(request, "video/x-h264");
  if (!get_codec_data(request)) return nullptr;
  VELKOR_DEBUG("data_len:  %d,  sps_len:  %d,  pps_len:  %d", request->codec_data_size,
               request->sps_size, request->pps_size);
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, avc_config_size(*request), nullptr);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    VELKOR_ERROR("failed mapping codec_data_buffer");
    if (buffer != nullptr) gst_buffer_unref(buffer);
    return nullptr;  // the codec data block stays with the request
  }
  write_avc_config(map.data, *request);
  gst_buffer_unmap(buffer, &map);
  g_free(request->codec_data);
  request->codec_data = nullptr;  // a caller's later g_free is then harmless
  return buffer_value(buffer);
}

gint gst_velkor_lib_rotation_d2degree(guint rotation) {
  static constexpr gint kDegrees[] = {0, 90, 180, 270};
  return rotation < G_N_ELEMENTS(kDegrees) ? kDegrees[rotation] : -1;
}

gint gst_velkor_lib_rotation_supported(gint degrees, gint *, gint *) {
  return degrees == 0 || degrees == 180 ? 1 : 0;
}

}  // extern "C"
