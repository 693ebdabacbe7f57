/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-rtsp against a hostile client on the same network, with default
// settings but for shorter times: requests that GStreamer's server could not
// survive, methods and sessions without the right credentials, digest
// answers that are wrong in each way RFC 7616 names, guessing, and
// strangers that hold connections open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtsp_client.h"
#include "velkor_temp_dir.h"

namespace velkor::rtsp {
namespace {

using velkor::testing::TempDir;

std::string hex(GChecksumType type, const std::string &text) {
  gchar *h = g_compute_checksum_for_string(type, text.c_str(), -1);
  std::string out = h;
  g_free(h);
  return out;
}

// alice may open every mount and answers in MD5 or SHA-256; bob only /jpeg,
// in MD5.
std::string credentials(TempDir &dir) {
  const std::string a = "alice:velkor-rtsp:a1", b = "bob:velkor-rtsp:b2";
  return dir.file("credentials", "alice:velkor-rtsp:" + hex(G_CHECKSUM_MD5, a) + "," +
                                     hex(G_CHECKSUM_SHA256, a) +
                                     "\nbob:velkor-rtsp:" + hex(G_CHECKSUM_MD5, b) + ":/jpeg\n");
}

std::string options_request(const std::string &url) {
  return "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
}

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class RtspHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    server_ = new ServerProcess({"--credentials", credentials(*dir_), "--nonce-lifetime", "2",
                                 "--max-user-sessions", "3", "--session-timeout", "60"},
                                false);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override { ASSERT_GT(server_->port(), 0) << server_->banner(); }
  std::string url(const char *mount) { return server_->url(mount); }
  int as_alice(RawRtsp &c, const std::string &text, std::string *headers = nullptr) {
    return request_as(c, text, "alice", "a1", headers);
  }
  // DESCRIBE and SETUP as alice; the session id.
  std::string set_up(RawRtsp &c, const char *mount, bool tcp) {
    std::string headers;
    if (as_alice(c, describe_request(url(mount))) != 200) return "";
    if (as_alice(c, setup_request(url(mount), tcp), &headers) != 200) return "";
    return session_of(headers);
  }
  static TempDir *dir_;
  static ServerProcess *server_;
};
TempDir *RtspHostile::dir_ = nullptr;
ServerProcess *RtspHostile::server_ = nullptr;

// gst-rtsp-server 1.22 aborted on the fourth request of DESCRIBE, SETUP over
// TCP, PLAY, SETUP of the same stream over UDP.  A SETUP again that keeps
// the transport is served; one that changes it gets 461, and the server,
// the session and its stream live on.  The stream is named by its control
// URL; the media's URL, which names no stream of a media of two (RFC 2326
// C.1.1), gets 404 whatever the transport.  A transport list counts by each
// of its candidates, spaces around the commas or not.
TEST_F(RtspHostile, ASetupThatChangesAStreamsTransportIsRefusedAndTheServerLivesOn) {
  const char *tcp = "RTP/AVP/TCP;unicast;interleaved=0-1";
  const char *udp = "RTP/AVP;unicast;client_port=40100-40101";
  const struct {
    bool first_tcp;
    const char *path, *again;
    bool play_between;
    int status;
  } cases[] = {
      {true, "/stream=0", udp, true, 461},
      {true, "/stream=0", udp, false, 461},
      {false, "/stream=0", tcp, true, 461},
      {false, "/stream=0", tcp, false, 461},
      {true, "/stream=0", tcp, true, 200},
      {false, "/stream=0", udp, false, 200},
      // Found by the mutating client: the media's URL, a client_port
      // mangled into a field that the parser only warns about.  The media
      // has two streams (video and metadata): its own URL names neither.
      {true, "", "RTP/AVP;unicast;jlient_port=40202-40203", true, 404},
      {true, "", udp, false, 404},
      {false, "", tcp, true, 404},
      {true, "", tcp, true, 404},
      {false, "", udp, true, 404},
      {true, "/stream=0", "garbage, RTP/AVP;unicast;client_port=40100-40101", true, 461},
      {true, "", "x,\tRTP/AVP;unicast;client_port=40100-40101", true, 404},
      {false, "/stream=0", "RTP/SAVP;unicast, RTP/AVP/TCP;unicast;interleaved=2-3", true, 461},
      {true, "/stream=0", "RTP/AVP/TCP;unicast;interleaved=2-3, RTP/AVP/TCP;unicast", true, 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.first_tcp ? "TCP" : "UDP") + " then \"" + c.again + "\" on \"" +
                 c.path + "\"" + (c.play_between ? ", PLAY between" : ""));
    RawRtsp raw(server_->port());
    const std::string session = set_up(raw, "/jpeg", c.first_tcp);
    ASSERT_NE(session, "");
    if (c.play_between) {
      EXPECT_EQ(as_alice(raw, session_request("PLAY", url("/jpeg"), session, 3)), 200);
    }
    EXPECT_EQ(as_alice(raw, "SETUP " + url("/jpeg") + c.path + " RTSP/1.0\r\nCSeq: 4\r\nSession: " +
                                session + "\r\nTransport: " + c.again + "\r\n\r\n"),
              c.status);
    EXPECT_EQ(as_alice(raw, session_request("PLAY", url("/jpeg"), session, 5)), 200);
    if (c.first_tcp && c.status != 200) {
      EXPECT_TRUE(raw.read_packets(3, 5000));
    }
    EXPECT_EQ(as_alice(raw, session_request("TEARDOWN", url("/jpeg"), session, 6)), 200);
    RawRtsp after(server_->port());
    EXPECT_EQ(after.request(options_request(url("/jpeg"))), 200) << "the server died";
  }
}

