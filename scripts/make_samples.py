#!/usr/bin/env python3
"""Writes samples/drawing.cit: a small run-length Intergraph raster file laid
out the way files made by other programs are: a 21-block header, the
scannable flag set with a four-word line header before every row, scan-line
orientation 4 (the top line first, each left to right), a resolution of 300
dpi, and an eight-byte colour table of 256 entries after the first two blocks
whose slot 0 is black and slot 1 white, all others zero: the lines of the
drawing are stored as 0 and its background as 1, as in scanned maps. The
picture is a line drawing: a border with a title block, circles, lines and
text-like blocks. It is drawn here; the header and the run-length data come
from the project's reference codec (irast_reference, built from
tests/support), the one the tests check against; the colour table is put into
the header here.

Usage: scripts/make_samples.py [OUTPUT]   (default: samples/drawing.cit)
The reference program is $IRAST_REFERENCE, else build/tests/support/irast_reference.

The Group 4 sample and the README picture are made from it by irast (which
writes them with orientation 4 and no table, 1 black):
    irast convert samples/drawing.cit samples/drawing.tg4
    irast convert samples/drawing.cit docs/sample.png
"""
import math
import os
import subprocess
import sys

WIDTH = 640
HEIGHT = 480
HEADER_BLOCKS = 21
WORDS_TO_FOLLOW = HEADER_BLOCKS * 256 - 2  # 5374
DEVICE_RESOLUTION = -300  # negative: dots per inch
SCAN_LINE_ORIENTATION = 4
COLOUR_TABLE_OFFSET = 1024
COLOUR_TABLE_TYPE_EIGHT_BYTE = 2
COLOUR_TABLE_ENTRIES = 256
FULL_INTENSITY = 0xFF00  # 8-bit intensities in the high byte of each 16-bit field
FIRST_LINE_NUMBER = 1  # the line headers count rows from 1


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.rows = [bytearray(width) for _ in range(height)]  # 1 = black

    def set(self, x, y):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.rows[y][x] = 1

    def fill_rect(self, x0, y0, x1, y1):
        for y in range(max(0, y0), min(self.height, y1)):
            row = self.rows[y]
            for x in range(max(0, x0), min(self.width, x1)):
                row[x] = 1

    def frame(self, x0, y0, x1, y1, thickness):
        self.fill_rect(x0, y0, x1, y0 + thickness)
        self.fill_rect(x0, y1 - thickness, x1, y1)
        self.fill_rect(x0, y0, x0 + thickness, y1)
        self.fill_rect(x1 - thickness, y0, x1, y1)

    def line(self, x0, y0, x1, y1, thickness):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        back = thickness // 2
        for i in range(steps + 1):
            x = int(math.floor(x0 + (x1 - x0) * i / steps + 0.5)) - back
            y = int(math.floor(y0 + (y1 - y0) * i / steps + 0.5)) - back
            self.fill_rect(x, y, x + thickness, y + thickness)

    def ring(self, cx, cy, radius, thickness):
        inner = (radius - thickness) ** 2
        outer = radius ** 2
        for y in range(cy - radius, cy + radius + 1):
            for x in range(cx - radius, cx + radius + 1):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if inner < d <= outer:
                    self.set(x, y)

    def disc(self, cx, cy, radius):
        self.ring(cx, cy, radius, radius + 1)

    def text(self, x, y, words, height=7):
        """Rows of word-like blocks, as a scan shows small lettering."""
        for line, lengths in enumerate(words):
            cursor = x
            top = y + line * (height + 5)
            for length in lengths:
                for letter in range(length):
                    left = cursor + letter * (height - 1)
                    self.fill_rect(left, top, left + height - 3, top + height)
                cursor += length * (height - 1) + height
        return


