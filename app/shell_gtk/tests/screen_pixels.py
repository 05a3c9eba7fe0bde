#!/usr/bin/env python3
"""Looks at a screenshot (binary PPM) of the program for the export smoke test.

  screen_pixels.py SHOT.ppm find R G B X0 Y0 X1 Y1
      prints the centre "X Y" of the pixels of colour R G B (each within 12) in the box, and exits 1 when
      fewer than 30 such pixels are there;
  screen_pixels.py SHOT.ppm box R G B X0 Y0 X1 Y1
      prints "X0 Y0 X1 Y1", the bounding box of those pixels, with the same exit;
  screen_pixels.py SHOT.ppm bar R G B X0 Y0 X1 Y1
      prints the centre "X Y" of the longest row run of pixels of colour R G B (each within 2) in the box
      (a button's face, not the glyphs of text in a like colour), and exits 1 when it is under 20 pixels;
  screen_pixels.py SHOT.ppm dark X0 Y0 X1 Y1
      prints the share of dark pixels (each channel under 60) in the box, as a number from 0 to 1;
  screen_pixels.py SHOT.ppm page Y
      prints "X0 TOP X1" of the white page that row Y crosses: from the first to the end of the last white
      run of that row, and the top of the page above its left edge;
  screen_pixels.py SHOT.ppm differ OTHER.ppm X0 Y0 X1 Y1
      prints how many pixels of the box differ between the two screenshots (a channel by more than 12)."""
import sys


def load(path):
    data = open(path, "rb").read()
    parts = data.split(maxsplit=4)
    if parts[0] != b"P6":
        raise SystemExit("not a binary PPM")
    return int(parts[1]), int(parts[2]), parts[4]


def pixels(width, height, px, box):
    x0, y0, x1, y1 = (int(v) for v in box)
    for y in range(max(0, y0), min(height, y1)):
        row = y * width * 3
        for x in range(max(0, x0), min(width, x1)):
            i = row + x * 3
            yield x, y, px[i], px[i + 1], px[i + 2]


def main():
    width, height, px = load(sys.argv[1])
    what = sys.argv[2]
    if what in ("find", "box"):
        want = [int(v) for v in sys.argv[3:6]]
        found = [(x, y) for x, y, r, g, b in pixels(width, height, px, sys.argv[6:10])
                 if all(abs(c - w) <= 12 for c, w in zip((r, g, b), want))]
        if len(found) < 30:
            sys.exit(1)
    if what == "bar":
        want = [int(v) for v in sys.argv[3:6]]
        best = (0, 0, 0)
        run = 0
        last = None
        for x, y, r, g, b in pixels(width, height, px, sys.argv[6:10]):
            same = all(abs(c - w) <= 2 for c, w in zip((r, g, b), want))
            run = run + 1 if same and last == (x - 1, y) else 1 if same else 0
            last = (x, y) if same else None
            if run > best[0]:
                best = (run, x, y)
        if best[0] < 20:
            sys.exit(1)
        print(best[1] - best[0] // 2, best[2])
    elif what == "find":
        print(sum(x for x, _ in found) // len(found), sum(y for _, y in found) // len(found))
    elif what == "box":
        xs = [x for x, _ in found]
        ys = [y for _, y in found]
        print(min(xs), min(ys), max(xs) + 1, max(ys) + 1)
    elif what == "dark":
        seen = dark = 0
        for _, _, r, g, b in pixels(width, height, px, sys.argv[3:7]):
            seen += 1
            dark += r < 60 and g < 60 and b < 60
        print("%.3f" % (dark / seen if seen else 0))
    elif what == "page":
        y = int(sys.argv[3])
        white = lambda x, yy: all(c >= 250 for c in px[(yy * width + x) * 3:(yy * width + x) * 3 + 3])
        # White runs of at least 50 pixels: the page's margins are, whatever text the row crosses.
        runs = []
        start = None
        for x in range(width + 1):
            if x < width and white(x, y):
                start = x if start is None else start
            elif start is not None:
                if x - start >= 50:
                    runs.append((start, x))
                start = None
        if not runs or runs[-1][1] - runs[0][0] < 100:
            sys.exit(1)
        best = (runs[0][0], runs[-1][1])
        top = y
        while top > 0 and white(best[0] + 3, top - 1):
            top -= 1
        print(best[0], top, best[1])
    elif what == "differ":
        other_width, other_height, other = load(sys.argv[3])
        if (other_width, other_height) != (width, height):
            raise SystemExit("screenshots of different sizes")
        print(sum(1 for (_, _, *a), (_, _, *b) in zip(pixels(width, height, px, sys.argv[4:8]),
                                                     pixels(width, height, other, sys.argv[4:8]))
                  if any(abs(c - d) > 12 for c, d in zip(a, b))))
    else:
        raise SystemExit("unknown question " + what)


main()
