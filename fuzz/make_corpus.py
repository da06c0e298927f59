#!/usr/bin/env python3
"""Writes the hand-made seed files of the fuzz corpus.

    fuzz/make_corpus.py [FUZZ_DIR]

Makes FUZZ_DIR/corpus/{oldmap,convert,newfile,picture}/ anew (FUZZ_DIR defaults to
the directory of this script). The seeds are small on purpose: each shows
one shape of file, and the fuzzer grows the rest. All numbers little-endian.
"""

import os
import shutil
import struct
import sys


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def lstr(text, field):
    """A length-prefixed text in a field of `field` bytes."""
    raw = text.encode("latin-1")
    return (u8(len(raw)) + raw).ljust(field, b"\0")[:field]


def zstr(text, field):
    return text.encode("latin-1").ljust(field, b"\0")[:field]


def v0(obj_type, obj_id, body, size=None):
    return u16(obj_type) + u16(obj_id) + i32(len(body) if size is None else size) + body


def v1(obj_type, obj_id, master, body, size=None):
    return (b"ZUNKAT" + u16(obj_type) + u16(obj_id) + u16(master) + u32(0) +
            i32(len(body) if size is None else size) + body)


def map_object(width, height, tileset="Hills", cells=None):
    head = bytes(range(30)) + u16(width) + u16(height) + lstr(tileset, 128)
    if cells is None:
        cells = b""
        for i in range(width * height):
            tile = (i * 37 + 5) & 0xFFFF  # bits above 0x1FF set in some
            cells += u16(tile) + b"".join(u16(i * 7 + s) for s in range(7))
    return head + cells + b"\xEE" * 16


def prop_defs(defs, count=None):
    body = u16(0) + u16(len(defs) if count is None else count)
    for name, size in defs:
        body += u8(0x55) + lstr(name, 23) + i32(size)
    return body


def block10(codes):
    b = bytearray(256)
    b[2:130] = zstr("Castle of the seed", 128)
    b[130] = 3
    b[131:151] = zstr("Author", 20)
    b[151:171] = zstr("Group", 20)
    b[171] = 9
    b[172:174] = u16(640)
    b[174:176] = u16(480)
    for k, (code, value) in enumerate(codes[:8]):
        b[188 + 8 * k] = code
        b[192 + 8 * k:196 + 8 * k] = i32(value)
    b[252:254] = u16(0xBEEF)
    return bytes(b)


def tile_defaults(tile_count, entries):
    body = b"\0\0\0\0" + u32(tile_count)
    for t in range(entries):
        body += b"".join(u16(t * 10 + s) for s in range(7))
    return body


def every_object(width=3, height=2):
    return (b"KVX0" +
            v0(8, 1, map_object(width, height)) +
            v0(9, 1, prop_defs([("Height", 4), ("", 2), ("Speed", 0), ("Water", 1)])) +
            v0(10, 1, block10([(1, 10), (0x64, 11), (2, -1), (7, 0x7FFFFFFF)])) +
            v0(11, 1, tile_defaults(3, 3)) +
            v0(12, 1, bytes(range(100, 140))) +
            v0(15, 1, bytes(range(200, 228))))


def old_seeds():
    full = every_object()
    return {
        "every_object": full,
        "empty": b"KVX0",
        "map_only": b"KVX0" + v0(8, 1, map_object(2, 2)),
        "no_map": b"KVX0" + v0(9, 1, prop_defs([("Depth", 2)])) + v0(11, 1, tile_defaults(2, 2)),
        "map_head_only": b"KVX0" + v0(8, 1, map_object(64, 64, cells=b"")[:162]),
        "props_count_40": b"KVX0" + v0(9, 1, prop_defs([("P%d" % p, p % 3) for p in range(40)])),
        "tilecount_above_384": b"KVX0" + v0(11, 1, tile_defaults(1000, 2)),
        "long_texts": b"KVX0" +
        v0(8, 1, map_object(1, 1)[:34] + b"\xFF" + b"T" * 127 + map_object(1, 1)[162:]) +
        v0(9, 1, u16(0) + u16(1) + u8(0) + b"\xFF" + b"N" * 22 + i32(1)) +
        v0(10, 1, b"\0\0" + b"X" * 254),
        "duplicates": b"KVX0" + v0(8, 1, map_object(1, 1)) + v0(8, 1, map_object(2, 1)) +
        v0(12, 1, b"\1" * 40) + v0(12, 1, b"\2" * 40),
        "negative_size": b"KVX0" + v0(12, 1, b"\3" * 40) + v0(15, 1, b"", size=-8) + v0(8, 1, b""),
        "huge_size": b"KVX0" + v0(10, 1, b"\4" * 16, size=0x7FFFFFFF),
        "cut_header": full[:-3] + b"\x08\x00\x01",
        "cut_body": full[:60],
        "short_objects": b"KVX0" + v0(8, 1, u16(0) * 16) + v0(11, 1, b"\1\2") +
        v0(12, 1, b"") + v0(15, 1, b"\5"),
        "other_ids": b"KVX0" + v0(8, 2, map_object(1, 1)) + v0(8, 1, map_object(1, 1)),
    }


