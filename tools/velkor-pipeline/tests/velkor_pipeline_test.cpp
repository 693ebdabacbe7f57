/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The main job under every kind of stop: kill -9 at random moments, SIGINT
// and SIGTERM, failing capture reads, a full disk.  After each, every JPEG
// file decodes, the MP4 file plays, and the frames lost are at most one
// fragment (one second).  The job runs as a child process (the installed
// program, as a user runs it) or, for the capture faults that the simulated
// driver injects, in this process.
#include <gst/gst.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>

#include "camsim/camsim.h"
#include "main_job.h"
#include "play_to_end.h"
#include "recording_files.h"

namespace {

using velkor::main_job::Options;

// Frames a stop may cost beyond the fragment being built: those between the
// source and the muxer (queue, encoder) when the stop comes.
constexpr int kFragment = 25;
constexpr int kInFlight = 10;

bool tmpfs_allowed = false;  // a private mount namespace could be had

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf escape;
};

// true when libjpeg decodes the whole file without an error or warning.
bool jpeg_decodes(const std::string &bytes) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) {
    longjmp(reinterpret_cast<JpegError *>(c->err)->escape, 1);
  };
  if (setjmp(err.escape)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  std::vector<JSAMPLE> row(size_t(cinfo.output_width) * cinfo.output_components);
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
  jpeg_finish_decompress(&cinfo);
  const bool clean = cinfo.err->num_warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  return clean;
}

// The MP4 file decoded by decodebin: the frames' times, or an error.
struct Played {
  std::vector<GstClockTime> pts;
  std::string error;
};

Played play(const std::string &path) {
  Played p;
  p.error = velkor::main_job::testing::play_to_end(
      "filesrc name=in ! decodebin ! appsink name=out sync=false", path,
      [&p](GstSample *s) { p.pts.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(s))); });
  return p;
}

// What a stopped run left in its directory.
struct Left {
  int jpeg = 0;  // frame-00000.jpg to frame-<jpeg - 1>.jpg, each decoding
  bool mp4 = false;
  Played played;
};

// Checks every file the job left: JPEG files numbered without a gap, each
// decoding, and the MP4 file (when there is one) playing to its end.
Left check_outputs(const std::string &dir) {
  Left left;
  int highest = -1;
  GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
  EXPECT_NE(d, nullptr) << dir;
  if (d == nullptr) return left;
  while (const gchar *name = g_dir_read_name(d)) {
    int n = -1;
    char tail = 0;
    if (std::sscanf(name, "frame-%d.jp%c", &n, &tail) == 2 && g_str_has_suffix(name, ".jpg")) {
      left.jpeg++;
      highest = std::max(highest, n);
      EXPECT_TRUE(jpeg_decodes(read_file(dir + "/" + name))) << dir << "/" << name;
    }
  }
  g_dir_close(d);
  EXPECT_EQ(highest + 1, left.jpeg) << "JPEG files missing in " << dir;
  const std::string mp4 = dir + "/camera.mp4";
  left.mp4 = g_file_test(mp4.c_str(), G_FILE_TEST_EXISTS);
  if (left.mp4) {
    left.played = play(mp4);
    EXPECT_EQ(left.played.error, "") << mp4;
    EXPECT_FALSE(left.played.pts.empty()) << mp4 << " has no frame";
  }
  return left;
}

// The MP4 file of a run that was cut short holds every frame up to the last
// fragment: at most one fragment and the frames in flight behind the JPEG
// branch.
void expect_at_most_a_fragment_lost(const Left &left, const std::string &what) {
  const int played = static_cast<int>(left.played.pts.size());
  EXPECT_GE(played, left.jpeg - kFragment - kInFlight)
      << what << ": " << left.jpeg << " JPEG frames, " << played << " MP4 frames";
  if (left.jpeg > kFragment + kInFlight) {
    EXPECT_TRUE(left.mp4) << what << ": no MP4 file";
  }
}

