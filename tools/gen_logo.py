#!/usr/bin/env python3
"""Draws the Ondessa logo and the application icons.

The mark is a white lotus on a rounded teal-green tile. It is drawn from
signed distance functions, one evaluation per pixel with the distance turned
into coverage, so every size is rendered from the shapes themselves rather
than scaled down from a large bitmap. Pure Python: no image library needed.

Usage: tools/gen_logo.py [repository root]   (default: the parent of tools/)
Writes giao-dien/logo.png and icons/{32x32.png,128x128.png,256x256.png,icon.png,icon.ico}.
"""

import math
import os
import struct
import sys
import zlib

TOP_LEFT = (20, 184, 166)      # teal
BOTTOM_RIGHT = (4, 120, 87)    # deep green
WHITE = (255, 255, 255)

BASE = (0.5, 0.72)             # where all petals meet


def clamp01(v):
    return 0.0 if v < 0.0 else (1.0 if v > 1.0 else v)


def sd_rounded_box(px, py, cx, cy, half, radius):
    qx = abs(px - cx) - (half - radius)
    qy = abs(py - cy) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def petal(half_height, half_width, angle_deg):
    """An almond petal standing on BASE, leaning by angle_deg (positive: right).

    The almond is the intersection of two circles (a vesica) with tips at
    (0, +-half_height) and width 2 * half_width in its own frame.
    """
    b, a = half_height, half_width
    r = (a + b * b / a) / 2.0
    d = (b * b / a - a) / 2.0
    t = math.radians(angle_deg)
    cos_t, sin_t = math.cos(t), math.sin(t)

    def sdf(px, py):
        # Into the petal's frame: origin at its middle, tips on the y axis.
        x, y = px - BASE[0], py - BASE[1]
        x, y = x * cos_t + y * sin_t, -x * sin_t + y * cos_t
        x, y = abs(x), abs(y + b)
        if (y - b) * d > x * b:
            return math.hypot(x, y - b)
        return math.hypot(x + d, y) - r

    return sdf


def sd_capsule(px, py, ax, ay, bx, by, radius):
    dx, dy = bx - ax, by - ay
    h = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - ax - h * dx, py - ay - h * dy) - radius


def render(size, margin):
    """RGBA rows (bytes) of the mark at size x size pixels."""
    pixel = 1.0 / size
    half = 0.5 - margin
    corner = 0.22 * (half * 2)
    gap = max(0.018, 1.1 * pixel)
    with_water = size >= 48

    # Back to front: each layer is (sdf, alpha); every petal but the
    # farthest is cut out of what lies behind it by a thin gap.
    layers = [
        (petal(0.16, 0.07, -72), 0.72),
        (petal(0.16, 0.07, 72), 0.72),
        (petal(0.20, 0.085, -38), 0.86),
        (petal(0.20, 0.085, 38), 0.86),
        (petal(0.23, 0.10, 0), 1.0),
    ]

    rows = []
    for j in range(size):
        py = (j + 0.5) * pixel
        row = bytearray()
        for i in range(size):
            px = (i + 0.5) * pixel
            tile = clamp01(0.5 - sd_rounded_box(px, py, 0.5, 0.5, half, corner) / pixel)
            if tile == 0.0:
                row += b"\0\0\0\0"
                continue
            g = clamp01((px + py - 2 * margin) / (2 * half * 2))
            bg = [TOP_LEFT[k] + (BOTTOM_RIGHT[k] - TOP_LEFT[k]) * g for k in range(3)]
            col = list(bg)
            for n, (sdf, alpha) in enumerate(layers):
                dist = sdf(px, py)
                if n >= 2:
                    cut = clamp01(0.5 - (dist - gap) / pixel)
                    col = [c + (b - c) * cut for c, b in zip(col, bg)]
                cov = clamp01(0.5 - dist / pixel) * alpha
                col = [c + (w - c) * cov for c, w in zip(col, WHITE)]
            if with_water:
                dist = sd_capsule(px, py, 0.33, 0.82, 0.67, 0.82, 0.018)
                cov = clamp01(0.5 - dist / pixel) * 0.8
                col = [c + (w - c) * cov for c, w in zip(col, WHITE)]
            row += bytes(int(round(c)) for c in col) + bytes([int(round(tile * 255))])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico_bitmap(size, rows):
    """A 32-bit DIB as icon files hold it: bottom-up BGRA and a 1-bit mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for r in reversed(rows):
        bits = bytearray(mask_stride)
        for i in range(size):
            red, green, blue, alpha = r[4 * i:4 * i + 4]
            colour += bytes((blue, green, red, alpha))
            if alpha == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def ico(images):
    """images: (size, data) pairs; sizes of 256 are stored as PNG."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    icon_margin = 0.03
    cache = {}

    def icon_rows(size):
        if size not in cache:
            cache[size] = render(size, icon_margin)
        return cache[size]

    outputs = {
        os.path.join("giao-dien", "logo.png"): png(256, render(256, 0.0)),
        os.path.join("icons", "32x32.png"): png(32, icon_rows(32)),
        os.path.join("icons", "128x128.png"): png(128, icon_rows(128)),
        os.path.join("icons", "256x256.png"): png(256, icon_rows(256)),
        os.path.join("icons", "icon.png"): png(512, icon_rows(512)),
    }
    ico_images = []
    for size in (16, 24, 32, 48, 64, 128, 256):
        rows = icon_rows(size)
        ico_images.append((size, png(size, rows) if size >= 256 else ico_bitmap(size, rows)))
    outputs[os.path.join("icons", "icon.ico")] = ico(ico_images)

    for rel, data in outputs.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print(f"{rel}: {len(data)} bytes")


if __name__ == "__main__":
    main()
