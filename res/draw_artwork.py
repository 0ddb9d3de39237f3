#!/usr/bin/env python3
"""Draws Quillon's icon and logos as 16-colour images, and the desktop icons.

The build does not run this: its outputs are committed, the resources next to
it and the desktop icons under data/icons. Rerun it after changing a drawing:
python3 res/draw_artwork.py

Everything is 4 bits per pixel on the fixed 16-colour palette, so every shape
snaps to whole pixels and picks a palette index; no blending anywhere. The
scalable icon traces the same shapes as vector paths.
"""

import math
import os
import struct
import zlib

APP_ID = "io.github.quillon.Quillon"
# The sizes desktops look up in the hicolor theme.
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

# The classic 16-colour palette, in its usual index order.
PALETTE = [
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
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

# ---------------------------------------------------------------------------
# The emblem: a quill laid across a disc that sends out radio waves.


def _quill_frame(u, v):
    """Position of (u, v) along the quill: t from nib (0) to tip (1), d across."""
    nib = (0.16, 0.86)
    tip = (0.86, 0.14)
    ax, ay = tip[0] - nib[0], tip[1] - nib[1]
    length = math.hypot(ax, ay)
    ax, ay = ax / length, ay / length
    px, py = u - nib[0], v - nib[1]
    t = (px * ax + py * ay) / length
    d = (px * -ay + py * ax) / length  # > 0 towards the lower right
    return t, d


def _quill(u, v, px):
    """Palette index of the quill at (u, v), or None off it. `px` is a pixel in
    unit coordinates, so the thin parts stay at least a pixel wide."""
    t, d = _quill_frame(u, v)
    # The nib: a dark wedge that sharpens to a point.
    if 0.0 <= t <= 0.26:
        half = max(0.01 + 0.045 * t / 0.26, px * 0.5 if t > 0.05 else 0.0)
        if abs(d) <= half:
            return BLACK
    # The vane: wider above the shaft than below, rounded at both ends.
    if 0.24 <= t <= 1.0:
        s = (t - 0.24) / 0.76
        # Widest past the middle, with a pointed tip.
        shape = math.sin(math.pi * s**1.3) ** 0.7
        upper = 0.13 * shape
        lower = 0.07 * shape
        if -upper <= d <= lower:
            if abs(d) <= max(0.01, px * 0.5) and t < 0.97:
                return GREY  # the shaft
            return WHITE if d < 0 else SILVER
    return None


def _waves(u, v, px, rings):
    """Aqua rings round the middle, open at the bottom like a signal."""
    dx, dy = u - 0.5, v - 0.5
    if dy > 0 and abs(dx) < dy * 1.1:
        return None
    r = math.hypot(dx, dy)
    width = max(0.06, px * 1.0)
    for ring in rings:
        if abs(r - ring) <= width / 2:
            return AQUA
    return None


def emblem(size, rings=(0.17, 0.31)):
    """A size x size grid of palette indices; None is see-through."""
    px = 1.0 / size
    radius = 0.48
    edge = max(px * 1.0, 0.035)
    grid = [[None] * size for _ in range(size)]
    quill = [[False] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            u, v = (x + 0.5) * px, (y + 0.5) * px
            q = _quill(u, v, px)
            if q is not None:
                grid[y][x] = q
                quill[y][x] = True
                continue
            r = math.hypot(u - 0.5, v - 0.5)
            if r > radius:
                continue
            if r > radius - edge:
                grid[y][x] = NAVY
                continue
            if r < 0.05 + px * 0.5:
                grid[y][x] = AQUA  # the source the rings spread from
                continue
            w = _waves(u, v, px, rings)
            grid[y][x] = w if w is not None else BLUE
    # A dark rim keeps the white feather apart from the aqua waves.
    for y in range(size):
        for x in range(size):
            if quill[y][x] or grid[y][x] is None:
                continue
            for nx, ny in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)):
                if 0 <= nx < size and 0 <= ny < size and quill[ny][nx]:
                    if grid[ny][nx] != BLACK:
                        grid[y][x] = NAVY
                    break
    return grid


