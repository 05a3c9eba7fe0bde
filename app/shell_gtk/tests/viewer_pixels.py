#!/usr/bin/env python3
"""Looks at a screenshot (binary PPM) of the program showing a one-page document with large black text:
counts the dark pixels in the lower three quarters of the window's box (where the page is drawn, below the
header, tabs and bars), so that the header's own small text does not count. Prints "dark N in WxH" and exits
0 when at least MIN_DARK dark pixels are there, else 1.

Usage: viewer_pixels.py SHOT.ppm X Y WIDTH HEIGHT"""
import sys

MIN_DARK = 20000


def main():
    data = open(sys.argv[1], "rb").read()
    parts = data.split(maxsplit=4)
    if parts[0] != b"P6":
        raise SystemExit("not a binary PPM")
    width = int(parts[1])
    px = parts[4]
    x0, y0, w, h = (int(v) for v in sys.argv[2:6])
    dark = 0
    for y in range(y0 + h // 4, y0 + h):
        row = (y * width) * 3
        for x in range(x0, x0 + w):
            i = row + x * 3
            if px[i] < 60 and px[i + 1] < 60 and px[i + 2] < 60:
                dark += 1
    print(f"dark {dark} in {w}x{h - h // 4}")
    sys.exit(0 if dark >= MIN_DARK else 1)


main()