// OPTIONS names the methods; every other request needs credentials, with
// a challenge in SHA-256 first and MD5 (RFC 7616 3.7).
TEST_F(RtspHostile, EveryMethodButOptionsNeedsCredentials) {
  RawRtsp raw(server_->port());
  std::string headers;
  EXPECT_EQ(raw.request(options_request(url("/h264")), &headers), 200);
  EXPECT_NE(headers.find("Public: OPTIONS, DESCRIBE"), std::string::npos) << headers;
  const std::string u = url("/h264");
  for (const std::string &text :
       {describe_request(u), setup_request(u, true),
        "GET_PARAMETER " + u + " RTSP/1.0\r\nCSeq: 3\r\n\r\n",
        "SET_PARAMETER " + u + " RTSP/1.0\r\nCSeq: 4\r\nContent-Length: 0\r\n\r\n",
        "PLAY " + u + " RTSP/1.0\r\nCSeq: 5\r\n\r\n",
        "TEARDOWN " + u + " RTSP/1.0\r\nCSeq: 6\r\n\r\n"}) {
    SCOPED_TRACE(text.substr(0, text.find(' ')));
    EXPECT_EQ(raw.request(text, &headers), 401);
    const size_t sha = headers.find("algorithm=SHA-256"), md5 = headers.find("algorithm=MD5");
    EXPECT_NE(sha, std::string::npos) << headers;
    EXPECT_LT(sha, md5) << headers;
    EXPECT_NE(challenge_of(headers, "MD5").find("qop=\"auth\""), std::string::npos) << headers;
  }
  // A method the server does not know, with credentials: answered, and the
  // server lives on (the fuzz case below once aborted it here).
  for (const char *method : {"FOO", "PLAY_NOTIFY", "pLAY"}) {
    SCOPED_TRACE(method);
    EXPECT_GT(as_alice(raw, std::string(method) + " " + u + " RTSP/1.0\r\nCSeq: 8\r\n\r\n"), 0);
    RawRtsp after(server_->port());
    EXPECT_EQ(after.request(options_request(u)), 200) << "the server died";
  }
  // With credentials the same connection is served, GET_PARAMETER too.
  EXPECT_EQ(as_alice(raw, "GET_PARAMETER " + u + " RTSP/1.0\r\nCSeq: 7\r\n\r\n"), 200);
}

// A session is its owner's, on the connection that made it: a stranger who
// knows its id (plain text on RTSP over TCP) gets 401, another user and
// its owner on another connection get 454 as if it did not exist, but for
// a keep-alive of its owner.
TEST_F(RtspHostile, ASessionIsOnlyItsOwnersOnItsConnection) {
  RawRtsp owner(server_->port());
  const std::string session = set_up(owner, "/jpeg", true);
  ASSERT_NE(session, "");
  ASSERT_EQ(as_alice(owner, session_request("PLAY", url("/jpeg"), session, 3)), 200);
  RawRtsp stranger(server_->port()), bob(server_->port()), alice_again(server_->port());
  for (const char *method : {"PAUSE", "PLAY", "TEARDOWN", "GET_PARAMETER"}) {
    SCOPED_TRACE(method);
    const std::string text = session_request(method, url("/jpeg"), session, 4);
    EXPECT_EQ(stranger.request(text), 401);
    EXPECT_EQ(request_as(bob, text, "bob", "b2"), 454);
    const bool keep_alive = std::string(method) == "GET_PARAMETER";
    EXPECT_EQ(as_alice(alice_again, text), keep_alive ? 200 : 454);
  }
  // The owner's stream never stopped.
  EXPECT_TRUE(owner.read_packets(5, 5000));
  EXPECT_EQ(as_alice(owner, session_request("TEARDOWN", url("/jpeg"), session, 5)), 200);
}

