/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "mounts.h"

#include <cstdio>

#include "auth.h"
#include "capture.h"
#include "metadata_stream.h"
#include "ntp_extension.h"
#include "restamp.h"

namespace velkor::server {

// x264enc codes without lookahead behind the live source, one slice a frame:
// rtph264pay puts the SPS and PPS in front of every IDR slice, which would cut
// a frame of several slices into as many access units.  One thread: x264's
// frame threads each hold a frame back (about 0.8 s at 1280x720 with the
// automatic count on many cores, and a quarter of a gigabyte of heap), while
// one thread codes a 720p frame in a few milliseconds.  rtph264pay sends each
// access unit as it comes, the marker on its last packet.  rtpmp4vpay would
// put two small frames into one packet under one timestamp: a packet of at
// most half a frame period holds one frame.  Every stream has a key frame
// each second, and the payloaders repeat the configuration (SPS and PPS, VOS
// to VOL) with it, so that a client joining a running stream decodes from its
// next key frame on.  The formats take the frame rate and, for max-ptime,
// half the frame period in nanoseconds.
constexpr char kH264[] =
    "x264enc speed-preset=ultrafast tune=zerolatency threads=1 sliced-threads=false"
    " bitrate=1000 key-int-max=%d"
    " ! velkorstamp ! rtph264pay name=pay0 pt=96 config-interval=-1";
constexpr char kMpeg4[] =
    "avenc_mpeg4 name=mpeg4enc bitrate=1000000 gop-size=%d ! velkorstamp"
    " ! rtpmp4vpay name=pay0 pt=96 config-interval=-1 max-ptime=%lld";
constexpr char kJpeg[] = "velkorjpegenc compression=30 ! rtpjpegpay name=pay0 pt=26";
constexpr char kSub[] = "/sub";

const Mount kMounts[6] = {
    {"/h264", "H.264, SEI user data", kH264, false},
    {"/mpeg4", "MPEG-4 Visual, user data behind the configuration headers", kMpeg4, false},
    {"/jpeg", "JPEG (RTP/JPEG), quantisation tables in band", kJpeg, false},
    {"/h264/sub", "H.264 sub-stream, SEI user data", kH264, true},
    {"/mpeg4/sub", "MPEG-4 Visual sub-stream, user data behind the configuration headers", kMpeg4,
     true},
    {"/jpeg/sub", "JPEG (RTP/JPEG) sub-stream, quantisation tables in band", kJpeg, true},
};

std::string main_of(const std::string &path) {
  const size_t n = sizeof kSub - 1;
  if (path.size() <= n || path.compare(path.size() - n, n, kSub) != 0) return "";
  return path.substr(0, path.size() - n);
}

std::vector<std::string> mount_paths() {
  std::vector<std::string> out;
  for (const Mount &m : kMounts) out.push_back(m.path);
  return out;
}

namespace {

// A sub-stream scales the picture after the masks, which the driver draws
// into the capture: they cover the same part of the scene at either size.
// The caps leave the pixel aspect ratio to videoscale, which keeps the
// picture's shape at a size of another aspect.
std::string scaler(const Server &s, const Mount &m) {
  if (!m.sub) return "";
  int w = 0, h = 0;
  std::sscanf(s.options.sub_size.c_str(), "%dx%d", &w, &h);
  return "videoscale ! video/x-raw,width=" + std::to_string(w) + ",height=" + std::to_string(h) +
         " ! ";
}

std::string launch_line(const Server &s, const Mount &m) {
  char encoder[512];
  const long long half_period = 500000000LL / s.options.framerate;
  std::snprintf(encoder, sizeof encoder, m.encoder, s.options.framerate, half_period);
  return "( " + capture_source(s.capture) + scaler(s, m) + encoder + " )";
}

void on_media_gone(gpointer data, GObject *) {
  static_cast<Server *>(data)->medias--;
}

void on_media_configure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data) {
  auto *s = static_cast<Server *>(data);
  s->medias++;
  g_object_weak_ref(G_OBJECT(media), on_media_gone, data);
  capture_attach(s->capture, media);
  GstElement *bin = gst_rtsp_media_get_element(media);
  if (GstObject *pipeline = gst_object_get_parent(GST_OBJECT(bin))) {
    g_signal_connect(pipeline, "element-added", G_CALLBACK(on_element_added), nullptr);
    gst_object_unref(pipeline);
  }
  if (GstElement *camera = gst_bin_get_by_name(GST_BIN(bin), "camera")) {
    // A source bin's pad comes later, without the stamp.
    if (GstPad *pad = gst_element_get_static_pad(camera, "src")) {
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stamp_capture_time, nullptr, nullptr);
      gst_object_unref(pad);
    }
    gst_object_unref(camera);
  }
  GstElement *encoder = gst_bin_get_by_name(GST_BIN(bin), "mpeg4enc");
  if (encoder != nullptr) {
    restamp_encoder(encoder);
    gst_object_unref(encoder);
  }
  gst_object_unref(bin);
  add_metadata_stream(media, kChannel);
  add_ntp_extension(media);
}

}  // namespace

void add_mounts(Server *s) {
  s->capture = capture_new(*s);
  GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(s->rtsp);
  for (const Mount &m : kMounts) {
    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch_line(*s, m).c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(on_media_configure), s);
    permit(*s, factory, m.path);
    // On rtsps:// the media go over the TLS connection only: datagrams
    // beside it would carry the video in clear.
    if (!s->options.tls_cert.empty())
      gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
    gst_rtsp_mount_points_add_factory(mounts, m.path, factory);
  }
  g_object_unref(mounts);
}

}  // namespace velkor::server
