#!/usr/bin/env python3
"""Writes a binary PPM screenshot as a PNG (Python's standard library only): ppm_to_png.py IN.ppm OUT.png"""
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main():
    data = open(sys.argv[1], "rb").read()
    magic, width, height, _, pixels = data.split(maxsplit=4)
    if magic != b"P6":
        raise SystemExit("not a binary PPM")
    width, height = int(width), int(height)
    stride = width * 3
    rows = b"".join(b"\x00" + pixels[y * stride:(y + 1) * stride] for y in range(height))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")
    open(sys.argv[2], "wb").write(png)


main()
