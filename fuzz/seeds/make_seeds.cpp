/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Writes the seed corpora of the fuzz targets, or with --check compares them
// with the files already there.
//   velkor-make-seeds [--check] CORPUS_DIR   (the repository's is fuzz/corpus)
// The targets read their arguments with LLVM's FuzzedDataProvider: integers
// and flags from the end of the input, strings and byte runs from its front.
// A Seed builds an input from the values in the order the target takes them.
// Run again after changing the order in which a target reads its input.
#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/options.h"
#include "common/overlay_file.h"

namespace {

using Bytes = std::vector<guint8>;

Bytes text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}
template <size_t N>
Bytes lit(const char (&s)[N]) {  // with the NUL bytes inside, without the last
  return Bytes(s, s + N - 1);
}
template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes repeat(const Bytes &b, size_t n) {
  Bytes out;
  for (size_t i = 0; i < n; ++i) out = out + b;
  return out;
}

class Seed {
 public:
  // ConsumeIntegral: all size bytes, most significant first from the end.
  Seed &integral(uint64_t value, int size) { return take(value, size); }
  // ConsumeIntegralInRange: as many bytes as the span needs, at most size.
  Seed &rng(int64_t value, int64_t lo, int64_t hi, int size = 4) {
    const uint64_t span = uint64_t(hi - lo);
    int n = 0;
    while (n < size && (span >> (8 * n)) > 0) ++n;
    return take(uint64_t(value - lo), n);
  }
  Seed &u8(uint8_t v) { return integral(v, 1); }
  Seed &i32(int32_t v) { return integral(uint32_t(v), 4); }
  Seed &u32(uint32_t v) { return integral(v, 4); }
  Seed &flag(bool v) { return integral(v ? 1 : 0, 1); }
  // ConsumeRandomLengthString: backslashes doubled, ended by '\' 'x'.
  Seed &string(const Bytes &s) {
    for (guint8 c : s) {
      front_.push_back(c);
      if (c == '\\') front_.push_back(c);
    }
    front_.push_back('\\');
    front_.push_back('x');
    return *this;
  }
  Seed &rest(const Bytes &data) {
    front_ = front_ + data;
    return *this;
  }
  Bytes bytes() const { return front_ + Bytes(back_.rbegin(), back_.rend()); }

 private:
  // back_ holds the bytes in the order consumed: the input's last byte first.
  Seed &take(uint64_t offset, int n) {
    for (int i = n - 1; i >= 0; --i) back_.push_back(guint8(offset >> (8 * i)));
    return *this;
  }
  Bytes front_, back_;
};

// A file of kind, w x h, key; rows < h cuts the pixel data after that many rows.
Bytes ovl_file(guint8 kind, guint16 w, guint16 h, guint8 key, int rows = -1) {
  velkor::tools::OverlayFile file(kind, w, h);
  file.key(key).pixels([key](int x, int y) {
    return std::pair<guint8, guint8>(0x80, (x + y) % 3 == 0 ? key : guint8(0x40 + x % 64));
  });
  if (rows >= 0) file.length(velkor::tools::kOverlayHeaderSize + size_t(w) * rows * 2);
  return file.bytes();
}

struct Writer {
  std::string dir;
  bool check;
  int differ = 0;
  void operator()(const std::string &target, const std::string &name, const Bytes &data) {
    const std::string d = dir + "/" + target, path = d + "/" + name;
    if (check) {
      gchar *old = nullptr;
      gsize length = 0;
      if (!g_file_get_contents(path.c_str(), &old, &length, nullptr) ||
          Bytes(old, old + length) != data) {
        std::fprintf(stderr, "velkor-make-seeds: %s differs\n", path.c_str());
        ++differ;
      }
      g_free(old);
      return;
    }
    g_mkdir_with_parents(d.c_str(), 0755);
    if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar *>(data.data()),
                             gssize(data.size()), nullptr)) {
      std::fprintf(stderr, "velkor-make-seeds: cannot write %s\n", path.c_str());
      ++differ;
    }
  }
};

