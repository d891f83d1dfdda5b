#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A PNG picture as the Windows bitmap (24 bits a pixel, BMP) that the
installer's pages show.

    python3 bitmap.py PICTURE.png BITMAP.bmp

The picture is one that rsvg-convert drew on a background of one colour: 8 bits
a sample, RGB or RGBA, not interlaced. What transparency it has is laid over
white.
"""

import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG picture")
    pos, idat = 8, b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit(f"{path}: not an 8-bit RGB or RGBA picture without interlacing")
    channels = 4 if colour == 6 else 3
    raw, stride = zlib.decompress(idat), width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                guess = left + up - corner
                near = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                           (abs(guess - corner), 2, corner))
                line[i] = (line[i] + near[2]) & 255
        rows.append(line)
        previous = line
    return width, height, channels, rows


def write_bmp(path, width, height, channels, rows):
    padding = (4 - width * 3 % 4) % 4
    pixels = bytearray()
    for line in reversed(rows):  # bottom row first
        for x in range(width):
            r, g, b = line[x * channels:x * channels + 3]
            alpha = line[x * channels + 3] if channels == 4 else 255
            pixels += bytes((v * alpha + 255 * (255 - alpha)) // 255 for v in (b, g, r))
        pixels += bytes(padding)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0,
                                      14 + len(header)))
        out.write(header + pixels)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    write_bmp(argv[1], *read_png(argv[0]))


if __name__ == "__main__":
    main(sys.argv[1:])