def draw(canvas):
    w, h = canvas.width, canvas.height
    canvas.frame(8, 8, w - 8, h - 8, 4)
    canvas.frame(16, 16, w - 16, h - 16, 1)
    # Title block, bottom right.
    tx0, ty0 = w - 236, h - 96
    canvas.frame(tx0, ty0, w - 16, h - 16, 2)
    canvas.fill_rect(tx0, ty0 + 26, w - 16, ty0 + 28)
    canvas.fill_rect(tx0, ty0 + 52, w - 16, ty0 + 54)
    canvas.fill_rect(tx0 + 110, ty0 + 26, tx0 + 112, h - 16)
    canvas.text(tx0 + 8, ty0 + 8, [[5, 3, 7, 4]])
    canvas.text(tx0 + 8, ty0 + 34, [[4, 6]])
    canvas.text(tx0 + 120, ty0 + 34, [[3, 2, 4]])
    canvas.text(tx0 + 8, ty0 + 60, [[6, 2], [3, 5]])
    canvas.text(tx0 + 120, ty0 + 60, [[2, 1, 3], [4]])
    # A flange: concentric circles with bolt holes and centre lines.
    cx, cy = 190, 200
    canvas.ring(cx, cy, 120, 3)
    canvas.ring(cx, cy, 60, 2)
    for k in range(6):
        angle = k * math.pi / 3
        canvas.ring(int(cx + 90 * math.cos(angle)), int(cy + 90 * math.sin(angle)), 12, 2)
    for offset in range(-140, 141, 12):  # dashed centre lines
        canvas.fill_rect(cx + offset, cy, cx + offset + 8, cy + 1)
        canvas.fill_rect(cx, cy + offset, cx + 1, cy + offset + 8)
    canvas.disc(cx, cy, 6)
    # A side view: a hatched rectangle with dimension lines.
    sx0, sy0, sx1, sy1 = 380, 70, 600, 250
    canvas.frame(sx0, sy0, sx1, sy1, 2)
    for k in range(0, (sx1 - sx0) + (sy1 - sy0), 14):
        x_start, y_start = sx0 + k, sy0
        x_end, y_end = sx0 + k - (sy1 - sy0), sy1
        if x_end < sx0:
            y_end = sy0 + (x_start - sx0)
            x_end = sx0
        if x_start > sx1:
            y_start = sy0 + (x_start - sx1)
            x_start = sx1
        if y_start < y_end:
            canvas.line(x_start, y_start, x_end, y_end, 1)
    canvas.line(sx0, sy1 + 20, sx1, sy1 + 20, 1)
    canvas.line(sx0, sy1 + 8, sx0, sy1 + 30, 1)
    canvas.line(sx1, sy1 + 8, sx1, sy1 + 30, 1)
    canvas.text((sx0 + sx1) // 2 - 20, sy1 + 26, [[3, 2]])
    # Leader lines and notes, left of the title block.
    canvas.line(60, 400, 150, 300, 2)
    canvas.text(40, 404, [[4, 3, 5], [6, 4], [2, 7, 3]])


def pbm(canvas, invert=False):
    """The picture as a raw PBM: rows of packed bits, 1 black (1 white when
    `invert`)."""
    out = bytearray(b"P4\n%d %d\n" % (canvas.width, canvas.height))
    for row in canvas.rows:
        padded = row + bytearray(-len(row) % 8)
        for at in range(0, len(padded), 8):
            byte = 0
            for pixel in padded[at:at + 8]:
                byte = byte << 1 | pixel
            out.append(byte ^ 0xFF if invert else byte)
    return bytes(out)


def encode(canvas, reference):
    """Header and data area: line headers of the counted kind (mark, words
    after the count, line number, pixel offset 0)."""
    args = [reference, "encode", "words-to-follow=%d" % WORDS_TO_FOLLOW,
            "resolution=%d" % DEVICE_RESOLUTION, "orientation=%d" % SCAN_LINE_ORIENTATION,
            "lines=counted", "first-line=%d" % FIRST_LINE_NUMBER, "-", "-"]
    # The lines (black, slot 0 of the table) are stored as 0, the background as 1.
    result = subprocess.run(args, input=pbm(canvas, invert=True), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("make_samples: %s failed: %s" % (reference, result.stderr.decode(errors="replace")))
    return with_colour_table(bytearray(result.stdout))


def with_colour_table(data):
    """The header's colour table: type, entries, and the entries from byte
    1024 (u16 slot, red, green, blue, little-endian): slot 0 black, slot 1
    white, the rest zero."""
    def put(at, value, size):
        data[at:at + size] = value.to_bytes(size, "little")

    put(0x214, COLOUR_TABLE_TYPE_EIGHT_BYTE, 2)
    put(0x218, COLOUR_TABLE_ENTRIES, 4)
    for slot in range(COLOUR_TABLE_ENTRIES):
        at = COLOUR_TABLE_OFFSET + 8 * slot
        intensity = FULL_INTENSITY if slot == 1 else 0
        for k, value in enumerate((slot, intensity, intensity, intensity)):
            put(at + 2 * k, value, 2)
    return bytes(data)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "samples", "drawing.cit")
    reference = os.environ.get("IRAST_REFERENCE") or \
        os.path.join(root, "build", "tests", "support", "irast_reference")
    if not os.access(reference, os.X_OK):
        sys.exit("make_samples: %s: no reference program there (build the tests, or set IRAST_REFERENCE)"
                 % reference)
    canvas = Canvas(WIDTH, HEIGHT)
    draw(canvas)
    data = encode(canvas, reference)
    with open(output, "wb") as f:
        f.write(data)
    print("%s: %d x %d, %d bytes" % (output, WIDTH, HEIGHT, len(data)))


if __name__ == "__main__":
    main()
