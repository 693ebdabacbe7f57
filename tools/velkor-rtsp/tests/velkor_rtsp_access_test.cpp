/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-rtsp's doors: digest credentials, the credentials file it makes on
// first use, TLS, and the limits that hold under abuse (clients, sessions,
// silent connections, endless requests, connection bursts), with FFmpeg and
// rtspsrc as the players and plain sockets as the abusers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "rtsp_client.h"
#include "velkor_temp_dir.h"

namespace velkor::rtsp {
namespace {

std::string describe(const Status &s) {
  std::string out;
  for (const auto &[k, v] : s) out += k + "=" + std::to_string(v) + " ";
  return out;
}

std::string ha1(const std::string &user, const std::string &realm, const std::string &password) {
  const std::string a1 = user + ":" + realm + ":" + password;
  gchar *hex = g_compute_checksum_for_string(G_CHECKSUM_MD5, a1.c_str(), -1);
  std::string out = hex;
  g_free(hex);
  return out;
}

using velkor::testing::TempDir;

// Runs velkor-rtsp to its end; the exit status and what it wrote to stderr.
int run_to_end(const std::vector<std::string> &args, std::string *out, std::string *err) {
  std::vector<std::string> command = server_command(args);
  std::vector<gchar *> argv;
  for (std::string &word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  gchar *o = nullptr, *e = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &o, &e,
                    &status, nullptr))
    return -1;
  *out = o;
  *err = e;
  g_free(o);
  g_free(e);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Digest credentials from a file: each player with the right ones plays, a
// wrong password, none, or a mount point the user is not given are refused.
TEST(RtspAccess, DigestCredentialsLetInOnlyWhoBelongsWhereTheyBelong) {
  TempDir dir;
  const std::string credentials = dir.file(
      "credentials", "# viewers\nalice:velkor-rtsp:" + ha1("alice", "velkor-rtsp", "a1") +
                         "\nbob:velkor-rtsp:" + ha1("bob", "velkor-rtsp", "b2") + ":/jpeg\n");
  ServerProcess server({"--credentials", credentials}, false);
  ASSERT_GT(server.port(), 0) << server.banner();
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  auto url = [&](const std::string &login, const char *mount) {
    return "rtsp://" + login + at + mount;
  };

  RawRtsp raw(server.port());
  std::string headers;
  EXPECT_EQ(raw.request(describe_request(url("", "/h264")), &headers), 401);
  EXPECT_NE(headers.find("WWW-Authenticate: Digest"), std::string::npos) << headers;

  int out = -1, err = -1;
  const GPid ffmpeg = spawn_ffmpeg(url("alice:a1@", "/h264"), true, 2, &out, &err);
  GstClient mpeg4(url("alice:a1@", "/mpeg4"), "/mpeg4", false);
  GstClient jpeg(url("bob:b2@", "/jpeg"), "/jpeg", true);
  ASSERT_TRUE(mpeg4.start() && jpeg.start());
  EXPECT_TRUE(mpeg4.wait_decoded(10, 15000)) << mpeg4.errors();
  EXPECT_TRUE(jpeg.wait_decoded(10, 15000)) << jpeg.errors();
  const FfmpegResult played = finish_ffmpeg(ffmpeg, out, err);
  EXPECT_GE(played.frames, 20) << played.messages;

  const GPid wrong = spawn_ffmpeg(url("alice:wrong@", "/h264"), true, 1, &out, &err);
  const FfmpegResult refused = finish_ffmpeg(wrong, out, err);
  EXPECT_EQ(refused.frames, 0);
  EXPECT_NE(refused.messages.find("401"), std::string::npos) << refused.messages;
  for (const std::string &u : {url("alice:wrong@", "/jpeg"), url("bob:b2@", "/h264")}) {
    SCOPED_TRACE(u);
    GstClient c(u, u.substr(u.rfind('/')), true);
    ASSERT_TRUE(c.start());
    EXPECT_FALSE(c.wait_decoded(1, 3000));
    c.stop();
    EXPECT_NE(c.errors(), "");
  }
  mpeg4.stop();
  jpeg.stop();
}

// A user given a main mount may open its sub-stream too, the same view at a
// lower size; one given only a sub-stream may not open the main one.  A list
// of two mount points opens both.  An authenticated user gets 404 for a
// mount point not given, as if it did not exist.
TEST(RtspAccess, SubStreamsGoWithTheirMainMountsRights) {
  TempDir dir;
  const std::string credentials =
      dir.file("credentials", "alice:velkor-rtsp:" + ha1("alice", "velkor-rtsp", "a1") +
                                  "\nbob:velkor-rtsp:" + ha1("bob", "velkor-rtsp", "b2") +
                                  ":/jpeg\ncarol:velkor-rtsp:" + ha1("carol", "velkor-rtsp", "c3") +
                                  ":/h264/sub,/mpeg4\n");
  ServerProcess server({"--credentials", credentials}, false);
  ASSERT_GT(server.port(), 0) << server.banner();
  const struct {
    const char *user, *password, *mount;
    int status;
  } cases[] = {
      {"alice", "a1", "/mpeg4/sub", 200}, {"bob", "b2", "/jpeg/sub", 200},
      {"bob", "b2", "/h264/sub", 404},    {"carol", "c3", "/h264/sub", 200},
      {"carol", "c3", "/h264", 404},      {"carol", "c3", "/mpeg4/sub", 200},
      {"carol", "c3", "/jpeg/sub", 404},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.user) + " on " + c.mount);
    RawRtsp raw(server.port());
    EXPECT_EQ(request_as(raw, describe_request(server.url(c.mount)), c.user, c.password), c.status);
  }
}

