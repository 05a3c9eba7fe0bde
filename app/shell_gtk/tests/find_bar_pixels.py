#!/usr/bin/env python3
"""Looks at a screenshot (binary PPM) of the program's find bar over a page of three words: finds the match
boxes the viewer draws (the active one orange, the others yellow, each over white or black glyphs), groups
them by row and prints one line per box, "active|other X0 Y0 X1 Y1", top to bottom.

Usage: find_bar_pixels.py SHOT.ppm X0 Y0 X1 Y1"""
import sys

# The boxes' fills over white paper, and over the black glyphs inside them.
ACTIVE = [(255, 194, 140), (115, 54, 0)]
OTHER = [(255, 236, 166), (89, 70, 0)]


def near(px, i, colours):
    return any(all(abs(px[i + k] - c[k]) <= 24 for k in range(3)) for c in colours)


def main():
    data = open(sys.argv[1], "rb").read()
    parts = data.split(maxsplit=4)
    if parts[0] != b"P6":
        raise SystemExit("not a binary PPM")
    width = int(parts[1])
    px = parts[4]
    x0, y0, x1, y1 = (int(v) for v in sys.argv[2:6])
    rows = {}
    for y in range(y0, y1):
        for x in range(x0, x1):
            i = (y * width + x) * 3
            kind = "active" if near(px, i, ACTIVE) else "other" if near(px, i, OTHER) else None
            if kind:
                rows.setdefault(y, []).append((x, kind))
    boxes = []
    for y in sorted(rows):
        if len(rows[y]) < 20:
            continue
        if boxes and y - boxes[-1]["y1"] <= 2:
            b = boxes[-1]
        else:
            b = {"y0": y, "x0": 10**9, "x1": -1, "n": {"active": 0, "other": 0}}
            boxes.append(b)
        b["y1"] = y
        for x, kind in rows[y]:
            b["x0"] = min(b["x0"], x)
            b["x1"] = max(b["x1"], x)
            b["n"][kind] += 1
    for b in boxes:
        if b["y1"] - b["y0"] < 10:
            continue
        kind = "active" if b["n"]["active"] > b["n"]["other"] else "other"
        print(kind, b["x0"], b["y0"], b["x1"], b["y1"])


main()
