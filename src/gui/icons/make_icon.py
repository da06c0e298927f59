#!/usr/bin/env python3
"""Draws the program's pictures and writes them beside this script; all but
the desktop's icons are in the 16 colours of the classic palette plus
transparency:

- vorbelconv.xpm (compiled into the program): the program's icon, 32 x 32,
  a sheet of a tile map, an island in the sea, with its top right corner
  folded, and a yellow arrow that carries it to the new layout;
- hicolor/NxN/apps/vorbelconv.png and hicolor/scalable/apps/vorbelconv.svg
  (installed for the desktop): the same icon drawn from shapes, in full
  colour, at every size the desktop asks for;
- hicolor/NxN/mimetypes/application-x-vorbel-map.png and the same in
  scalable/ (installed for the desktop): the icon of a map file, the sheet
  and its map without the arrow, in the middle of its square;
- folder_open.xpm, folder_closed.xpm and drive.xpm, 16 x 16: the pictures
  of the directory list and the drive box.
"""
import math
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


# The icon of the desktop, drawn as shapes so that every size is sharp: the
# same sheet, map and arrow as the 32 x 32 picture above, in units of its
# pixels (0 to 32, y downwards). Each shape is (kind, colour, ...): "poly"
# with its corners, "line" with its corners and its width (closed when the
# first corner is repeated at the end), "circle" with its centre and radius.
# Later shapes lie over earlier ones.
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def document_shapes():
    """The shapes of the map file's icon: the program's without the arrow,
    moved to the middle of the square."""
    dx, dy = 4, 1

    def moved(shape):
        if shape[0] == "circle":
            (cx, cy), r = shape[2], shape[3]
            return (shape[0], shape[1], (cx + dx, cy + dy), r)
        pts = [(x + dx, y + dy) for x, y in shape[2]]
        return (shape[0], shape[1], pts) + tuple(shape[3:])

    return [moved(shape) for shape in sheet_shapes()]


def icon_shapes():
    return sheet_shapes() + arrow_shapes()


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def sheet_shapes():
    """The sheet with its folded corner and the map on it."""
    def blob(cx, cy, rx, ry):
        # An island with a coast that wanders a little.
        pts = []
        for i in range(48):
            a = 2 * math.pi * i / 48
            r = 1 + 0.05 * math.sin(3 * a + 0.5) + 0.04 * math.sin(5 * a + 1.3)
            pts.append((cx + rx * r * math.cos(a), cy + ry * r * math.sin(a)))
        return pts

    sheet = [(1.5, 0.5), (16.5, 0.5), (22.5, 6.5), (22.5, 27.5), (1.5, 27.5)]
    flap = [(16.5, 0.5), (16.5, 6.5), (22.5, 6.5)]
    return [
        ("poly", "d", [(2, 1), (18, 1), (24, 7), (24, 29), (2, 29)]),  # shadow
        ("poly", "w", sheet),
        ("line", "k", sheet + sheet[:1], 1.0),
        ("poly", "s", flap),  # the back of the folded corner
        ("line", "k", flap + flap[:1], 1.0),
        ("poly", "n", rect(4, 3, 14, 4)),  # the map's name
        ("poly", "d", rect(4, 5, 11, 6)),
        ("poly", "t", rect(3, 7, 21, 25)),  # the map's frame
        ("poly", "b", rect(4, 8, 20, 24)),  # the sea
        ("poly", "a", rect(5, 9.2, 7.5, 9.8)),  # waves
        ("poly", "a", rect(15, 10.2, 17.5, 10.8)),
        ("poly", "a", rect(5.5, 21.2, 8, 21.8)),
        ("poly", "l", blob(11.5, 16.5, 6.0, 5.2)),  # the island
        ("circle", "g", (8.4, 14.4), 1.2),  # a wood
        ("circle", "g", (10.5, 14.3), 1.1),
        ("circle", "g", (9.4, 16.3), 1.2),
        ("circle", "g", (7.3, 16.4), 1.0),
        ("poly", "o", [(12.3, 20.2), (14.2, 16.6), (16.1, 20.2)]),  # a hill
    ]


def arrow_shapes():
    """The yellow arrow over the lower right corner."""
    arrow = [(14, 22), (24, 22), (24, 18), (30, 24), (24, 30), (24, 26), (14, 26)]
    return [
        ("line", "k", arrow + arrow[:1], 2.0),  # the arrow, its outline
        ("poly", "y", arrow),
        ("poly", "o", rect(14, 25, 24, 26)),  # its lower edges in shade
        ("poly", "o", [(24, 30), (30, 24), (28.6, 24), (24, 28.6)]),
    ]


