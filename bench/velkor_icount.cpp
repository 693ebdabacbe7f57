// Runs one per-frame call many times with callgrind collecting only around
// the calls, after a first call that builds what is built once:
//
//   valgrind --tool=callgrind --collect-atstart=no velkor-icount PATH [CALLS]
//
// PATH: jpeg_header, jpeg_header_trigger (249 characters), user_data_get,
// rate_control_update, and the floors floor_header, floor_header_trigger,
// floor_user_data.
// The instructions per call are the run's total over CALLS (default 1000).
#include <gst/velkorlib/gstvelkorlib.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_fixtures.h"

namespace velkor::bench {

// The first call builds the tables and the channel's record; callgrind
// collects over the calls after it.
template <typename Call>
void run(long calls, Call call) {
  call();
  CALLGRIND_TOGGLE_COLLECT;
  for (long i = 0; i < calls; ++i) call();
  CALLGRIND_TOGGLE_COLLECT;
}

size_t header_length(long trigger) {
  return 623 + 34 + (trigger > 0 ? 6 + size_t(trigger) : 0);
}

}  // namespace velkor::bench

int main(int argc, char **argv) {
  using namespace velkor::bench;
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
  GstVelkorRateControl rc;
  guint32 frame = 0;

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
  } else if (path == "rate_control_update") {
    gst_velkor_lib_rate_control_init(&rc, 4000, 0, 32, 30, 1, 0, 22, 1, 1);
    run(calls, [&] {
      gst_velkor_lib_rate_control_frame_and_mad_update(&rc, 100000 + (frame * 7919) % 80000, 0,
                                                       frame % 32 == 0);
      gst_velkor_lib_rate_control_update(&rc);
      ++frame;
    });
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
