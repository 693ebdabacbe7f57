/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "rtsp_client.h"

#define GST_USE_UNSTABLE_API
#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace velkor::rtsp {
namespace {

// Reads what the fd has within timeout_ms; false at end of file or timeout.
bool read_fd(int fd, std::string *into, int timeout_ms) {
  // Polling first keeps the read from blocking past the timeout. One call appends at most 4096
  // bytes, so callers loop until they have what they need.
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  into->append(chunk, size_t(n));
  return true;
}

// GStreamer's RTSP server plugs a queue in front of each transport's sink as
// clients of the second transport join a shared stream.  Rarely (once in
// about ten runs of the whole suite, not seen again in 50 tries of the twelve
// clients), the tee pushes a buffer into such a queue in the moment the
// queue's pad turns active but before the tee was told to send it the sticky
// events again (pre_activate in gstpad.c of GStreamer 1.22), and GStreamer
// warns "Got data flow before stream-start event" for that queue.  The
// buffer is RTP the sink sends all the same.  These lines are counted and
// said on one line of their own instead of failing the test; every other
// line of the server's stderr passes as it is.
bool is_rtsp_server_queue_warning(const std::string &line) {
  const size_t at = line.find(":<queue");
  return line.find("GStreamer-WARNING **") != std::string::npos && at != std::string::npos &&
         line.find("> Got data flow before stream-start event", at) != std::string::npos;
}

// GStreamer's transport parser warns of each field that it does not know
// (RFC 2326 12.39 has a client's unknown parameters ignored): that is what a
// hostile client sends, said by the server as it should, not its fault.
// Counted too, so that the tests that send such transports keep failing on
// every other warning.
bool is_unknown_transport_field_warning(const std::string &line) {
  return line.find("GStreamer-RTSP-WARNING **") != std::string::npos &&
         line.find(": unknown transport field \"") != std::string::npos;
}

void pass_stderr(int fd, std::mutex *lock, std::string *kept) {
  std::string pending;
  int held = 0, unknown_fields = 0;
  auto flush_line = [&](const std::string &line) {
    if (is_rtsp_server_queue_warning(line)) {
      held++;
      return;
    }
    if (is_unknown_transport_field_warning(line)) {
      unknown_fields++;
      return;
    }
    const std::string text = line + "\n";
    {
      std::lock_guard<std::mutex> hold(*lock);
      *kept += text;
    }
    if (write(STDERR_FILENO, text.data(), text.size()) < 0) return;
  };
  for (;;) {
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, size_t(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
      flush_line(pending.substr(0, nl));
  }
  if (!pending.empty()) flush_line(pending);
  close(fd);
  if (held > 0)
    std::fprintf(stderr,
                 "[ figures ] GStreamer's queue warning before stream-start, known: %d times\n",
                 held);
  if (unknown_fields > 0)
    std::fprintf(stderr,
                 "[ figures ] GStreamer's warning of an unknown transport field: %d times\n",
                 unknown_fields);
}

std::string read_all(int fd) {
  std::string out;
  while (read_fd(fd, &out, 20000)) {
  }
  close(fd);
  return out;
}

}  // namespace

std::vector<std::string> server_command(const std::vector<std::string> &args) {
  std::vector<std::string> command;
#ifdef VELKOR_RTSP_EMULATOR
  // The emulator is a host program, found on the PATH as the shell would.
  gchar **words = nullptr;
  if (g_shell_parse_argv(VELKOR_RTSP_EMULATOR, nullptr, &words, nullptr)) {
    for (gchar **w = words; *w != nullptr; w++) command.emplace_back(*w);
    g_strfreev(words);
    // The spawn in ServerProcess does not search the PATH, so the full path goes into the command;
    // if none is found, the bare name stays.
    if (gchar *path = g_find_program_in_path(command[0].c_str())) {
      command[0] = path;
      g_free(path);
    }
  }
  command.emplace_back(VELKOR_RTSP_SERVER);
  // A quarter of the pixels: the emulated encoders and the clients' emulated
  // decoders then keep up with the frame rate on two cores.
  command.insert(command.end(), {"--size", "320x180"});
#else
  command.emplace_back(VELKOR_RTSP_SERVER);
#endif
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

ServerProcess::ServerProcess(const std::vector<std::string> &extra_args, bool no_auth) {
  std::vector<std::string> args =
      server_command({"--port", "0", "--control", "--session-timeout", "4"});
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  if (no_auth) args.emplace_back("--no-auth");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar **envp = g_get_environ();
  envp = g_environ_setenv(envp, "GST_PLUGIN_PATH", VELKOR_PLUGIN_DIR, TRUE);
  GError *err = nullptr;
  int err_fd = -1;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                nullptr, &pid_, &in_, &out_, &err_fd, &err)) {
    ADD_FAILURE_AT(__FILE__, __LINE__);
    g_clear_error(&err);
    g_strfreev(envp);
    return;
  }
  g_strfreev(envp);
  running_ = true;
  errors_ = std::thread(pass_stderr, err_fd, &errors_lock_, &errors_text_);
  // "velkor-rtsp: serving the simulated camera on ADDRESS port N"
  for (int i = 0; i < 20 && port_ == 0; i++) {
    const std::string line = read_line(10000);
    banner_ += line + "\n";
    const size_t at = line.find(" port ");
    if (line.rfind("velkor-rtsp: serving", 0) == 0 && at != std::string::npos)
      port_ = std::atoi(line.c_str() + at + 6);
    if (line.empty()) break;
  }
  // The URLs and player lines that follow.
  for (int i = 0; i < 40 && port_ != 0; i++) {
    const std::string line = read_line(10000);
    banner_ += line + "\n";
    if (line.empty() || line == "Ctrl-C stops it.") break;
  }
}

