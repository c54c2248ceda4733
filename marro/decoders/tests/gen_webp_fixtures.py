#!/usr/bin/env python3
"""Writes webp_fixtures.inc: small animated WebP files, each with the frames a
decoder must produce. Frames are lossless (VP8L) images written here with
simple prefix codes (at most two values per channel); the expected canvases
are composited here, independently of the C++ decoder: frames drawn at
(X, Y) on a transparent-black canvas, "over" unless the do-not-blend flag is
set, and the frame rectangle cleared after the frame was shown when the
dispose flag is set. "Over" uses straight alpha in 8-bit integer arithmetic:
  A = a + (da * (255 - a) + 127) // 255
  c = min(255, (c * a + (d * da * (255 - a)) // 255 + A // 2) // A)

Run it from this folder; --webp-dir DIR also writes the files for viewing."""
import struct
import sys


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for i in range(count):
            self.bits.append((value >> i) & 1)

    def data(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, bit in enumerate(self.bits):
            out[i // 8] |= bit << (i % 8)
        return bytes(out)


def simple_code(w, symbols):
    """A simple prefix code of one or two symbols below 256; returns a writer
    of one symbol (no bits for a one-symbol code, else the smaller symbol is
    bit 0)."""
    symbols = sorted(set(symbols))
    assert 1 <= len(symbols) <= 2 and symbols[-1] < 256
    w.put(1, 1)
    w.put(len(symbols) - 1, 1)
    first_8bits = 1 if symbols[0] > 1 else 0
    w.put(first_8bits, 1)
    w.put(symbols[0], 8 if first_8bits else 1)
    if len(symbols) == 2:
        w.put(symbols[1], 8)
    if len(symbols) == 1:
        return lambda s: None
    return lambda s: w.put(symbols.index(s), 1)


def vp8l(width, height, pixels):
    """A VP8L payload of (b, g, r, a) pixels, no transforms, no colour cache."""
    w = BitWriter()
    w.put(0x2F, 8)
    w.put(width - 1, 14)
    w.put(height - 1, 14)
    w.put(1, 1)
    w.put(0, 3)
    w.put(0, 1)  # no transform
    w.put(0, 1)  # no colour cache
    w.put(0, 1)  # one group
    green = simple_code(w, [p[1] for p in pixels])
    red = simple_code(w, [p[2] for p in pixels])
    blue = simple_code(w, [p[0] for p in pixels])
    alpha = simple_code(w, [p[3] for p in pixels])
    simple_code(w, [0])  # distance
    for b, g, r, a in pixels:
        green(g)
        red(r)
        blue(b)
        alpha(a)
    return w.data()


def chunk(tag, payload):
    out = tag + struct.pack("<I", len(payload)) + payload
    return out + (b"\0" if len(payload) & 1 else b"")


def u24(v):
    return struct.pack("<I", v)[:3]


def riff(chunks):
    body = b"WEBP" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def vp8x(flags, width, height):
    return chunk(b"VP8X", bytes([flags, 0, 0, 0]) + u24(width - 1) + u24(height - 1))


def anim(loops):
    return chunk(b"ANIM", bytes(4) + struct.pack("<H", loops))


class Frame:
    def __init__(self, x, y, width, height, pixels, duration, dispose=False, blend=True):
        self.x, self.y, self.width, self.height = x, y, width, height
        self.pixels = pixels
        self.duration, self.dispose, self.blend = duration, dispose, blend

    def anmf(self):
        flags = (1 if self.dispose else 0) | (0 if self.blend else 2)
        header = u24(self.x // 2) + u24(self.y // 2) + u24(self.width - 1) + u24(self.height - 1)
        header += u24(self.duration) + bytes([flags])
        return chunk(b"ANMF", header + chunk(b"VP8L", vp8l(self.width, self.height, self.pixels)))


def over(src, dst):
    a, da = src[3], dst[3]
    if a == 255:
        return src
    if a == 0:
        return dst
    inv = 255 - a
    A = a + (da * inv + 127) // 255
    colour = [min(255, (src[i] * a + (dst[i] * da * inv) // 255 + A // 2) // A) for i in range(3)]
    return tuple(colour) + (A,)


def composite(width, height, frames):
    """The expected canvas after each frame, and its delay."""
    canvas = [(0, 0, 0, 0)] * (width * height)
    shown = []
    for f in frames:
        for fy in range(f.height):
            for fx in range(f.width):
                i = (f.y + fy) * width + f.x + fx
                p = f.pixels[fy * f.width + fx]
                canvas[i] = over(p, canvas[i]) if f.blend else p
        shown.append((list(canvas), f.duration))
        if f.dispose:
            for fy in range(f.height):
                for fx in range(f.width):
                    canvas[(f.y + fy) * width + f.x + fx] = (0, 0, 0, 0)
    return shown


RED = (0, 0, 255, 255)
GREEN = (0, 255, 0, 255)
BLUE = (255, 0, 0, 255)
HALF_BLUE = (255, 0, 0, 128)
CLEAR = (0, 0, 0, 0)


def solid(width, height, colour):
    return [colour] * (width * height)


def checker(width, height, a, b):
    return [a if (x + y) % 2 == 0 else b for y in range(height) for x in range(width)]


FIXTURES = []


def fixture(name, width, height, frames, loops=None, flags=0x12, expect=None, extra=()):
    chunks = [vp8x(flags, width, height)]
    if loops is not None:
        chunks.append(anim(loops))
    chunks += list(extra)
    chunks += [f.anmf() for f in frames]
    shown = composite(width, height, frames if expect is None else frames[:expect])
    FIXTURES.append((name, riff(chunks), width, height, loops or 0, shown))


# Two frames, no ANIM chunk (plays forever); the second blends a
# half-transparent blue square over the red first frame and beyond it onto
# transparent canvas.
fixture("TwoFramesBlendOver", 4, 4,
        [Frame(0, 0, 4, 2, solid(4, 2, RED), 100),
         Frame(2, 0, 2, 4, solid(2, 4, HALF_BLUE), 50)])

# Dispose to background: the first frame shows whole, the next starts from a
# canvas with its rectangle cleared.
fixture("DisposeClearsAfterShowing", 4, 2,
        [Frame(0, 0, 4, 2, solid(4, 2, RED), 70, dispose=True),
         Frame(2, 0, 2, 2, checker(2, 2, GREEN, CLEAR), 80),
         Frame(0, 0, 2, 1, solid(2, 1, BLUE), 90)], loops=3)

# Do not blend: a half-transparent frame replaces what it covers, and a
# transparent one punches a hole.
fixture("NoBlendReplacesPixels", 4, 2,
        [Frame(0, 0, 4, 2, solid(4, 2, GREEN), 10),
         Frame(0, 0, 2, 2, solid(2, 2, HALF_BLUE), 20, blend=False),
         Frame(2, 0, 2, 2, solid(2, 2, CLEAR), 30, blend=False)], loops=0)

# A frame that does not fit the canvas (X = 100, width 10, canvas 105) ends
# the animation after the frames before it.
fixture("OutOfCanvasFrameEndsTheWalk", 105, 2,
        [Frame(0, 0, 105, 2, solid(105, 2, RED), 40),
         Frame(100, 0, 10, 2, solid(10, 2, BLUE), 40),
         Frame(0, 0, 2, 2, solid(2, 2, GREEN), 40)], loops=1, expect=1)

# Unknown chunks between frames are skipped.
fixture("UnknownChunksAreSkipped", 2, 2,
        [Frame(0, 0, 2, 2, solid(2, 2, BLUE), 0),
         Frame(0, 0, 2, 2, checker(2, 2, RED, HALF_BLUE), 5)],
        loops=2, extra=[chunk(b"XMP ", b"abc"), chunk(b"ICCP", b"\1\2\3\4")])


def c_bytes(data, indent="    "):
    lines = []
    for i in range(0, len(data), 16):
        lines.append(indent + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    return "\n".join(lines)


def main():
    out = ["// Generated by gen_webp_fixtures.py; do not edit.", ""]
    for name, data, width, height, loops, shown in FIXTURES:
        out.append("const WebPFixture k%s = {" % name)
        out.append('    "%s", %d, %d, %d,' % (name, width, height, loops))
        out.append("    {")
        out.append(c_bytes(data, "        "))
        out.append("    },")
        out.append("    {")
        for canvas, delay in shown:
            flat = bytes(v for p in canvas for v in p)
            out.append("        {%d, {" % delay)
            out.append(c_bytes(flat, "            "))
            out.append("        }},")
        out.append("    },")
        out.append("};")
        out.append("")
    out.append("const WebPFixture* const kWebPFixtures[] = {%s};" %
               ", ".join("&k" + f[0] for f in FIXTURES))
    with open("webp_fixtures.inc", "w") as f:
        f.write("\n".join(out) + "\n")
    if "--webp-dir" in sys.argv:
        folder = sys.argv[sys.argv.index("--webp-dir") + 1]
        for name, data, *_ in FIXTURES:
            with open("%s/%s.webp" % (folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
