#!/usr/bin/env python3
"""Draws the program's pictures, in the 16 colours of the classic palette
plus transparency, and writes them beside this script:

- vorbelconv.xpm (compiled into the program) and vorbelconv.png (installed
  for the desktop): the program's icon, 32 x 32, a sheet of a tile map, an
  island in the sea, with its top right corner folded, and a yellow arrow
  that carries it to the new layout;
- folder_open.xpm, folder_closed.xpm and drive.xpm, 16 x 16: the pictures
  of the directory list and the drive box.
"""
import os
import struct
import zlib

SIZE = 32

# The classic 16-colour palette; the key is the XPM character.
PALETTE = {
    "k": (0x00, 0x00, 0x00),  # black
    "m": (0x80, 0x00, 0x00),  # maroon
    "g": (0x00, 0x80, 0x00),  # green
    "o": (0x80, 0x80, 0x00),  # olive
    "n": (0x00, 0x00, 0x80),  # navy
    "p": (0x80, 0x00, 0x80),  # purple
    "t": (0x00, 0x80, 0x80),  # teal
    "s": (0xC0, 0xC0, 0xC0),  # silver
    "d": (0x80, 0x80, 0x80),  # grey
    "r": (0xFF, 0x00, 0x00),  # red
    "l": (0x00, 0xFF, 0x00),  # lime
    "y": (0xFF, 0xFF, 0x00),  # yellow
    "b": (0x00, 0x00, 0xFF),  # blue
    "f": (0xFF, 0x00, 0xFF),  # fuchsia
    "a": (0x00, 0xFF, 0xFF),  # aqua
    "w": (0xFF, 0xFF, 0xFF),  # white
}
CLEAR = " "


def canvas(size):
    px = [[CLEAR] * size for _ in range(size)]

    def put(x, y, c):
        if 0 <= x < size and 0 <= y < size:
            px[y][x] = c

    return px, put


def draw():
    px, put = canvas(SIZE)

    # The sheet: x 1..22, y 0..27, its top right corner folded over 6 pixels.
    left, top, right, bottom, fold = 1, 0, 22, 27, 6
    for y in range(top + 1, bottom):
        for x in range(left + 1, right):
            if x - (right - fold) < y - top:
                put(x, y, "w")
            elif x < right - fold:
                put(x, y, "w")
    for x in range(left, right - fold + 1):
        put(x, top, "k")
    for y in range(top, bottom + 1):
        put(left, y, "k")
    for x in range(left, right + 1):
        put(x, bottom, "k")
    for y in range(top + fold, bottom + 1):
        put(right, y, "k")
    for x in range(left + 1, right + 2):
        put(x, bottom + 1, "d")  # shadow
    for y in range(top + fold + 1, bottom + 2):
        put(right + 1, y, "d")
    for i in range(1, fold):
        put(right - fold + i, top + i, "k")  # the fold's edge
        for j in range(1, i):
            put(right - fold + j, top + i, "s")  # the back of the flap
    for i in range(fold + 1):
        put(right - fold, top + i, "k")
        put(right - fold + i, top + fold, "k")

    # The map's name above the map.
    for x in range(4, 14):
        put(x, 3, "n")
    for x in range(4, 11):
        put(x, 5, "d")

    # The map: 16 x 16 pixels of water with an island, in 4-pixel tiles.
    mx, my, n = 4, 8, 16
    for y in range(n):
        for x in range(n):
            dx, dy = (x - 7.0) / 6.2, (y - 8.0) / 5.4
            island = dx * dx + dy * dy + 0.12 * ((x * 7 + y * 3) % 5) / 4 < 1.0
            if island:
                c = "l"
                if (x - 5) ** 2 + (y - 7) ** 2 <= 5 and (x + y) % 2 == 0:
                    c = "g"  # a wood
                if 9 <= x <= 10 and 9 <= y <= 11:
                    c = "o"  # a hill
            else:
                c = "a" if (x + 3 * y) % 11 == 0 else "b"
            put(mx + x, my + y, c)
    for x in range(mx - 1, mx + n + 1):
        put(x, my - 1, "t")
        put(x, my + n, "t")
    for y in range(my - 1, my + n + 1):
        put(mx - 1, y, "t")
        put(mx + n, y, "t")

    # The arrow, pointing right, over the lower right corner.
    shaft = {(x, y) for x in range(14, 24) for y in range(22, 26)}
    head = {(24 + i, y) for i in range(7) for y in range(18 + i, 30 - i)}
    yellow = shaft | head
    for (x, y) in yellow:
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            if (x + dx, y + dy) not in yellow:
                put(x + dx, y + dy, "k")
    for (x, y) in yellow:
        # The lower edges lie in shade.
        put(x, y, "o" if (x, y + 1) not in yellow else "y")
    return px