ServerProcess::~ServerProcess() {
  if (running_) {
    std::string tail;
    stop(SIGTERM, &tail, 10);
  }
  if (errors_.joinable()) errors_.join();
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

std::string ServerProcess::url(const std::string &mount) const {
  return "rtsp://127.0.0.1:" + std::to_string(port_) + mount;
}

// Returns the next line without its newline, or an empty string on timeout, end of file or an
// empty line, which callers cannot tell apart. Text behind the newline stays in pending_: from
// "a\nb" this call returns "a", and the next one continues with "b".
std::string ServerProcess::read_line(int timeout_ms) {
  const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  for (;;) {
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const gint64 left = (end - g_get_monotonic_time()) / 1000;
    if (left <= 0 || !read_fd(out_, &pending_, int(left))) return "";
  }
}

// Sends one line and returns the first answer that starts with prefix. Up to 50 lines are read,
// and those that do not match are dropped, so other server output in between is passed over.
std::string ServerProcess::command(const std::string &line, const std::string &prefix) {
  const std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) != ssize_t(text.size())) return "";
  for (int i = 0; i < 50; i++) {
    std::string answer = read_line(10000);
    if (answer.empty()) return "";
    if (answer.rfind(prefix, 0) == 0) return answer;
  }
  return "";
}

Status ServerProcess::status() {
  Status s;
  std::istringstream words(command("status", "status "));
  std::string word;
  // Keeps the words of the form name=number: "a=3" sets s["a"] to 3, while the leading "status"
  // has no equals sign and is skipped. Without an answer the map stays empty.
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) s[word.substr(0, eq)] = std::atol(word.c_str() + eq + 1);
  }
  return s;
}

bool ServerProcess::settles_to(const Status &baseline, const std::vector<std::string> &fields,
                               int timeout_s, Status *last) {
  const gint64 end = g_get_monotonic_time() + gint64(timeout_s) * G_USEC_PER_SEC;
  for (;;) {
    *last = status();
    // An empty status means no answer and counts as unequal; the short-circuit then keeps at()
    // from throwing on the empty map.
    bool same = !last->empty();
    for (const std::string &f : fields) same = same && last->at(f) == baseline.at(f);
    if (same) return true;
    if (g_get_monotonic_time() > end) return false;
    g_usleep(200000);
  }
}

