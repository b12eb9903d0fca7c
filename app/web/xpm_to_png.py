#!/usr/bin/env python3
"""Writes a button picture as PNG from its XPM, with the colour of its bottom
left pixel made transparent, as the desktop windows draw it.

    xpm_to_png.py PICTURE.xpm OUTPUT.png [SCALE]

SCALE repeats each pixel SCALE times each way (the web app's larger icons).
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "win32"))
from xpm_to_ico import read_xpm  # noqa: E402  (one XPM reader for both builds)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, pixels):
    key = pixels[height - 1][0]
    raw = b""
    for row in pixels:
        raw += b"\0" + b"".join(
            b"\0\0\0\0" if rgb is None or rgb == key else
            struct.pack(">BBBB", rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF) for rgb in row)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def scaled(width, height, pixels, scale):
    rows = [[rgb for rgb in row for _ in range(scale)] for row in pixels]
    return width * scale, height * scale, [row for row in rows for _ in range(scale)]


def main():
    source, target = sys.argv[1:3]
    scale = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    with open(target, "wb") as out:
        out.write(png(*scaled(*read_xpm(source), scale)))


if __name__ == "__main__":
    main()
