#!/usr/bin/env python3
"""Draws the program's icon into data/icons: lumetra-SIZE.png at the sizes a desktop asks for,
and lumetra.svg, the same picture for any size.

A round slate badge with an accent ring, a white play mark and two radio arcs at its right,
drawn with 4x4 samples a pixel so the small sizes stay clean. Plain RGBA PNGs written with zlib;
run again after changing the picture, the images are committed. The windows of the program
show it (_NET_WM_ICON), the tray program's notification icon is built from it, and the installed
icons of both programs are the same picture.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, os.pardir, "data", "icons")
SIZES = (16, 24, 32, 48, 64, 128, 256)

SLATE = (40, 44, 52)
ACCENT = (64, 156, 224)
LIGHT = (240, 242, 246)


def write_png(path, size, rgba):
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        rows.extend(rgba[y * size * 4:(y + 1) * size * 4])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def in_triangle(x, y):
    # the play mark, pointing right, a little left of the middle
    ax, ay, bx, by, cx, cy = -0.30, -0.36, -0.30, 0.36, 0.26, 0.0
    def side(px, py, qx, qy, rx, ry):
        return (px - rx) * (qy - ry) - (qx - rx) * (py - ry)
    d1 = side(x, y, ax, ay, bx, by)
    d2 = side(x, y, bx, by, cx, cy)
    d3 = side(x, y, cx, cy, ax, ay)
    return (d1 <= 0 and d2 <= 0 and d3 <= 0) or (d1 >= 0 and d2 >= 0 and d3 >= 0)


def in_arc(x, y, radius, width):
    # an arc around the play mark's tip, opening to the right
    dx, dy = x - 0.02, y
    r = math.hypot(dx, dy)
    return abs(r - radius) <= width / 2 and dx > 0 and abs(math.atan2(dy, dx)) < 0.75


def sample(x, y):
    """The colour and cover at a point of the unit badge (centre 0, radius 1)."""
    r = math.hypot(x, y)
    if r > 1.0:
        return None
    if r > 0.86:
        return ACCENT
    if in_triangle(x, y):
        return LIGHT
    if in_arc(x, y, 0.52, 0.09) or in_arc(x, y, 0.70, 0.09):
        return ACCENT
    return SLATE


def draw(size):
    n = 4
    out = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            acc = [0, 0, 0]
            cover = 0
            for sy in range(n):
                for sx in range(n):
                    x = ((px + (sx + 0.5) / n) / size) * 2.0 - 1.0
                    y = ((py + (sy + 0.5) / n) / size) * 2.0 - 1.0
                    c = sample(x * 1.02, y * 1.02)
                    if c is None:
                        continue
                    cover += 1
                    for i in range(3):
                        acc[i] += c[i]
            i = (py * size + px) * 4
            if cover:
                out[i:i + 3] = bytes(round(a / cover) for a in acc)
                out[i + 3] = round(255 * cover / (n * n))
    return out


def svg():
    """The badge as sample() draws it, in the same unit coordinates (the PNGs draw it 1/1.02 of
    their half size, so the view box is 1.02 each way)."""
    def colour(c):
        return "#%02x%02x%02x" % c

    def arc(radius):
        x0, y0 = 0.02 + radius * math.cos(-0.75), radius * math.sin(-0.75)
        x1, y1 = 0.02 + radius * math.cos(0.75), radius * math.sin(0.75)
        return ('  <path d="M %.4f %.4f A %.2f %.2f 0 0 1 %.4f %.4f" fill="none" stroke="%s" '
                'stroke-width="0.09" stroke-linecap="butt"/>\n' % (x0, y0, radius, radius, x1, y1, colour(ACCENT)))

    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="-1.02 -1.02 2.04 2.04">\n'
            '  <circle cx="0" cy="0" r="1" fill="%s"/>\n'
            '  <circle cx="0" cy="0" r="0.86" fill="%s"/>\n'
            '%s%s'
            '  <polygon points="-0.30,-0.36 -0.30,0.36 0.26,0" fill="%s"/>\n'
            '</svg>\n' % (colour(ACCENT), colour(SLATE), arc(0.52), arc(0.70), colour(LIGHT)))


def main():
    os.makedirs(OUT, exist_ok=True)
    for size in SIZES:
        write_png(os.path.join(OUT, "lumetra-%d.png" % size), size, draw(size))
    with open(os.path.join(OUT, "lumetra.svg"), "w") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
