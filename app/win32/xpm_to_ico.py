#!/usr/bin/env python3
"""Writes the application icon as a Windows .ico from its XPM: one 32 x 32
image, 32 bits per pixel with its alpha, and the AND mask older readers use.

    xpm_to_ico.py ICON.xpm OUTPUT.ico
"""
import re
import struct
import sys


def read_xpm(path):
    strings = re.findall(r'"([^"]*)"', open(path, encoding="ascii").read())
    width, height, colours, per_pixel = (int(v) for v in strings[0].split()[:4])
    palette = {}
    for line in strings[1:1 + colours]:
        key, definition = line[:per_pixel], line[per_pixel:]
        match = re.search(r"#([0-9A-Fa-f]{6})", definition)
        palette[key] = None if match is None else int(match.group(1), 16)
    rows = strings[1 + colours:1 + colours + height]
    pixels = [[palette[row[x * per_pixel:(x + 1) * per_pixel]] for x in range(width)]
              for row in rows]
    return width, height, pixels


def ico(width, height, pixels):
    # The image's rows go bottom-up, as in a BMP.
    colour = b"".join(
        struct.pack("<BBBB", rgb & 0xFF, (rgb >> 8) & 0xFF, rgb >> 16, 0xFF)
        if rgb is not None else b"\0\0\0\0"
        for row in reversed(pixels) for rgb in row)
    mask_stride = ((width + 31) // 32) * 4
    mask = b""
    for row in reversed(pixels):
        bits = 0
        for x, rgb in enumerate(row):
            if rgb is None:
                bits |= 1 << (mask_stride * 8 - 1 - x)
        mask += bits.to_bytes(mask_stride, "big")
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(image),
                        6 + 16)
    return directory + entry + image


def main():
    source, target = sys.argv[1:3]
    with open(target, "wb") as out:
        out.write(ico(*read_xpm(source)))


if __name__ == "__main__":
    main()
