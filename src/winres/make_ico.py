#!/usr/bin/env python3
"""Writes the Windows programs' icons beside this script, from the pictures
of ../gui/icons (run it again whenever make_icon.py there draws them anew):

- vorbelconv.ico: the program's icon, the desktop's pictures
  hicolor/NxN/apps/vorbelconv.png of every size that Windows asks for;
- vorbelmap.ico: the icon of a map file in Explorer, the same sheet with its
  map but without the program's arrow, drawn by the same shapes.

The 256-pixel picture is kept as PNG, as Windows' own icons keep it; the
smaller ones as 32-bit bitmaps with a mask, which every part of Windows
reads.
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.join(HERE, "..", "gui", "icons")
sys.path.insert(0, ICONS)
import make_icon  # noqa: E402

SIZES = (16, 24, 32, 48, 64, 128, 256)


def read_png(data):
    """Returns the rows of RGBA pixels of an 8-bit RGBA PNG without interlace
    (what make_icon.py writes)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("only 8-bit RGBA PNGs without interlace are read")
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prior = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prior[i]
            c = prior[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        prior = line
    return rows


def png_bytes(rows):
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap_entry(rows):
    """An icon's bitmap: the header, the BGRA pixels bottom up, then the mask
    (a bit set where the picture is clear), its rows padded to 4 bytes."""
    size = len(rows)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + bytes(mask)


def write_ico(pictures, path):
    """pictures: (size, rows, png or None) for each size, smallest first."""
    entries = []
    for size, rows, png in pictures:
        entries.append((size, png if size >= 256 else bitmap_entry(rows)))
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, body in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    out += b"".join(body for _, body in entries)
    with open(path, "wb") as f:
        f.write(out)


def program_pictures():
    pictures = []
    for size in SIZES:
        path = os.path.join(ICONS, "hicolor", "%dx%d" % (size, size), "apps", "vorbelconv.png")
        with open(path, "rb") as f:
            png = f.read()
        pictures.append((size, read_png(png), png))
    return pictures


def map_pictures():
    # The program's shapes up to its arrow (whose outline is the first of
    # the arrow's shapes), moved right by 4 units to the middle of the
    # square, which the arrow no longer shares.
    def moved(shape):
        if shape[0] == "circle":
            (x, y) = shape[2]
            return shape[:2] + ((x + 4, y),) + shape[3:]
        return shape[:2] + ([(x + 4, y) for x, y in shape[2]],) + shape[3:]

    shapes = make_icon.icon_shapes()
    arrow = next(i for i, s in enumerate(shapes) if s[0] == "line" and s[3] >= 2)
    sheet = [moved(s) for s in shapes[:arrow]]
    make_icon.icon_shapes = lambda: sheet
    pictures = []
    for size in SIZES:
        rows = make_icon.render_icon(size)
        pictures.append((size, rows, png_bytes(rows)))
    return pictures


if __name__ == "__main__":
    write_ico(program_pictures(), os.path.join(HERE, "vorbelconv.ico"))
    write_ico(map_pictures(), os.path.join(HERE, "vorbelmap.ico"))
