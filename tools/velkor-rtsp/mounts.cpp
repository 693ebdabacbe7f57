/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "mounts.h"

#include <cstdio>

#include "auth.h"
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
const Mount kMounts[3] = {
    {"/h264", "H.264, SEI user data",
     "x264enc speed-preset=ultrafast tune=zerolatency threads=1 sliced-threads=false"
     " bitrate=1000 key-int-max=%d"
     " ! velkorstamp ! rtph264pay name=pay0 pt=96 config-interval=-1"},
    {"/mpeg4", "MPEG-4 Visual, user data behind the configuration headers",
     "avenc_mpeg4 name=mpeg4enc bitrate=1000000 gop-size=%d ! velkorstamp"
     " ! rtpmp4vpay name=pay0 pt=96 config-interval=-1 max-ptime=%lld"},
    {"/jpeg", "JPEG (RTP/JPEG), quantisation tables in band",
     "velkorjpegenc compression=30 ! rtpjpegpay name=pay0 pt=26"},
};

std::vector<std::string> mount_paths() {
  std::vector<std::string> out;
  for (const Mount &m : kMounts) out.push_back(m.path);
  return out;
}

namespace {

std::string front(const Server &s) {
  return "velkorsrc name=camera resolution=" + s.options.size +
         " framerate=" + std::to_string(s.options.framerate) +
         "/1"
         " ! velkoroverlay text=\"Velkor camera 1\" text-size=2"
         " background=semitransparent image=\"" +
         s.overlay_file +
         "\" image-x=40 image-y=8"
         " ! velkorprivacymask masks=<\"160,600,560,880,black\",\"1150,560,1750,960,blurred\">"
         " ! queue max-size-buffers=2 leaky=downstream ! videoconvert ! ";
}

std::string launch_line(const Server &s, const Mount &m) {
  char encoder[512];
  const long long half_period = 500000000LL / s.options.framerate;
  std::snprintf(encoder, sizeof encoder, m.encoder, s.options.framerate, half_period);
  return "( " + front(s) + encoder + " )";
}

void on_media_gone(gpointer data, GObject *) {
  static_cast<Server *>(data)->medias--;
}

void on_media_configure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data) {
  static_cast<Server *>(data)->medias++;
  g_object_weak_ref(G_OBJECT(media), on_media_gone, data);
  GstElement *bin = gst_rtsp_media_get_element(media);
  if (GstObject *pipeline = gst_object_get_parent(GST_OBJECT(bin))) {
    g_signal_connect(pipeline, "element-added", G_CALLBACK(on_element_added), nullptr);
    gst_object_unref(pipeline);
  }
  if (GstElement *camera = gst_bin_get_by_name(GST_BIN(bin), "camera")) {
    GstPad *pad = gst_element_get_static_pad(camera, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stamp_capture_time, nullptr, nullptr);
    gst_object_unref(pad);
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