def draw_folder(opened):
    px, put = canvas(16)
    # The back with its tab.
    for x in range(1, 6):
        put(x, 2, "k")
    put(0, 3, "k")
    put(6, 3, "k")
    for x in range(1, 6):
        put(x, 3, "y")
    for x in range(7, 14):
        put(x, 4, "k")
    for y in range(3, 14):
        put(0, y, "k")
    for y in range(4, 14):
        for x in range(1, 14):
            put(x, y, "y")
        put(14, y, "k")
    for x in range(0, 15):
        put(x, 14, "k")
    if not opened:
        for x in range(1, 14):
            put(x, 5, "w")  # the light on the upper edge
        for y in range(6, 14):
            put(1, y, "w")
            put(13, y, "o")
        for x in range(2, 14):
            put(x, 13, "o")
        return px
    # The open folder: the back in shade, the front flap tipped forward,
    # its top edge from (3, 7) to (15, 7), its bottom from (0, 14) to (12, 14).
    for y in range(4, 14):
        for x in range(1, 14):
            put(x, y, "o")
    for x in range(1, 6):
        put(x, 3, "o")
    for y in range(7, 15):
        lean = round(3 * (14 - y) / 7)
        left, right = lean, 12 + lean
        for x in range(left + 1, right):
            put(x, y, "w" if y == 8 else "y")
        put(left, y, "k")
        put(right, y, "k")
        if y in (7, 14):
            for x in range(left, right + 1):
                put(x, y, "k")
    return px


def draw_drive():
    px, put = canvas(16)
    for x in range(2, 15):
        put(x, 5, "k")
        put(x, 12, "k")
    for y in range(5, 13):
        put(1, y, "k")
        put(15, y, "k")
    for y in range(6, 12):
        for x in range(2, 15):
            put(x, y, "s")
    for x in range(2, 15):
        put(x, 6, "w")
        put(x, 11, "d")
    for y in range(6, 12):
        put(2, y, "w")
        put(14, y, "d")
    for x in range(4, 12):
        put(x, 8, "d")  # the slot
    put(12, 9, "g")  # the lamp
    put(13, 9, "l")
    return px


def write_xpm(px, path, name):
    used = sorted({c for row in px for c in row})
    lines = ["/* XPM */", "static const char* const %s_xpm[] = {" % name]
    lines.append('"%d %d %d 1",' % (len(px[0]), len(px), len(used)))
    for c in used:
        if c == CLEAR:
            lines.append('"%s c None",' % c)
        else:
            lines.append('"%s c #%02X%02X%02X",' % ((c,) + PALETTE[c]))
    for i, row in enumerate(px):
        lines.append('"%s"%s' % ("".join(row), "," if i + 1 < len(px) else ""))
    lines.append("};")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_png(px, path):
    # An indexed PNG: palette, transparency of entry 0, 8 bits per pixel.
    keys = [CLEAR] + sorted(PALETTE)
    index = {c: i for i, c in enumerate(keys)}
    plte = b"".join(bytes((0, 0, 0) if c == CLEAR else PALETTE[c]) for c in keys)
    raw = b"".join(b"\0" + bytes(index[c] for c in row) for row in px)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", plte)
    png += chunk(b"tRNS", b"\0")
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    pixels = draw()
    write_xpm(pixels, os.path.join(here, "vorbelconv.xpm"), "vorbelconv")
    write_png(pixels, os.path.join(here, "vorbelconv.png"))
    write_xpm(draw_folder(True), os.path.join(here, "folder_open.xpm"), "folder_open")
    write_xpm(draw_folder(False), os.path.join(here, "folder_closed.xpm"), "folder_closed")
    write_xpm(draw_drive(), os.path.join(here, "drive.xpm"), "drive")
