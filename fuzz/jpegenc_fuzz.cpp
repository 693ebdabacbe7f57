/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkorjpegenc on frames of any size and format its caps take: the input
// chooses format, width, height (the picture kept within 2^20 pixels, so
// that a run makes progress), compression and the sample values; the coded
// frame must decode with libjpeg at that size.
#include <gst/video/video.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "element_support.h"

namespace {

const char *const kFormats[] = {"I420", "YV12", "NV12", "NV21"};

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf escape;
};

// Reads the header and the whole scan; false on any libjpeg error.
bool decodes(const std::vector<uint8_t> &jpeg, int width, int height) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) {
    longjmp(reinterpret_cast<JpegError *>(c->err)->escape, 1);
  };
  err.mgr.emit_message = [](j_common_ptr, int) {};
  if (setjmp(err.escape)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  bool ok = int(cinfo.image_width) == width && int(cinfo.image_height) == height &&
            cinfo.num_components == 3;
  cinfo.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&cinfo);
  std::vector<JSAMPLE> row(size_t(cinfo.output_width) * cinfo.output_components);
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  velkor::fuzz::init_gstreamer();
  velkor::fuzz::load_plugin();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const char *format = in.PickValueInArray(kFormats);
  const int width = in.ConsumeIntegralInRange<int>(1, 65500);
  const int height =
      in.ConsumeIntegralInRange<int>(1, std::max(1, std::min(65500, (1 << 20) / width)));
  const int compression = in.ConsumeIntegralInRange<int>(0, 100);
  const std::vector<uint8_t> samples = in.ConsumeRemainingBytes<uint8_t>();

  GstVideoInfo info;
  gst_video_info_set_format(&info, gst_video_format_from_string(format), width, height);
  GstHarness *h = gst_harness_new("velkorjpegenc");
  g_object_set(h->element, "compression", compression, nullptr);
  gchar *caps = g_strdup_printf("video/x-raw,format=%s,width=%d,height=%d,framerate=25/1", format,
                                width, height);
  gst_harness_set_src_caps_str(h, caps);
  g_free(caps);
  GstBuffer *frame = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstMapInfo map;
  gst_buffer_map(frame, &map, GST_MAP_WRITE);
  for (gsize i = 0; i < map.size; i++)
    map.data[i] = samples.empty() ? 0 : samples[i % samples.size()];
  gst_buffer_unmap(frame, &map);
  GST_BUFFER_PTS(frame) = 0;
  GST_BUFFER_DURATION(frame) = 40 * GST_MSECOND;
  GstBuffer *out = gst_harness_push_and_pull(h, frame);
  FUZZ_CHECK(out != nullptr);
  FUZZ_CHECK(decodes(velkor::fuzz::buffer_bytes(out), width, height));
  gst_buffer_unref(out);
  gst_harness_teardown(h);
  return 0;
}
