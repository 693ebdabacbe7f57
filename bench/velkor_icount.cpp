/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Runs one per-frame call many times between two markers, after a first call
// that builds what is built once.  Callgrind collects only between them:
//
//   valgrind --tool=callgrind --collect-atstart=no velkor-icount PATH [CALLS]
//
// and in an emulator's instruction trace they are the functions
// velkor_icount_begin and velkor_icount_end (scripts/run-icount.sh).
//
// PATH: jpeg_header, jpeg_header_trigger (249 characters), user_data_get,
// sei (285-byte payload), mpeg4_user_data (the MPEG-4 user data items with a
// trigger text), rate_control_update (a frame report and the update), the
// floors floor_header, floor_header_trigger, floor_user_data, and where it is
// built, rate_control_update_soft (the same with the soft-float build).
// The instructions per call are the run's total over CALLS (default 1000).
#include <gst/velkorlib/gstvelkorlib.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_fixtures.h"
#include "common/options.h"
#ifdef VELKOR_ICOUNT_SOFT_FLOAT
#include "ratecontrol_soft.h"
#endif

// The markers: different stores so that no pass folds the two functions into one.
extern "C" {
volatile int velkor_icount_phase;
__attribute__((noinline, used)) void velkor_icount_begin() {
  velkor_icount_phase = 1;
}
__attribute__((noinline, used)) void velkor_icount_end() {
  velkor_icount_phase = 2;
}
}

namespace velkor::bench {

// The first call builds the tables and the channel's record; the count
// covers the calls after it.
template <typename Call>
void run(long calls, Call call) {
  call();
  velkor_icount_begin();
  CALLGRIND_TOGGLE_COLLECT;
  for (long i = 0; i < calls; ++i) call();
  CALLGRIND_TOGGLE_COLLECT;
  velkor_icount_end();
}

// A stream at 4000 kbit/s, 30 frames per second, mode 0, GOP mode: each call
// reports a frame around the target (a key frame every 32) and updates.
void rate_control(long calls, decltype(&gst_velkor_lib_rate_control_init) init,
                  decltype(&gst_velkor_lib_rate_control_frame_and_mad_update) report,
                  decltype(&gst_velkor_lib_rate_control_update) update) {
  GstVelkorRateControl rc;
  init(&rc, 4000, 0, 32, 30, 1, 0, 22, 1, 1);
  guint32 frame = 0;
  run(calls, [&] {
    report(&rc, 100000 + (frame * 7919) % 80000, 0, frame % 32 == 0);
    update(&rc);
    ++frame;
  });
}

size_t header_length(long trigger) {
  return 623 + 34 + (trigger > 0 ? 6 + size_t(trigger) : 0);
}

}  // namespace velkor::bench

int main(int argc, char **argv) {
  using namespace velkor::bench;
  const GOptionEntry entries[] = {{}};
  g_option_context_free(velkor::tools::parse_arguments(
      &argc, &argv, "velkor-icount", "PATH [CALLS]",
      "Runs one per-frame call CALLS times (default 1000) between the markers\n"
      "velkor_icount_begin and velkor_icount_end, with callgrind collecting only\n"
      "between them.  PATH: jpeg_header, jpeg_header_trigger, user_data_get, sei,\n"
      "mpeg4_user_data, rate_control_update, floor_header, floor_header_trigger,\n"
      "floor_user_data"
#ifdef VELKOR_ICOUNT_SOFT_FLOAT
      ", rate_control_update_soft"
#endif
      ".",
      entries));
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH [CALLS]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const long calls = argc > 2 ? std::atol(argv[2]) : 1000;
  constexpr gint32 kChannel = 1;
  const GstVelkorTimeVal tv = {1500000000, 123456};

  Identity identity;
  StreamConfig config = stream_config(1920, 1080);
  std::vector<guint8> out(1024);
  GstVelkorEncodeContext ctx{};
  GstVelkorUserData copy;

  if (path == "jpeg_header" || path == "jpeg_header_trigger") {
    if (path == "jpeg_header_trigger") set_trigger_length(kChannel, 249);
    run(calls, [&] {
      ctx.write_pos = out.data();
      ctx.space_left = static_cast<guint32>(out.size());
      gst_velkor_lib_jpeg_header(&ctx, &config, 50, 0, 1, &tv, kChannel);
    });
  } else if (path == "user_data_get") {
    set_trigger_text(kChannel, "motion in zone A");
    run(calls, [&] {
      gst_velkor_lib_user_data_get(&copy, &tv, kChannel);
      gst_velkor_lib_user_data_free(&copy);
    });
  } else if (path == "sei") {
    const std::vector<guint8> payload = sei_payload(285);
    run(calls, [&] { h264_insert_sei(out.data(), payload.data(), guint32(payload.size())); });
  } else if (path == "mpeg4_user_data") {
    set_trigger_text(kChannel, "motion in zone A");
    run(calls, [&] {
      gst_velkor_lib_insert_user_data(out.data(), 1, &tv, GST_VELKOR_CONTAINER_MPEG4, kChannel);
    });
  } else if (path == "rate_control_update") {
    rate_control(calls, gst_velkor_lib_rate_control_init,
                 gst_velkor_lib_rate_control_frame_and_mad_update,
                 gst_velkor_lib_rate_control_update);
#ifdef VELKOR_ICOUNT_SOFT_FLOAT
  } else if (path == "rate_control_update_soft") {
    rate_control(calls, velkor_soft_rate_control_init,
                 velkor_soft_rate_control_frame_and_mad_update, velkor_soft_rate_control_update);
#endif
  } else if (path == "floor_header" || path == "floor_header_trigger") {
    // One uncontended lock and a plain copy of the header's bytes.
    static GRecMutex lock;
    const size_t n = header_length(path == "floor_header" ? 0 : 249);
    std::vector<guint8> src(n, 0x5A);
    run(calls, [&] {
      g_rec_mutex_lock(&lock);
      std::memcpy(out.data(), src.data(), n);
      g_rec_mutex_unlock(&lock);
    });
  } else if (path == "floor_user_data") {
    // One lock, the 22 bytes of identity and time and a copy of the text.
    static GRecMutex lock;
    static const guint8 identity[11] = {};
    const gchar *text = "motion in zone A";
    run(calls, [&] {
      g_rec_mutex_lock(&lock);
      copy.trigger_data = g_strdup(text);
      std::memcpy(copy.identity, identity, sizeof identity);
      g_rec_mutex_unlock(&lock);
      gst_velkor_lib_fill_user_time(&copy, &tv);
      g_free(copy.trigger_data);
    });
  } else {
    std::fprintf(stderr, "unknown path %s\n", path.c_str());
    return 2;
  }
  return 0;
}
