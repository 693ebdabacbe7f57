#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/.

The targets read their arguments with LLVM's FuzzedDataProvider: integers and
flags from the end of the input, strings and byte runs from its front.  Seed
below() builds an input from the values in the order the target takes them.
Run again after changing the order in which a target reads its input.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    def __init__(self):
        self.front = b""
        self.back = b""  # in the order consumed: last byte of the input first

    def integral(self, value, size, lo=None, hi=None):
        """ConsumeIntegral (lo, hi None) or ConsumeIntegralInRange."""
        if lo is None:
            lo, hi = -(1 << (8 * size - 1)) if value < 0 else 0, (1 << (8 * size)) - 1
            offset = value - lo if value < 0 else value
            nbytes = size
        else:
            span = hi - lo
            offset = value - lo
            nbytes = 0
            while nbytes < size and (span >> (8 * nbytes)) > 0:
                nbytes += 1
        # Taken from the end, most significant byte first.
        data = offset.to_bytes(max(nbytes, 1), "big")[-nbytes:] if nbytes else b""
        self.back += data
        return self

    def u8(self, v): return self.integral(v, 1)
    def i32(self, v): return self.integral(v & 0xFFFFFFFF, 4)
    def u32(self, v): return self.integral(v, 4)
    def flag(self, v): return self.integral(1 if v else 0, 1)
    def rng(self, v, lo, hi, size=4): return self.integral(v, size, lo, hi)

    def string(self, s):
        """ConsumeRandomLengthString: backslashes doubled, ended by '\\' 'x'."""
        self.front += s.replace(b"\\", b"\\\\") + b"\\x"
        return self

    def rest(self, data):
        self.front += data
        return self

    def bytes(self):
        return self.front + self.back[::-1]


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def ovl_file(kind, w, h, key, rows=None):
    hdr = bytearray(78)
    hdr[0:2] = b"og"
    hdr[4] = kind
    hdr[5] = 16
    hdr[6:8] = struct.pack("<H", w)
    hdr[8:10] = struct.pack("<H", h)
    hdr[10] = key
    data = bytearray()
    for y in range(h if rows is None else rows):
        for x in range(w):
            data += bytes([0x80, key if (x + y) % 3 == 0 else 0x40 + x % 64])
    return bytes(hdr) + bytes(data)


def overlay_seed(fw, fh, x, y, text_first, text_after, position, bg, text, file, mono=0,
                 outside=0, size=1, colour=0):
    s = Seed().i32(fw).i32(fh).i32(x).i32(y).rng(mono, 0, 2)
    s.flag(text_first).flag(text_after).rng(position, 0, 2).flag(outside)
    s.rng(size, 0, 7, 1).rng(colour, 0, 5, 1).rng(bg, 0, 5, 1)
    return s.string(text).rest(file).bytes()


