/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The per-frame JPEG header and user data paths run without a floating-point
// instruction once the tables are built: the camera does floating point in
// software.  A child process runs each path, single-stepped by ptrace from
// here; every instruction it executed is looked up in objdump's disassembly
// of the object it came from.
#include <elf.h>
#include <gst/velkorlib/gstvelkorlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "identity_sources.h"

namespace {

constexpr gint32 kChannel = 1;
constexpr int kCalls = 3;

// Instructions that compute on floating-point values: x87, SSE/AVX scalar and
// packed arithmetic, comparisons and conversions.  Moves, shuffles and
// bitwise logic on the vector registers (which memcpy and strlen use) are
// not floating point.
bool is_float_instruction(const std::string &mnemonic) {
  static const std::regex x87("^f[a-z0-9]*$");
  static const std::regex sse(
      "^v?((add|sub|mul|div|sqrt|min|max|rcp|rsqrt|round|u?comi|hadd|hsub|addsub|dp|"
      "f?n?m(add|sub)[0-9]*|cmp[a-z]*)(ss|sd|ps|pd)|cvt[a-z0-9]*)$");
  if (mnemonic.rfind("fxsave", 0) == 0 || mnemonic.rfind("fxrstor", 0) == 0) return false;
  return std::regex_match(mnemonic, x87) || std::regex_match(mnemonic, sse);
}

struct Mapping {
  uintptr_t start, end, offset;
  std::string path;
};

std::vector<Mapping> mappings(pid_t pid) {
  std::vector<Mapping> out;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream s(line);
    std::string range, perms, offset, dev, inode, path;
    s >> range >> perms >> offset >> dev >> inode >> path;
    const size_t dash = range.find('-');
    out.push_back({std::stoull(range.substr(0, dash), nullptr, 16),
                   std::stoull(range.substr(dash + 1), nullptr, 16),
                   std::stoull(offset, nullptr, 16), path});
  }
  return out;
}

// Where the object's addresses start in the process: 0 for a fixed-address
// executable, else the start of its mapping at file offset 0.
uintptr_t load_base(const std::vector<Mapping> &maps, const std::string &path) {
  Elf64_Ehdr ehdr{};
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char *>(&ehdr), sizeof ehdr);
  if (ehdr.e_type == ET_EXEC) return 0;
  for (const Mapping &m : maps)
    if (m.path == path && m.offset == 0) return m.start;
  return 0;
}

// The mnemonics at the addresses of the object, from objdump.
std::map<uintptr_t, std::string> disassemble(const std::string &path,
                                             const std::set<uintptr_t> &addresses) {
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "objdump -d --no-show-raw-insn --start-address=0x%lx --stop-address=0x%lx '%s'",
                static_cast<unsigned long>(*addresses.begin()),
                static_cast<unsigned long>(*addresses.rbegin() + 16), path.c_str());
  std::map<uintptr_t, std::string> out;
  FILE *p = popen(cmd, "r");
  if (p == nullptr) return out;
  static const std::regex line(
      "^\\s*([0-9a-f]+):\\s+(?:(?:rep[a-z]*|lock|notrack|bnd|data16|"
      "addr32|[cdefgs]s)\\s+)*([a-z][a-z0-9.]*)");
  char buf[4096];
  std::smatch m;
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    const std::string text = buf;
    if (!std::regex_search(text, m, line)) continue;
    const uintptr_t address = std::stoull(m[1].str(), nullptr, 16);
    if (addresses.count(address) != 0) out[address] = m[2].str();
  }
  pclose(p);
  return out;
}

struct Trace {
  long steps = 0;
  std::vector<std::string> float_instructions;  // "object+address mnemonic"
  std::vector<std::string> unresolved;
};

