#!/usr/bin/env python3
"""Draws every image the console pages name and writes them as PNG, GIF and ICO.

Usage: draw_images.py OUTPUT_DIRECTORY

The icons are described as shapes with signed distance functions on a 16-unit
design grid and scaled to their pixel size, so one drawing serves the 16, 20 and
32 pixel variants. Pixels near an edge are supersampled for smooth edges; pixels
well inside or outside a shape are decided from the distance alone, which keeps
the pure-Python renderer fast enough for a build step. Only the standard library
is used so that the build needs nothing beyond python3.
"""

import math
import os
import struct
import sys
import zlib

SUBSAMPLES = 8  # per axis, for pixels that an edge crosses

# One palette for every icon: the accent of the charts, neutral greys, and
# traffic-light colours for states.
ACCENT = "#26A9E0"
ACCENT_DARK = "#1A7FB0"
ACCENT_LIGHT = "#CDEBF8"
INK = "#3C4A55"
GREY = "#8A96A0"
LINE = "#A7B2BB"
PAPER = "#FFFFFF"
WHITE = "#FFFFFF"
GREEN = "#2EAD5B"
AMBER = "#F0A22E"
RED = "#E0483C"
UNKNOWN = "#98A3AC"
SLATE = "#5E6B75"

# GIF has no partial transparency: edge pixels are blended onto the light
# table background the listing rows use.
GIF_MATTE = "#F6F8F9"