// RTSP tunnelled over HTTP: the client's GET and POST connections to the
// RTSP port carry the session, the requests inside them authenticated as on
// a plain connection.  FFmpeg (-rtsp_transport http) and rtspsrc (rtsph://)
// play with the credentials in the URL; without them, or with wrong ones,
// nothing plays.
TEST(RtspAccess, TunnelsOverHttpWithCredentialsOnly) {
  TempDir dir;
  const std::string credentials =
      dir.file("credentials", "alice:velkor-rtsp:" + ha1("alice", "velkor-rtsp", "a1") + "\n");
  ServerProcess server({"--credentials", credentials}, false);
  ASSERT_GT(server.port(), 0) << server.banner();
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  struct Ff {
    const char *mount;
    GPid pid;
    int out, err;
  };
  std::vector<Ff> players;
  for (const char *mount : {"/h264", "/jpeg"}) {
    Ff f{mount, 0, -1, -1};
    f.pid = spawn_ffmpeg("rtsp://alice:a1@" + at + mount, std::string("http"), 3, &f.out, &f.err);
    ASSERT_NE(f.pid, 0);
    players.push_back(f);
  }
  GstClient h264("rtsph://alice:a1@" + at + "/h264", "/h264", true);
  GstClient jpeg("rtsph://alice:a1@" + at + "/jpeg", "/jpeg", true);
  ASSERT_TRUE(h264.start() && jpeg.start());
  EXPECT_TRUE(h264.wait_decoded(50, 20000)) << h264.errors();
  EXPECT_TRUE(jpeg.wait_decoded(50, 20000)) << jpeg.errors();
  h264.stop();
  jpeg.stop();
  EXPECT_EQ(h264.errors(), "");
  EXPECT_EQ(jpeg.errors(), "");
  for (Ff &f : players) {
    const FfmpegResult r = finish_ffmpeg(f.pid, f.out, f.err);
    std::printf("[ figures ] ffmpeg over HTTP %s: %d frames in 3 s\n", f.mount, r.frames);
    // From the first key frame on, at most a second in.
    EXPECT_GE(r.frames, 40) << f.mount << r.messages;
  }

  for (const std::string login : {"", "alice:wrong@"}) {
    SCOPED_TRACE("login \"" + login + "\"");
    int out = -1, err = -1;
    const GPid refused =
        spawn_ffmpeg("rtsp://" + login + at + "/h264", std::string("http"), 1, &out, &err);
    ASSERT_NE(refused, 0);
    const FfmpegResult r = finish_ffmpeg(refused, out, err);
    EXPECT_EQ(r.frames, 0);
    EXPECT_NE(r.messages.find("401"), std::string::npos) << r.messages;
    GstClient c("rtsph://" + login + at + "/jpeg", "/jpeg", true);
    ASSERT_TRUE(c.start());
    EXPECT_FALSE(c.wait_decoded(1, 3000));
    c.stop();
    EXPECT_NE(c.errors(), "");
  }
}

