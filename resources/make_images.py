#!/usr/bin/env python3
"""Draws Quorvel's icon, cursors and eyedropper glyph and writes them as .ico/.cur/.bmp files.

Every picture is ASCII art or a few lines of geometry below, so anyone can change and regenerate it
with nothing but python3:

    python3 resources/make_images.py            # rewrite the files beside this script
    python3 resources/make_images.py --check    # exit 1 if a file differs from what would be written
    python3 resources/make_images.py --out DIR  # write them somewhere else
"""

import argparse
import pathlib
import struct
import sys

# The classic 16-colour system palette, in its usual order, as (R, G, B).
PALETTE16 = [
    (0x00, 0x00, 0x00),  # 0 black
    (0x80, 0x00, 0x00),  # 1 maroon
    (0x00, 0x80, 0x00),  # 2 green
    (0x80, 0x80, 0x00),  # 3 olive
    (0x00, 0x00, 0x80),  # 4 navy
    (0x80, 0x00, 0x80),  # 5 purple
    (0x00, 0x80, 0x80),  # 6 teal
    (0xC0, 0xC0, 0xC0),  # 7 silver
    (0x80, 0x80, 0x80),  # 8 grey
    (0xFF, 0x00, 0x00),  # 9 red
    (0x00, 0xFF, 0x00),  # 10 lime
    (0xFF, 0xFF, 0x00),  # 11 yellow
    (0x00, 0x00, 0xFF),  # 12 blue
    (0xFF, 0x00, 0xFF),  # 13 fuchsia
    (0x00, 0xFF, 0xFF),  # 14 aqua
    (0xFF, 0xFF, 0xFF),  # 15 white
]

# ASCII-art letters for palette entries. '.' is transparent in icons and cursors.
COLOUR_CHARS = {
    "K": 0, "r": 1, "g": 2, "o": 3, "b": 4, "p": 5, "t": 6, "s": 7,
    "d": 8, "R": 9, "G": 10, "Y": 11, "B": 12, "M": 13, "C": 14, "W": 15,
}
TRANSPARENT = None
OLIVE = COLOUR_CHARS["o"]

# ---------------------------------------------------------------------------------------------
# Drawing helpers. A picture is a list of rows, each a list of palette indices or TRANSPARENT.


def blank(width, height):
    return [[TRANSPARENT] * width for _ in range(height)]


def art(text):
    """Rows of ASCII art; blank lines and indentation are ignored."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    width = len(lines[0])
    for line in lines:
        if len(line) != width:
            raise ValueError(f"ragged art row {line!r}")
    return [[TRANSPARENT if c == "." else COLOUR_CHARS[c] for c in line] for line in lines]


def stamp(picture, glyph, left, top, colour=None):
    """Copies the opaque pixels of glyph onto picture, recoloured to colour when one is given."""
    for y, row in enumerate(glyph):
        for x, value in enumerate(row):
            if value is not TRANSPARENT:
                picture[top + y][left + x] = value if colour is None else colour


def size_of(picture):
    return len(picture[0]), len(picture)


def neighbours4(x, y):
    return ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1))


def neighbours8(x, y):
    return [(x + dx, y + dy) for dy in (-1, 0, 1) for dx in (-1, 0, 1) if dx or dy]


def outline(picture, colour, around, neighbours=neighbours8):
    """Paints colour on every transparent pixel that touches one of the pixels in around."""
    width, height = size_of(picture)
    edge = set()
    for x, y in around:
        for nx, ny in neighbours(x, y):
            if 0 <= nx < width and 0 <= ny < height and picture[ny][nx] is TRANSPARENT:
                edge.add((nx, ny))
    for x, y in edge:
        picture[y][x] = colour


def shadow(picture, colour, around):
    """A one-pixel drop shadow down and to the right of the pixels in around."""
    width, height = size_of(picture)
    for x, y in around:
        for nx, ny in ((x + 1, y), (x, y + 1), (x + 1, y + 1)):
            if nx < width and ny < height and picture[ny][nx] is TRANSPARENT:
                picture[ny][nx] = colour


def opaque(glyph, left, top):
    return [(left + x, top + y) for y, row in enumerate(glyph) for x, v in enumerate(row) if v is not TRANSPARENT]


# ---------------------------------------------------------------------------------------------
# The program icon: R, G and B in their colours above a rainbow question mark. Letters and
# question marks are drawn in one ink and get their colours when placed.

LETTERS_32 = {
    "R": art("""
        RRRRRR..
        RRRRRRR.
        RR...RRR
        RR....RR
        RR...RRR
        RRRRRRR.
        RRRRRR..
        RR..RRR.
        RR...RRR
        RR....RR
    """),
    "G": art("""
        ..RRRR..
        .RRRRRR.
        RR....RR
        RR......
        RR......
        RR..RRRR
        RR..RRRR
        RR....RR
        .RRRRRR.
        ..RRRR..
    """),
    "B": art("""
        RRRRRR..
        RRRRRRR.
        RR...RR.
        RR...RR.
        RRRRRR..
        RRRRRRR.
        RR....RR
        RR....RR
        RRRRRRR.
        RRRRRR..
    """),
}

LETTERS_16 = {
    "R": art("""
        RRR.
        R..R
        RRR.
        R.R.
        R..R
    """),
    "G": art("""
        .RRR
        R...
        R.RR
        R..R
        .RRR
    """),
    "B": art("""
        RRR.
        R..R
        RRR.
        R..R
        RRR.
    """),
}

QUESTION_32 = art("""
    .....RRRRR.....
    ...RRRRRRRRR...
    ..RRRR...RRRR..
    .RRRR.....RRRR.
    .RRR.......RRR.
    ...........RRR.
    ..........RRRR.
    .........RRRR..
    ........RRRR...
    .......RRRR....
    ......RRRR.....
    ......RRR......
    ......RRR......
    ...............
    ......RRR......
    ......RRR......
    ......RRR......
