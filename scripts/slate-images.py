#!/usr/bin/env python3
"""Draws the images of the default skin "Slate" into data/Skins/Slate.

Plain RGBA PNGs written with zlib, and the logo JPEG (the program's picture, drawn by
lumetra-icon.py) through ffmpeg (a Debian package the build already needs). Run again after
changing a colour; the images are committed beside the skin.
"""
import importlib.util
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, os.pardir, "data", "Skins", "Slate")

# The palette; the skin's tests probe for some of these colours.
SLATE = (40, 44, 52, 255)
PANEL = (52, 58, 68, 255)
EDGE = (86, 94, 108, 255)
ACCENT = (64, 156, 224, 255)
ACCENT_DARK = (36, 104, 160, 255)
LIGHT = (230, 232, 236, 255)
HOVER = (74, 82, 96, 255)
DOWN = (30, 34, 40, 255)
DISABLED = (60, 62, 66, 255)
HEADER_TOP = (70, 78, 92, 255)
HEADER_BOTTOM = (58, 64, 76, 255)
SELECTED_ROW = (48, 110, 168, 255)
KNOB = (236, 196, 64, 255)
GREEN = (96, 200, 120, 255)
CLEAR = (0, 0, 0, 0)


def png(name, width, height, pixel, folder=None):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(pixel(x, y)))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    with open(os.path.join(folder or OUT, name), "wb") as f:
        f.write(data)


def program_picture(size):
    """The program's picture at that size, RGBA with straight alpha, as lumetra-icon.py draws it."""
    spec = importlib.util.spec_from_file_location("lumetra_icon", os.path.join(HERE, "lumetra-icon.py"))
    icon = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(icon)
    return icon.draw(size)


def framed(fill, edge, border=1):
    def pixel(x, y, w, h):
        return edge if x < border or y < border or x >= w - border or y >= h - border else fill
    return pixel


def solid(colour):
    return lambda x, y: colour


def box(name, width, height, fill, edge, border=1):
    p = framed(fill, edge, border)
    png(name, width, height, lambda x, y: p(x, y, width, height))


def glyph(name, fill, mark, shape):
    """A 24 x 24 player button: a framed square with a light glyph."""
    def pixel(x, y):
        if x == 0 or y == 0 or x == 23 or y == 23:
            return EDGE
        return mark if shape(x, y) else fill
    png(name, 24, 24, pixel)



SHAPES = {
    "play": lambda x, y: 8 <= x < 17 and abs(y - 11.5) <= (17 - x) * 0.6,
    "pause": lambda x, y: 7 <= y <= 16 and (7 <= x <= 9 or 14 <= x <= 16),
    "next": lambda x, y: (6 <= x < 13 and abs(y - 11.5) <= (13 - x) * 0.7) or (14 <= x <= 16 and 7 <= y <= 16),
    "prev": lambda x, y: (11 <= x < 18 and abs(y - 11.5) <= (x - 11) * 0.7) or (7 <= x <= 9 and 7 <= y <= 16),
    "close": lambda x, y: 6 <= x <= 17 and 6 <= y <= 17 and (abs(x - y) <= 1 or abs(x + y - 23) <= 1),
}


def arrow(along):
    """A double arrow through the middle of a 17 x 17 square, along the unit vector `along`."""
    ux, uy = along
    def inside(x, y):
        dx, dy = x - 8, y - 8
        t, n = dx * ux + dy * uy, -dx * uy + dy * ux  # along the arrow, and across it
        if abs(t) > 7.5:
            return False
        tip = 7.5 - abs(t)  # the heads: 4 pixels long, widening from the tips
        return abs(n) <= 1 if tip > 4 else abs(n) <= tip + 0.5
    return inside


def cursor(along):
    """The arrow light with a dark rim, clear around, for a pointer drawn over anything."""
    inside = arrow(along)
    def pixel(x, y):
        if inside(x, y):
            return LIGHT
        near = any(inside(x + i, y + j) for i in (-1, 0, 1) for j in (-1, 0, 1))
        return (0, 0, 0, 255) if near else CLEAR
    return pixel


