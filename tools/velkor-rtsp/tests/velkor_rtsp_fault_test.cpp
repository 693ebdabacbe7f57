/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-rtsp when the camera's capture fails under it: the driver fault is
// set from this process, which shares the simulated camera with the server.
#include <camsim/camsim.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "rtsp_client.h"

namespace {

using velkor::rtsp::RawRtsp;
using velkor::rtsp::ServerProcess;
using velkor::rtsp::Status;

// Ten failed reads in a row end velkorsrc's stream with an error.  The
// viewers of the failed capture are told by their connection's close, and
// the next viewer of the same mount point is served from a capture started
// again; before, the failed media stayed shared and answered 503 while its
// old viewers, sent nothing more, held it.
TEST(RtspCaptureFault, AFailedCaptureEndsItsSessionsAndTheNextViewerPlays) {
  ServerProcess server;
  const Status idle = server.status();
  RawRtsp tcp(server.port()), udp(server.port());
  std::string session;
  ASSERT_TRUE(play_interleaved(tcp, server.url("/h264"), &session));
  ASSERT_TRUE(tcp.read_packets(25, 10000));
  // A UDP session that plays outlives its connection.
  ASSERT_EQ(udp.request(velkor::rtsp::describe_request(server.url("/jpeg"))), 200);
  std::string headers;
  ASSERT_EQ(
      udp.request(velkor::rtsp::setup_request(server.url("/jpeg") + "/stream=0", false), &headers),
      200);
  ASSERT_EQ(udp.request(velkor::rtsp::session_request("PLAY", server.url("/jpeg"),
                                                      velkor::rtsp::session_of(headers), 3)),
            200);
  udp.drop();

  camsim_fail_read(EIO, 0, 12);

  Status last;
  EXPECT_TRUE(server.settles_to(idle, {"clients", "sessions", "pipelines"}, 15, &last))
      << "clients " << last["clients"] << " sessions " << last["sessions"] << " pipelines "
      << last["pipelines"];
  // What was sent before the close is read first, then the end.
  EXPECT_EQ(tcp.request("OPTIONS " + server.url("/h264") + " RTSP/1.0\r\nCSeq: 4\r\n\r\n"), -1)
      << "the failed capture's viewer is still connected";
  EXPECT_NE(server.errors().find("velkor-rtsp: the capture failed: Could not capture a frame"),
            std::string::npos)
      << server.errors();

  RawRtsp next(server.port());
  ASSERT_TRUE(play_interleaved(next, server.url("/h264"), &session));
  EXPECT_TRUE(next.read_packets(25, 10000));
}

}  // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