// RFC 7616: the uri and realm must be the request's and the challenge's, a
// nonce count comes once, nonces go stale (and say so), SHA-256 and MD5
// both answer, with qop=auth and in the RFC 2069 form.
TEST_F(RtspHostile, DigestChecksUriRealmNonceAndCount) {
  RawRtsp raw(server_->port());
  std::string headers;
  const std::string jpeg = url("/jpeg"), h264 = url("/h264");
  ASSERT_EQ(raw.request(describe_request(h264), &headers), 401);
  const std::string sha = challenge_of(headers, "SHA-256"), md5 = challenge_of(headers, "MD5");
  ASSERT_NE(sha, "");
  auto answer = [&](const std::string &challenge, DigestAnswer a, const std::string &target,
                    std::string *h = nullptr) {
    return raw.request(with_header(describe_request(target), authorization(challenge, a)), h);
  };
  DigestAnswer right;
  right.user = "alice";
  right.password = "a1";
  right.method = "DESCRIBE";
  right.uri = h264;
  DigestAnswer other_mount = right, other_realm = right, sha256 = right, rfc2069 = right;
  other_mount.uri = jpeg;
  other_realm.realm = "elsewhere";
  sha256.algorithm = "SHA-256";
  sha256.nc = 2;
  rfc2069.nc = 0;
  EXPECT_EQ(answer(md5, other_mount, h264), 401) << "a header for /jpeg opened /h264";
  EXPECT_EQ(answer(md5, other_realm, h264), 401);
  EXPECT_EQ(answer(md5, right, h264), 200);
  EXPECT_EQ(answer(md5, right, h264), 401) << "a nonce count taken twice";
  EXPECT_EQ(answer(sha, sha256, h264), 200);
  EXPECT_EQ(answer(md5, rfc2069, h264), 200);
  // Past the lifetime (2 s here) a right answer gets stale=true, and one to
  // the new challenge is taken.
  g_usleep(2500000);
  DigestAnswer later = right;
  later.nc = 3;
  EXPECT_EQ(answer(md5, later, h264, &headers), 401);
  EXPECT_NE(challenge_of(headers, "MD5").find("stale=true"), std::string::npos) << headers;
  EXPECT_EQ(answer(challenge_of(headers, "MD5"), right, h264), 200);
}

// Every SETUP answer says the session's timeout, the default 60 s too.
TEST_F(RtspHostile, SetupAnswersAnnounceTheTimeout) {
  RawRtsp raw(server_->port());
  std::string headers;
  ASSERT_EQ(as_alice(raw, describe_request(url("/jpeg"))), 200);
  ASSERT_EQ(as_alice(raw, setup_request(url("/jpeg"), false), &headers), 200);
  EXPECT_NE(headers.find(";timeout=60"), std::string::npos) << headers;
  EXPECT_EQ(as_alice(raw, session_request("TEARDOWN", url("/jpeg"), session_of(headers), 3)), 200);
}

// A user (here 3 sessions at most) who fills their sessions keeps no one
// else out, and once the connections close the sessions over TCP, and
// those never played, end with them.
TEST_F(RtspHostile, SessionsOfAUserAreCappedAndEndWithTheirConnections) {
  const Status start = server_->status();
  std::vector<std::unique_ptr<RawRtsp>> held;
  for (int i = 0; i < 3; i++) {
    held.push_back(std::make_unique<RawRtsp>(server_->port()));
    // Two over TCP, one over UDP that never plays.
    ASSERT_NE(set_up(*held.back(), "/jpeg", i < 2), "") << i;
  }
  RawRtsp more(server_->port()), bob(server_->port());
  EXPECT_EQ(as_alice(more, describe_request(url("/jpeg"))), 200);
  EXPECT_EQ(as_alice(more, setup_request(url("/jpeg"), true)), 503);
  EXPECT_EQ(request_as(bob, describe_request(url("/jpeg")), "bob", "b2"), 200);
  std::string headers;
  EXPECT_EQ(request_as(bob, setup_request(url("/jpeg"), true), "bob", "b2", &headers), 200);
  const std::string bobs = session_of(headers);
  for (auto &c : held) c->drop();
  Status last;
  EXPECT_TRUE(server_->settles_to({{"sessions", start.at("sessions") + 1}}, {"sessions"}, 5, &last))
      << "sessions=" << last["sessions"];
  EXPECT_EQ(request_as(bob, session_request("TEARDOWN", url("/jpeg"), bobs, 3), "bob", "b2"), 200);
  RawRtsp again(server_->port());
  EXPECT_NE(set_up(again, "/jpeg", true), "");
}