def _inside(shape, x, y):
    kind = shape[0]
    if kind == "circle":
        (cx, cy), r = shape[2], shape[3]
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    pts = shape[2]
    if kind == "poly":
        inside = False
        j = len(pts) - 1
        for i in range(len(pts)):
            (xi, yi), (xj, yj) = pts[i], pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return inside
    half = shape[3] / 2
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        dx, dy = x1 - x0, y1 - y0
        t = ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)
        t = min(1.0, max(0.0, t))
        if (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= half * half:
            return True
    return False


def _bounds(shape):
    if shape[0] == "circle":
        (cx, cy), r = shape[2], shape[3]
        return cx - r, cy - r, cx + r, cy + r
    pad = shape[3] / 2 if shape[0] == "line" else 0
    xs = [p[0] for p in shape[2]]
    ys = [p[1] for p in shape[2]]
    return min(xs) - pad, min(ys) - pad, max(xs) + pad, max(ys) + pad


def _hinted(shape, scale):
    # Below 32 pixels a unit is less than a pixel: edges are moved onto the
    # pixels' borders and outlines onto whole pixels, so that the small
    # sizes stay crisp instead of grey.
    def snap(u):
        return round(u / scale) * scale

    def centre(u):
        return (math.floor(u / scale) + 0.5) * scale

    kind = shape[0]
    if kind == "poly":
        return (kind, shape[1], [(snap(x), snap(y)) for x, y in shape[2]])
    if kind == "line":
        # The arrow's outline lies half under the arrow: two pixels keep one.
        pixels = max(2 if shape[3] >= 2 else 1, round(shape[3] / scale))
        move = centre if pixels % 2 else snap
        return (kind, shape[1], [(move(x), move(y)) for x, y in shape[2]], pixels * scale)
    return shape


def render_icon(size, drawn=icon_shapes):
    """Returns size x size RGBA pixels of the shapes that drawn() gives, each
    pixel the mean of a grid of samples."""
    scale = SIZE / size
    shapes = []
    for shape in drawn():
        if scale > 1:
            shape = _hinted(shape, scale)
        shapes.append((shape, _bounds(shape)))
    shapes.reverse()
    n = 8 if size <= 48 else 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            x0, y0 = px * scale, py * scale
            near = [(s, b) for s, b in shapes
                    if b[0] <= x0 + scale and b[2] >= x0 and b[1] <= y0 + scale and b[3] >= y0]
            r = g = b_ = a = 0
            for sy in range(n):
                for sx in range(n):
                    x = x0 + (sx + 0.5) * scale / n
                    y = y0 + (sy + 0.5) * scale / n
                    for shape, box in near:
                        if box[0] <= x <= box[2] and box[1] <= y <= box[3] and _inside(shape, x, y):
                            cr, cg, cb = PALETTE[shape[1]]
                            r, g, b_, a = r + cr, g + cg, b_ + cb, a + 1
                            break
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b_ / a), round(255 * a / (n * n))))
        rows.append(row)
    return rows


def write_svg(path, drawn=icon_shapes):
    def points(pts):
        return " ".join("%g,%g" % p for p in pts)

    def colour(c):
        return "#%02X%02X%02X" % PALETTE[c]

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (SIZE, SIZE, SIZE, SIZE)]
    for shape in drawn():
        kind, c = shape[0], colour(shape[1])
        if kind == "circle":
            out.append('  <circle cx="%g" cy="%g" r="%g" fill="%s"/>'
                       % (shape[2][0], shape[2][1], shape[3], c))
        elif kind == "poly":
            out.append('  <polygon points="%s" fill="%s"/>' % (points(shape[2]), c))
        else:
            out.append('  <polyline points="%s" fill="none" stroke="%s" stroke-width="%g" '
                       'stroke-linejoin="round" stroke-linecap="round"/>'
                       % (points(shape[2]), c, shape[3]))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def write_png(rows, path):
    # A true-colour PNG with alpha, 8 bits per channel.
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_icon_theme(root):
    # The desktop's icon theme layout: hicolor/32x32/apps/vorbelconv.png and
    # hicolor/scalable/apps/vorbelconv.svg.
    for size in ICON_SIZES:
        folder = os.path.join(root, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        write_png(render_icon(size), os.path.join(folder, "vorbelconv.png"))
    folder = os.path.join(root, "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    write_svg(os.path.join(folder, "vorbelconv.svg"))
    # The map file's icon, for the file managers: hicolor/32x32/mimetypes/
    # application-x-vorbel-map.png and so on.
    name = "application-x-vorbel-map"
    for size in ICON_SIZES:
        folder = os.path.join(root, "%dx%d" % (size, size), "mimetypes")
        os.makedirs(folder, exist_ok=True)
        write_png(render_icon(size, document_shapes), os.path.join(folder, name + ".png"))
    folder = os.path.join(root, "scalable", "mimetypes")
    os.makedirs(folder, exist_ok=True)
    write_svg(os.path.join(folder, name + ".svg"), document_shapes)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    pixels = draw()
    write_xpm(pixels, os.path.join(here, "vorbelconv.xpm"), "vorbelconv")
    write_xpm(draw_folder(True), os.path.join(here, "folder_open.xpm"), "folder_open")
    write_xpm(draw_folder(False), os.path.join(here, "folder_closed.xpm"), "folder_closed")
    write_xpm(draw_drive(), os.path.join(here, "drive.xpm"), "drive")
    write_icon_theme(os.path.join(here, "hicolor"))