# The pointers over the resize zones: across, up and down, and the two diagonals.
CURSORS = {
    "cursor_we.png": (1, 0),
    "cursor_ns.png": (0, 1),
    "cursor_nwse.png": (0.7071, 0.7071),
    "cursor_nesw.png": (0.7071, -0.7071),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    # Windows: the main window and the dialogs, stretched by their margins.
    box("window_bg.png", 32, 32, SLATE, EDGE, 2)
    # The main window's resize zones, over its background: each of its 4-pixel margins
    # (resize_margins (4,4,4,4)); a press further in moves the window. And the pointers they show.
    png("resize_left.png", 32, 32, lambda x, y: LIGHT if x < 4 else CLEAR)
    png("resize_top.png", 32, 32, lambda x, y: LIGHT if y < 4 else CLEAR)
    png("resize_right.png", 32, 32, lambda x, y: LIGHT if x >= 28 else CLEAR)
    png("resize_bottom.png", 32, 32, lambda x, y: LIGHT if y >= 28 else CLEAR)
    for name, along in CURSORS.items():
        png(name, 17, 17, cursor(along))
    box("dialog_bg.png", 32, 32, PANEL, ACCENT_DARK, 2)
    # Text buttons: 24 x 22 with a 3-pixel frame (resize_rect (4,4,19,17)).
    box("button_normal.png", 24, 22, PANEL, EDGE, 3)
    box("button_hover.png", 24, 22, HOVER, ACCENT, 3)
    box("button_down.png", 24, 22, DOWN, ACCENT, 3)
    box("button_disabled.png", 24, 22, DISABLED, DISABLED, 3)
    box("button_selected.png", 24, 22, ACCENT_DARK, ACCENT, 3)
    box("button_selected_hover.png", 24, 22, ACCENT, LIGHT, 3)
    # Player buttons, one image per state.
    for name, shape in SHAPES.items():
        glyph(name + "_normal.png", PANEL, LIGHT, shape)
        glyph(name + "_hover.png", HOVER, ACCENT, shape)
        glyph(name + "_down.png", DOWN, ACCENT, shape)
        glyph(name + "_disabled.png", DISABLED, EDGE, shape)
    # Sliders: a track, the part up to the knob, the knob.
    box("slider_track.png", 20, 8, DOWN, EDGE)
    box("slider_reveal.png", 20, 8, ACCENT, ACCENT_DARK)
    png("slider_knob.png", 10, 14, lambda x, y: KNOB if 1 <= x <= 8 else CLEAR)
    # Scrollbars.
    box("scroll_track.png", 10, 24, DOWN, EDGE)
    box("scroll_knob.png", 10, 24, EDGE, HOVER)
    # Panels: the places of the service page, the visualisation and the task panel.
    box("panel_bg.png", 16, 16, DOWN, EDGE)
    # Grids: header (a column's edge at its right, its label inside_rect (5,3,10,17) away from
    # the edges), selected row, node signs, sort marks.
    png("grid_header.png", 16, 20, lambda x, y: EDGE if x == 15 else HEADER_TOP if y < 10 else HEADER_BOTTOM)
    png("grid_selected.png", 8, 8, solid(SELECTED_ROW))
    png("node_minus.png", 9, 9, lambda x, y: LIGHT if y == 4 and 1 <= x <= 7 else CLEAR)
    png("node_plus.png", 9, 9, lambda x, y: LIGHT if (y == 4 and 1 <= x <= 7) or (x == 4 and 1 <= y <= 7) else CLEAR)
    png("sort_up.png", 7, 4, lambda x, y: LIGHT if abs(x - 3) <= y else CLEAR)
    png("sort_down.png", 7, 4, lambda x, y: LIGHT if abs(x - 3) <= 3 - y else CLEAR)
    # Grid icons: the station add marks and the now-playing mark.
    plus = lambda colour: (lambda x, y: colour if (5 <= x <= 6 and 2 <= y <= 9) or (5 <= y <= 6 and 2 <= x <= 9) else CLEAR)
    png("add_icon.png", 12, 12, plus(GREEN))
    png("add_disabled_icon.png", 12, 12, plus(EDGE))
    png("current_icon.png", 12, 12, lambda x, y: ACCENT if 3 <= x < 10 and abs(y - 5.5) <= (10 - x) * 0.6 else CLEAR)
    # The default album art: a 75 x 75 JPEG of the program's picture (scripts/lumetra-icon.py)
    # over the skin's slate.
    with tempfile.TemporaryDirectory() as tmp:
        picture = program_picture(75)
        def logo(x, y):
            i = (y * 75 + x) * 4
            a = picture[i + 3]
            return tuple(round((picture[i + c] * a + SLATE[c] * (255 - a)) / 255) for c in range(3)) + (255,)
        png("logo.png", 75, 75, logo, tmp)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", os.path.join(tmp, "logo.png"), "-frames:v", "1",
                        "-pix_fmt", "yuvj444p", "-q:v", "2", os.path.join(OUT, "lumetra_logo_75x75.jpg")], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
