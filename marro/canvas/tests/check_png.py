#!/usr/bin/env python3
"""Reads a PNG file with Python's own zlib and prints what it holds.

Checks the signature, the chunk order and every chunk's CRC, inflates the image
data and undoes the row filters. Prints "width height bit-depth colour-type",
then one line per pixel with its samples in file order (red, green, blue, alpha
for colour type 6). Exits with status 1 and a message on the first fault.
Non-interlaced images of colour types 0, 2, 4 and 6 only.
"""
import struct
import sys
import zlib


def fail(message):
    print("bad png: " + message)
    sys.exit(1)


def main(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("signature")
    pos, chunks = 8, []
    while pos < len(data):
        if pos + 12 > len(data):
            fail("truncated chunk at %d" % pos)
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) != crc:
            fail("crc of %r" % kind)
        chunks.append((kind, body))
        pos += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        fail("chunk order")
    width, height, depth, ctype, comp, filt, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if comp or filt or interlace or ctype not in (0, 2, 4, 6) or depth not in (8, 16):
        fail("unsupported header")
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[ctype]
    bpp = channels * depth // 8
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        fail("image data is %d bytes, not %d" % (len(raw), height * (stride + 1)))
    out = ["%d %d %d %d" % (width, height, depth, ctype)]
    prior = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride if kind else 0):
            a = row[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            else:
                fail("filter type %d" % kind)
        if kind > 4:
            fail("filter type %d" % kind)
        prior = row
        samples = struct.unpack(">%d%s" % (width * channels, "H" if depth == 16 else "B"), row)
        out.extend(" ".join(map(str, samples[x * channels:(x + 1) * channels])) for x in range(width))
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