// A child process running the job, its output in files.
struct Child {
  pid_t pid = -1;
  std::string out, stdout_file, stderr_file;
  int status = 0;

  int wait() {
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
  }
  // Waits at most seconds, then kills it; false when it had to be killed.
  bool wait_within(int seconds) {
    for (int i = 0; i < seconds * 20; i++) {
      if (waitpid(pid, &status, WNOHANG) == pid) return true;
      g_usleep(50000);
    }
    kill(pid, SIGKILL);
    wait();
    return false;
  }
  std::string stdout_text() const { return read_file(stdout_file); }
  std::string stderr_text() const { return read_file(stderr_file); }
};

// Starts argv (argv[0] a path) with stdout and stderr into files beside dir;
// file_limit > 0 sets RLIMIT_FSIZE, with SIGXFSZ ignored so that writes past
// it fail with EFBIG.
Child start(const std::vector<std::string> &args, const std::string &dir, rlim_t file_limit = 0,
            const std::vector<std::string> &env = {}, int stdout_fd = -1) {
  Child c;
  c.stdout_file = dir + ".stdout";
  c.stderr_file = dir + ".stderr";
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  c.pid = fork();
  if (c.pid == 0) {
    const int out = stdout_fd >= 0
                        ? stdout_fd
                        : open(c.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(c.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (file_limit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{file_limit, file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return c;
}

Child start_job(const std::string &dir, const std::vector<std::string> &extra,
                rlim_t file_limit = 0, const std::vector<std::string> &env = {},
                int stdout_fd = -1) {
  std::vector<std::string> args = {VELKOR_PIPELINE, "--out", dir, "--size", "320x240"};
  args.insert(args.end(), extra.begin(), extra.end());
  Child c = start(args, dir, file_limit, env, stdout_fd);
  c.out = dir;
  return c;
}

void wait_for_file(const std::string &path, int seconds) {
  for (int i = 0; i < seconds * 20 && !g_file_test(path.c_str(), G_FILE_TEST_EXISTS); i++)
    g_usleep(50000);
}

class MainJob : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar *d = g_dir_make_tmp("velkor-main-job-XXXXXX", nullptr);
    dir_ = d;
    g_free(d);
  }
  void TearDown() override {
    if (!mount_point_.empty()) umount2(mount_point_.c_str(), MNT_DETACH);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  std::string dir_;
  std::string mount_point_;  // a tmpfs to unmount
};

// ---- stops ----

// From the start-up on, and 20 times after the first second, when the first
// fragment (a third of a second) has long closed: the latter always leave an
// MP4 file that plays.
TEST_F(MainJob, KillAtRandomMomentsLeavesPlayableFiles) {
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> start_up_ms(100, 1000), later_ms(1000, 3000);
  SCOPED_TRACE("seed " + std::to_string(seed));
  constexpr int kStartUp = 5, kKills = 25, kAtOnce = 5;
  for (int first = 0; first < kKills; first += kAtOnce) {
    std::vector<Child> jobs;
    std::vector<int> moments;
    for (int i = first; i < first + kAtOnce; i++) {
      jobs.push_back(start_job(path("kill-" + std::to_string(i)), {"--frames", "0"}));
      moments.push_back(i < kStartUp ? start_up_ms(random) : later_ms(random));
    }
    const gint64 started = g_get_monotonic_time();
    for (size_t i = 0; i < jobs.size(); i++) {
      const gint64 at = started + moments[i] * 1000;
      const gint64 now = g_get_monotonic_time();
      if (at > now) g_usleep(at - now);
      kill(jobs[i].pid, SIGKILL);
    }
    for (size_t i = 0; i < jobs.size(); i++) {
      jobs[i].wait();
      const std::string what = jobs[i].out + " killed after " + std::to_string(moments[i]) + " ms";
      SCOPED_TRACE(what);
      const Left left = check_outputs(jobs[i].out);
      expect_at_most_a_fragment_lost(left, what);
      if (moments[i] >= 1000) {
        EXPECT_TRUE(left.mp4) << "no MP4 file";
      }
    }
  }
}

// A run never touches what an earlier one recorded: into a folder that holds
// a recording it refuses to start, naming what is there, and a run that
// cannot start leaves no folder of its own behind.
TEST_F(MainJob, AnEarlierRecordingIsNeverOverwritten) {
  const std::string recorded = path("recorded");
  Child first = start_job(recorded, {"--frames", "30", "--quiet"});
  ASSERT_TRUE(first.wait_within(30));
  ASSERT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.stderr_text();
  EXPECT_EQ(first.stdout_text(), "") << "--quiet prints only errors and warnings, on stderr";
  auto snapshot = [](const std::string &dir) {
    std::map<std::string, std::string> files;
    GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
    while (const gchar *name = d != nullptr ? g_dir_read_name(d) : nullptr)
      files[name] = read_file(dir + "/" + name);
    if (d != nullptr) g_dir_close(d);
    return files;
  };
  const auto before = snapshot(recorded);
  EXPECT_EQ(before.size(), 31u);  // 30 frames and camera.mp4, nothing of the simulator's
  EXPECT_EQ(before.count("camera.mp4"), 1u);

  struct Case {
    const char *name;
    std::string out;
    std::vector<std::string> args;
    const char *says;
  };
  const std::vector<Case> cases = {
      {"a restart", recorded, {"--frames", "10"}, "holds the recording of an earlier run"},
      {"a restart that would fail",
       recorded,
       {"--frames", "10", "--size", "4000x4000"},
       "holds the recording of an earlier run"},
      {"a failed start",
       path("new/folder"),
       {"--frames", "10", "--size", "4000x4000"},
       "4000x4000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {VELKOR_PIPELINE, "--out", c.out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child job = start(args, path(std::string("run of ") + c.name));
    ASSERT_TRUE(job.wait_within(30));
    EXPECT_TRUE(WIFEXITED(job.status) && WEXITSTATUS(job.status) == 1) << job.status;
    EXPECT_NE(job.stderr_text().find(c.says), std::string::npos) << job.stderr_text();
  }
  EXPECT_TRUE(snapshot(recorded) == before) << "the earlier recording changed";
  EXPECT_FALSE(g_file_test(path("new/folder").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(MainJob, SigintAndSigtermEndCompleteFiles) {
  const std::vector<std::pair<int, const char *>> cases = {{SIGINT, "SIGINT"},
                                                           {SIGTERM, "SIGTERM"}};
  std::vector<Child> jobs;
  for (const auto &[signo, name] : cases) jobs.push_back(start_job(path(name), {"--frames", "0"}));
  for (size_t i = 0; i < jobs.size(); i++) {
    // Part-way into a fragment.
    wait_for_file(jobs[i].out + "/frame-00040.jpg", 20);
    kill(jobs[i].pid, cases[i].first);
  }
  for (size_t i = 0; i < jobs.size(); i++) {
    SCOPED_TRACE(cases[i].second);
    const int status = jobs[i].wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << jobs[i].stderr_text();
    const Left left = check_outputs(jobs[i].out);
    EXPECT_GE(left.jpeg, 40);
    // Nothing lost: the muxer ended its file.
    EXPECT_EQ(static_cast<int>(left.played.pts.size()), left.jpeg);
    const std::string out = jobs[i].stdout_text();
    EXPECT_NE(out.find("Stopped after " + std::to_string(left.jpeg) + " frames"), std::string::npos)
        << out;
    // Piped: progress as whole lines, at least one a second.
    EXPECT_NE(out.find(" fps "), std::string::npos) << out;
    const std::string err = jobs[i].stderr_text();
    EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
  }
}

// ---- the frames' times ----

std::string frame_name(size_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%05zu.jpg", n);
  return name;
}

// One line of the simulated driver's capture log: a frame as it was read.
struct Captured {
  uint64_t sequence = 0;
  uint64_t monotonic_ns = 0;
  int64_t real_us = 0;
};

std::vector<Captured> capture_log(const std::string &path) {
  std::vector<Captured> frames;
  std::istringstream in(read_file(path));
  std::string node;
  Captured c;
  while (in >> node >> c.sequence >> c.monotonic_ns >> c.real_us) frames.push_back(c);
  return frames;
}

// The time item of a JPEG frame (COM segment 0A 01: seconds most significant
// first, hundredths), in µs since 1970; -1 without one.
int64_t jpeg_time_us(const std::string &jpeg) {
  const auto *b = reinterpret_cast<const unsigned char *>(jpeg.data());
  for (size_t i = 0; i + 11 < jpeg.size(); i++) {
    if (b[i] != 0xFF || b[i + 1] != 0xFE || b[i + 4] != 0x0A || b[i + 5] != 0x01) continue;
    const uint32_t seconds = uint32_t(b[i + 6]) << 24 | uint32_t(b[i + 7]) << 16 |
                             uint32_t(b[i + 8]) << 8 | uint32_t(b[i + 9]);
    return int64_t(seconds) * 1000000 + int64_t(b[i + 10]) * 10000;
  }
  return -1;
}

// A paused process (SIGSTOP, SIGCONT) loses the frames the driver no longer
// holds and reports how many; every frame it does record carries the time
// the driver captured it, in the MP4 file and in the JPEG time item alike.
TEST_F(MainJob, FramesKeepTheirCaptureTimesAcrossAPause) {
  const std::string log = path("captured.log");
  Child job = start_job(path("paused"), {"--frames", "0"}, 0, {"CAMSIM_CAPTURE_LOG=" + log});
  wait_for_file(job.out + "/frame-00025.jpg", 20);
  kill(job.pid, SIGSTOP);
  g_usleep(1500 * 1000);
  kill(job.pid, SIGCONT);
  const std::string after = job.out + "/frame-00060.jpg";
  wait_for_file(after, 20);
  kill(job.pid, SIGINT);
  ASSERT_TRUE(job.wait_within(20)) << "the job did not end";
  EXPECT_TRUE(WIFEXITED(job.status) && WEXITSTATUS(job.status) == 0) << job.stderr_text();

  std::vector<Captured> frames = capture_log(log);
  const Left left = check_outputs(job.out);
  // A frame the source read as SIGINT's EOS reached it is dropped by the
  // base class (a pending EOS goes out instead of the buffer): the driver
  // logged it, nobody recorded it.
  if (frames.size() == size_t(left.jpeg) + 1) frames.pop_back();
  ASSERT_EQ(frames.size(), size_t(left.jpeg));
  ASSERT_EQ(left.played.pts.size(), frames.size());
  uint64_t lost = 0;
  for (size_t k = 1; k < frames.size(); k++)
    lost += frames[k].sequence - frames[k - 1].sequence - 1;
  // 1.5 s is 37 frames, less the 4 the driver holds; a slow machine loses more.
  EXPECT_GE(lost, 25u);
  EXPECT_NE(job.stdout_text().find(std::to_string(lost) + " frames dropped"), std::string::npos)
      << job.stdout_text();
  EXPECT_NE(job.stderr_text().find("Capture fell behind"), std::string::npos) << job.stderr_text();

  const int64_t period_us = 1000000 / 25;
  const GstClockTime pts0 = left.played.pts[0];
  for (size_t k = 0; k < frames.size(); k++) {
    SCOPED_TRACE("frame " + std::to_string(k) + ", captured as " +
                 std::to_string(frames[k].sequence));
    const int64_t mp4_us = int64_t(left.played.pts[k] - pts0) / 1000;
    const int64_t captured_us = int64_t(frames[k].monotonic_ns - frames[0].monotonic_ns) / 1000;
    EXPECT_LT(std::abs(mp4_us - captured_us), period_us);
    const int64_t jpeg_us = jpeg_time_us(read_file(job.out + "/" + frame_name(k)));
    EXPECT_LT(std::abs(jpeg_us - frames[k].real_us), period_us);
  }
}

// ---- stops that must not wait ----

// With the driver's reads wedged, a stop still ends the job within the stop
// bound (10 s) with complete files; SIGHUP is such a stop, and a second
// signal during a stop ends the job at once (both arrive together here: sent
// while the process is stopped).
TEST_F(MainJob, StopsEndTheJobWithTheReadBlocked) {
  struct Case {
    const char *name;
    std::vector<int> signals;
    bool clean;  // exit 0 and every frame in both files
  };
  const std::vector<Case> cases = {
      {"SIGINT", {SIGINT}, true},
      {"SIGHUP", {SIGHUP}, true},
      {"SIGINT then SIGTERM", {SIGINT, SIGTERM}, false},
  };
  constexpr int kBlockedAfter = 40;
  std::vector<Child> jobs;
  for (const Case &c : cases)
    jobs.push_back(start_job(path(c.name), {"--frames", "0"}, 0,
                             {"CAMSIM_BLOCK_READS=" + std::to_string(kBlockedAfter)}));
  for (size_t i = 0; i < jobs.size(); i++) {
    wait_for_file(jobs[i].out + "/" + frame_name(kBlockedAfter - 1), 20);
    g_usleep(300 * 1000);  // the source waits on the wedged driver by now
    if (cases[i].signals.size() > 1) kill(jobs[i].pid, SIGSTOP);
    for (int signo : cases[i].signals) kill(jobs[i].pid, signo);
    if (cases[i].signals.size() > 1) kill(jobs[i].pid, SIGCONT);
  }
  for (size_t i = 0; i < jobs.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    const gint64 started = g_get_monotonic_time();
    ASSERT_TRUE(jobs[i].wait_within(20)) << "not stopped: " << jobs[i].stderr_text();
    EXPECT_LT(g_get_monotonic_time() - started, 10 * G_USEC_PER_SEC);
    const int status = jobs[i].status;
    const Left left = check_outputs(jobs[i].out);
    if (cases[i].clean) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << jobs[i].stderr_text();
      EXPECT_EQ(left.jpeg, kBlockedAfter);
      EXPECT_EQ(static_cast<int>(left.played.pts.size()), left.jpeg);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status)) << status << " " << jobs[i].stderr_text();
      expect_at_most_a_fragment_lost(left, cases[i].name);
    }
  }
}

// A reader of the standard output that goes away ends the progress lines,
// not the recording.
TEST_F(MainJob, AClosedStandardOutputEndsOnlyTheProgress) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Child job = start_job(path("piped"), {"--frames", "0"}, 0, {}, fds[1]);
  close(fds[1]);
  std::string seen;
  char chunk[256];
  while (seen.find(" fps ") == std::string::npos) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, size_t(n));
  }
  close(fds[0]);
  EXPECT_NE(seen.find(" fps "), std::string::npos) << seen;
  wait_for_file(job.out + "/frame-00075.jpg", 20);  // a progress line written after the close
  kill(job.pid, SIGINT);
  ASSERT_TRUE(job.wait_within(20));
  EXPECT_TRUE(WIFEXITED(job.status) && WEXITSTATUS(job.status) == 0)
      << job.status << " " << job.stderr_text();
  const Left left = check_outputs(job.out);
  EXPECT_GE(left.jpeg, 75);
  EXPECT_EQ(static_cast<int>(left.played.pts.size()), left.jpeg);
  EXPECT_NE(job.stderr_text().find("cannot write the progress"), std::string::npos)
      << job.stderr_text();
}

// ---- a full disk ----

TEST_F(MainJob, FullDiskEndsWithAnErrorNamingTheFile) {
  const std::string out = path("out");
  ASSERT_EQ(g_mkdir(out.c_str(), 0755), 0);
  // A small file system of its own where this process may mount one; else a
  // file size limit, which fails the MP4 file's writes as a full disk would.
  rlim_t file_limit = 0;
  if (tmpfs_allowed && mount("tmpfs", out.c_str(), "tmpfs", 0, "size=1m") == 0) {
    mount_point_ = out;
  } else {
    file_limit = 200 * 1024;
  }
  Child job = start_job(out, {"--frames", "0"}, file_limit);
  const gint64 started = g_get_monotonic_time();
  const int status = job.wait();
  EXPECT_LT(g_get_monotonic_time() - started, 30 * G_USEC_PER_SEC);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string err = job.stderr_text();
  const char *says = file_limit > 0 ? "File too large" : "No space left";
  EXPECT_NE(err.find(says), std::string::npos) << err;
  EXPECT_NE(err.find("\"" + out + "/"), std::string::npos) << "the file is not named: " << err;
  const Left left = check_outputs(out);
  EXPECT_TRUE(left.mp4);
  EXPECT_GE(left.played.pts.size(), size_t(kFragment));
}

// ---- the launch line and the options ----

TEST_F(MainJob, PrintedLaunchLineRunsInTheShell) {
  // A directory name that the shell would split or unquote.
  const std::string out = path("out dir's");
  Child job = start_job(out, {"--frames", "6"});
  ASSERT_EQ(job.wait(), 0) << job.stderr_text();
  const std::string printed = job.stdout_text();
  const std::string line = printed.substr(0, printed.find('\n'));
  ASSERT_EQ(line.rfind("gst-launch-1.0 -e ", 0), 0u) << line;
  for (const char *file : {"/frame-00000.jpg", "/frame-00005.jpg", "/camera.mp4"})
    ASSERT_EQ(g_unlink((out + file).c_str()), 0) << file;
  const std::string cmd = "LD_PRELOAD='" VELKOR_CAMSIM_LIBRARY "' " + line;
  Child shell = start({"/bin/sh", "-c", cmd}, path("shell"));
  ASSERT_EQ(shell.wait(), 0) << line << "\n" << shell.stdout_text() << shell.stderr_text();
  const Left left = check_outputs(out);
  EXPECT_EQ(left.jpeg, 6);
  EXPECT_EQ(left.played.pts.size(), 6u);
}

TEST_F(MainJob, OptionsThroughGOption) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *says;  // in stdout for status 0, else in stderr
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "--frames=N"},
      {{"--help"}, 0, "(default: velkor-out)"},
      {{"--help"}, 0, "(default: 50)"},
      {{"--help"}, 0, "(default: 1280x720)"},
      {{"--bogus"}, 2, "usage: velkor-pipeline"},
      {{"--frames", "-1"}, 2, "usage: velkor-pipeline"},
      {{"extra"}, 2, "usage: velkor-pipeline"},
      {{"--size", "641x360"}, 2, "even width and height"},
      {{"--source", "nosuchsrc"}, 2, "--source 'nosuchsrc': no element \"nosuchsrc\"\nusage: "},
      {{"--source", "velkorsrc channel=9"}, 2, "channel=9 is out of the property's range"},
      {{"--source", "velkorsrc resolution=VGA"},
       2,
       "resolution is set by the program (from --size), not in the description"},
      {{"--source", "velkorsrc ! identity"}, 2, "more than one element"},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    std::vector<std::string> args = {VELKOR_PIPELINE};
    args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
    Child c = start(args, path("options-" + std::to_string(i)));
    const int status = c.wait();
    SCOPED_TRACE(cases[i].args.back());
    EXPECT_TRUE(WIFEXITED(status)) << cases[i].args[0];
    EXPECT_EQ(WEXITSTATUS(status), cases[i].status) << cases[i].args[0];
    const std::string text = cases[i].status == 0 ? c.stdout_text() : c.stderr_text();
    EXPECT_NE(text.find(cases[i].says), std::string::npos) << cases[i].args[0] << ": " << text;
  }
}