Bytes overlay_seed(int32_t fw, int32_t fh, int32_t x, int32_t y, bool text_first, bool text_after,
                   int position, int bg, const Bytes &band, const Bytes &file) {
  Seed s;
  s.i32(fw).i32(fh).i32(x).i32(y).rng(0, 0, 2);
  s.flag(text_first).flag(text_after).rng(position, 0, 2).flag(false);
  s.rng(1, 0, 7, 1).rng(0, 0, 5, 1).rng(bg, 0, 5, 1);
  return s.string(band).rest(file).bytes();
}

Bytes userdata_seed(int32_t sec, int32_t usec, bool trigger, const Bytes &t) {
  return Seed().i32(sec).i32(usec).flag(trigger).rest(t).bytes();
}

struct HeadersArgs {
  uint32_t level;
  int w, h, std, drv, profile;
  uint32_t plv, vw, vh;
  int32_t gov;
  int rot;
  int32_t jw, jh, comp;
  Bytes trig;
};
Bytes headers_seed(const HeadersArgs &a) {
  Seed s;
  s.u32(a.level).rng(1, 0, 7).rng(a.w, 1, 8192).rng(a.h, 1, 8192).i32(0);
  s.flag(true).rng(a.std, 0, 5).rng(a.drv, -1, 2).rng(a.profile, -2, 3);
  s.u32(a.plv).u32(a.vw).u32(a.vh).i32(a.gov).i32(1700000000).i32(500000);
  s.flag(true).rng(40, 0, 100).u8(30).rng(26, 0, 51);
  s.rng(a.rot, 0, 4).i32(a.jw).i32(a.jh).i32(a.comp).i32(0).rng(0, 0, 1).i32(5).i32(0);
  s.string(a.trig).flag(!a.trig.empty()).i32(1);
  return s.bytes();
}

using Frames = std::vector<std::pair<uint8_t, uint32_t>>;
Frames times(const Frames &f, size_t n) {
  Frames out;
  for (size_t i = 0; i < n; ++i) out.insert(out.end(), f.begin(), f.end());
  return out;
}
Bytes rc_seed(uint32_t rate, uint32_t maxrate, int32_t gop, int n, int d, int mode, uint8_t qp,
              bool skip, bool gopm, const Frames &frames) {
  Seed s;
  s.u32(rate).u32(maxrate).i32(gop).rng(1, 0, 7).rng(n, 1, 60000).rng(d, 1, 1001);
  s.rng(mode, -1, 3).u8(qp).flag(skip).flag(gopm);
  for (auto [kind, raw] : frames) s.u8(kind).u32(raw);
  return s.bytes();
}

// One operation of the masks target: its code, then its arguments.
struct MaskOps {
  Seed s;
  MaskOps &op(int code) {
    s.rng(code, 0, 8, 4);
    return *this;
  }
  MaskOps &idx(int i, int count) {
    s.rng(count > 1 ? i : 0, 0, count > 1 ? count - 1 : 0, 8);
    return *this;
  }
  MaskOps &flag(bool v) {
    s.flag(v);
    return *this;
  }
  MaskOps &color(int v) {
    s.rng(v, 0, 8, 8);
    return *this;
  }
  MaskOps &i32(int32_t v) {
    s.i32(v);
    return *this;
  }
  MaskOps &chan(int v) {
    s.rng(v, 0, 2);
    return *this;
  }
};

Bytes avc(const Bytes &nal, int n = 4) {
  Bytes len;
  for (int i = n - 1; i >= 0; --i) len.push_back(guint8(nal.size() >> (8 * i)));
  return len + nal;
}

Bytes range(int from, int to) {
  Bytes b;
  for (int i = from; i < to; ++i) b.push_back(guint8(i));
  return b;
}

Bytes jpegenc_seed(int fmt, int w, int h, int comp, const Bytes &samples) {
  Seed s;
  s.rng(fmt, 0, 3, 1).rng(w, 1, 65500).rng(h, 1, std::max(1, std::min(65500, (1 << 20) / w)));
  return s.rng(comp, 0, 100).rest(samples).bytes();
}

Bytes overlay_element_seed(int x, int y, bool band, const Bytes &file) {
  return Seed().rng(x, 0, 700).rng(y, 0, 400).flag(band).rest(file).bytes();
}