def main():
    write("overlay", "keyed-16x4", overlay_seed(640, 480, 32, 32, 0, 0, 0, 1, b"", ovl_file(2, 16, 4, 0x10)))
    write("overlay", "colour-padded-band-top",
          overlay_seed(320, 240, 4, 0, 1, 0, 0, 4, b"Cam 1", ovl_file(1, 13, 5, 0x10)))
    write("overlay", "truncated-band-bottom",
          overlay_seed(320, 240, 8, 200, 0, 1, 1, 5, b"12:00", ovl_file(2, 32, 8, 0x20, rows=3)))
    write("overlay", "palette", overlay_seed(640, 480, 0, 0, 0, 0, 0, 1, b"", ovl_file(0, 16, 4, 0)))
    write("overlay", "header-only", overlay_seed(64, 64, 0, 0, 0, 0, 0, 1, b"", ovl_file(1, 16, 4, 0, rows=0)))

    write("envvar", "release", b'RELEASE="5.51"\nBUILD="300"\nNAME="camera"\n')
    write("envvar", "spaces-no-final-feed", b'BUILD = "12"\nRELEASE  =  "1.2.3"')
    write("envvar", "long-line", b'RELEASE="' + b"9" * 200 + b'"\nBUILD="7"\n')
    write("envvar", "binary", b'RELEASE="1.0"\x00\xff\n\x01BUILD="2"\r\n')

    def userdata_seed(sec, usec, trigger, text):
        return Seed().i32(sec).i32(usec).flag(trigger).rest(text).bytes()
    write("userdata", "short", userdata_seed(1700000000, 250000, 1, b"motion in zone A"))
    write("userdata", "none", userdata_seed(0, 0, 0, b""))
    write("userdata", "zeros", userdata_seed(1, 999999, 1, b"\x00\x00\x01\x00\x00\x03ab"))
    write("userdata", "long", userdata_seed(-1, -1, 1, bytes(range(1, 256)) * 2))

    def headers_seed(level, w, h, std, drv, profile, plv, vw, vh, gov, rot, jw, jh, comp, trig):
        s = Seed().u32(level).rng(1, 0, 7).rng(w, 1, 8192).rng(h, 1, 8192).i32(0)
        s.flag(1).rng(std, 0, 5).rng(drv, -1, 2).rng(profile, -2, 3)
        s.u32(plv).u32(vw).u32(vh).i32(gov).i32(1700000000).i32(500000)
        s.flag(1).rng(40, 0, 100).u8(30).rng(26, 0, 51)
        s.rng(rot, 0, 4).i32(jw).i32(jh).i32(comp).i32(0).rng(0, 0, 1).i32(5).i32(0)
        s.string(trig).flag(1 if trig else 0).i32(1)
        return s.bytes()
    write("headers", "1080p-main", headers_seed(40, 1920, 1080, 2, 1, 1, 8, 1920, 1080, 3600,
                                                0, 1920, 1080, 50, b""))
    write("headers", "576-baseline-rotated", headers_seed(30, 720, 576, 0, 0, 0, 3, 720, 576, 0,
                                                          1, 720, 576, 2, b"door open"))
    write("headers", "odd-high", headers_seed(51, 1281, 721, 5, 1, 2, 0xF5, 1281, 721, 86399,
                                              3, 640, 240, 99, b"x" * 300))

    def rc_seed(rate, maxrate, gop, n, d, mode, qp, skip, gopm, frames):
        s = Seed().u32(rate).u32(maxrate).i32(gop).rng(1, 0, 7).rng(n, 1, 60000).rng(d, 1, 1001)
        s.rng(mode, -1, 3).u8(qp).flag(skip).flag(gopm)
        for kind, raw in frames:
            s.u8(kind).u32(raw)
        return s.bytes()
    steady = [(1, 512)] * 40
    gops = ([(0x31, 2560)] + [(1, 400)] * 7) * 6
    burst = [(1, 512)] * 10 + [(1, 4095)] * 20 + [(1, 100)] * 20
    write("ratecontrol", "1M-25-steady", rc_seed(1000, 0, 32, 25, 1, 0, 30, 0, 0, steady))
    write("ratecontrol", "2M-30-gop8-skip", rc_seed(2000, 4000, 8, 30, 1, 2, 22, 1, 1, gops))
    write("ratecontrol", "512k-ntsc-burst-skip", rc_seed(512, 0, 60, 30000, 1001, 1, 26, 1, 0, burst))

    def op(s, code, *args):
        s.rng(code, 0, 8, 4)
        for kind, v in args:
            if kind == "idx":
                s.integral(v[0], 8, 0, v[1] - 1) if v[1] > 1 else s.integral(0, 8, 0, 0)
            elif kind == "flag":
                s.flag(v)
            elif kind == "color":
                s.integral(v, 8, 0, 8)
            elif kind == "i32":
                s.i32(v)
            elif kind == "chan":
                s.rng(v, 0, 2)
        return s
    s = Seed()
    op(s, 0, ("flag", 1), ("color", 1))
    op(s, 2, ("idx", (0, 1)), ("i32", 10), ("i32", 20))
    op(s, 2, ("idx", (0, 1)), ("i32", 200), ("i32", 120))
    op(s, 5, ("idx", (0, 1)))
    op(s, 0, ("flag", 1), ("color", 4))
    op(s, 7, ("idx", (0, 2)))
    write("masks", "create-draw-free", s.bytes())
    s = Seed()
    op(s, 0, ("flag", 1), ("color", 2))
    op(s, 2, ("idx", (0, 1)), ("i32", 0), ("i32", 0))
    op(s, 2, ("idx", (0, 1)), ("i32", 64), ("i32", 64))
    op(s, 6, ("idx", (0, 1)))
    op(s, 3, ("idx", (0, 1)), ("color", 5), ("flag", 0))
    op(s, 4, ("idx", (0, 1)), ("chan", 1))
    op(s, 5, ("idx", (0, 1)))
    op(s, 8, ("idx", (0, 1)))
    write("masks", "colour-channel-chip5", s.bytes())


if __name__ == "__main__":
    main()