// Runs setup and then kCalls of call in a child, single-stepping the calls.
Trace trace(const std::function<void()> &setup, const std::function<void()> &call) {
  Trace t;
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    setup();
    call();  // builds what is built once, binds the library's symbols
    raise(SIGSTOP);
    for (int i = 0; i < kCalls; ++i) call();
    raise(SIGSTOP);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) {
    ADD_FAILURE() << "the child did not stop for tracing";
    return t;
  }
  std::map<uintptr_t, long> executed;
  for (;;) {
    if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0) break;
    waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) break;
    user_regs_struct regs;
    ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
    ++executed[regs.rip];
    ++t.steps;
  }
  EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP) << "the child ended early";

  const std::vector<Mapping> maps = mappings(pid);
  std::map<std::string, std::set<uintptr_t>> by_object;
  std::map<std::string, uintptr_t> bases;
  for (const auto &[rip, count] : executed) {
    const Mapping *m = nullptr;
    for (const Mapping &candidate : maps)
      if (rip >= candidate.start && rip < candidate.end) m = &candidate;
    if (m == nullptr || m->path.empty() || m->path[0] != '/') {
      char text[64];
      std::snprintf(text, sizeof text, "%#lx in %s", static_cast<unsigned long>(rip),
                    m != nullptr ? m->path.c_str() : "no mapping");
      t.unresolved.push_back(text);
      continue;
    }
    if (bases.count(m->path) == 0) bases[m->path] = load_base(maps, m->path);
    by_object[m->path].insert(rip - bases[m->path]);
  }
  kill(pid, SIGKILL);
  ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  waitpid(pid, &status, 0);

  for (const auto &[path, addresses] : by_object) {
    const std::map<uintptr_t, std::string> mnemonics = disassemble(path, addresses);
    for (uintptr_t a : addresses) {
      auto it = mnemonics.find(a);
      char text[512];
      std::snprintf(text, sizeof text, "%s+%#lx %s", path.c_str(), static_cast<unsigned long>(a),
                    it != mnemonics.end() ? it->second.c_str() : "?");
      if (it == mnemonics.end())
        t.unresolved.push_back(text);
      else if (is_float_instruction(it->second))
        t.float_instructions.push_back(text);
    }
  }
  return t;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += "  " + l + "\n";
  return s;
}

TEST(NoFloatTest, MnemonicsTakenForFloatingPoint) {
  for (const char *m : {"mulss", "vdivss", "cvttss2si", "cvtsi2ssl", "flds", "fstpl", "ucomiss",
                        "addsd", "vfmadd231ss", "sqrtps", "cmpltsd"})
    EXPECT_TRUE(is_float_instruction(m)) << m;
  for (const char *m : {"movdqu", "vmovdqu", "movss", "movsd", "movaps", "pxor", "xorps", "pcmpeqb",
                        "vpcmpeqb", "pminub", "movsb", "cmpsb", "fxsave", "add", "sub", "imul"})
    EXPECT_FALSE(is_float_instruction(m)) << m;
}

class NoFloatPathTest : public ::testing::Test {
 protected:
  // What the child sets up before its first call: the sample identity and
  // the trigger text (none when empty).
  std::function<void()> with_trigger(std::string text) {
    return [text] {
      static velkor::testing::ReleaseFile release;
      velkor::testing::use_sample_identity(release);
      gchar *t = text.empty() ? nullptr : const_cast<gchar *>(text.c_str());
      gst_velkor_lib_user_data_set(GST_VELKOR_USER_DATA_TRIGGER, &t, kChannel);
    };
  }

  static void expect_no_float(const Trace &t) {
    EXPECT_GT(t.steps, 100);
    EXPECT_TRUE(t.float_instructions.empty()) << "floating-point instructions ran:\n"
                                              << joined(t.float_instructions);
    EXPECT_TRUE(t.unresolved.empty()) << "instructions not found:\n" << joined(t.unresolved);
  }
};

void jpeg_header() {
  static guint8 out[1024];
  static guint8 config[440] = {};
  const gint32 width = 1920, height = 1080;
  std::memcpy(config + 16, &width, 4);
  std::memcpy(config + 20, &height, 4);
  GstVelkorEncodeContext ctx{};
  ctx.write_pos = out;
  ctx.space_left = sizeof out;
  const GstVelkorTimeVal tv = {1500000000, 990000};
  gst_velkor_lib_jpeg_header(&ctx, config, 50, 0, 0, &tv, kChannel);
}

TEST_F(NoFloatPathTest, JpegHeader) {
  for (const char *text : {"", "motion in zone A, camera entrance hall, 22 December"}) {
    SCOPED_TRACE(*text ? "with trigger data" : "without trigger data");
    expect_no_float(trace(with_trigger(text), jpeg_header));
  }
}

TEST_F(NoFloatPathTest, UserDataGet) {
  expect_no_float(trace(with_trigger("motion in zone A"), [] {
    GstVelkorUserData copy;
    const GstVelkorTimeVal tv = {1500000000, 990000};
    gst_velkor_lib_user_data_get(&copy, &tv, kChannel);
    gst_velkor_lib_user_data_free(&copy);
  }));
}

// The tracer sees floating point where it runs: the rate controller's QP step
// is single precision.
TEST_F(NoFloatPathTest, SeesTheRateControllersFloatingPoint) {
  static GstVelkorRateControl rc;
  const Trace t =
      trace([] { gst_velkor_lib_rate_control_init(&rc, 1000, 0, 32, 25, 1, 0, 22, 1, 0); },
            [] {
              gst_velkor_lib_rate_control_frame_and_mad_update(&rc, 90000, 0, 0);
              gst_velkor_lib_rate_control_update(&rc);
            });
  EXPECT_FALSE(t.float_instructions.empty());
  EXPECT_TRUE(t.unresolved.empty()) << joined(t.unresolved);
}

}  // namespace