# ---------------------------------------------------------------------------
# A small proportional pixel font: rows 0-6 stand on the baseline, 7-8 hang.

GLYPHS = {
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "a": ["", "", ".##.", "...#", ".###", "#..#", ".###"],
    "c": ["", "", ".###", "#...", "#...", "#...", ".###"],
    "d": ["...#", "...#", ".###", "#..#", "#..#", "#..#", ".###"],
    "e": ["", "", ".##.", "#..#", "####", "#...", ".###"],
    "i": ["#", "", "#", "#", "#", "#", "#"],
    "l": ["#", "#", "#", "#", "#", "#", "#"],
    "n": ["", "", "###.", "#..#", "#..#", "#..#", "#..#"],
    "o": ["", "", ".##.", "#..#", "#..#", "#..#", ".##."],
    "p": ["", "", "###.", "#..#", "#..#", "#..#", "###.", "#...", "#..."],
    "r": ["", "", "#.##", "##..", "#...", "#...", "#..."],
    "s": ["", "", ".###", "#...", ".##.", "...#", "###."],
    "t": [".#.", ".#.", "###", ".#.", ".#.", ".#.", "..#"],
    "u": ["", "", "#..#", "#..#", "#..#", "#..#", ".###"],
    "y": ["", "", "#..#", "#..#", "#..#", "#..#", ".###", "...#", ".##."],
}


def _glyph_width(ch):
    return max(len(row) for row in GLYPHS[ch])


def text_width(text, scale):
    units = sum(_glyph_width(c) for c in text) + (len(text) - 1)
    return units * scale


def draw_text(canvas, text, left, top, scale, colour, shadow=None):
    """Draws `text` with its cap line at `top`. At larger scales, steps between
    diagonal neighbours are filled in so curves do not look like stairs."""
    cells = set()
    x0 = 0
    for ch in text:
        for row, line in enumerate(GLYPHS[ch]):
            for col, mark in enumerate(line):
                if mark == "#":
                    cells.add((x0 + col, row))
        x0 += _glyph_width(ch) + 1
    width, height = x0, 9

    def paint(dx, dy, index):
        for cy in range(-1, height + 1):
            for cx in range(-1, width + 1):
                for sy in range(scale):
                    for sx in range(scale):
                        if _inked(cells, cx, cy, sx, sy, scale):
                            canvas.put(left + dx + cx * scale + sx,
                                       top + dy + cy * scale + sy, index)

    if shadow is not None:
        paint(1, 1, shadow)
    paint(0, 0, colour)


def _inked(cells, cx, cy, sx, sy, scale):
    if (cx, cy) in cells:
        return True
    if scale < 3:
        return False
    # An empty cell with two filled neighbours meeting at one corner gets a
    # small triangle in that corner, as long as it is not a hollow's inside.
    last = scale - 1
    for ox, oy in ((-1, -1), (1, -1), (-1, 1), (1, 1)):
        if (cx + ox, cy) in cells and (cx, cy + oy) in cells and \
                (cx - ox, cy - oy) not in cells:
            ex = sx if ox < 0 else last - sx
            ey = sy if oy < 0 else last - sy
            if ex + ey < scale - 1:
                return True
    return False


# ---------------------------------------------------------------------------
# Canvases and the two file formats.


class Canvas:
    def __init__(self, width, height, background):
        self.width = width
        self.height = height
        self.pixels = [[background] * width for _ in range(height)]

    def put(self, x, y, index):
        if 0 <= x < self.width and 0 <= y < self.height and index is not None:
            self.pixels[y][x] = index

    def blit(self, grid, left, top):
        for y, row in enumerate(grid):
            for x, index in enumerate(row):
                self.put(left + x, top + y, index)

    def rect(self, left, top, width, height, index):
        for y in range(top, top + height):
            for x in range(left, left + width):
                self.put(x, y, index)


def _palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)


