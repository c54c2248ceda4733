#!/usr/bin/env python3
"""Writes apng_fixtures.inc: small animated PNG files made with Python's zlib,
each with the frames a decoder must produce. The expected frames are
composited here, independently of the C++ decoder: APNG dispose and blend
operations on a transparent-black canvas, "previous" on the first frame taken
as "background", and "over" with straight alpha in 8-bit integer arithmetic:
  A = a + (da * (255 - a) + 127) // 255
  c = min(255, (c * a + (d * da * (255 - a)) // 255 + A // 2) // A)

Run it from this folder; --png-dir DIR also writes the files for viewing."""
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def ihdr(w, h, depth, colour_type):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 0))


def actl(frames, plays):
    return chunk(b"acTL", struct.pack(">II", frames, plays))


def fctl(seq, w, h, x, y, num, den, dispose, blend):
    return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, num, den, dispose, blend))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows, distance):
    """Filters each row with type (row number mod 5), so every filter is used."""
    out = bytearray()
    prev = bytes(len(rows[0]))
    for y, row in enumerate(rows):
        kind = y % 5
        out.append(kind)
        for i, x in enumerate(row):
            a = row[i - distance] if i >= distance else 0
            b = prev[i]
            c = prev[i - distance] if i >= distance else 0
            predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][kind]
            out.append((x - predictor) & 0xFF)
        prev = row
    return bytes(out)


def rgba_data(pixels, w, h):
    rows = [bytes(v for p in pixels[y * w:(y + 1) * w] for v in p) for y in range(h)]
    return zlib.compress(filter_rows(rows, 4), 9)


def index_data(indexes, w, h, depth):
    rows = []
    for y in range(h):
        bits = 0
        nbits = 0
        row = bytearray()
        for x in range(w):
            bits = (bits << depth) | indexes[y * w + x]
            nbits += depth
            if nbits == 8:
                row.append(bits)
                bits = nbits = 0
        if nbits:
            row.append(bits << (8 - nbits))
        rows.append(bytes(row))
    return zlib.compress(filter_rows(rows, 1), 9)