void write_all(Writer &write) {
  write("overlay", "keyed-16x4",
        overlay_seed(640, 480, 32, 32, 0, 0, 0, 1, {}, ovl_file(2, 16, 4, 0x10)));
  write("overlay", "colour-padded-band-top",
        overlay_seed(320, 240, 4, 0, 1, 0, 0, 4, text("Cam 1"), ovl_file(1, 13, 5, 0x10)));
  write("overlay", "truncated-band-bottom",
        overlay_seed(320, 240, 8, 200, 0, 1, 1, 5, text("12:00"), ovl_file(2, 32, 8, 0x20, 3)));
  write("overlay", "palette", overlay_seed(640, 480, 0, 0, 0, 0, 0, 1, {}, ovl_file(0, 16, 4, 0)));
  write("overlay", "header-only",
        overlay_seed(64, 64, 0, 0, 0, 0, 0, 1, {}, ovl_file(1, 16, 4, 0, 0)));

  write("envvar", "release", text("RELEASE=\"5.51\"\nBUILD=\"300\"\nNAME=\"camera\"\n"));
  write("envvar", "spaces-no-final-feed", text("BUILD = \"12\"\nRELEASE  =  \"1.2.3\""));
  write("envvar", "long-line", text("RELEASE=\"") + Bytes(200, '9') + text("\"\nBUILD=\"7\"\n"));
  write("envvar", "binary",
        lit("RELEASE=\"1.0\"\0\xff\n\x01"
            "BUILD=\"2\"\r\n"));

  write("userdata", "short", userdata_seed(1700000000, 250000, true, text("motion in zone A")));
  write("userdata", "none", userdata_seed(0, 0, false, {}));
  write("userdata", "zeros", userdata_seed(1, 999999, true, Bytes{0, 0, 1, 0, 0, 3, 'a', 'b'}));
  write("userdata", "long", userdata_seed(-1, -1, true, repeat(range(1, 256), 2)));

  write("headers", "1080p-main",
        headers_seed({40, 1920, 1080, 2, 1, 1, 8, 1920, 1080, 3600, 0, 1920, 1080, 50, {}}));
  write("headers", "576-baseline-rotated",
        headers_seed({30, 720, 576, 0, 0, 0, 3, 720, 576, 0, 1, 720, 576, 2, text("door open")}));
  write("headers", "odd-high",
        headers_seed(
            {51, 1281, 721, 5, 1, 2, 0xF5, 1281, 721, 86399, 3, 640, 240, 99, Bytes(300, 'x')}));

  const Frames steady = times({{1, 512}}, 40);
  const Frames gops = times(Frames{{0x31, 2560}} + times({{1, 400}}, 7), 6);
  const Frames burst = times({{1, 512}}, 10) + times({{1, 4095}}, 20) + times({{1, 100}}, 20);
  write("ratecontrol", "1M-25-steady", rc_seed(1000, 0, 32, 25, 1, 0, 30, 0, 0, steady));
  write("ratecontrol", "2M-30-gop8-skip", rc_seed(2000, 4000, 8, 30, 1, 2, 22, 1, 1, gops));
  write("ratecontrol", "512k-ntsc-burst-skip",
        rc_seed(512, 0, 60, 30000, 1001, 1, 26, 1, 0, burst));

  MaskOps a;
  a.op(0).flag(true).color(1);
  a.op(2).idx(0, 1).i32(10).i32(20);
  a.op(2).idx(0, 1).i32(200).i32(120);
  a.op(5).idx(0, 1);
  a.op(0).flag(true).color(4);
  a.op(7).idx(0, 2);
  write("masks", "create-draw-free", a.s.bytes());
  MaskOps b;
  b.op(0).flag(true).color(2);
  b.op(2).idx(0, 1).i32(0).i32(0);
  b.op(2).idx(0, 1).i32(64).i32(64);
  b.op(6).idx(0, 1);
  b.op(3).idx(0, 1).color(5).flag(false);
  b.op(4).idx(0, 1).chan(1);
  b.op(5).idx(0, 1);
  b.op(8).idx(0, 1);
  write("masks", "colour-channel-chip5", b.s.bytes());

  // velkorstamp: a selector byte (caps index 0 to 6, bit 7 set: full off), then the frame.
  const Bytes soi{0xFF, 0xD8}, eoi{0xFF, 0xD9};
  const Bytes app0 = Bytes{0xFF, 0xE0, 0x00, 0x10} + lit("JFIF\0") +
                     Bytes{0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  const Bytes dqt{0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00};
  const Bytes item = Bytes{0xFF, 0xFE, 0x00, 0x0F, 0x0A, 0x01} + range(0, 11);
  const Bytes sps{0x67, 0x42, 0x00, 0x1E, 0x95}, idr{0x65, 0x88, 0x84, 0x00, 0x21},
      slice{0x41, 0x9A, 0x02};
  const Bytes sei = Bytes{0x06, 0x05, 0x1D} + Bytes(16, 0xAA) + Bytes{0x00, 0x0D, 0x0A, 0x00} +
                    range(1, 12) + Bytes{0x80};
  const Bytes start4{0, 0, 0, 1}, start3{0, 0, 1};
  write("stamp", "byte-stream", Bytes{0x00} + start4 + sps + start3 + sei + start4 + idr);
  write("stamp", "avc-1", Bytes{0x01} + avc(sps, 1) + avc(idr, 1));
  write("stamp", "avc-2", Bytes{0x02} + avc(sps, 2) + avc(slice, 2));
  write("stamp", "avc-4-with-sei", Bytes{0x03} + avc(sps) + avc(sei) + avc(idr));
  write("stamp", "avc3-past-end", Bytes{0x04} + avc(sps) + Bytes{0x00, 0x00, 0x02, 0x00} + idr);
  write("stamp", "mpeg4",
        Bytes{0x05, 0x00, 0x00, 0x01, 0xB0, 0x03, 0x00, 0x00, 0x01, 0xB3, 0x00, 0x10, 0x27} +
            Bytes{0x00, 0x00, 0x01, 0xB2, 0x0A, 0x03} + text("door") +
            Bytes{0x00, 0x00, 0x01, 0xB6, 0x10, 0x20});
  write("stamp", "jpeg", Bytes{0x06} + soi + app0 + item + dqt + eoi);
  write("stamp", "jpeg-app0-past-end",
        Bytes{0x86} + soi + Bytes{0xFF, 0xE0, 0x04, 0x00} + text("JFIF") + Bytes(10, 0));

  // velkorjpegenc: format, width, height, compression from the end, samples in front.
  write("jpegenc", "i420-16x16", jpegenc_seed(0, 16, 16, 30, Bytes{16, 235, 128, 128}));
  write("jpegenc", "nv12-odd", jpegenc_seed(2, 17, 9, 0, range(0, 256)));
  write("jpegenc", "nv21-1x1", jpegenc_seed(3, 1, 1, 100, Bytes{0xFF}));
  write("jpegenc", "yv12-wide", jpegenc_seed(1, 1000, 3, 50, Bytes{0x00, 0x80}));

  // velkoroverlay: position and text flag from the end, the image file in front.
  write("overlay_element", "keyed", overlay_element_seed(8, 8, true, ovl_file(2, 16, 4, 0x10)));
  write("overlay_element", "palette", overlay_element_seed(300, 200, false, ovl_file(0, 16, 4, 0)));
  write("overlay_element", "header-only",
        overlay_element_seed(0, 0, false, ovl_file(1, 16, 4, 0, 0)));
}

}  // namespace

int main(int argc, char **argv) {
  gboolean check = FALSE;
  const GOptionEntry entries[] = {
      {"check", 0, 0, G_OPTION_ARG_NONE, &check,
       "Compare the corpora with the files in CORPUS_DIR instead of writing them", nullptr},
      {}};
  g_option_context_free(velkor::tools::parse_arguments(
      &argc, &argv, "velkor-make-seeds", "CORPUS_DIR",
      "Writes the seed corpora of the fuzz targets into CORPUS_DIR (the repository's\n"
      "is fuzz/corpus); exits 1 when a file differs or cannot be written.",
      entries));
  if (argc != 2) {
    std::fprintf(stderr, "usage: velkor-make-seeds [--check] CORPUS_DIR\n");
    return 2;
  }
  Writer write{argv[1], check != FALSE};
  write_all(write);
  return write.differ == 0 ? 0 : 1;
}
