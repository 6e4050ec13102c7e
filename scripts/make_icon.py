#!/usr/bin/env python3
"""Draws Korvanel's icon: a 48 x 48 picture with at most 256 colours, written as an indexed PNG.

A blue rounded square carries two arrows, a white one going out (the request) and an amber
one coming back (the reply). Run it from anywhere; it writes data/korvanel.png next to this
script's parent directory, or the path given as the only argument.
"""

import os
import struct
import sys
import zlib

SIZE = 48
SAMPLES = 4  # per pixel side, for smooth edges

TOP_BLUE = (40, 110, 200)
BOTTOM_BLUE = (18, 62, 130)
EDGE_BLUE = (12, 40, 90)
WHITE = (255, 255, 255)
AMBER = (255, 183, 64)


def in_rounded_square(x, y, left, top, right, bottom, radius):
    """True when (x, y) lies inside the square with rounded corners."""
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_triangle(x, y, a, b, c):
    """True when (x, y) lies inside triangle abc."""
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


def in_rect(x, y, left, top, right, bottom):
    return left <= x <= right and top <= y <= bottom


def sample(x, y):
    """The colour and coverage (0 or 1) of one sample point."""
    if not in_rounded_square(x, y, 2, 2, 46, 46, 9):
        return (0, 0, 0), 0
    if not in_rounded_square(x, y, 3.5, 3.5, 44.5, 44.5, 7.5):
        return EDGE_BLUE, 1
    # The request: an arrow to the right, in the upper half.
    if in_rect(x, y, 10, 15, 30, 21) or in_triangle(x, y, (29, 9.5), (29, 26.5), (39, 18)):
        return WHITE, 1
    # The reply: an arrow to the left, in the lower half.
    if in_rect(x, y, 18, 27, 38, 33) or in_triangle(x, y, (19, 21.5), (19, 38.5), (9, 30)):
        return AMBER, 1
    t = (y - 2) / 44
    return tuple(round(a + (b - a) * t) for a, b in zip(TOP_BLUE, BOTTOM_BLUE)), 1


def render():
    """Rows of (r, g, b, a) pixels, averaged over the samples of each pixel."""
    rows = []
    step = 1 / SAMPLES
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            r = g = b = covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour, hit = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if hit:
                        r, g, b = r + colour[0], g + colour[1], b + colour[2]
                        covered += 1
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                alpha = round(255 * covered / SAMPLES ** 2)
                row.append((round(r / covered), round(g / covered), round(b / covered), alpha))
        rows.append(row)
    return rows


def quantise(rows):
    """A palette of at most 256 entries and the rows as palette indices."""
    for shift in range(0, 8):
        def key(p):
            if p[3] == 0:
                return (0, 0, 0, 0)
            return tuple((v >> shift) << shift for v in p)
        palette = sorted({key(p) for row in rows for p in row})
        if len(palette) <= 256:
            index = {colour: i for i, colour in enumerate(palette)}
            return palette, [[index[key(p)] for p in row] for row in rows]
    raise SystemExit("the picture has too many colours")


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, palette, indices):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 3, 0, 0, 0)
    plte = b"".join(bytes(colour[:3]) for colour in palette)
    trns = bytes(colour[3] for colour in palette)
    raw = b"".join(b"\x00" + bytes(row) for row in indices)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"PLTE", plte))
        out.write(chunk(b"tRNS", trns))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "korvanel.png")
    palette, indices = quantise(render())
    write_png(path, palette, indices)
    print(f"{path}: {SIZE}x{SIZE}, {len(palette)} colours")


if __name__ == "__main__":
    main()
