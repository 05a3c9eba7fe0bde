#!/usr/bin/env python3
"""Looks at a screenshot (binary PPM) of the program with the find bar open over a one-page document in
which the query occurs three times: counts, inside the window's box, the pixels of the pale match boxes and
of the deeper active box (the overlay's colours over white paper and over black glyphs). Prints
"matches N active M" and exits 0 when both kinds are there, else 1.

Usage: find_pixels.py SHOT.ppm X Y WIDTH HEIGHT"""
import sys

MIN_PIXELS = 400


def main():
    data = open(sys.argv[1], "rb").read()
    parts = data.split(maxsplit=4)
    if parts[0] != b"P6":
        raise SystemExit("not a binary PPM")
    width = int(parts[1])
    px = parts[4]
    x0, y0, w, h = (int(v) for v in sys.argv[2:6])
    pale = active = 0
    for y in range(y0, y0 + h):
        row = (y * width) * 3
        for x in range(x0, x0 + w):
            i = row + x * 3
            r, g, b = px[i], px[i + 1], px[i + 2]
            # rgb(255, 200, 0) at 0.35 over white: about (255, 237, 166).
            if r > 245 and 225 <= g <= 245 and 150 <= b <= 180:
                pale += 1
            # rgb(255, 120, 0) at 0.45 over white: about (255, 194, 140).
            elif r > 245 and 180 <= g <= 205 and 125 <= b <= 155:
                active += 1
    print(f"matches {pale} active {active}")
    sys.exit(0 if pale >= MIN_PIXELS and active >= MIN_PIXELS // 2 else 1)


main()