""")

QUESTION_16 = art("""
    .RRRR.
    RR..RR
    ....RR
    ...RR.
    ..RR..
    ..RR..
    ......
    ..RR..
""")

LETTER_COLOURS = {"R": ("R", "r"), "G": ("G", "g"), "B": ("B", "b")}  # face, shadow


def rainbow(glyph, bands):
    """A copy of glyph coloured in horizontal bands: bands is a list of (first row, colour char)."""
    painted = [row[:] for row in glyph]
    for y, row in enumerate(painted):
        colour = None
        for first, char in bands:
            if y >= first:
                colour = COLOUR_CHARS[char]
        for x, value in enumerate(row):
            if value is not TRANSPARENT:
                row[x] = colour
    return painted


def icon_32():
    picture = blank(32, 32)
    letters = []
    for name, left in (("R", 1), ("G", 12), ("B", 23)):
        face, dark = LETTER_COLOURS[name]
        glyph = LETTERS_32[name]
        stamp(picture, glyph, left, 1, COLOUR_CHARS[face])
        letters.append((glyph, left, dark))
    for glyph, left, dark in letters:
        shadow(picture, COLOUR_CHARS[dark], opaque(glyph, left, 1))
    question = rainbow(QUESTION_32, [(0, "R"), (3, "Y"), (5, "G"), (8, "C"), (10, "B"), (13, "M")])
    stamp(picture, question, 9, 14)
    outline(picture, COLOUR_CHARS["K"], opaque(question, 9, 14))
    return picture


def icon_16():
    picture = blank(16, 16)
    for name, left in (("R", 1), ("G", 6), ("B", 11)):
        stamp(picture, LETTERS_16[name], left, 0, COLOUR_CHARS[LETTER_COLOURS[name][0]])
    question = rainbow(QUESTION_16, [(0, "R"), (1, "Y"), (2, "G"), (3, "C"), (4, "B"), (6, "M")])
    stamp(picture, question, 5, 7)
    outline(picture, COLOUR_CHARS["K"], opaque(question, 5, 7))
    return picture


# ---------------------------------------------------------------------------------------------
# Cursors: black (K), white (W) and transparent (.) only. Both hands share the hot spot (3, 6),
# so switching between them while dragging does not make the picture jump.

HAND_HOT_SPOT = (3, 6)

HAND_OPEN = art("""
    .........KK.....................
    ......KKKWWKKK..................
    .....KWWKWWKWWK.................
    .....KWWKWWKWWKKK...............
    .....KWWKWWKWWKWWK..............
    ..KK.KWWKWWKWWKWWK..............
    .KWWKKWWKWWKWWKWWK..............
    .KWWWKWWKWWKWWKWWK..............
    .KWWWKWWKWWKWWKWWK..............
    ..KWWWWWKWWKWWKWWK..............
    ..KWWWWWKWWKWWKWWK..............
    ...KWWWWWWWWWWWWWK..............
    ...KWWWWWWWWWWWWWK..............
    ....KWWWWWWWWWWWWK..............
    ....KWWWWWWWWWWWWK..............
    .....KWWWWWWWWWWWK..............
    .....KWWWWWWWWWWWK..............
    ......KWWWWWWWWWWK..............
    ......KWWWWWWWWWK...............
    .......KWWWWWWWWK...............
    .......KWWWWWWWWK...............
    .......KKKKKKKKKK...............
    ................................
    ................................
    ................................
    ................................
    ................................
    ................................
    ................................
    ................................
    ................................
    ................................