// The source as described: its properties reach the element (the simulated
// camera has one channel), in the printed launch line too.
TEST_F(MainJob, RecordsFromTheSourceItIsGiven) {
  Child one = start_job(path("one"), {"--frames", "3", "--source", "velkorsrc channel=1"});
  ASSERT_EQ(one.wait(), 0) << one.stderr_text();
  const std::string printed = one.stdout_text();
  EXPECT_EQ(printed.rfind("gst-launch-1.0 -e velkorsrc channel=1 num-buffers=3 resolution=320x240 "
                          "framerate=25/1 ! velkoroverlay ",
                          0),
            0u)
      << printed;
  EXPECT_EQ(check_outputs(path("one")).jpeg, 3);

  Child two =
      start_job(path("two"), {"--frames", "3", "--quiet", "--source", "velkorsrc channel=2"});
  const int status = two.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(two.stderr_text().find("The camera has no channel 2"), std::string::npos)
      << two.stderr_text();
}

// ---- capture faults, in this process ----

// Runs the job here with stderr into a file; returns its exit status.
int run_here(const Options &o, std::string *err_text) {
  const std::string err_file = o.out + ".stderr";
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, STDERR_FILENO);
  close(fd);
  const int status = velkor::main_job::run(o);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  *err_text = read_file(err_file);
  return status;
}

