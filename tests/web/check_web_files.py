#!/usr/bin/env python3
"""Checks the built static console directory: every image the pages name is a
decodable PNG, GIF or ICO of the intended size, and the style sheets, scripts and
third-party files are in place under their served names.

Usage: check_web_files.py BUILT_WEB_DIRECTORY
"""

import os
import struct
import sys
import zlib

# name: (width, height); the extension decides the format
IMAGES = {
    "ARCnet16m.png": (16, 16),
    "GRPstatus_critical.png": (16, 16),
    "GRPstatus_lostconn.png": (16, 16),
    "GRPstatus_normal.png": (16, 16),
    "GRPstatus_unknown.png": (16, 16),
    "GRPstatus_warning.png": (16, 16),
    "Upload.png": (16, 16),
    "ZLKsbad.png": (20, 20),
    "ZLKsgood.png": (20, 20),
    "ZLKslost.png": (20, 20),
    "ZLKssusp.png": (20, 20),
    "ZLKsunkn.png": (20, 20),
    "ZLKstatus_critical.png": (16, 16),
    "ZLKstatus_label.png": (16, 16),
    "ZLKstatus_lostconn.png": (16, 16),
    "ZLKstatus_normal.png": (16, 16),
    "ZLKstatus_unknown.png": (16, 16),
    "ZLKstatus_warning.png": (16, 16),
    "btndown_en.png": (80, 24),
    "btnreset_en.png": (80, 24),
    "configure.png": (32, 32),
    "file1.png": (16, 16),
    "file1_symlink.gif": (16, 16),
    "fileup.png": (16, 16),
    "folder1.png": (16, 16),
    "folder1_symlink.gif": (16, 16),
    "health_monitor.png": (32, 32),
    "help.png": (16, 16),
    "info2.png": (16, 16),
    "login_error_icon.png": (16, 16),
    "login_lock.png": (16, 16),
    "login_user.png": (16, 16),
    "minus.png": (16, 16),
    "plus.png": (16, 16),
    "reports.png": (16, 16),
    "search.png": (16, 16),
    "separator.png": (2, 20),
    "sortdown.png": (16, 16),
    "sorted.png": (16, 16),
    "status_normal.png": (16, 16),
    "vol.png": (32, 32),
    "favicon.ico": (16, 16),  # the first entry; a 32 x 32 one follows
}

# served name: a text the right file must contain
TEXT_FILES = {
    "portal.css": ".head3b",
    "side.css": ".outline-item",
    "top.css": "#HEALTH_ICON",
    "zlkapplet.js": "function ZLKStartApplet",
    "chartist.min.css": ".ct-bar",
    "chartist.min.js": "Chartist",
    "chartist-plugin-tooltip.css": ".chartist-tooltip",
    "chartist-plugin-tooltip.min.js": "tooltip",
    "jquery-3.3.1.min.js": "jQuery v3.3.1",
}


class Bad(Exception):
    pass


def check_png(data):
    """Returns (width, height) after checking chunk CRCs and the pixel data size."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Bad("no PNG signature")
    pos, chunks, idat = 8, [], b""
    while pos < len(data):
        if pos + 12 > len(data):
            raise Bad("truncated chunk")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise Bad("bad CRC in %r" % kind)
        chunks.append(kind)
        if kind == b"IHDR":
            width, height, depth, colour_type = struct.unpack(">IIBB", body[:10])
        if kind == b"IDAT":
            idat += body
        pos += 12 + length
    if not chunks or chunks[0] != b"IHDR" or chunks[-1] != b"IEND":
        raise Bad("chunks out of order: %r" % chunks)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    row = 1 + (width * channels * depth + 7) // 8
    if len(zlib.decompress(idat)) != height * row:
        raise Bad("pixel data does not match %dx%d" % (width, height))
    return width, height


def lzw_decode(data, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    width = min_code_size + 1
    table = None
    out = []
    previous = None
    bits = nbits = pos = 0
    while True:
        while nbits < width:
            if pos >= len(data):
                raise Bad("image data ends without an end code")
            bits |= data[pos] << nbits
            nbits += 8
            pos += 1
        code = bits & ((1 << width) - 1)
        bits >>= width
        nbits -= width
        if code == clear:
            table = [[i] for i in range(clear)] + [None, None]
            width = min_code_size + 1
            previous = None
            continue
        if code == end:
            return out
        if table is None:
            raise Bad("image data does not start with a clear code")
        if code < len(table) and table[code] is not None:
            entry = table[code]
        elif code == len(table) and previous is not None:
            entry = previous + previous[:1]
        else:
            raise Bad("code %d out of range" % code)
        out.extend(entry)
        if previous is not None and len(table) < 4096:
            table.append(previous + entry[:1])
            if len(table) == (1 << width) and width < 12:
                width += 1
        previous = entry


def check_gif(data):
    if data[:6] != b"GIF89a":
        raise Bad("no GIF89a signature")
    width, height, flags = struct.unpack("<HHB", data[6:11])
    pos = 13
    palette = 0
    if flags & 0x80:
        palette = 1 << ((flags & 7) + 1)
        pos += 3 * palette
    while data[pos] == 0x21:  # extensions
        pos += 2
        while data[pos]:
            pos += 1 + data[pos]
        pos += 1
    if data[pos] != 0x2C:
        raise Bad("no image descriptor")
    x, y, w, h, local = struct.unpack("<HHHHB", data[pos + 1:pos + 10])
    if (x, y, w, h) != (0, 0, width, height) or local & 0x80:
        raise Bad("image does not cover the screen with the global palette")
    pos += 10
    min_code_size = data[pos]
    pos += 1
    stream = b""
    while data[pos]:
        stream += data[pos + 1:pos + 1 + data[pos]]
        pos += 1 + data[pos]
    if data[pos + 1:] != b"\x3B":
        raise Bad("no trailer after the image")
    pixels = lzw_decode(stream, min_code_size)
    if len(pixels) != width * height:
        raise Bad("%d pixels decoded for %dx%d" % (len(pixels), width, height))
    if max(pixels) >= palette:
        raise Bad("pixel index beyond the palette")
    return width, height


def check_ico(data):
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1 or count < 1:
        raise Bad("no icon header")
    sizes = []
    for i in range(count):
        w, h, _, _, _, _, size, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        w, h = w or 256, h or 256
        if check_png(data[offset:offset + size]) != (w, h):
            raise Bad("entry %d is not the %dx%d its directory says" % (i, w, h))
        sizes.append((w, h))
    return sizes[0]


CHECKS = {".png": check_png, ".gif": check_gif, ".ico": check_ico}


def main(argv):
    if len(argv) != 2:
        print("usage: check_web_files.py BUILT_WEB_DIRECTORY", file=sys.stderr)
        return 2
    root = argv[1]
    failures = []
    for name, size in sorted(IMAGES.items()):
        path = os.path.join(root, name)
        try:
            with open(path, "rb") as f:
                data = f.read()
            got = CHECKS[os.path.splitext(name)[1]](data)
            if got != size:
                raise Bad("is %dx%d, wanted %dx%d" % (got + size))
        except (Bad, OSError, IndexError, struct.error, zlib.error) as e:
            failures.append("%s: %s" % (name, e))
    for name, needle in sorted(TEXT_FILES.items()):
        try:
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                if needle not in f.read():
                    failures.append("%s: does not contain %r" % (name, needle))
        except OSError as e:
            failures.append("%s: %s" % (name, e))
    for failure in failures:
        print("FAIL", failure)
    print("%d files checked, %d failures" % (len(IMAGES) + len(TEXT_FILES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