// Returns the raw waitpid status, to be read with WIFEXITED and the like, or -1 if no server is
// running or it had to be ended with SIGKILL. tail receives the output that read_line has not
// taken.
int ServerProcess::stop(int signal_number, std::string *tail, int timeout_s) {
  if (!running_) return -1;
  kill(pid_, signal_number);
  int status = 0;
  const gint64 end = g_get_monotonic_time() + gint64(timeout_s) * G_USEC_PER_SEC;
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && g_get_monotonic_time() < end) {
    // Draining the pipe while waiting keeps the server from blocking on a full pipe during its
    // shutdown.
    read_fd(out_, &pending_, 50);
  }
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    status = -1;
  }
  while (read_fd(out_, &pending_, 100)) {
  }
  g_spawn_close_pid(pid_);
  running_ = false;
  *tail = pending_;
  return status;
}

RawRtsp::RawRtsp(int port, const char *address) {
  // SOCK_CLOEXEC keeps spawned programs from inheriting the socket; a copy held by a child would
  // keep the connection open after drop().
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(guint16(port));
  if (inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
      connect(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawRtsp::~RawRtsp() {
  drop();
}

void RawRtsp::drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawRtsp::read_more(int timeout_ms) {
  return fd_ >= 0 && read_fd(fd_, &buffer_, timeout_ms);
}

// Returns the status code of the answer, or -1 on failure or after 5 seconds. MSG_NOSIGNAL makes a
// connection closed by the peer an error instead of a SIGPIPE that ends the test program.
int RawRtsp::request(const std::string &text, std::string *headers) {
  if (fd_ < 0 || send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
    return -1;
  const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  for (;;) {
    // Interleaved data ahead of the answer is skipped.
    while (!buffer_.empty() && buffer_[0] == '$' && buffer_.size() >= 4) {
      // An interleaved frame is '$', a channel byte and a big-endian length, then the data. Length
      // bytes 05 78 give 1400, so 1404 bytes are removed; an incomplete frame waits for more
      // input.
      const size_t len = (guint8(buffer_[2]) << 8) | guint8(buffer_[3]);
      if (buffer_.size() < 4 + len) break;
      buffer_.erase(0, 4 + len);
    }
    const size_t head_end = buffer_.find("\r\n\r\n");
    if (buffer_.rfind("RTSP/1.0 ", 0) == 0 && head_end != std::string::npos) {
      std::string head = buffer_.substr(0, head_end + 4);
      size_t body = 0;
      const size_t cl = head.find("Content-Length: ");
      if (cl != std::string::npos) body = std::strtoul(head.c_str() + cl + 16, nullptr, 10);
      if (buffer_.size() >= head.size() + body) {
        buffer_.erase(0, head.size() + body);
        if (headers != nullptr) *headers = head;
        return std::atoi(head.c_str() + 9);
      }
    }
    const gint64 left = (end - g_get_monotonic_time()) / 1000;
    if (left <= 0 || !read_more(int(left))) return -1;
  }
}

ssize_t RawRtsp::send_some(const std::string &text) {
  if (fd_ < 0) return -1;
  // The server's end of the stream: it stopped taking any more.
  struct pollfd p = {fd_, POLLRDHUP, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return 0;
  const struct timeval limit = {10, 0};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
}

bool RawRtsp::closed_after_status(int status) {
  const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  for (;;) {
    struct pollfd p = {fd_, POLLIN, 0};
    const gint64 left = (end - g_get_monotonic_time()) / 1000;
    if (fd_ < 0 || left <= 0 || poll(&p, 1, int(left)) <= 0) return false;
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;  // closed, or reset with unread bytes of ours
    buffer_.append(chunk, size_t(n));
  }
  return buffer_.rfind("RTSP/1.0 " + std::to_string(status) + " ", 0) == 0;
}

// Counts complete frames on channel 0, the RTP channel that play_interleaved asks for. Frames on
// other channels, such as RTCP on 1, are removed but not counted.
bool RawRtsp::read_packets(int count, int timeout_ms) {
  const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  int seen = 0;
  while (seen < count) {
    if (buffer_.size() >= 4 && buffer_[0] == '$') {
      const size_t len = (guint8(buffer_[2]) << 8) | guint8(buffer_[3]);
      if (buffer_.size() >= 4 + len) {
        if (buffer_[1] == 0) seen++;
        buffer_.erase(0, 4 + len);
        continue;
      }
    } else if (!buffer_.empty() && buffer_[0] != '$') {
      return false;  // an answer nobody asked for
    }
    const gint64 left = (end - g_get_monotonic_time()) / 1000;
    if (left <= 0 || !read_more(int(left))) return false;
  }
  return true;
}

std::string ServerProcess::errors() {
  std::lock_guard<std::mutex> hold(errors_lock_);
  return errors_text_;
}

std::string with_header(const std::string &request, const std::string &line) {
  return request.substr(0, request.size() - 2) + line + "\r\n\r\n";
}

namespace {

// The value of name="..." (or name=token) in a challenge, or "".
std::string challenge_param(const std::string &challenge, const std::string &name) {
  const size_t at = challenge.find(" " + name + "=");
  const size_t comma = challenge.find("," + name + "=");
  const size_t found = at != std::string::npos ? at : comma;
  if (found == std::string::npos) return "";
  size_t from = found + name.size() + 2;
  if (challenge[from] == '"')
    return challenge.substr(from + 1, challenge.find('"', from + 1) - from - 1);
  return challenge.substr(from, challenge.find_first_of(", \r", from) - from);
}

std::string hex_of(GChecksumType type, const std::string &text) {
  gchar *hex = g_compute_checksum_for_string(type, text.c_str(), -1);
  std::string out = hex;
  g_free(hex);
  return out;
}

}  // namespace

std::string challenge_of(const std::string &headers, const std::string &algorithm) {
  for (size_t at = headers.find("WWW-Authenticate: "); at != std::string::npos;
       at = headers.find("WWW-Authenticate: ", at + 1)) {
    const std::string line = headers.substr(at, headers.find("\r\n", at) - at);
    if (challenge_param(line, "algorithm") == algorithm) return line;
  }
  return "";
}

std::string authorization(const std::string &challenge, const DigestAnswer &a) {
  const std::string realm = a.realm.empty() ? challenge_param(challenge, "realm") : a.realm;
  const std::string nonce = challenge_param(challenge, "nonce");
  const GChecksumType type = a.algorithm == "SHA-256" ? G_CHECKSUM_SHA256 : G_CHECKSUM_MD5;
  const std::string ha1 =
      hex_of(type, a.user + ":" + challenge_param(challenge, "realm") + ":" + a.password);
  const std::string ha2 = hex_of(type, a.method + ":" + a.uri);
  char nc[9];
  std::snprintf(nc, sizeof nc, "%08x", a.nc);
  const std::string middle = a.nc == 0 ? nonce : nonce + ":" + nc + ":0a4f113b:auth";
  std::string out = "Authorization: Digest username=\"" + a.user + "\", realm=\"" + realm +
                    "\", nonce=\"" + nonce + "\", uri=\"" + a.uri + "\", response=\"" +
                    hex_of(type, ha1 + ":" + middle + ":" + ha2) + "\"";
  if (a.algorithm != "MD5") out += ", algorithm=" + a.algorithm;
  if (a.nc != 0) out += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"0a4f113b\"";
  return out;
}

int request_as(RawRtsp &c, const std::string &text, const std::string &user,
               const std::string &password, std::string *headers) {
  std::string first;
  const int status = c.request(text, &first);
  if (status != 401) {
    if (headers != nullptr) *headers = first;
    return status;
  }
  const size_t space = text.find(' ');
  DigestAnswer a;
  a.user = user;
  a.password = password;
  a.method = text.substr(0, space);
  a.uri = text.substr(space + 1, text.find(' ', space + 1) - space - 1);
  return c.request(with_header(text, authorization(challenge_of(first), a)), headers);
}

std::string describe_request(const std::string &url, int cseq) {
  return "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
}

std::string setup_request(const std::string &url, bool tcp, int cseq) {
  return "SETUP " + url + "/stream=0 RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
         "\r\nTransport: " +
         (tcp ? "RTP/AVP/TCP;unicast;interleaved=0-1" : "RTP/AVP;unicast;client_port=40100-40101") +
         "\r\n\r\n";
}

std::string session_request(const char *method, const std::string &url, const std::string &session,
                            int cseq) {
  return std::string(method) + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
         "\r\nSession: " + session + "\r\n\r\n";
}

std::string session_of(const std::string &headers) {
  const size_t at = headers.find("Session: ");
  if (at == std::string::npos) return "";
  return headers.substr(at + 9, headers.find_first_of(";\r", at) - at - 9);
}

bool play_interleaved(RawRtsp &c, const std::string &url, std::string *session) {
  std::string headers;
  if (c.request(describe_request(url)) != 200) return false;
  if (c.request(setup_request(url, true), &headers) != 200) return false;
  *session = session_of(headers);
  return !session->empty() && c.request(session_request("PLAY", url, *session, 3)) == 200;
}

namespace {

void on_pad(GstElement *, GstPad *pad, gpointer depayloader) {
  GstCaps *caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const gchar *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
  if (g_strcmp0(media, "video") == 0) {
    GstPad *sink = gst_element_get_static_pad(GST_ELEMENT(depayloader), "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }
  gst_caps_unref(caps);
}

}  // namespace

void link_video_pad(GstElement *pipeline) {
  GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
  GstElement *depayloader = gst_bin_get_by_name(GST_BIN(pipeline), "depay");
  g_signal_connect_data(source, "pad-added", G_CALLBACK(on_pad), depayloader,
                        GClosureNotify(+[](gpointer p, GClosure *) { gst_object_unref(p); }),
                        GConnectFlags(0));
  gst_object_unref(source);
}

GstClient::GstClient(const std::string &url, const std::string &mount, bool tcp,
                     const std::string &source_options) {
  std::string depay;
  auto codec = [&mount](const char *path) { return mount.rfind(path, 0) == 0; };
  if (codec("/h264"))
    depay =
        "rtph264depay name=depay ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au";
  else if (codec("/mpeg4"))
    depay = "rtpmp4vdepay name=depay";
  else
    depay = "rtpjpegdepay name=depay";
  const std::string description =
      "rtspsrc name=source location=" + url + " latency=200 protocols=" + (tcp ? "tcp" : "udp") +
      " " + source_options + " " + depay +
      " ! tee name=t"
      " t. ! queue ! appsink name=coded sync=false emit-signals=true"
      " t. ! queue ! decodebin ! appsink name=raw sync=false emit-signals=true";
  GError *err = nullptr;
  pipeline_ = gst_parse_launch(description.c_str(), &err);
  if (err != nullptr) {
    errors_ = err->message;
    g_clear_error(&err);
  }
  if (pipeline_ == nullptr) return;
  link_video_pad(pipeline_);
  GstElement *coded = gst_bin_get_by_name(GST_BIN(pipeline_), "coded");
  GstElement *raw = gst_bin_get_by_name(GST_BIN(pipeline_), "raw");
  g_signal_connect(coded, "new-sample", G_CALLBACK(on_coded), this);
  g_signal_connect(raw, "new-sample", G_CALLBACK(on_decoded), this);
  gst_object_unref(coded);
  gst_object_unref(raw);
}

GstClient::~GstClient() {
  stop();
  if (pipeline_ != nullptr) gst_object_unref(pipeline_);
}

bool GstClient::start() {
  return pipeline_ != nullptr &&
         gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

// Errors are collected first, because the change to NULL flushes the pipeline's bus.
void GstClient::stop() {
  if (pipeline_ == nullptr) return;
  collect_errors();
  gst_element_set_state(pipeline_, GST_STATE_NULL);
}

// Runs on a streaming thread, hence the lock. The bytes are copied, since the mapped memory is
// valid only until the unmap.
GstFlowReturn GstClient::on_coded(GstElement *sink, gpointer self) {
  auto *c = static_cast<GstClient *>(self);
  GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
  if (sample == nullptr) return GST_FLOW_EOS;
  GstMapInfo map;
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    std::lock_guard<std::mutex> hold(c->lock_);
    c->coded_.emplace_back(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn GstClient::on_decoded(GstElement *sink, gpointer self) {
  auto *c = static_cast<GstClient *>(self);
  GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
  if (sample == nullptr) return GST_FLOW_EOS;
  int width = 0, height = 0;
  if (GstCaps *caps = gst_sample_get_caps(sample)) {
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
  }
  gst_sample_unref(sample);
  std::lock_guard<std::mutex> hold(c->lock_);
  c->decoded_++;
  c->decoded_size_ = {width, height};
  return GST_FLOW_OK;
}

size_t GstClient::coded_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return coded_.size();
}

size_t GstClient::decoded_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return decoded_;
}

// Returns a copy, so the caller can go through the frames while on_coded appends more.
std::vector<Bytes> GstClient::coded() {
  std::lock_guard<std::mutex> hold(lock_);
  return coded_;
}

std::pair<int, int> GstClient::decoded_size() {
  std::lock_guard<std::mutex> hold(lock_);
  return decoded_size_;
}

// Popping removes each message from the bus, so repeated calls do not add the same error twice.
void GstClient::collect_errors() {
  GstBus *bus = gst_element_get_bus(pipeline_);
  while (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError *err = nullptr;
    gst_message_parse_error(m, &err, nullptr);
    errors_ += std::string(GST_OBJECT_NAME(m->src)) + ": " + err->message + "\n";
    g_clear_error(&err);
    gst_message_unref(m);
  }
  gst_object_unref(bus);
}

std::string GstClient::errors() {
  if (pipeline_ != nullptr) collect_errors();
  return errors_;
}

bool GstClient::wait_decoded(size_t n, int timeout_ms) {
  const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (decoded_count() < n) {
    if (g_get_monotonic_time() > end) return false;
    g_usleep(20000);
  }
  return true;
}

GPid spawn_ffmpeg(const std::string &url, bool tcp, int seconds, int *out_fd, int *err_fd) {
  return spawn_ffmpeg(url, std::string(tcp ? "tcp" : "udp"), seconds, out_fd, err_fd);
}

GPid spawn_ffmpeg(const std::string &url, const std::string &transport, int seconds, int *out_fd,
                  int *err_fd) {
  std::vector<std::string> args = {"ffmpeg",          "-nostdin", "-hide_banner", "-v", "error",
                                   "-rtsp_transport", transport,  "-i",           url};
  if (seconds > 0) args.insert(args.end(), {"-t", std::to_string(seconds)});
  args.insert(args.end(), {"-f", "framecrc", "-"});
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                nullptr, nullptr, &pid, nullptr, out_fd, err_fd, nullptr))
    return 0;
  return pid;
}

FfmpegResult finish_ffmpeg(GPid pid, int out_fd, int err_fd) {
  FfmpegResult r;
  const std::string out = read_all(out_fd);
  r.messages = read_all(err_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  r.frames = 0;
  std::istringstream lines(out);
  // framecrc lines start with the stream index, so "0," picks the packets of the first stream and
  // passes over the header lines, which start with '#'.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("0,", 0) == 0) r.frames++;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.messages += "(ffmpeg failed)";
  return r;
}

}  // namespace velkor::rtsp