def over(s, d):
    a = s[3]
    if a == 255:
        return (s[0], s[1], s[2], 255)
    if a == 0:
        return d
    inv = 255 - a
    da = d[3]
    alpha = a + (da * inv + 127) // 255
    colour = [min(255, (s[k] * a + (d[k] * da * inv) // 255 + alpha // 2) // alpha) for k in range(3)]
    return (colour[0], colour[1], colour[2], alpha)


def composite(w, h, frames):
    """frames: dicts with x, y, w, h, pixels (RGBA tuples), dispose, blend."""
    canvas = [(0, 0, 0, 0)] * (w * h)
    shown = []
    for i, f in enumerate(frames):
        dispose = 1 if (i == 0 and f["dispose"] == 2) else f["dispose"]
        saved = list(canvas)
        for fy in range(f["h"]):
            for fx in range(f["w"]):
                at = (f["y"] + fy) * w + f["x"] + fx
                src = f["pixels"][fy * f["w"] + fx]
                canvas[at] = over(src, canvas[at]) if f["blend"] == 1 else src
        shown.append(list(canvas))
        if dispose == 1:
            for fy in range(f["h"]):
                for fx in range(f["w"]):
                    canvas[(f["y"] + fy) * w + f["x"] + fx] = (0, 0, 0, 0)
        elif dispose == 2:
            canvas = saved
    return shown


def pattern(w, h, seed, alphas):
    return [((x * 37 + seed * 11) % 256, (y * 53 + seed * 29) % 256, (x * y * 7 + seed * 3) % 256,
             alphas[(x + y + seed) % len(alphas)]) for y in range(h) for x in range(w)]


def every_op():
    """Every dispose and blend op, the default image as frame 0, image data
    split over several IDAT and fdAT chunks, and the delay fractions."""
    W, H = 8, 6
    frames = [
        dict(x=0, y=0, w=8, h=6, dispose=0, blend=0, num=1, den=0, pixels=pattern(8, 6, 1, [255, 200, 255])),
        dict(x=1, y=1, w=4, h=3, dispose=1, blend=1, num=1, den=3, pixels=pattern(4, 3, 2, [128, 64, 0, 255])),
        dict(x=5, y=4, w=3, h=2, dispose=2, blend=0, num=0, den=0, pixels=pattern(3, 2, 3, [0, 255, 90])),
        dict(x=0, y=0, w=2, h=2, dispose=2, blend=1, num=50, den=1000, pixels=pattern(2, 2, 4, [255, 17])),
        dict(x=0, y=0, w=8, h=6, dispose=0, blend=1, num=7, den=100, pixels=pattern(8, 6, 5, [100])),
    ]
    chunks = [ihdr(W, H, 8, 6), actl(len(frames), 3)]
    seq = 0
    for i, f in enumerate(frames):
        chunks.append(fctl(seq, f["w"], f["h"], f["x"], f["y"], f["num"], f["den"], f["dispose"], f["blend"]))
        seq += 1
        data = rgba_data(f["pixels"], f["w"], f["h"])
        halves = [data[:len(data) // 2], data[len(data) // 2:]]
        for part in halves:
            if i == 0:
                chunks.append(chunk(b"IDAT", part))
            else:
                chunks.append(chunk(b"fdAT", struct.pack(">I", seq) + part))
                seq += 1
    chunks.append(chunk(b"IEND", b""))
    delays = [f["num"] * 1000 // (f["den"] or 100) for f in frames]
    return dict(name="EveryOp", file=SIGNATURE + b"".join(chunks), decodes=True, w=W, h=H, loop=3,
                delays=delays, frames=composite(W, H, frames))


def hidden_default():
    """A palette image whose default image (IDAT before the first fcTL) is not
    part of the animation; tRNS gives two entries transparency; the first
    frame disposes to "previous", which acts as "background"."""
    W, H = 5, 4
    palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 20)]
    alphas = [0, 128, 255, 255]
    rgba = [palette[i] + (alphas[i],) for i in range(4)]
    default = [3] * (W * H)
    f0 = [(x + y) % 4 for y in range(H) for x in range(W)]
    f1 = [(x * 2 + y) % 4 for y in range(2) for x in range(3)]
    frames = [
        dict(x=0, y=0, w=5, h=4, dispose=2, blend=0, num=1, den=10, pixels=[rgba[i] for i in f0], idx=f0),
        dict(x=2, y=2, w=3, h=2, dispose=0, blend=1, num=2, den=10, pixels=[rgba[i] for i in f1], idx=f1),
    ]
    chunks = [ihdr(W, H, 2, 3), chunk(b"PLTE", b"".join(bytes(c) for c in palette)),
              chunk(b"tRNS", bytes(alphas[:2])), actl(2, 0),
              chunk(b"IDAT", index_data(default, W, H, 2))]
    seq = 0
    for f in frames:
        chunks.append(fctl(seq, f["w"], f["h"], f["x"], f["y"], f["num"], f["den"], f["dispose"], f["blend"]))
        chunks.append(chunk(b"fdAT", struct.pack(">I", seq + 1) + index_data(f["idx"], f["w"], f["h"], 2)))
        seq += 2
    chunks.append(chunk(b"IEND", b""))
    return dict(name="HiddenDefault", file=SIGNATURE + b"".join(chunks), decodes=True, w=W, h=H, loop=0,
                delays=[100, 200], frames=composite(W, H, frames))


def outside_canvas():
    """The second frame is 10 px wide at x = width - 9: the file is broken."""
    W, H = 10, 4
    chunks = [ihdr(W, H, 8, 6), actl(2, 0),
              fctl(0, W, H, 0, 0, 1, 10, 0, 0),
              chunk(b"IDAT", rgba_data(pattern(W, H, 1, [255]), W, H)),
              fctl(1, 10, 2, 1, 0, 1, 10, 0, 0),
              chunk(b"fdAT", struct.pack(">I", 2) + rgba_data(pattern(10, 2, 2, [255]), 10, 2)),
              chunk(b"IEND", b"")]
    return dict(name="OutsideCanvas", file=SIGNATURE + b"".join(chunks), decodes=False, w=0, h=0, loop=0,
                delays=[], frames=[])


def c_bytes(data, indent="        "):
    lines = []
    for i in range(0, len(data), 16):
        lines.append(indent + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    return "\n".join(lines)


def main():
    fixtures = [every_op(), hidden_default(), outside_canvas()]
    png_dir = sys.argv[sys.argv.index("--png-dir") + 1] if "--png-dir" in sys.argv else None
    with open("apng_fixtures.inc", "w") as out:
        out.write("// Generated by gen_apng_fixtures.py; do not edit.\n")
        out.write("const std::vector<ApngFixture> kApngFixtures = {\n")
        for f in fixtures:
            out.write("    {\"%s\",\n     {\n%s\n     },\n" % (f["name"], c_bytes(f["file"])))
            out.write("     %s, %d, %d, %d,\n" % ("true" if f["decodes"] else "false", f["w"], f["h"], f["loop"]))
            out.write("     {%s},\n" % ", ".join(str(d) for d in f["delays"]))
            out.write("     {\n")
            for frame in f["frames"]:
                bgra = bytes(v for (r, g, b, a) in frame for v in (b, g, r, a))
                out.write("         {\n%s\n         },\n" % c_bytes(bgra, "             "))
            out.write("     }},\n")
        out.write("};\n")

    if png_dir:
        for f in fixtures:
            with open("%s/%s.png" % (png_dir, f["name"]), "wb") as png:
                png.write(f["file"])


if __name__ == "__main__":
    main()