// Wrong passwords are logged with user and address and slowed down: past
// the first few the right one too is refused until a growing delay has
// passed; a request without credentials counts for nothing.
TEST(RtspGuessing, WrongAnswersAreLoggedAndSlowedDown) {
  TempDir dir;
  ServerProcess server({"--credentials", credentials(dir)}, false);
  ASSERT_GT(server.port(), 0);
  RawRtsp raw(server.port());
  const std::string u = server.url("/jpeg");
  for (int i = 0; i < 10; i++) EXPECT_EQ(raw.request(describe_request(u)), 401);
  EXPECT_EQ(request_as(raw, describe_request(u), "alice", "a1"), 200)
      << "unauthenticated requests counted as wrong answers";
  // A connection that only gets refusals is cut off as a flood after about
  // twice --request-limit; these few stay below.
  const int wrong = 30;
  const gint64 start = g_get_monotonic_time();
  for (int i = 0; i < wrong; i++)
    ASSERT_EQ(request_as(raw, describe_request(u), "alice", "guess"), 401) << i;
  const double guessing = double(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
  EXPECT_EQ(request_as(raw, describe_request(u), "alice", "a1"), 401)
      << "the right password went through right after " << wrong << " wrong ones";
  // Unknown names count against the address alone; bob, from another
  // address, would not be slowed.  Here the address is the same.
  EXPECT_EQ(request_as(raw, describe_request(u), "bob", "b2"), 401);
  gint64 waited = g_get_monotonic_time();
  while (request_as(raw, describe_request(u), "alice", "a1") != 200 &&
         g_get_monotonic_time() - waited < 40 * G_USEC_PER_SEC)
    g_usleep(250000);
  const double took = double(g_get_monotonic_time() - waited) / G_USEC_PER_SEC;
  std::printf(
      "[ figures ] %d wrong answers in %.2f s, all refused; the right one taken %.1f s later\n",
      wrong, guessing, took);
  EXPECT_LT(took, 40.0);
  EXPECT_GT(took, 0.2);
  const std::string log = server.errors();
  EXPECT_NE(log.find("failed login: user \"alice\" from 127.0.0.1"), std::string::npos) << log;
  // Rate-limited: far fewer lines than wrong answers.
  EXPECT_LT(count_of(log, "failed login"), 10) << log;
}

// Strangers that never authenticate cannot take the viewers' place: 64 that
// send OPTIONS again and again, or 1100 that send a byte a second, leave a
// viewer served, at a soft limit of 1024 descriptors.
TEST(RtspStrangers, ConnectionsThatNeverAuthenticateLeaveAViewerServed) {
  SKIP_UNDER_EMULATOR("a thousand emulated connections take minutes");
  TempDir dir;
  struct rlimit own = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 2400) GTEST_SKIP() << "hard descriptor limit " << own.rlim_max;
  struct rlimit soft = own;
  soft.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &soft), 0);  // the server's, inherited
  ServerProcess server({"--credentials", credentials(dir), "--max-clients", "4"}, false);
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_GT(server.port(), 0);
  const std::string u = server.url("/jpeg");
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(guint16(server.port()));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  auto open_one = [&a] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  };
  for (const int strangers : {64, 1100}) {
    SCOPED_TRACE(std::to_string(strangers) + " strangers");
    std::atomic<bool> stop{false};
    std::atomic<long> reopened{0};
    // Each sends a little at a time and comes back when it is closed.
    std::thread hostile([&] {
      std::vector<int> fds(size_t(strangers), -1);
      const std::string options = options_request(u);
      for (int round = 0; !stop; round++) {
        for (int &fd : fds) {
          if (fd < 0) {
            fd = open_one();
            reopened++;
          }
          const std::string piece =
              strangers == 64 ? options : std::string(1, options[size_t(round) % options.size()]);
          if (fd >= 0 && send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            close(fd);
            fd = -1;
          }
        }
        for (int i = 0; i < 10 && !stop; i++) g_usleep(100000);
      }
      for (int fd : fds)
        if (fd >= 0) close(fd);
    });
    g_usleep(3 * G_USEC_PER_SEC);
    int served = 0;
    double slowest = 0;
    for (int i = 0; i < 3; i++) {
      RawRtsp viewer(server.port());
      const gint64 asked = g_get_monotonic_time();
      std::string headers;
      served += request_as(viewer, describe_request(u), "alice", "a1") == 200 &&
                request_as(viewer, setup_request(u, true), "alice", "a1", &headers) == 200 &&
                request_as(viewer, session_request("PLAY", u, session_of(headers), 3), "alice",
                           "a1") == 200 &&
                viewer.read_packets(3, 5000);
      slowest = std::max(slowest, double(g_get_monotonic_time() - asked) / G_USEC_PER_SEC);
      g_usleep(500000);
    }
    const Status status = server.status();
    stop = true;
    hostile.join();
    std::printf(
        "[ figures ] %d strangers (%ld connections opened): %d of 3 viewers served, "
        "slowest %.2f s; server fds %ld\n",
        strangers, long(reopened), served, slowest, status.at("fds"));
    EXPECT_EQ(served, 3);
  }
}

}  // namespace
}  // namespace velkor::rtsp