def _xor_rows(grid):
    """4-bit rows bottom-up, each padded to 4 bytes; see-through pixels are
    black so the AND mask alone decides what shows."""
    out = bytearray()
    for row in reversed(grid):
        line = bytearray()
        cells = [0 if c is None else c for c in row]
        if len(cells) % 2:
            cells.append(0)
        for i in range(0, len(cells), 2):
            line.append((cells[i] << 4) | cells[i + 1])
        while len(line) % 4:
            line.append(0)
        out += line
    return bytes(out)


def _and_rows(grid):
    out = bytearray()
    for row in reversed(grid):
        line = bytearray((len(row) + 7) // 8)
        for x, c in enumerate(row):
            if c is None:
                line[x // 8] |= 0x80 >> (x % 8)
        while len(line) % 4:
            line.append(0)
        out += line
    return bytes(out)


def _info_header(width, height, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, image_size, 2835, 2835,
                       16, 0)


def bmp_bytes(canvas):
    pixels = _xor_rows(canvas.pixels)
    header_size = 14 + 40 + 16 * 4
    file_header = struct.pack("<2sIHHI", b"BM", header_size + len(pixels), 0, 0, header_size)
    return (file_header + _info_header(canvas.width, canvas.height, len(pixels)) +
            _palette_bytes() + pixels)


def ico_bytes(grids):
    images = []
    for grid in grids:
        size = len(grid)
        xor, mask = _xor_rows(grid), _and_rows(grid)
        # An icon's header counts the colour and the mask rows together.
        images.append(_info_header(size, size * 2, len(xor) + len(mask)) + _palette_bytes() +
                      xor + mask)
    directory = struct.pack("<HHH", 0, 1, len(grids))
    offset = 6 + 16 * len(grids)
    entries = b""
    for grid, data in zip(grids, images):
        size = len(grid)
        entries += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(images)


def png_bytes(grid):
    """An RGBA PNG of a palette grid; None is fully transparent."""
    rows = bytearray()
    for row in grid:
        rows.append(0)  # no filter
        for index in row:
            if index is None:
                rows += b"\0\0\0\0"
            else:
                rows += bytes(PALETTE[index]) + b"\xff"

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    size = len(grid)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def _hex(index):
    return "#%02x%02x%02x" % PALETTE[index]


def _quill_point(t, d, scale):
    """(u, v) of quill coordinates (t, d), scaled to the SVG's canvas."""
    nib = (0.16, 0.86)
    tip = (0.86, 0.14)
    ax, ay = tip[0] - nib[0], tip[1] - nib[1]
    length = math.hypot(ax, ay)
    u = nib[0] + t * ax + d * length * (-ay / length)
    v = nib[1] + t * ay + d * length * (ax / length)
    return "%.2f,%.2f" % (u * scale, v * scale)


def emblem_svg():
    """The emblem as an SVG document, traced from the shapes emblem() fills."""
    scale = 256.0
    radius, edge = 0.48, 0.035
    # The waves' gap at the bottom: where dy > 0 and |dx| < 1.1 dy.
    gap = math.atan2(1.0, 1.1)
    start = math.pi / 2 + gap
    end = math.pi / 2 - gap + 2 * math.pi
    parts = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
        'viewBox="0 0 256 256">',
        '<title>Quillon</title>',
        '<defs><clipPath id="disc"><circle cx="128" cy="128" r="%.2f"/></clipPath></defs>'
        % (radius * scale),
        '<circle cx="128" cy="128" r="%.2f" fill="%s" stroke="%s" stroke-width="%.2f"/>'
        % ((radius - edge / 2) * scale, _hex(BLUE), _hex(NAVY), edge * scale),
    ]
    for ring in (0.17, 0.31):
        r = ring * scale
        x0, y0 = 128 + r * math.cos(start), 128 + r * math.sin(start)
        x1, y1 = 128 + r * math.cos(end), 128 + r * math.sin(end)
        parts.append('<path d="M%.2f,%.2f A%.2f,%.2f 0 1 1 %.2f,%.2f" fill="none" '
                     'stroke="%s" stroke-width="%.2f"/>'
                     % (x0, y0, r, r, x1, y1, _hex(AQUA), 0.06 * scale))
    parts.append('<circle cx="128" cy="128" r="%.2f" fill="%s"/>' % (0.05 * scale, _hex(AQUA)))

    # The vane, as emblem() bounds it: wider above the shaft than below.
    steps = 48
    ts = [0.24 + 0.76 * i / steps for i in range(steps + 1)]

    def shape(t):
        s = (t - 0.24) / 0.76
        return math.sin(math.pi * s**1.3) ** 0.7

    upper = [_quill_point(t, -0.13 * shape(t), scale) for t in ts]
    lower = [_quill_point(t, 0.07 * shape(t), scale) for t in ts]
    axis = [_quill_point(t, 0.0, scale) for t in ts]
    outline = "M" + " L".join(upper + list(reversed(lower))) + " Z"
    # A dark rim inside the disc keeps the feather apart from the waves.
    parts.append('<path d="%s" fill="none" stroke="%s" stroke-width="%.2f" '
                 'stroke-linejoin="round" clip-path="url(#disc)"/>'
                 % (outline, _hex(NAVY), 3.0))
    parts.append('<path d="M%s Z" fill="%s"/>'
                 % (" L".join(upper + list(reversed(axis))), _hex(WHITE)))
    parts.append('<path d="M%s Z" fill="%s"/>'
                 % (" L".join(axis + list(reversed(lower))), _hex(SILVER)))
    parts.append('<path d="M%s L%s" stroke="%s" stroke-width="%.2f"/>'
                 % (_quill_point(0.24, 0, scale), _quill_point(0.97, 0, scale), _hex(GREY),
                    0.02 * scale))
    # The nib: a dark wedge that sharpens to a point.
    parts.append('<path d="M%s L%s L%s Z" fill="%s"/>'
                 % (_quill_point(0.0, 0.0, scale), _quill_point(0.26, -0.055, scale),
                    _quill_point(0.26, 0.055, scale), _hex(BLACK)))
    parts.append("</svg>")
    return ("\n".join(parts) + "\n").encode()


def desktop_icon(size):
    # One ring reads better than two below 24 pixels, as in the window icon.
    return emblem(size, rings=(0.30,)) if size < 24 else emblem(size)


# ---------------------------------------------------------------------------
# The three pictures.


def main_logo():
    canvas = Canvas(194, 67, WHITE)
    canvas.blit(emblem(59), 4, 4)
    scale = 4
    left = 72
    draw_text(canvas, "Quillon", left, 8, scale, NAVY, shadow=SILVER)
    # A rule under the name, then what the program is for.
    canvas.rect(left, 43, text_width("Quillon", scale), 2, AQUA)
    draw_text(canvas, "podcasts", left, 49, 2, TEAL)
    return canvas


def directory_logo():
    canvas = Canvas(153, 53, WHITE)
    canvas.blit(emblem(45), 3, 4)
    left = 56
    draw_text(canvas, "Quillon", left, 5, 3, NAVY, shadow=SILVER)
    canvas.rect(left, 32, text_width("Quillon", 3), 1, AQUA)
    draw_text(canvas, "directory", left, 35, 2, TEAL)
    return canvas


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outputs = {
        "icon128.ico": ico_bytes([emblem(32), emblem(16, rings=(0.30,))]),
        "bitmap129.bmp": bmp_bytes(main_logo()),
        "bitmap130.bmp": bmp_bytes(directory_logo()),
    }
    hicolor = os.path.join(here, "..", "data", "icons", "hicolor")
    for size in ICON_SIZES:
        path = os.path.join(hicolor, "%dx%d" % (size, size), "apps", APP_ID + ".png")
        outputs[path] = png_bytes(desktop_icon(size))
    outputs[os.path.join(hicolor, "scalable", "apps", APP_ID + ".svg")] = emblem_svg()
    for name, data in outputs.items():
        path = os.path.join(here, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