def convert_only_seeds():
    return {
        "version_1": b"KVX1" + v1(1, 0, 0, b"hello"),
        "version_9": b"KVX9",
        "version_below_0": b"KVX/",
        "three_bytes": b"KVX",
        "two_bytes": b"KV",
        "zero_bytes": b"",
        "wrong_letter": b"KVY0" + v0(8, 1, map_object(1, 1)),
    }


def new_seed(file_bytes, writes):
    """A FuzzNewFile input: the file's length, the file, then the writes."""
    out = u16(len(file_bytes)) + file_bytes
    for obj_type, obj_id, master, body in writes:
        out += u16(obj_type) + u16(obj_id) + u16(master) + u16(len(body)) + body
    return out


def new_seeds():
    three = (b"KVX1" + v1(1, 0, 0, b"A" * 8) + v1(2, 1, 0, b"B" * 4) + v1(3, 2, 1, b"C" * 16))
    deleted = b"KVX1" + v1(0xFFFF, 1, 0, b"old") + v1(2, 1, 0, b"new")
    return {
        "empty_then_writes": new_seed(b"KVX1", [(1, 0, 0, b"x" * 10), (2, 1, 0, b"y" * 4),
                                                (1, 0, 0, b"z" * 20), (0, 0, 0, b"")]),
        "same_smaller_larger": new_seed(three, [(2, 1, 9, b"b" * 4), (3, 2, 1, b"c" * 3),
                                                (1, 0, 7, b"a" * 30), (4, 3, 1, b"d")]),
        "deleted_object": new_seed(deleted, [(2, 1, 0, b"newer!"), (0xFFFF, 1, 0, b"q")]),
        "cut_header": new_seed(three + b"ZUNKAT\x05\x00", [(5, 0, 0, b"e" * 2),
                                                          (9, 9, 9, b"f")]),
        "cut_body": new_seed(three + v1(6, 5, 1, b"G" * 4, size=100), [(6, 5, 1, b"g" * 50),
                                                                      (6, 5, 1, b"h" * 200)]),
        "negative_size": new_seed(b"KVX1" + v1(7, 6, 1, b"", size=-20) + v1(8, 7, 1, b"H"),
                                  [(8, 7, 1, b"i" * 2), (7, 6, 1, b"j")]),
        "wrong_magic": new_seed(b"KVX0" + v0(1, 0, b"k"), [(1, 0, 0, b"l")]),
        "short_file": new_seed(b"KV", []),
    }


def new_map_object(width, height):
    return bytes(128) + u32(width) + u32(height) + bytes(404 - 136)


def new_cells(count):
    """count 24-bit tile numbers, high byte first, some above 511."""
    return b"".join(bytes([(i * 3) & 0xFF, (i * 7) & 0x03, (i * 37 + 5) & 0xFF])
                    for i in range(count))


def picture_seeds():
    """Version-1 maps; the picture's fuzzer starts from corpus/oldmap too."""
    producer = v1(1, 0, 0, bytes(266))
    return {
        "new_map": b"KVX1" + producer + v1(2, 1, 0, new_map_object(5, 3)) +
        v1(3, 2, 1, new_cells(15)),
        "new_cells_cut": b"KVX1" + v1(2, 1, 0, new_map_object(4, 4)) +
        v1(3, 2, 1, new_cells(16), size=48)[:20 + 20],
        "new_cells_missing": b"KVX1" + v1(2, 1, 0, new_map_object(3, 2)),
        "new_huge_claim": b"KVX1" + v1(2, 1, 0, new_map_object(0xFFFFFFFF, 0xFFFFFFFF)) +
        v1(3, 2, 1, new_cells(40)),
        "new_one_row": b"KVX1" + v1(2, 1, 0, new_map_object(1000, 1)) +
        v1(3, 2, 1, new_cells(1000)),
        "new_deleted_map": b"KVX1" + v1(0xFFFF, 1, 0, new_map_object(2, 2)) +
        v1(2, 1, 0, new_map_object(2, 1)) + v1(3, 2, 1, new_cells(2)),
    }


def write_all(directory, seeds):
    os.makedirs(directory, exist_ok=True)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def main():
    fuzz_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    corpus = os.path.join(fuzz_dir, "corpus")
    shutil.rmtree(corpus, ignore_errors=True)
    write_all(os.path.join(corpus, "oldmap"), old_seeds())
    # fuzz_convert also starts from corpus/oldmap (see make fuzz).
    write_all(os.path.join(corpus, "convert"), convert_only_seeds())
    write_all(os.path.join(corpus, "newfile"), new_seeds())
    # fuzz_picture also starts from corpus/oldmap (see make fuzz).
    write_all(os.path.join(corpus, "picture"), picture_seeds())


if __name__ == "__main__":
    main()