""")

HAND_CLOSED = art("""
    ................................
    ................................
    ................................
    ................................
    ......KK.KK.KK..................
    .....KWWKWWKWWKKK...............
    ..KK.KWWKWWKWWKWWK..............
    .KWWKKWWKWWKWWKWWK..............
    .KWWWKWWKWWKWWKWWK..............
    .KWWWKKKKKKKKKKWWK..............
    ..KWWWWWWWWWWWWWWK..............
    ..KWWWWWWWWWWWWWWK..............
    ...KWWWWWWWWWWWWWK..............
    ...KWWWWWWWWWWWWWK..............
    ....KWWWWWWWWWWWWK..............
    ....KWWWWWWWWWWWWK..............
    .....KWWWWWWWWWWWK..............
    .....KWWWWWWWWWWWK..............
    ......KWWWWWWWWWWK..............
    ......KWWWWWWWWWK...............
    .......KWWWWWWWWK...............
    .......KKKKKKKKKK...............
    ................................
    ................................
    ................................
    ................................
    ................................
    ................................
    ................................
    ................................
    ................................
    ................................
""")

SPOIT_HOT_SPOT = (2, 29)


def eyedropper(size, tip, parts, outline_colour, halo=None):
    """Draws an eyedropper along the 45-degree line from tip towards the upper right.

    parts is a list of (first step, half width, fill) along the axis, step 0 being the tip: from
    that step on the shape is 2 * half width + 1 anti-diagonals wide, and its inside is painted
    fill; the shape ends at the last part's step. With along = x - y and across = x + y measured from the tip, the shape is built from
    whole anti-diagonals and stays symmetric about its axis. Its rim is outline_colour; when halo
    is given, parts filled with the outline colour (the rubber) get a rim of halo around them, so
    a dark bulb still shows on a dark background.
    """
    tx, ty = tip
    last = parts[-1][0]
    fill_at = {}
    for x in range(size):
        for y in range(size):
            along, across = (x - tx) - (y - ty), (x - tx) + (y - ty)
            if along < 0 or along > last:
                continue
            half, fill = parts[0][1], parts[0][2]
            for first, width, colour in parts:
                if along >= first:
                    half, fill = width, colour
            if abs(across) <= half:
                fill_at[(x, y)] = fill
    picture = blank(size, size)
    for (x, y), fill in fill_at.items():
        inner = all(n in fill_at for n in neighbours4(x, y))
        picture[y][x] = fill if inner else outline_colour
    if halo is not None:
        outline(picture, halo, [p for p, fill in fill_at.items() if fill == outline_colour], neighbours4)
    return picture


def spoit_cursor():
    K, W = COLOUR_CHARS["K"], COLOUR_CHARS["W"]
    parts = [
        (0, 0, K),    # the very tip: a single pixel at the hot spot
        (2, 1, W),    # the narrow nozzle
        (14, 3, W),   # the glass barrel
        (34, 6, K),   # the collar where the bulb sits on the barrel
        (36, 3, K),   # the bulb's neck
        (38, 5, K),   # the rubber bulb, rounded off towards its end
        (48, 4, K),
        (50, 3, K),
        (52, 2, K),
        (53, 1, K),
        (54, 1, K),
    ]
    return eyedropper(32, SPOIT_HOT_SPOT, parts, K, halo=W)


def spoit_glyph():
    """The toggle-button glyph. A BMP has no transparency of its own: olive marks the see-through
    parts, and whoever draws the glyph reads that key colour from its lower-left pixel."""
    c = COLOUR_CHARS
    parts = [
        (0, 0, c["K"]),
        (2, 1, c["C"]),   # liquid in the nozzle
        (8, 2, c["C"]),
        (11, 2, c["W"]),  # empty glass
        (16, 3, c["d"]),  # the collar
        (18, 3, c["R"]),  # the bulb
        (23, 2, c["R"]),
        (25, 1, c["R"]),
        (26, 1, c["R"]),
    ]
    picture = eyedropper(16, (1, 14), parts, c["K"])
    for row in picture:
        for x, value in enumerate(row):
            if value is TRANSPARENT:
                row[x] = OLIVE
    if picture[-1][0] != OLIVE:
        raise ValueError("the glyph's lower-left pixel must be olive")
    return picture


# ---------------------------------------------------------------------------------------------
# File writers. All multi-byte fields are little-endian, and bitmap rows are stored bottom-up,
# each padded to a multiple of four bytes.


def row_stride(width, bits):
    return (width * bits + 31) // 32 * 4


def pack_rows(width, height, bits, value_at):
    """Packs value_at(x, y) (already reduced to bits) into bottom-up padded rows."""
    stride = row_stride(width, bits)
    per_byte = 8 // bits
    data = bytearray()
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            shift = 8 - bits * (x % per_byte + 1)
            row[x // per_byte] |= value_at(x, y) << shift
        data += row
    return bytes(data)


def info_header(width, height, bits, image_size, colours_used=0):
    # For icons and cursors height covers the colour image and the AND mask stacked together.
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 0, 0, colours_used, 0)


def rgbquads(colours):
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)


def and_mask(picture):
    width, height = size_of(picture)
    return pack_rows(width, height, 1, lambda x, y: 1 if picture[y][x] is TRANSPARENT else 0)


def icon_image(picture):
    """One 4-bit icon image: header, the 16-colour palette, colour bits, then the AND mask."""
    width, height = size_of(picture)
    colour = pack_rows(width, height, 4, lambda x, y: picture[y][x] or 0)
    mask = and_mask(picture)
    return info_header(width, 2 * height, 4, len(colour) + len(mask)) + rgbquads(PALETTE16) + colour + mask


def cursor_image(picture):
    """One monochrome cursor image: black/white palette, XOR bits (1 = white), then the AND mask."""
    width, height = size_of(picture)
    white = COLOUR_CHARS["W"]
    for row in picture:
        for value in row:
            if value not in (TRANSPARENT, white, COLOUR_CHARS["K"]):
                raise ValueError("a cursor may only hold black, white and transparent pixels")
    xor = pack_rows(width, height, 1, lambda x, y: 1 if picture[y][x] == white else 0)
    mask = and_mask(picture)
    return info_header(width, 2 * height, 1, len(xor) + len(mask)) + rgbquads([(0, 0, 0), (255, 255, 255)]) + xor + mask


def directory(kind, entries):
    """An icon (kind 1) or cursor (kind 2) file: entries are (width, height, colours, a, b, image)
    where a and b are planes and bit count for icons, the hot spot for cursors."""
    out = bytearray(struct.pack("<HHH", 0, kind, len(entries)))
    offset = 6 + 16 * len(entries)
    for width, height, colours, a, b, image in entries:
        out += struct.pack("<BBBBHHII", width % 256, height % 256, colours, 0, a, b, len(image), offset)
        offset += len(image)
    for entry in entries:
        out += entry[-1]
    return bytes(out)


def ico_file(pictures):
    entries = []
    for picture in pictures:
        width, height = size_of(picture)
        entries.append((width, height, 16, 1, 4, icon_image(picture)))
    return directory(1, entries)


def cur_file(picture, hot_spot):
    width, height = size_of(picture)
    x, y = hot_spot
    if not (0 <= x < width and 0 <= y < height) or picture[y][x] is TRANSPARENT:
        raise ValueError(f"hot spot {hot_spot} is not on the drawing")
    return directory(2, [(width, height, 2, x, y, cursor_image(picture))])


def bmp_file(picture):
    """A 4-bit bottom-up BMP with the 16-colour palette; it has no transparency of its own."""
    width, height = size_of(picture)
    if any(v is TRANSPARENT for row in picture for v in row):
        raise ValueError("a BMP glyph must colour every pixel")
    pixels = pack_rows(width, height, 4, lambda x, y: picture[y][x])
    offset = 14 + 40 + 4 * len(PALETTE16)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info_header(width, height, 4, len(pixels)) + rgbquads(PALETTE16) + pixels


def outputs():
    return {
        "mainicon.ico": ico_file([icon_32(), icon_16()]),
        "handopen.cur": cur_file(HAND_OPEN, HAND_HOT_SPOT),
        "handclose.cur": cur_file(HAND_CLOSED, HAND_HOT_SPOT),
        "spoit.cur": cur_file(spoit_cursor(), SPOIT_HOT_SPOT),
        "spoit.bmp": bmp_file(spoit_glyph()),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent)
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    args = parser.parse_args()
    if not args.check:
        args.out.mkdir(parents=True, exist_ok=True)
    stale = []
    for name, data in outputs().items():
        path = args.out / name
        if args.check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(name)
        else:
            path.write_bytes(data)
    if stale:
        print("out of date: " + ", ".join(stale) + " (run python3 resources/make_images.py)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