namespace velkor::rtsp {
namespace {

// A mutating client: sessions that start as a player's (DESCRIBE, SETUP,
// PLAY, with credentials) and go on with requests drawn from what the server
// serves, each with its headers mutated: transports of every kind, another
// session's id or a broken one, headers dropped or doubled, values cut or
// overlong.  After each connection a fresh one must get its OPTIONS answered.
// VELKOR_RTSP_FUZZ_SECONDS (20) bounds the run and VELKOR_RTSP_FUZZ_SEED
// replays one; what it found stays as cases in the tests above.
TEST(RtspFuzz, MutatedSessionsNeverAbortTheServer) {
  const char *seconds_env = g_getenv("VELKOR_RTSP_FUZZ_SECONDS");
  const char *seed_env = g_getenv("VELKOR_RTSP_FUZZ_SEED");
  const int seconds = seconds_env != nullptr ? std::atoi(seconds_env) : 20;
  const guint32 seed =
      seed_env != nullptr ? guint32(std::strtoul(seed_env, nullptr, 10)) : g_random_int();
  std::printf("[ figures ] fuzz: seed %u (VELKOR_RTSP_FUZZ_SEED replays it), %d s\n", seed,
              seconds);
  TempDir dir;
  ServerProcess server({"--credentials", credentials(dir), "--max-user-sessions", "1000",
                        "--max-address-sessions", "1000", "--max-sessions", "1000"},
                       false);
  ASSERT_GT(server.port(), 0);
  GRand *rand = g_rand_new_with_seed(seed);
  auto pick = [rand](const std::vector<std::string> &from) {
    return from[size_t(g_rand_int_range(rand, 0, gint32(from.size())))];
  };
  const std::vector<std::string> mounts = {"/h264", "/mpeg4", "/jpeg"};
  const std::vector<std::string> methods = {
      "SETUP",   "PLAY",     "PAUSE",    "TEARDOWN", "GET_PARAMETER", "SET_PARAMETER",
      "OPTIONS", "DESCRIBE", "ANNOUNCE", "RECORD",   "REDIRECT",      "PLAY_NOTIFY"};
  const std::vector<std::string> transports = {
      "RTP/AVP/TCP;unicast;interleaved=0-1",
      "RTP/AVP/TCP;unicast;interleaved=2-3",
      "RTP/AVP/TCP;unicast;interleaved=254-255",
      "RTP/AVP/TCP;unicast",
      "RTP/AVP;unicast;client_port=40200-40201",
      "RTP/AVP;unicast;client_port=0-0",
      "RTP/AVP;unicast;client_port=65535",
      "RTP/AVP;multicast;ttl=1",
      "RTP/AVP;multicast;destination=224.1.2.3;port=5000-5001",
      "RTP/AVP/UDP;unicast;client_port=40202-40203;mode=record",
      "RTP/SAVP;unicast;client_port=40204-40205",
      "RTP/AVPF/TCP;unicast;interleaved=0-1",
      "RTP/AVP/TCP;unicast;interleaved=0-1,RTP/AVP;unicast;client_port=40206-40207",
      "RTP/AVP;unicast;client_port=40208-40209,RTP/AVP/TCP;unicast;interleaved=4-5",
      "",
      "garbage;;;=",
  };
  const std::vector<std::string> paths = {"",           "/stream=0",  "/stream=1",
                                          "/stream=-1", "/stream=99", "/",
                                          "/../jpeg",   "?x=1",       "/stream=0/stream=0"};
  const gint64 end = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
  int connections = 0, requests = 0;
  std::map<int, int> statuses;
  std::string last_session;
  while (g_get_monotonic_time() < end) {
    RawRtsp c(server.port());
    ASSERT_TRUE(c.connected()) << "seed " << seed << ": the server is gone";
    connections++;
    const std::string base = server.url(pick(mounts).c_str());
    std::string headers, session;
    if (request_as(c, describe_request(base), "alice", "a1") == 200 &&
        request_as(c, setup_request(base, g_rand_boolean(rand)), "alice", "a1", &headers) == 200)
      session = session_of(headers);
    if (!session.empty()) request_as(c, session_request("PLAY", base, session, 3), "alice", "a1");
    for (int i = 0, n = g_rand_int_range(rand, 1, 12); i < n; i++) {
      const std::string method = pick(methods);
      std::string text = method + " " + base + pick(paths) +
                         " RTSP/1.0\r\nCSeq: " + std::to_string(10 + i) + "\r\n";
      const int session_kind = g_rand_int_range(rand, 0, 5);
      if (session_kind == 0 || session_kind == 1) text += "Session: " + session + "\r\n";
      if (session_kind == 2) text += "Session: " + last_session + "\r\n";
      if (session_kind == 3) text += "Session: " + session + ";timeout=1\r\nSession: x\r\n";
      if (method == "SETUP" || g_rand_int_range(rand, 0, 8) == 0)
        text += "Transport: " + pick(transports) + "\r\n";
      if (g_rand_int_range(rand, 0, 6) == 0)
        text += "Range: npt=" + pick({"0-", "now-", "x", "-5", "1e9-"}) + "\r\n";
      if (g_rand_int_range(rand, 0, 6) == 0)
        text += "Scale: " + pick({"2", "-1", "0", "nan"}) + "\r\n";
      if (g_rand_int_range(rand, 0, 8) == 0)
        text += "Require: " + pick({"play.basic", "x", ""}) + "\r\n";
      if (g_rand_int_range(rand, 0, 8) == 0)
        text += "Accept: " + pick({"application/sdp", "*/*", "x/y"}) + "\r\n";
      if (g_rand_int_range(rand, 0, 10) == 0)
        text += "X-Long: " + std::string(size_t(g_rand_int_range(rand, 1, 8000)), 'x') + "\r\n";
      std::string body;
      if (method == "SET_PARAMETER" || method == "ANNOUNCE" || g_rand_int_range(rand, 0, 10) == 0) {
        body = pick({"", "a: b\r\n", "v=0\r\n", std::string(300, 'z')});
        text += "Content-Type: " + pick({"text/parameters", "application/sdp"}) +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
      }
      text += "\r\n" + body;
      // One byte of the head changed now and then, the framing kept.
      if (g_rand_int_range(rand, 0, 6) == 0) {
        const size_t at = size_t(g_rand_int_range(rand, 0, gint32(text.find("\r\n\r\n"))));
        if (text[at] != '\r' && text[at] != '\n') text[at] = char(g_rand_int_range(rand, 32, 127));
      }
      const int status =
          g_rand_int_range(rand, 0, 10) == 0 ? c.request(text) : request_as(c, text, "alice", "a1");
      requests++;
      statuses[status]++;
      if (status < 0) break;  // no answer, or the connection closed
    }
    if (!session.empty()) last_session = session;
    if (g_rand_boolean(rand)) c.drop();
    RawRtsp probe(server.port());
    ASSERT_EQ(probe.request("OPTIONS " + base + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"), 200)
        << "seed " << seed << " after connection " << connections;
  }
  g_rand_free(rand);
  std::string answered;
  for (const auto &[status, n] : statuses)
    answered += std::to_string(status) + ":" + std::to_string(n) + " ";
  std::printf("[ figures ] fuzz: %d connections, %d mutated requests; answers %s\n", connections,
              requests, answered.c_str());
  Status last;
  EXPECT_TRUE(server.settles_to({{"clients", 0}}, {"clients"}, 20, &last)) << last["clients"];
}

}  // namespace
}  // namespace velkor::rtsp