def rgb(colour):
    colour = colour.lstrip("#")
    return tuple(int(colour[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


# ---------------------------------------------------------------- shapes
#
# Every shape has sdf(x, y): negative inside, positive outside, in the units of
# its coordinates, and bbox(): (x0, y0, x1, y1) enclosing the inside.


class Circle:
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r

    def sdf(self, x, y):
        return math.hypot(x - self.cx, y - self.cy) - self.r

    def bbox(self):
        return (self.cx - self.r, self.cy - self.r, self.cx + self.r, self.cy + self.r)


class RoundRect:
    def __init__(self, x0, y0, x1, y1, r=0.0):
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1
        self.r = min(r, (x1 - x0) / 2, (y1 - y0) / 2)

    def sdf(self, x, y):
        cx, cy = (self.x0 + self.x1) / 2, (self.y0 + self.y1) / 2
        hx, hy = (self.x1 - self.x0) / 2 - self.r, (self.y1 - self.y0) / 2 - self.r
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - self.r

    def bbox(self):
        return (self.x0, self.y0, self.x1, self.y1)


def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


class Stroke:
    """A polyline drawn with a round pen of the given width."""

    def __init__(self, points, width):
        self.points, self.half = list(points), width / 2

    def sdf(self, x, y):
        pts = self.points
        if len(pts) == 1:
            return math.hypot(x - pts[0][0], y - pts[0][1]) - self.half
        best = min(_segment_distance(x, y, *pts[i], *pts[i + 1]) for i in range(len(pts) - 1))
        return best - self.half

    def bbox(self):
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        return (min(xs) - self.half, min(ys) - self.half, max(xs) + self.half, max(ys) + self.half)


class Polygon:
    def __init__(self, points):
        self.points = list(points)

    def sdf(self, x, y):
        pts = self.points
        n = len(pts)
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = pts[i]
            bx, by = pts[(i + 1) % n]
            best = min(best, _segment_distance(x, y, ax, ay, bx, by))
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return -best if inside else best

    def bbox(self):
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        return (min(xs), min(ys), max(xs), max(ys))


class Union:
    def __init__(self, *shapes):
        self.shapes = shapes

    def sdf(self, x, y):
        return min(s.sdf(x, y) for s in self.shapes)

    def bbox(self):
        boxes = [s.bbox() for s in self.shapes]
        return (min(b[0] for b in boxes), min(b[1] for b in boxes),
                max(b[2] for b in boxes), max(b[3] for b in boxes))


class Cut:
    """The first shape with the others removed."""

    def __init__(self, shape, *holes):
        self.shape, self.holes = shape, holes

    def sdf(self, x, y):
        d = self.shape.sdf(x, y)
        for hole in self.holes:
            d = max(d, -hole.sdf(x, y))
        return d

    def bbox(self):
        return self.shape.bbox()


class Clip:
    """The part of the first shape that lies inside the second."""

    def __init__(self, shape, window):
        self.shape, self.window = shape, window

    def sdf(self, x, y):
        return max(self.shape.sdf(x, y), self.window.sdf(x, y))

    def bbox(self):
        a, b = self.shape.bbox(), self.window.bbox()
        return (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))


class Grow:
    """The shape enlarged (or, with a negative amount, shrunk) by a margin."""

    def __init__(self, shape, amount):
        self.shape, self.amount = shape, amount

    def sdf(self, x, y):
        return self.shape.sdf(x, y) - self.amount

    def bbox(self):
        b = self.shape.bbox()
        a = max(self.amount, 0.0)
        return (b[0] - a, b[1] - a, b[2] + a, b[3] + a)


class Place:
    """The shape scaled about the origin, then moved."""

    def __init__(self, shape, scale=1.0, dx=0.0, dy=0.0):
        self.shape, self.scale, self.dx, self.dy = shape, scale, dx, dy

    def sdf(self, x, y):
        return self.shape.sdf((x - self.dx) / self.scale, (y - self.dy) / self.scale) * self.scale

    def bbox(self):
        b = self.shape.bbox()
        s = self.scale
        return (b[0] * s + self.dx, b[1] * s + self.dy, b[2] * s + self.dx, b[3] * s + self.dy)


def arc(cx, cy, r, start_deg, end_deg, steps=None):
    """Points along a circular arc; angles in degrees, y pointing down."""
    if steps is None:
        steps = max(8, int(abs(end_deg - start_deg) / 6))
    return [(cx + r * math.cos(math.radians(start_deg + (end_deg - start_deg) * i / steps)),
             cy + r * math.sin(math.radians(start_deg + (end_deg - start_deg) * i / steps)))
            for i in range(steps + 1)]


def rotate(points, deg, cx, cy):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return [(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c) for x, y in points]


# ---------------------------------------------------------------- canvas


class Canvas:
    """Premultiplied RGBA floats; shapes are painted with the 'over' operator."""

    def __init__(self, width, height, scale=1.0):
        self.width, self.height = width, height
        self.scale = scale  # design units to pixels
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def paint(self, shape, colour, opacity=1.0):
        if self.scale != 1.0:
            shape = Place(shape, self.scale)
        r, g, b = rgb(colour)
        x0, y0, x1, y1 = shape.bbox()
        px0, py0 = max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1)
        px1, py1 = min(self.width, int(math.ceil(x1)) + 1), min(self.height, int(math.ceil(y1)) + 1)
        n = SUBSAMPLES
        offsets = [(i + 0.5) / n for i in range(n)]
        for py in range(py0, py1):
            for px in range(px0, px1):
                d = shape.sdf(px + 0.5, py + 0.5)
                if d >= 0.75:  # farther than half a pixel diagonal: untouched
                    continue
                if d <= -0.75:
                    cover = 1.0
                else:
                    hits = sum(1 for oy in offsets for ox in offsets if shape.sdf(px + ox, py + oy) < 0)
                    cover = hits / (n * n)
                    if cover == 0:
                        continue
                a = cover * opacity
                p = self.pixels[py * self.width + px]
                keep = 1.0 - a
                p[0] = r * a + p[0] * keep
                p[1] = g * a + p[1] * keep
                p[2] = b * a + p[2] * keep
                p[3] = a + p[3] * keep

    def rgba_rows(self):
        rows = []
        for y in range(self.height):
            row = bytearray()
            for x in range(self.width):
                r, g, b, a = self.pixels[y * self.width + x]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                row += bytes(max(0, min(255, int(round(v * 255)))) for v in (r, g, b, a))
            rows.append(bytes(row))
        return rows


# ---------------------------------------------------------------- encoders


def png_bytes(canvas):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + row for row in canvas.rgba_rows())
    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def lzw_encode(indices, min_code_size):
    """GIF flavour of LZW: variable-width codes packed least significant bit first."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    bits = 0
    nbits = 0

    def emit(code, width):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    width = min_code_size + 1
    table = {}
    next_code = end + 1
    emit(clear, width)
    prefix = indices[0]
    for k in indices[1:]:
        key = (prefix, k)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix, width)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            # The decoder builds its table one code behind; it widens once the
            # next code it would assign no longer fits.
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table = {}
            next_code = end + 1
            width = min_code_size + 1
        prefix = k
    emit(prefix, width)
    emit(end, width)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif_bytes(canvas):
    """A GIF89a with one transparent palette entry; edges are blended onto GIF_MATTE."""
    matte = rgb(GIF_MATTE)
    colours = []
    for r, g, b, a in canvas.pixels:
        if a < 0.4:
            colours.append(None)
        else:
            # premultiplied colour over the matte
            colours.append(tuple(c + m * (1.0 - a) for c, m in zip((r, g, b), matte)))

    # Drop low bits until the colours fit the palette beside the transparent entry.
    for shift in range(0, 8):
        step = 1 << shift
        quantised = [None if c is None else
                     tuple(min(255, int(round(v * 255)) // step * step + step // 2) for v in c)
                     for c in colours]
        palette = sorted({c for c in quantised if c is not None})
        if len(palette) <= 255:
            break
    transparent = len(palette)
    index_of = {c: i for i, c in enumerate(palette)}
    indices = [transparent if c is None else index_of[c] for c in quantised]

    depth = max(1, (len(palette)).bit_length())  # room for palette + transparent
    table_size = 1 << depth
    colour_table = b"".join(bytes(c) for c in palette)
    colour_table += b"\x00\x00\x00" * (table_size - len(palette))

    min_code_size = max(2, depth)
    data = lzw_encode(indices, min_code_size)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))

    return (b"GIF89a" +
            struct.pack("<HHBBB", canvas.width, canvas.height, 0x80 | 0x70 | (depth - 1), 0, 0) +
            colour_table +
            # graphic control extension: no disposal, transparency on
            b"\x21\xF9\x04\x01\x00\x00" + bytes([transparent]) + b"\x00" +
            b"\x2C" + struct.pack("<HHHHB", 0, 0, canvas.width, canvas.height, 0) +
            bytes([min_code_size]) + blocks + b"\x00" + b"\x3B")


def ico_bytes(canvases):
    """An icon file whose entries are PNG images, as every current browser accepts."""
    images = [png_bytes(c) for c in canvases]
    offset = 6 + 16 * len(images)
    directory = b""
    for canvas, data in zip(canvases, images):
        directory += struct.pack("<BBBBHHII", canvas.width % 256, canvas.height % 256, 0, 0,
                                 1, 32, len(data), offset)
        offset += len(data)
    return struct.pack("<HHH", 0, 1, len(images)) + directory + b"".join(images)


# ---------------------------------------------------------------- drawings
#
# Each drawing paints onto a canvas whose design grid is 16 units wide unless it
# says otherwise.


def page_outline(c, x0=2.0, y0=1.0, x1=14.0, y1=15.0, fold=4.0):
    """A sheet of paper with a folded corner; returns the inner writing area."""
    sheet = Cut(RoundRect(x0, y0, x1, y1, 1.6), Polygon([(x1 - fold, y0 - 1), (x1 + 1, y0 - 1), (x1 + 1, y0 + fold)]))
    c.paint(sheet, LINE)
    c.paint(Grow(sheet, -1.0), PAPER)
    ear = Polygon([(x1 - fold, y0), (x1, y0 + fold), (x1 - fold + 0.6, y0 + fold)])
    c.paint(Grow(ear, 0.0), LINE)


def draw_file(c):
    page_outline(c)
    # one-pixel lines on pixel centres stay crisp at 16 x 16
    c.paint(Stroke([(4.8, 6.5), (11.2, 6.5)], 1.0), ACCENT)
    for y, right in ((8.5, 11.2), (10.5, 11.2), (12.5, 9.0)):
        c.paint(Stroke([(4.8, y), (right, y)], 1.0), LINE)


def draw_folder(c):
    c.paint(Union(RoundRect(1.0, 2.0, 7.5, 6.0, 1.3), RoundRect(1.0, 4.0, 15.0, 14.0, 1.6)), ACCENT_DARK)
    c.paint(RoundRect(1.0, 6.0, 15.0, 14.0, 1.6), ACCENT)


def draw_link_badge(c):
    """The small arrow that marks a symbolic link, in the lower left corner."""
    badge = RoundRect(0.0, 8.0, 8.0, 16.0, 2.0)
    c.paint(badge, LINE)
    c.paint(Grow(badge, -1.0), WHITE)
    c.paint(Stroke([(2.6, 13.4), (5.4, 10.6)], 1.3), INK)
    c.paint(Stroke([(3.2, 10.4), (5.6, 10.4), (5.6, 12.8)], 1.3), INK)


def draw_circle_badge(c, colour, glyph, cx=8.0, cy=8.0, r=7.2, glyph_scale=1.0, rim=None):
    if rim:
        c.paint(Circle(cx, cy, r + 1.0), rim)
    c.paint(Circle(cx, cy, r), colour)
    glyph(c, cx, cy, glyph_scale)


def _at(cx, cy, s, points):
    return [(cx + (x - 8.0) * s, cy + (y - 8.0) * s) for x, y in points]


def glyph_check(c, cx, cy, s):
    c.paint(Stroke(_at(cx, cy, s, [(4.6, 8.2), (7.0, 10.6), (11.4, 5.8)]), 2.0 * s), WHITE)


def glyph_exclamation(c, cx, cy, s):
    c.paint(Stroke(_at(cx, cy, s, [(8.0, 4.3), (8.0, 8.7)]), 2.1 * s), WHITE)
    c.paint(Circle(*_at(cx, cy, s, [(8.0, 11.6)])[0], 1.2 * s), WHITE)


def glyph_cross(c, cx, cy, s):
    c.paint(Stroke(_at(cx, cy, s, [(5.3, 5.3), (10.7, 10.7)]), 2.0 * s), WHITE)
    c.paint(Stroke(_at(cx, cy, s, [(10.7, 5.3), (5.3, 10.7)]), 2.0 * s), WHITE)


def glyph_question(c, cx, cy, s):
    hook = arc(8.0, 6.3, 2.5, 175, 395, 24) + [(8.0, 9.4)]
    c.paint(Stroke(_at(cx, cy, s, hook), 1.9 * s), WHITE)
    c.paint(Circle(*_at(cx, cy, s, [(8.0, 12.0)])[0], 1.15 * s), WHITE)


def glyph_dots(c, cx, cy, s):
    for x in (4.7, 8.0, 11.3):
        c.paint(Circle(*_at(cx, cy, s, [(x, 8.0)])[0], 1.2 * s), WHITE)


def glyph_info(c, cx, cy, s):
    c.paint(Circle(*_at(cx, cy, s, [(8.0, 4.6)])[0], 1.25 * s), WHITE)
    c.paint(Stroke(_at(cx, cy, s, [(8.0, 7.5), (8.0, 11.6)]), 2.0 * s), WHITE)


def glyph_plus(c, cx, cy, s, colour=WHITE, reach=3.6, width=2.0):
    c.paint(Stroke(_at(cx, cy, s, [(8.0 - reach, 8.0), (8.0 + reach, 8.0)]), width * s), colour)
    c.paint(Stroke(_at(cx, cy, s, [(8.0, 8.0 - reach), (8.0, 8.0 + reach)]), width * s), colour)


STATES = {
    # name: (colour, glyph)
    "normal": (GREEN, glyph_check),
    "warning": (AMBER, glyph_exclamation),
    "critical": (RED, glyph_cross),
    "unknown": (UNKNOWN, glyph_question),
    "lostconn": (SLATE, glyph_dots),
}


def state_badge(state):
    colour, glyph = STATES[state]
    return lambda c: draw_circle_badge(c, colour, glyph)


def group_badge(state):
    """Two stacked badges: the state of a group of servers."""
    colour, glyph = STATES[state]

    tint = "#" + "".join("%02X" % round(255 * (v + (1.0 - v) * 0.55)) for v in rgb(colour))

    def draw(c):
        c.paint(RoundRect(5.0, 1.0, 15.0, 11.0, 2.4), tint)
        c.paint(RoundRect(0.0, 4.0, 12.0, 16.0, 3.2), WHITE)
        c.paint(RoundRect(1.0, 5.0, 11.0, 15.0, 2.4), colour)
        glyph(c, 6.0, 10.0, 0.72)
    return draw


def draw_label(c):
    tag = Polygon([(1.6, 8.0), (5.8, 3.2), (14.4, 3.2), (14.4, 12.8), (5.8, 12.8)])
    c.paint(Cut(tag, Circle(5.4, 8.0, 1.35)), ACCENT)
    c.paint(Stroke([(8.4, 6.4), (12.0, 6.4)], 1.2), WHITE, 0.85)
    c.paint(Stroke([(8.4, 9.6), (11.0, 9.6)], 1.2), WHITE, 0.85)


def draw_plus_box(c, minus=False):
    box = RoundRect(2.0, 2.0, 14.0, 14.0, 2.6)
    c.paint(box, LINE)
    c.paint(Grow(box, -1.0), WHITE)
    c.paint(Stroke([(5.0, 8.0), (11.0, 8.0)], 1.8), ACCENT_DARK)
    if not minus:
        c.paint(Stroke([(8.0, 5.0), (8.0, 11.0)], 1.8), ACCENT_DARK)


def draw_sorted(c):
    c.paint(Grow(Polygon([(4.6, 5.6), (11.4, 5.6), (8.0, 10.4)]), 0.9), ACCENT)


def draw_sortable(c):
    c.paint(Grow(Polygon([(5.6, 6.4), (10.4, 6.4), (8.0, 3.4)]), 0.6), LINE)
    c.paint(Grow(Polygon([(5.6, 9.6), (10.4, 9.6), (8.0, 12.6)]), 0.6), LINE)


def draw_search(c):
    c.paint(Circle(6.8, 6.8, 4.0), ACCENT_LIGHT)
    c.paint(Stroke(arc(6.8, 6.8, 4.3, 0, 360, 48), 1.9), INK)
    c.paint(Stroke([(10.1, 10.1), (14.0, 14.0)], 2.6), INK)


def draw_upload_file(c):
    c.paint(Stroke([(2.2, 10.2), (2.2, 13.8), (13.8, 13.8), (13.8, 10.2)], 1.8), GREY)
    c.paint(Stroke([(8.0, 11.0), (8.0, 2.8)], 2.0), ACCENT)
    c.paint(Stroke([(4.6, 6.0), (8.0, 2.6), (11.4, 6.0)], 2.0), ACCENT)


def draw_add_item(c):
    c.paint(Circle(8.0, 8.0, 7.2), ACCENT)
    glyph_plus(c, 8.0, 8.0, 1.0)


def draw_host(c):
    c.paint(RoundRect(1.0, 2.0, 15.0, 11.6, 1.6), INK)
    c.paint(RoundRect(2.4, 3.4, 13.6, 10.2, 0.6), ACCENT)
    c.paint(RoundRect(6.6, 11.0, 9.4, 13.4), INK)
    c.paint(RoundRect(4.0, 13.0, 12.0, 14.6, 0.8), INK)


def draw_report(c):
    sheet = RoundRect(2.5, 1.0, 13.5, 15.0, 1.6)
    c.paint(sheet, LINE)
    c.paint(Grow(sheet, -1.0), PAPER)
    for x0, top in ((4.8, 8.6), (7.2, 5.0), (9.6, 7.0)):
        c.paint(RoundRect(x0, top, x0 + 1.8, 12.6, 0.5), ACCENT)
    c.paint(Stroke([(4.4, 12.9), (11.6, 12.9)], 0.9), GREY)


def draw_user(c):
    c.paint(Circle(8.0, 5.0, 3.1), WHITE)
    c.paint(Clip(RoundRect(2.4, 9.4, 13.6, 20.0, 5.6), RoundRect(0, 0, 16, 14.6)), WHITE)


def draw_lock(c):
    shackle = [(4.9, 8.0)] + arc(8.0, 5.6, 3.1, 180, 360, 24) + [(11.1, 8.0)]
    c.paint(Stroke(shackle, 1.8), WHITE)
    body = RoundRect(2.8, 7.4, 13.2, 14.8, 1.8)
    keyhole = Union(Circle(8.0, 10.4, 1.3), Stroke([(8.0, 10.4), (8.0, 12.6)], 1.1))
    c.paint(Cut(body, keyhole), WHITE)


def draw_login_error(c):
    draw_circle_badge(c, RED, glyph_exclamation, r=6.8, rim=WHITE)


def draw_help(c):
    draw_circle_badge(c, ACCENT, glyph_question)


def draw_info(c):
    draw_circle_badge(c, ACCENT, glyph_info)


# Banner buttons: a rounded accent tile with a white symbol, on a 32-unit grid.

def tile(c):
    c.paint(RoundRect(1.0, 1.0, 31.0, 31.0, 7.0), ACCENT)


def draw_volumes(c):
    tile(c)
    for top in (7.0, 17.0):
        drive = RoundRect(7.0, top, 25.0, top + 8.0, 2.2)
        c.paint(drive, WHITE)
        c.paint(Stroke([(10.2, top + 4.0), (16.0, top + 4.0)], 1.5), ACCENT)
        c.paint(Circle(21.4, top + 4.0, 1.3), ACCENT)


def draw_health(c):
    tile(c)
    pulse = [(5.5, 17.0), (10.5, 17.0), (13.0, 10.0), (17.0, 23.5), (19.8, 14.5), (21.4, 17.0), (26.5, 17.0)]
    c.paint(Stroke(pulse, 2.6), WHITE)


def draw_gear(c):
    tile(c)
    cx, cy = 16.0, 16.0
    teeth = []
    for i in range(8):
        tooth = [(cx - 2.0, cy - 11.0), (cx + 2.0, cy - 11.0), (cx + 2.6, cy - 6.0), (cx - 2.6, cy - 6.0)]
        teeth.append(Grow(Polygon(rotate(tooth, i * 45 + 22.5, cx, cy)), 0.6))
    gear = Cut(Union(Circle(cx, cy, 8.0), *teeth), Circle(cx, cy, 3.4))
    c.paint(gear, WHITE)


# Buttons of the shut-down page: 80 x 24, a symbol instead of words so that they
# need no translation; the page shows the words beside them.

def button_base(c, colour):
    c.paint(RoundRect(0.0, 0.0, 80.0, 24.0, 6.0), colour)


def draw_power_button(c):
    button_base(c, RED)
    c.paint(Stroke(arc(40.0, 12.8, 6.0, -55, 235, 40), 2.2), WHITE)
    c.paint(Stroke([(40.0, 4.6), (40.0, 11.6)], 2.2), WHITE)


def draw_reset_button(c):
    button_base(c, AMBER)
    c.paint(Stroke(arc(40.0, 12.0, 6.2, -40, 250, 40), 2.2), WHITE)
    end = arc(40.0, 12.0, 6.2, -40, -40, 1)[0]
    c.paint(Grow(Polygon([(end[0] - 3.2, end[1] - 0.6), (end[0] + 2.2, end[1] - 3.6), (end[0] + 1.6, end[1] + 2.4)]), 0.3), WHITE)


def draw_separator(c):
    # 2 x 20: a one-pixel hairline with soft ends, for the dark banner strip
    c.paint(Stroke([(1.0, 2.5), (1.0, 17.5)], 1.0), WHITE, 0.45)


def draw_logo(c):
    c.paint(RoundRect(0.5, 0.5, 15.5, 15.5, 3.6), ACCENT)
    z = [(4.2, 4.2), (11.8, 4.2), (11.8, 5.9), (6.9, 10.3), (11.8, 10.3), (11.8, 11.8),
         (4.2, 11.8), (4.2, 10.1), (9.1, 5.7), (4.2, 5.7)]
    c.paint(Polygon(z), WHITE)


def with_link_badge(base):
    def draw(c):
        base(c)
        draw_link_badge(c)
    return draw


# name: (width, height, design grid width, drawing)
IMAGES = {
    "file1.png": (16, 16, 16, draw_file),
    "folder1.png": (16, 16, 16, draw_folder),
    "file1_symlink.gif": (16, 16, 16, with_link_badge(draw_file)),
    "folder1_symlink.gif": (16, 16, 16, with_link_badge(draw_folder)),
    "info2.png": (16, 16, 16, draw_info),
    "help.png": (16, 16, 16, draw_help),
    "plus.png": (16, 16, 16, draw_plus_box),
    "minus.png": (16, 16, 16, lambda c: draw_plus_box(c, minus=True)),
    "sorted.png": (16, 16, 16, draw_sorted),
    "sortdown.png": (16, 16, 16, draw_sortable),
    "search.png": (16, 16, 16, draw_search),
    "fileup.png": (16, 16, 16, draw_upload_file),
    "Upload.png": (16, 16, 16, draw_add_item),
    "ARCnet16m.png": (16, 16, 16, draw_host),
    "reports.png": (16, 16, 16, draw_report),
    "status_normal.png": (16, 16, 16, state_badge("normal")),
    "login_user.png": (16, 16, 16, draw_user),
    "login_lock.png": (16, 16, 16, draw_lock),
    "login_error_icon.png": (16, 16, 16, draw_login_error),
    "ZLKsgood.png": (20, 20, 16, state_badge("normal")),
    "ZLKssusp.png": (20, 20, 16, state_badge("warning")),
    "ZLKsbad.png": (20, 20, 16, state_badge("critical")),
    "ZLKslost.png": (20, 20, 16, state_badge("lostconn")),
    "ZLKsunkn.png": (20, 20, 16, state_badge("unknown")),
    "ZLKstatus_label.png": (16, 16, 16, draw_label),
    "vol.png": (32, 32, 32, draw_volumes),
    "health_monitor.png": (32, 32, 32, draw_health),
    "configure.png": (32, 32, 32, draw_gear),
    "btndown_en.png": (80, 24, 80, draw_power_button),
    "btnreset_en.png": (80, 24, 80, draw_reset_button),
    "separator.png": (2, 20, 2, draw_separator),
}
for _state in STATES:
    IMAGES["ZLKstatus_%s.png" % _state] = (16, 16, 16, state_badge(_state))
    IMAGES["GRPstatus_%s.png" % _state] = (16, 16, 16, group_badge(_state))

# The site icon: the product mark at the two sizes browsers pick from.
ICONS = {"favicon.ico": [(16, draw_logo), (32, draw_logo)]}


def render(width, height, grid, drawing):
    canvas = Canvas(width, height, width / grid)
    drawing(canvas)
    return canvas


def write_atomically(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def main(argv):
    if len(argv) != 2:
        print("usage: draw_images.py OUTPUT_DIRECTORY", file=sys.stderr)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (width, height, grid, drawing) in sorted(IMAGES.items()):
        canvas = render(width, height, grid, drawing)
        data = gif_bytes(canvas) if name.endswith(".gif") else png_bytes(canvas)
        write_atomically(os.path.join(out, name), data)
    for name, sizes in ICONS.items():
        canvases = [render(size, size, 16, drawing) for size, drawing in sizes]
        write_atomically(os.path.join(out, name), ico_bytes(canvases))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