TEST_F(MainJob, FailedReadsSkipAFrameOrEndTheRecording) {
  struct Case {
    int err, count;
    int status;
    int jpeg;   // JPEG files, and frames of the MP4 file
    int slots;  // frame slots the stream spans (a skipped one leaves a gap)
    const char *says;
  };
  constexpr int kFrames = 50, kAt = 30;
  const std::vector<Case> cases = {
      {EIO, 1, 0, kFrames, kFrames + 1, "the frame is skipped"},
      {EAGAIN, 1, 0, kFrames, kFrames + 1, "the frame is skipped"},
      {EINTR, 1, 0, kFrames, kFrames, "reading it again"},
      {EIO, -1, 1, kAt, kAt, "the last 10 reads of the capture device failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(g_strerror(c.err)) + " x " + std::to_string(c.count));
    Options o;
    o.out = path(std::to_string(c.err) + "_" + std::to_string(c.count));
    o.frames = kFrames;
    o.size = "160x120";
    o.quiet = true;
    camsim_fail_read(c.err, kAt, c.count);
    std::string err;
    EXPECT_EQ(run_here(o, &err), c.status) << err;
    camsim_fail_read(0, 0, 0);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    const Left left = check_outputs(o.out);
    EXPECT_EQ(left.jpeg, c.jpeg);
    ASSERT_EQ(left.played.pts.size(), size_t(c.jpeg));
    // Frame times: n frame periods from the first, n counting the skipped slot.
    const GstClockTime period = GST_SECOND / 25;
    const GstClockTime span = left.played.pts.back() - left.played.pts.front();
    EXPECT_NEAR(double(span) / period, c.slots - 1, 0.01);
  }
}

// ---- the fragmented file's box scan ----

// ftyp, moov, then two moof + mdat pairs, the second mdat with a 64-bit size.
std::string fragmented_stream() {
  std::string stream;
  auto box = [&stream](const char *type, size_t body, bool large = false) {
    const uint64_t size = body + (large ? 16 : 8);
    auto be = [&stream](uint64_t v, int bytes) {
      for (int i = bytes - 1; i >= 0; i--) stream += char(v >> (8 * i) & 0xFF);
    };
    be(large ? 1 : size, 4);
    stream += type;
    if (large) be(size, 8);
    stream += std::string(body, 'x');
  };
  box("ftyp", 12), box("moov", 40), box("moof", 20), box("mdat", 300), box("moof", 20);
  box("mdat", 150, true);
  return stream;
}

TEST(FragmentedFile, FlushesAtEachFragmentHoweverTheBytesAreCut) {
  const std::string stream = fragmented_stream();
  gchar *d = g_dir_make_tmp("velkor-fragments-XXXXXX", nullptr);
  const std::string path = std::string(d) + "/f.mp4";
  for (size_t chunk : {size_t(1), size_t(3), size_t(7), size_t(100), stream.size()}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    g_unlink(path.c_str());  // the writer never replaces a file
    velkor::main_job::FragmentedFile file(path);
    GError *error = nullptr;
    std::vector<uint64_t> fragments_at;  // stream offset of each flush seen
    for (size_t at = 0; at < stream.size(); at += chunk) {
      const size_t n = std::min(chunk, stream.size() - at);
      ASSERT_TRUE(file.write(reinterpret_cast<const guint8 *>(stream.data() + at), n, &error));
      while (fragments_at.size() < file.fragments()) fragments_at.push_back(at + n);
      // The file appears with its first complete fragment.
      EXPECT_EQ(g_file_test(path.c_str(), G_FILE_TEST_EXISTS), file.fragments() > 0);
    }
    ASSERT_EQ(fragments_at.size(), 2u);
    EXPECT_GE(fragments_at[0], 12 + 8 + 40 + 8 + 20 + 8 + 300 + 8u);
    EXPECT_LT(fragments_at[0], 12 + 8 + 40 + 8 + 20 + 8 + 300 + 8 + chunk);
    EXPECT_EQ(fragments_at[1], stream.size());
    ASSERT_TRUE(file.finish(&error));
    EXPECT_EQ(read_file(path), stream);
  }
  g_unlink(path.c_str());
  g_rmdir(d);
  g_free(d);
}

// A file of that name is never replaced, and a write that fails before the
// first fragment is complete leaves no file (rather than an empty one).
TEST(FragmentedFile, NeverReplacesAFileNorLeavesOneThatCannotPlay) {
  const std::string stream = fragmented_stream();
  gchar *d = g_dir_make_tmp("velkor-fragments-XXXXXX", nullptr);
  const std::string taken = std::string(d) + "/taken.mp4", full = std::string(d) + "/full.mp4";
  ASSERT_TRUE(g_file_set_contents(taken.c_str(), "earlier", -1, nullptr));
  {
    velkor::main_job::FragmentedFile file(taken);
    GError *error = nullptr;
    EXPECT_FALSE(
        file.write(reinterpret_cast<const guint8 *>(stream.data()), stream.size(), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find(taken), std::string::npos) << error->message;
    EXPECT_NE(std::string(error->message).find(g_strerror(EEXIST)), std::string::npos);
    g_error_free(error);
  }
  EXPECT_EQ(read_file(taken), "earlier");

  // A file size limit below the first fragment, in a child of its own.
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    velkor::main_job::FragmentedFile file(full);
    GError *error = nullptr;
    const bool wrote =
        file.write(reinterpret_cast<const guint8 *>(stream.data()), stream.size(), &error);
    const bool says = error != nullptr &&
                      g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT);
    _exit(!wrote && says && !g_file_test(full.c_str(), G_FILE_TEST_EXISTS) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  g_unlink(taken.c_str());
  g_rmdir(d);
  g_free(d);
}

}  // namespace

int main(int argc, char **argv) {
  // A mount namespace of the test's own, so that a small tmpfs can stand for a
  // full disk and goes with the process; where that is not allowed the test
  // falls back to a file size limit.
  if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0)
    tmpfs_allowed = true;
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  // Loaded here rather than through the registry's scanner, a program of the
  // system's that cannot load an instrumented plugin.
  GError *error = nullptr;
  GstPlugin *plugin = gst_plugin_load_file(VELKOR_PLUGIN_FILE, &error);
  if (plugin == nullptr) {
    std::fprintf(stderr, "%s: %s\n", VELKOR_PLUGIN_FILE, error->message);
    return 1;
  }
  gst_object_unref(plugin);
  return RUN_ALL_TESTS();
}
