#!/usr/bin/python3
"""Counts pixels in a rectangle of window grabs (PNG, read through ImageMagick).

  window_pixels.py white  GRAB X Y W H      pixels whose channels are all >= 200
  window_pixels.py lit    GRAB X Y W H      pixels with some channel > 40
  window_pixels.py differ GRAB OTHER X Y W H pixels where the two grabs differ by > 40

Prints the count, then the rectangle's pixel total.

  window_pixels.py rows white|lit GRAB X Y W H

Prints the first and the last row (window y) of the rectangle holding such a
pixel; -1 -1 when none does.
"""
import subprocess
import sys

WHITE = 200
LIT = 40
CHANGED = 40


def pixels(path, x, y, w, h):
    ppm = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                          "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    # P6 header: magic, width, height, maximum, each after whitespace.
    fields, at = [], 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        start = at
        while not ppm[at:at + 1].isspace():
            at += 1
        fields.append(ppm[start:at])
    width, height = int(fields[1]), int(fields[2])
    data = ppm[at + 1:]
    return [tuple(data[i:i + 3]) for i in range(0, width * height * 3, 3)]


def passes(what):
    return (lambda p: min(p) >= WHITE) if what == "white" else (lambda p: max(p) > LIT)


def main():
    what, args = sys.argv[1], sys.argv[2:]
    if what == "rows":
        test = passes(args[0])
        x, y, w, h = map(int, args[2:])
        a = pixels(args[1], x, y, w, h)
        rows = [y + i // w for i, p in enumerate(a) if test(p)]
        print(rows[0] if rows else -1, rows[-1] if rows else -1)
        return
    if what == "differ":
        a, b = pixels(args[0], *map(int, args[2:])), pixels(args[1], *map(int, args[2:]))
        count = sum(1 for p, q in zip(a, b) if max(abs(i - j) for i, j in zip(p, q)) > CHANGED)
    else:
        a = pixels(args[0], *map(int, args[1:]))
        test = passes(what)
        count = sum(1 for p in a if test(p))
    print(count, len(a))


if __name__ == "__main__":
    main()
