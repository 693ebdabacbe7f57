/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Clients of the velkor-rtsp tests: the server as a child process driven
// through its control commands, a plain RTSP/1.0 connection for requests that
// no player would send, GStreamer rtspsrc pipelines and the ffmpeg program.
#pragma once

#include <gst/gst.h>
#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Cases that the emulated server (a cross build's) is too slow for, or
// lacks what they need.
#ifdef VELKOR_RTSP_EMULATOR
#define SKIP_UNDER_EMULATOR(why) GTEST_SKIP() << why
#else
#define SKIP_UNDER_EMULATOR(why) static_cast<void>(0)
#endif

namespace velkor::rtsp {

using Bytes = std::vector<guint8>;

// "status" line of the server, field by field.
using Status = std::map<std::string, long>;

// The command line that starts velkor-rtsp with args.
std::vector<std::string> server_command(const std::vector<std::string> &args);

class ServerProcess {
 public:
  // Starts velkor-rtsp on a free loopback port with its commands on stdin;
  // without credentials unless no_auth is false.
  explicit ServerProcess(const std::vector<std::string> &extra_args = {}, bool no_auth = true);
  ~ServerProcess();
  int port() const { return port_; }
  // What it printed on starting: its port, URLs and player lines.
  const std::string &banner() const { return banner_; }
  std::string url(const std::string &mount) const;
  // Sends a command and returns the first answer line that starts with prefix.
  std::string command(const std::string &line, const std::string &prefix);
  Status status();
  // Waits (at most timeout_s) until every listed field equals the baseline's.
  bool settles_to(const Status &baseline, const std::vector<std::string> &fields, int timeout_s,
                  Status *last);
  // What the server wrote to stderr so far.
  std::string errors();
  // Sends the signal and waits for the exit; the exit status and the output.
  int stop(int signal_number, std::string *tail, int timeout_s = 10);

 private:
  std::string read_line(int timeout_ms);
  GPid pid_ = 0;
  int in_ = -1, out_ = -1;
  std::thread errors_;  // passes the server's stderr on (see pass_stderr)
  std::mutex errors_lock_;
  std::string errors_text_;
  std::string pending_;
  int port_ = 0;
  std::string banner_;
  bool running_ = false;
};

// One RTSP/1.0 connection, request by request.
class RawRtsp {
 public:
  explicit RawRtsp(int port, const char *address = "127.0.0.1");
  ~RawRtsp();
  bool connected() const { return fd_ >= 0; }
  // Sends text as it is and returns the status code of the answer (-1: none
  // within 5 s or the connection closed); headers in *headers.
  int request(const std::string &text, std::string *headers = nullptr);
  // Reads interleaved RTP data ('$' frames) until count packets of channel 0
  // arrived; false on a timeout.
  bool read_packets(int count, int timeout_ms);
  // Sends what the socket takes of text within 10 s; 0 once the server
  // closed its end, -1 once sending fails.
  ssize_t send_some(const std::string &text);
  // Reads until the server closes (at most 5 s): true when it did, after an
  // answer with that status.
  bool closed_after_status(int status);
  // Closes the socket at once, without TEARDOWN.
  void drop();

 private:
  bool read_more(int timeout_ms);
  int fd_ = -1;
  std::string buffer_;
};

// Request texts: DESCRIBE, SETUP of the first stream (TCP interleaved or UDP),
// and a request of the session (PLAY, TEARDOWN).
std::string describe_request(const std::string &url, int cseq = 1);
std::string setup_request(const std::string &url, bool tcp, int cseq = 2);
std::string session_request(const char *method, const std::string &url, const std::string &session,
                            int cseq);
// The request text with one more header line.
std::string with_header(const std::string &request, const std::string &line);

// The WWW-Authenticate line of a 401's headers that offers algorithm, or "".
std::string challenge_of(const std::string &headers, const std::string &algorithm = "MD5");

// How a client answers a digest challenge (RFC 7616): nc 0 for the RFC 2069
// form without qop; realm "" for the challenge's.  uri is the digest's uri.
struct DigestAnswer {
  std::string user, password, method, uri;
  std::string algorithm = "MD5";
  unsigned nc = 1;
  std::string realm;
};
// The Authorization header line that answers challenge.
std::string authorization(const std::string &challenge, const DigestAnswer &answer);

// Sends text; when it gets 401, once more with digest credentials (MD5,
// qop=auth) for the challenge.  The last status, its headers in *headers.
int request_as(RawRtsp &c, const std::string &text, const std::string &user,
               const std::string &password, std::string *headers = nullptr);

// The session id of a SETUP answer's headers, or "".
std::string session_of(const std::string &headers);

// Runs DESCRIBE, SETUP (TCP interleaved) and PLAY on mount; the session id
// in *session.  False when any step fails.
bool play_interleaved(RawRtsp &c, const std::string &url, std::string *session);

// Links the video pad of the rtspsrc named "source" in pipeline, once it
// comes, to the sink pad of the element named "depay", as a player does; the
// metadata stream's pad stays unlinked.  A launch line "rtspsrc ! depay"
// links by delayed linking, which checks and links every pad of rtspsrc on
// the thread that added one: two streams add theirs on two threads at once,
// and one thread links a pad that the other has just found unlinked.
void link_video_pad(GstElement *pipeline);

// An rtspsrc pipeline: depayloaded frames (H.264 access units in
// byte-stream form, MPEG-4 frames, JPEG images) and decoded frames.
class GstClient {
 public:
  // source_options go onto rtspsrc as they are (e.g. "tls-validation-flags=0").
  // mount names the codec ("/h264", or its sub-stream "/h264/sub").  An
  // rtsph:// URL tunnels RTSP over HTTP (tcp must be true).
  GstClient(const std::string &url, const std::string &mount, bool tcp,
            const std::string &source_options = "");
  ~GstClient();
  bool start();
  void stop();
  size_t coded_count();
  size_t decoded_count();
  std::vector<Bytes> coded();
  // Width and height of the latest decoded frame; 0x0 before the first.
  std::pair<int, int> decoded_size();
  std::string errors();
  // Waits until decoded_count() reaches n; false on a timeout.
  bool wait_decoded(size_t n, int timeout_ms);

 private:
  static GstFlowReturn on_coded(GstElement *sink, gpointer self);
  static GstFlowReturn on_decoded(GstElement *sink, gpointer self);
  void collect_errors();
  GstElement *pipeline_ = nullptr;
  std::mutex lock_;
  std::vector<Bytes> coded_;
  size_t decoded_ = 0;
  std::pair<int, int> decoded_size_{0, 0};
  std::string errors_;
};

// The ffmpeg program reading a stream for the given seconds; the frames it
// decoded and what it wrote to stderr.
struct FfmpegResult {
  int frames = -1;
  std::string messages;
};
GPid spawn_ffmpeg(const std::string &url, bool tcp, int seconds, int *out_fd, int *err_fd);
// The same with FFmpeg's -rtsp_transport as given: "udp", "tcp" or "http".
GPid spawn_ffmpeg(const std::string &url, const std::string &transport, int seconds, int *out_fd,
                  int *err_fd);
FfmpegResult finish_ffmpeg(GPid pid, int out_fd, int err_fd);

}  // namespace velkor::rtsp
