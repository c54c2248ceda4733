#!/usr/bin/env python3
"""Writes the hostile pictures of hostile_pictures_bench.cpp as files, with a
page for each, to time them in imgdecode and layout-dump:

  gen_hostile_pictures.py OUTDIR
  /usr/bin/time -v imgdecode --time 1 OUTDIR/cut-4096-16.gif
  /usr/bin/time -v layout-dump OUTDIR/cut-4096-16.html --width 800 --png out.png

cut-SIDE-N.gif: N frames of SIDE x SIDE whose data ends after one pixel.
lossless-4096-N.webp: N lossless 4096 x 4096 frames of one colour each.
one-pixel-screens-N.html: N one-frame GIFs of one pixel on 8192 x 8192.
played-SIDE.gif: 2,000 frames of one pixel each on a SIDE x SIDE screen
  (4096 and 8192), to play in a view.
damaged-N.html: N 4096 x 4096 interlaced PNGs whose image stream is broken
  near its end (10 and 40), each failing to its alt text.
"""
import os
import struct
import sys
import zlib


def gif(side, images):
    """A GIF89a of a two-colour screen; images are (width, height, lzw)."""
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", side, side, 0x80, 0, 0))
    out += bytes([255, 0, 0, 0, 0, 255])
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for width, height, lzw in images:
        out += b"\x21\xf9\x04\x00\x05\x00\x00\x00"
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02"
        out += bytes([len(lzw)]) + lzw + b"\x00"
    return bytes(out + b"\x3b")


def solid_lossless(side, argb):
    """A lossless image of one colour whose pixels take no bits."""
    bits = []

    def put(value, count):
        bits.extend((value >> i) & 1 for i in range(count))

    put(0x2F, 8), put(side - 1, 14), put(side - 1, 14), put(1, 1), put(0, 3)
    put(0, 1), put(0, 1), put(0, 1)  # no transform, no colour cache, one group
    for symbol in ((argb >> 8) & 255, (argb >> 16) & 255, argb & 255, argb >> 24, 0):
        put(1, 1), put(0, 1), put(1, 1), put(symbol, 8)
    bits += [0] * (-len(bits) % 8)
    return bytes(sum(b << i for i, b in enumerate(bits[k:k + 8])) for k in range(0, len(bits), 8))


def chunk(tag, payload):
    return tag + struct.pack("<I", len(payload)) + payload + b"\0" * (len(payload) % 2)


def webp(side, frames):
    """An animated WebP of frames of side x side, one lossless colour each."""
    body = b"WEBP" + chunk(b"VP8X", bytes([0x12, 0, 0, 0]) + (side - 1).to_bytes(3, "little") * 2)
    body += chunk(b"ANIM", bytes(6))
    for f in range(frames):
        header = bytes(6) + (side - 1).to_bytes(3, "little") * 2 + (50).to_bytes(3, "little") + b"\0"
        body += chunk(b"ANMF", header + chunk(b"VP8L", solid_lossless(side, 0xFF000000 | f * 15)))
    return b"RIFF" + struct.pack("<I", len(body)) + body


# Codes clear (4), 1 and end (5) of three bits: one pixel of colour 1.
ONE_PIXEL = bytes([0x4C, 0x01])


def played(side, frames):
    """Frames of one pixel each, spread over the screen, some restoring."""
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", side, side, 0x81, 0, 0))
    out += bytes([255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0])
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for f in range(frames):
        left, top = f * 7919 % side, f * 104729 % side
        out += b"\x21\xf9\x04" + bytes([(3 if f % 5 == 4 else 0) << 2, 2, 0, 0, 0])
        # Codes clear (4), the index and end (5) of three bits.
        lzw = bytes([0x04 | ((1 + f % 3) << 3) | (5 << 6) & 0xFF, 5 >> 2])
        out += b"\x2c" + struct.pack("<HHHHB", left, top, 1, 1, 0) + b"\x02"
        out += bytes([len(lzw)]) + lzw + b"\x00"
    return bytes(out + b"\x3b")


def png_chunk(tag, payload):
    return struct.pack(">I", len(payload)) + tag + payload + struct.pack(
        ">I", zlib.crc32(tag + payload) & 0xFFFFFFFF)


def damaged_interlaced_png(side):
    """An interlaced RGBA gradient whose deflate data turns to noise at 90%."""
    start = [(0, 0), (4, 0), (0, 4), (2, 0), (0, 2), (1, 0), (0, 1)]
    step = [(8, 8), (8, 8), (4, 8), (4, 4), (2, 4), (2, 2), (1, 2)]
    raw = bytearray()
    for (x0, y0), (dx, dy) in zip(start, step):
        xs = range(x0, side, dx)
        for y in range(y0, side, dy):
            row = bytearray(4 * len(xs))
            row[0::4] = bytes(x & 255 for x in xs)
            row[1::4] = bytes([y & 255]) * len(xs)
            row[2::4] = bytes((x ^ y) & 255 for x in xs)
            row[3::4] = b"\xff" * len(xs)
            raw += b"\0" + row
    data = bytearray(zlib.compress(bytes(raw), 1))
    at = len(data) * 9 // 10
    for i in range(at, at + 64):
        data[i] ^= 0x5A
    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", bytes(data)) + png_chunk(b"IEND", b""))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for side, frames in ((4096, 16), (4096, 32), (2048, 64), (2048, 128)):
        name = "cut-%d-%d" % (side, frames)
        write(os.path.join(out, name + ".gif"), gif(side, [(side, side, ONE_PIXEL)] * frames))
        write(os.path.join(out, name + ".html"), "<!DOCTYPE html><img src=%s.gif>" % name)
    for frames in (16, 32):
        name = "lossless-4096-%d" % frames
        write(os.path.join(out, name + ".webp"), webp(4096, frames))
        write(os.path.join(out, name + ".html"), "<!DOCTYPE html><img src=%s.webp>" % name)
    for count in (3, 6):
        body = ""
        for i in range(count):
            write(os.path.join(out, "screen-%d.gif" % i), gif(8192, [(1, 1, ONE_PIXEL)]))
            body += "<img width=100 src=screen-%d.gif>" % i
        write(os.path.join(out, "one-pixel-screens-%d.html" % count), "<!DOCTYPE html>" + body)
    for side in (4096, 8192):
        write(os.path.join(out, "played-%d.gif" % side), played(side, 2000))
        write(os.path.join(out, "played-%d.html" % side),
              "<!DOCTYPE html><img src=played-%d.gif>" % side)
    damaged = damaged_interlaced_png(4096)
    for count in (10, 40):
        body = ""
        for i in range(count):
            write(os.path.join(out, "damaged-%d.png" % i), damaged)
            body += "<img width=100 alt=damaged src=damaged-%d.png>" % i
        write(os.path.join(out, "damaged-%d.html" % count), "<!DOCTYPE html>" + body)


if __name__ == "__main__":
    main()
