#!/usr/bin/env python3
"""Draws the program's picture, a round purple face with two eyes, a smile and
a small star on a transparent background, as RGBA images: the toast avatar
and tray icon resources/imgs/Avatar.png (256 x 256) and the window icon
resources/imgs/Icon.png (512 x 512). Standard library only (zlib, struct);
run it from anywhere and commit its output."""
import math
import os
import struct
import zlib

SIZE = 256  # the size the drawing is laid out in; other sizes scale it


def blend(dst, src, alpha):
    return tuple(round(d + (s - d) * alpha) for d, s in zip(dst, src))


def star_distance(x, y, cx, cy, outer, inner):
    """Positive inside a five-pointed star (rough signed distance, enough for a small icon)."""
    angle = math.atan2(y - cy, x - cx) + math.pi / 2
    r = math.hypot(x - cx, y - cy)
    sector = (angle % (2 * math.pi / 5)) / (2 * math.pi / 5)
    edge = inner + (outer - inner) * abs(1 - 2 * sector)
    return edge - r


def pixel(x, y, scale=1):
    c = SIZE / 2
    px, py = (x + 0.5) / scale, (y + 0.5) / scale

    def coverage(distance):
        """Anti-aliased coverage of a pixel whose centre lies `distance` (in
        layout units) inside an edge; edges stay one output pixel wide."""
        return max(0.0, min(1.0, distance * scale + 0.5))

    colour = (0, 0, 0)
    alpha = 0.0
    face = coverage(c - 8 - math.hypot(px - c, py - c))
    if face > 0:
        colour, alpha = (176, 132, 224), face
        # A lighter cheek glow towards the top left.
        light = max(0.0, 1 - math.hypot(px - c * 0.8, py - c * 0.75) / (c * 0.9))
        colour = blend(colour, (214, 190, 246), light * 0.6)
        for ex in (c - 40, c + 40):
            eye = coverage(14 - math.hypot((px - ex) * 1.0, (py - (c - 14)) * 0.75))
            colour = blend(colour, (52, 36, 82), eye)
            shine = coverage(4 - math.hypot(px - ex + 4, py - (c - 22)))
            colour = blend(colour, (255, 255, 255), shine)
        # The smile: part of a ring below the eyes.
        ring = abs(math.hypot(px - c, py - (c + 4)) - 44)
        if py > c + 22:
            colour = blend(colour, (52, 36, 82), coverage(4 - ring))
        for cx in (c - 70, c + 70):
            blush = coverage(12 - math.hypot(px - cx, (py - (c + 26)) * 1.6))
            colour = blend(colour, (240, 150, 190), blush * 0.7)
    star = coverage(star_distance(px, py, c + 74, c - 78, 30, 13))
    if star > 0:
        colour = blend(colour, (255, 214, 90), star) if alpha > 0 else (255, 214, 90)
        alpha = max(alpha, star)
    return colour + (round(alpha * 255),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for name, size in (("Avatar.png", SIZE), ("Icon.png", 512)):
        scale = size / SIZE
        rows = [[pixel(x, y, scale) for x in range(size)] for y in range(size)]
        out = os.path.join(root, "resources", "imgs", name)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        with open(out, "wb") as f:
            f.write(png(size, size, rows))
        print(out)


if __name__ == "__main__":
    main()