// Starts that would serve what they should not are refused with the reason.
TEST(RtspAccess, RefusesUnsafeOrBrokenSetups) {
  TempDir dir;
  const std::string line = "alice:velkor-rtsp:" + ha1("alice", "velkor-rtsp", "a1") + "\n";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
    const char *says;
  };
  const Case cases[] = {
      {"readable by others", {"--credentials", dir.file("open", line, 0644)}, 1, "chmod 600"},
      {"a password, not its digest",
       {"--credentials", dir.file("plain", "alice:secret\n")},
       1,
       "HA1"},
      {"no such file", {"--credentials", dir.path + "/none"}, 1, "cannot read"},
      {"no such mount point",
       {"--credentials", dir.file("m", "a:r:" + ha1("a", "r", "p") + ":/x\n")},
       1,
       "no mount point /x"},
      {"no credentials on an outside address",
       {"--no-auth", "--address", "0.0.0.0"},
       2,
       "--insecure"},
      {"no credentials on an outside address, said twice",
       {"--no-auth", "--no-auth", "--address", "0.0.0.0"},
       2,
       "--insecure"},
      {"a certificate without its key",
       {"--no-auth", "--tls-cert", dir.path + "/c"},
       2,
       "--tls-key"},
      {"a missing certificate",
       {"--no-auth", "--tls-cert", dir.path + "/c", "--tls-key", dir.path + "/k"},
       1,
       "TLS certificate"},
      {"an unknown option", {"--bogus"}, 2, "usage:"},
      {"a settings file that is not there", {"--config", dir.path + "/none.conf"}, 2, "none.conf"},
      {"a key the settings file does not know",
       {"--config", dir.file("typo.conf", "[velkor-rtsp]\naddress=::1\nprot=554\n")},
       2,
       "unknown key prot"},
      {"a group of its own", {"--config", dir.file("g.conf", "[server]\nport=1\n")}, 2, "[server]"},
      {"a number that is none",
       {"--config", dir.file("n.conf", "[velkor-rtsp]\nport=80x\n")},
       2,
       "port: "},
      // The file's values meet the same checks as the options'.
      {"the file's address, outside, without credentials",
       {"--no-auth", "--config", dir.file("a.conf", "[velkor-rtsp]\naddress=0.0.0.0\n")},
       2,
       "--insecure"},
      {"the file's rate out of range",
       {"--config", dir.file("r.conf", "[velkor-rtsp]\nframerate=0\n")},
       2,
       "--framerate"},
      {"the file's sub-stream size beyond the main size",
       {"--config", dir.file("s.conf", "[velkor-rtsp]\nsize=320x180\nsub-size=640x360\n")},
       2,
       "--sub-size: WxH from 16x16 up to --size (320x180)"},
      // The options win: past the file's bad rate and address to the next check.
      {"options over the file",
       {"--config", dir.file("o.conf", "[velkor-rtsp]\nframerate=0\naddress=0.0.0.0\n"),
        "--framerate", "5", "--address", "127.0.0.1", "--no-auth", "--tls-cert", dir.path + "/c"},
       2,
       "--tls-key"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out, err;
    EXPECT_EQ(run_to_end(c.args, &out, &err), c.status) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  std::string out, err;
  EXPECT_EQ(run_to_end({"--help"}, &out, &err), 0);
  for (const char *option :
       {"--config", "--credentials", "--no-auth", "--tls-cert", "--max-clients"})
    EXPECT_NE(out.find(option), std::string::npos) << option;
}

// Without options the server makes its credentials file (in XDG_STATE_HOME,
// which main() points at a directory of its own) and prints the password
// once, in URLs a player takes as they are.
TEST(RtspAccess, FirstRunMakesCredentialsAndPrintsThemOnce) {
  const std::string file = std::string(g_getenv("XDG_STATE_HOME")) + "/velkor-rtsp/credentials";
  g_remove(file.c_str());
  std::string url, password;
  {
    ServerProcess server({}, false);
    ASSERT_GT(server.port(), 0) << server.banner();
    const std::string &banner = server.banner();
    const size_t at = banner.find("password ");
    ASSERT_NE(at, std::string::npos) << banner;
    password = banner.substr(at + 9, banner.find_first_of(" \n", at + 9) - at - 9);
    EXPECT_EQ(password.size(), 20u);
    url = "rtsp://viewer:" + password + "@127.0.0.1:" + std::to_string(server.port()) + "/jpeg";
    GStatBuf st;
    ASSERT_EQ(g_stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    gchar *text = nullptr;
    ASSERT_TRUE(g_file_get_contents(file.c_str(), &text, nullptr, nullptr));
    // MD5 for the clients that know no other digest, SHA-256 for the rest.
    gchar *sha256 = g_compute_checksum_for_string(G_CHECKSUM_SHA256,
                                                  ("viewer:velkor-rtsp:" + password).c_str(), -1);
    EXPECT_EQ(std::string(text),
              "viewer:velkor-rtsp:" + ha1("viewer", "velkor-rtsp", password) + "," + sha256 + "\n");
    g_free(sha256);
    g_free(text);
    GstClient c(url, "/jpeg", true);
    ASSERT_TRUE(c.start());
    EXPECT_TRUE(c.wait_decoded(5, 15000)) << c.errors() << banner;
    c.stop();
  }
  ServerProcess again({}, false);
  ASSERT_GT(again.port(), 0);
  EXPECT_EQ(again.banner().find(password), std::string::npos) << again.banner();
  EXPECT_NE(again.banner().find("rtsp://viewer:PASSWORD@"), std::string::npos) << again.banner();
}

// rtsps:// with a certificate made here, credentials over it, both players.
TEST(RtspAccess, ServesRtspsWithACertificateFromFiles) {
  SKIP_UNDER_EMULATOR("the target's TLS backend (glib-networking) is not in the sysroot");
  TempDir dir;
  const std::string cert = dir.path + "/cert.pem", key = dir.path + "/key.pem";
  const std::string openssl =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
      " -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(openssl.c_str()), 0);
  ASSERT_EQ(g_chmod(key.c_str(), 0600), 0);
  const std::string credentials =
      dir.file("credentials", "alice:velkor-rtsp:" + ha1("alice", "velkor-rtsp", "a1") + "\n");
  ServerProcess server({"--credentials", credentials, "--tls-cert", cert, "--tls-key", key}, false);
  ASSERT_GT(server.port(), 0) << server.banner();
  const std::string port = std::to_string(server.port());
  EXPECT_NE(server.banner().find("rtsps://127.0.0.1:" + port + "/h264"), std::string::npos);
  // The certificate is its own issuer: validation is off, not the encryption.
  GstClient gst("rtsps://alice:a1@127.0.0.1:" + port + "/jpeg", "/jpeg", true,
                "tls-validation-flags=0");
  ASSERT_TRUE(gst.start());
  EXPECT_TRUE(gst.wait_decoded(10, 15000)) << gst.errors();
  gst.stop();
  int out = -1, err = -1;
  const GPid ffmpeg =
      spawn_ffmpeg("rtsps://alice:a1@127.0.0.1:" + port + "/h264", true, 2, &out, &err);
  const FfmpegResult r = finish_ffmpeg(ffmpeg, out, err);
  EXPECT_GE(r.frames, 20) << r.messages;
  // Plain RTSP gets no answer on it.
  RawRtsp plain(server.port());
  EXPECT_EQ(plain.request(describe_request("rtsp://127.0.0.1:" + port + "/jpeg")), -1);

  // TLS 1.2 and 1.3 with forward-secret AEAD suites only (openssl as the
  // client: it can ask for what a player would not).
  const struct {
    const char *what, *options;
    bool taken;
  } offers[] = {
      {"TLS 1.3", "-tls1_3", true},
      {"TLS 1.2, ECDHE with AES-GCM", "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"TLS 1.1", "-tls1_1 -cipher ALL:@SECLEVEL=0", false},
      {"TLS 1.0", "-tls1 -cipher ALL:@SECLEVEL=0", false},
      {"TLS 1.2, CBC with SHA-1", "-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA", false},
      {"TLS 1.2, CBC with SHA-256", "-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA256", false},
  };
  for (const auto &o : offers) {
    SCOPED_TRACE(o.what);
    const std::string command = "openssl s_client -connect 127.0.0.1:" + port + " " + o.options +
                                " </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()) == 0, o.taken);
  }
  // Media go over the TLS connection only: a SETUP over UDP gets 461.
  const std::string tls_url = "rtsps://alice:a1@127.0.0.1:" + port + "/jpeg";
  GstClient udp(tls_url, "/jpeg", false, "tls-validation-flags=0");
  ASSERT_TRUE(udp.start());
  EXPECT_FALSE(udp.wait_decoded(1, 3000));
  udp.stop();
  EXPECT_NE(udp.errors(), "");
  // A TLS connection that has not authenticated costs about what a plain
  // one does: no store of authorities is parsed for it (that was 3.9 MB a
  // connection).  Eight, the most one address may hold before it
  // authenticates, handshake and wait.
  const Status before = server.status();
  GSocketClient *tls_client = g_socket_client_new();
  g_socket_client_set_tls(tls_client, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_socket_client_set_tls_validation_flags(tls_client, GTlsCertificateFlags(0));
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::vector<GSocketConnection *> held;
  for (int i = 0; i < 8; i++) {
    // With TLS on, the connect returns once the handshake is done.
    GError *error = nullptr;
    GSocketConnection *c = g_socket_client_connect_to_host(tls_client, "127.0.0.1",
                                                           guint16(server.port()), nullptr, &error);
    ASSERT_NE(c, nullptr) << error->message;
    held.push_back(c);
  }
  g_usleep(500000);
  const Status during = server.status();
  const long per_connection = (during.at("heap") - before.at("heap")) / 8;
  std::printf("[ figures ] a TLS connection before it authenticates: heap %+ld bytes\n",
              per_connection);
  EXPECT_LT(per_connection, 256 << 10);
  for (GSocketConnection *c : held) g_object_unref(c);
  g_object_unref(tls_client);

  // A key that others may read is refused as the credentials file is.
  ASSERT_EQ(g_chmod(key.c_str(), 0640), 0);
  std::string out_text, err_text;
  EXPECT_EQ(run_to_end(
                {"--credentials", credentials, "--tls-cert", cert, "--tls-key", key, "--port", "0"},
                &out_text, &err_text),
            1);
  EXPECT_NE(err_text.find("chmod 600"), std::string::npos) << err_text;
}

// A server with small limits; every case ends with the server back at its
// start in clients, sessions and descriptors.
class RtspLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess({"--max-clients", "4", "--max-sessions", "2", "--idle-timeout", "2",
                                 "--session-timeout", "60"});
    // The first pipeline of each mount these tests watch builds what stays
    // for the life of the process (plugins loaded, element and payloader
    // types, the capture's and encoders' tables, the metadata stream's and
    // header extension's first use), a few hundred kilobytes: built before
    // the baseline, the heap bound measures what connections leave behind.
    const Status cold = server_->status();
    for (const char *mount : {"/jpeg", "/h264"}) {
      GstClient warm(server_->url(mount), mount, true);
      ASSERT_TRUE(warm.start());
      ASSERT_TRUE(warm.wait_decoded(1, 15000)) << mount << warm.errors();
      warm.stop();
    }
    Status settled;
    ASSERT_TRUE(
        server_->settles_to(cold, {"clients", "sessions", "pipelines", "fds"}, 20, &settled))
        << describe(settled);
    first_ = server_->status();
  }
  static void TearDownTestSuite() { delete server_; }
  void TearDown() override {
    Status last;
    EXPECT_TRUE(server_->settles_to(first_, {"clients", "sessions", "pipelines", "fds"}, 20, &last))
        << "before: " << describe(first_) << "\nafter:  " << describe(last);
    // What the first pipeline builds once stays; a connection's share must not.
    EXPECT_LT(last.at("heap") - first_.at("heap"), 2 << 20) << describe(last);
  }
  std::string url(const char *mount) { return server_->url(mount); }
  static ServerProcess *server_;
  static Status first_;
};
ServerProcess *RtspLimits::server_ = nullptr;
Status RtspLimits::first_;

TEST_F(RtspLimits, SessionsAndClientsPastTheirLimitsGet503) {
  std::string headers;
  RawRtsp options(server_->port());
  EXPECT_EQ(options.request("OPTIONS " + url("/jpeg") + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", &headers),
            200);
  EXPECT_NE(headers.find("Public: OPTIONS, DESCRIBE, SETUP, PLAY"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("ANNOUNCE"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("RECORD"), std::string::npos) << headers;
  std::vector<std::unique_ptr<RawRtsp>> held;
  std::vector<std::string> sessions;
  for (int i = 0; i < 3; i++) {
    held.push_back(std::make_unique<RawRtsp>(server_->port()));
    EXPECT_EQ(held.back()->request(describe_request(url("/jpeg"))), 200);
    const int status = held.back()->request(setup_request(url("/jpeg"), true), &headers);
    EXPECT_EQ(status, i < 2 ? 200 : 503) << "session " << i;
    if (status == 200) sessions.push_back(session_of(headers));
  }
  // OPTIONS does not make a client: with these three, a fourth is let in,
  // and a fifth is refused and its connection closed.
  RawRtsp fourth(server_->port());
  EXPECT_EQ(fourth.request(describe_request(url("/jpeg"))), 200);
  RawRtsp fifth(server_->port());
  EXPECT_EQ(fifth.send_some(describe_request(url("/jpeg"))),
            ssize_t(describe_request(url("/jpeg")).size()));
  EXPECT_TRUE(fifth.closed_after_status(503));
  for (size_t i = 0; i < sessions.size(); i++)
    EXPECT_EQ(held[i]->request(session_request("TEARDOWN", url("/jpeg"), sessions[i], 3)), 200);
}

// A burst of 200 connections, all at once, that then send nothing: the
// backlog takes them without a retry, a player plays meanwhile, and the idle
// timeout closes them.
TEST_F(RtspLimits, ABurstOfSilentConnectionsNeitherWaitsNorStopsAPlayer) {
  SKIP_UNDER_EMULATOR("timed against a SYN retry: the emulated server accepts too slowly");
  std::vector<int> fds;
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(guint16(server_->port()));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  const gint64 start = g_get_monotonic_time();
  for (int i = 0; i < 200; i++) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    fds.push_back(fd);
  }
  size_t connected = 0;
  while (connected < fds.size() && g_get_monotonic_time() - start < 5 * G_USEC_PER_SEC) {
    connected = 0;
    for (int fd : fds) {
      struct pollfd p = {fd, POLLOUT, 0};
      connected += poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
    }
  }
  const double took = double(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
  std::printf("[ figures ] 200 connections at once: all accepted in %.3f s\n", took);
  EXPECT_EQ(connected, fds.size());
  // A SYN dropped from a full backlog is sent again after a second.
  EXPECT_LT(took, 0.9);
  GstClient player(url("/h264"), "/h264", true);
  ASSERT_TRUE(player.start());
  EXPECT_TRUE(player.wait_decoded(25, 15000)) << player.errors();
  player.stop();
  Status last;
  EXPECT_TRUE(server_->settles_to(first_, {"clients", "fds"}, 10, &last)) << describe(last);
  for (int fd : fds) close(fd);
}

// One connection sends a request without end, its head or its body: it is
// cut off with 400, or 413 for the body (RFC 2326 11.3.10), and closed long
// before 40 MB; meanwhile another client's DESCRIBE is answered within a
// second, a new player starts and a running one plays on.
TEST_F(RtspLimits, AnEndlessRequestIsCutOffWithoutHoldingUpOthers) {
  SKIP_UNDER_EMULATOR("the emulator gives no TCP_INFO, by which the server counts bytes");
  GstClient player(url("/jpeg"), "/jpeg", true);
  ASSERT_TRUE(player.start());
  ASSERT_TRUE(player.wait_decoded(5, 15000)) << player.errors();
  struct Flood {
    const char *what;
    std::string head;
    std::string unit;
    int status;
  };
  const Flood floods[] = {
      {"header lines", "DESCRIBE " + url("/h264") + " RTSP/1.0\r\nCSeq: 1\r\n",
       "X-Flood: " + std::string(90, 'a') + "\r\n", 400},
      {"a body",
       "SET_PARAMETER " + url("/h264") + " RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 40000000\r\n\r\n",
       std::string(100, 'b'), 413},
  };
  for (const Flood &f : floods) {
    SCOPED_TRACE(f.what);
    RawRtsp flooder(server_->port());
    ASSERT_TRUE(flooder.connected());
    std::string chunk;
    while (chunk.size() < 64 * 1024) chunk += f.unit;
    std::atomic<size_t> sent{0};
    std::thread flood([&] {
      for (ssize_t n = flooder.send_some(f.head); n > 0 && sent < 40u << 20;
           n = flooder.send_some(chunk))
        sent += size_t(n);
    });
    g_usleep(100000);
    RawRtsp other(server_->port());
    const gint64 asked = g_get_monotonic_time();
    EXPECT_EQ(other.request(describe_request(url("/jpeg"))), 200);
    const double answered = double(g_get_monotonic_time() - asked) / G_USEC_PER_SEC;
    GstClient newcomer(url("/h264"), "/h264", true);
    ASSERT_TRUE(newcomer.start());
    flood.join();
    EXPECT_TRUE(newcomer.wait_decoded(10, 15000)) << newcomer.errors();
    newcomer.stop();
    std::printf("[ figures ] %s flood: cut off after %zu bytes, DESCRIBE beside it in %.3f s\n",
                f.what, size_t(sent), answered);
    EXPECT_LT(answered, 1.0);
    EXPECT_LT(sent, 40u << 20) << "never cut off";
    EXPECT_TRUE(flooder.closed_after_status(f.status));
    const size_t before = player.decoded_count();
    EXPECT_TRUE(player.wait_decoded(before + 10, 5000)) << "the player stalled";
  }
  player.stop();
}

// Connections of every kind come and go while a client keeps the stream's
// pipeline up: what the server keeps of each must not stay once its session
// is gone.  VELKOR_RTSP_CYCLES sets how many of each (200; the long run of
// scripts/run-rtsp-abuse.sh takes 2000).
TEST(RtspMemory, ConnectionsOfEveryKindLeaveNothingBehind) {
  SKIP_UNDER_EMULATOR("a thousand emulated connections take minutes; heap counts alike");
  const char *env = g_getenv("VELKOR_RTSP_CYCLES");
  const int cycles = env != nullptr ? std::atoi(env) : 200;
  ServerProcess server({"--session-timeout", "1", "--max-sessions", "100000", "--max-clients",
                        "100000", "--max-user-sessions", "100000", "--max-address-sessions",
                        "100000"});
  ASSERT_GT(server.port(), 0);
  const std::string url = server.url("/jpeg");
  GstClient anchor(url, "/jpeg", true);
  ASSERT_TRUE(anchor.start());
  ASSERT_TRUE(anchor.wait_decoded(5, 15000)) << anchor.errors();
  enum Kind { kDescribe, kSetupTcp, kSetupUdp, kPlayDrop, kTeardown };
  const char *const names[] = {"DESCRIBE then close", "SETUP over TCP then close",
                               "SETUP over UDP then close", "PLAY then drop", "TEARDOWN"};
  auto connection = [&](Kind kind) {
    RawRtsp c(server.port());
    std::string headers;
    if (c.request(describe_request(url)) != 200) return false;
    if (kind == kDescribe) return true;
    if (c.request(setup_request(url, kind != kSetupUdp), &headers) != 200) return false;
    const std::string session = session_of(headers);
    if (kind == kSetupTcp || kind == kSetupUdp) return true;
    if (c.request(session_request("PLAY", url, session, 3)) != 200) return false;
    if (kind == kPlayDrop) return true;
    return c.request(session_request("TEARDOWN", url, session, 4)) == 200;
  };
  // The first connections build what stays for good (types, tables, pools).
  for (int i = 0; i < 20; i++) ASSERT_TRUE(connection(Kind(i % 5)));
  Status start, last;
  ASSERT_TRUE(
      server.settles_to({{"sessions", 1}, {"clients", 1}}, {"sessions", "clients"}, 20, &start));
  for (Kind kind : {kDescribe, kSetupTcp, kSetupUdp, kPlayDrop, kTeardown}) {
    SCOPED_TRACE(names[kind]);
    for (int i = 0; i < cycles; i++) ASSERT_TRUE(connection(kind)) << "connection " << i;
    // Sessions left behind end a second, plus the server's grace, later.
    ASSERT_TRUE(server.settles_to(start, {"sessions", "clients", "fds"}, 30, &last))
        << describe(last);
    const long grown = last.at("heap") - start.at("heap");
    std::printf("[ figures ] %d x %s: heap %+ld bytes (%+.0f a connection), fds %ld -> %ld\n",
                cycles, names[kind], grown, double(grown) / cycles, start.at("fds"),
                last.at("fds"));
    EXPECT_LT(grown, 1 << 20);
  }
  // The sessions left behind end with their connections: the run can be
  // short, and the anchor must still be playing at its end.
  EXPECT_TRUE(anchor.wait_decoded(anchor.decoded_count() + 10, 5000)) << anchor.errors();
  anchor.stop();
}

}  // namespace
}  // namespace velkor::rtsp

int main(int argc, char **argv) {
  // The credentials a server makes without options go to a directory of the
  // test's own.
  gchar *state = g_dir_make_tmp("velkor-rtsp-state-XXXXXX", nullptr);
  g_setenv("XDG_STATE_HOME", state, TRUE);
  gst_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const std::string command = std::string("rm -rf '") + state + "'";
  g_free(state);
  return std::system(command.c_str()) == 0 ? status : 1;
}
