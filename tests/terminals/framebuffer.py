"""What the X server shows: Xvfb's screen, which it keeps in a file (-fbdir) in the XWD format,
read here with nothing but the standard library, and the cells of a terminal's window in it.

An XWD file is a header of 32-bit big-endian numbers (its own length first, then the format,
the depth, the size, the byte order, the bits of a pixel, the bytes of a line, the colour masks,
the number of colours...), the window's name, a colour map of 12 bytes an entry, and the pixels
line by line. Xvfb's screen of depth 24 has 32 bits a pixel, in the byte order the header says.
"""

import struct
import zlib
from dataclasses import dataclass
from pathlib import Path

HEADER_FIELDS = 25
ZPIXMAP = 2
LSB_FIRST = 0


class Image:
    """A rectangle of pixels, each a tuple (red, green, blue) of 0 to 255."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows  # height lists of width tuples

    def crop(self, x, y, width, height):
        x, y = max(x, 0), max(y, 0)
        width, height = min(width, self.width - x), min(height, self.height - y)
        return Image(width, height, [row[x:x + width] for row in self.rows[y:y + height]])

    def png(self):
        """The image as a PNG file's bytes, for a person to look at."""
        raw = b"".join(b"\0" + bytes(value for pixel in row for value in pixel)
                       for row in self.rows)

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
        return (b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))

    def save(self, path):
        Path(path).write_bytes(self.png())

    def scaled(self, factor):
        """The image larger by a whole `factor`, each pixel a square: a cell a person can see."""
        rows = []
        for row in self.rows:
            wide = [pixel for pixel in row for _ in range(factor)]
            rows.extend([wide] * factor)
        return Image(self.width * factor, self.height * factor, rows)


def luminance(pixel):
    red, green, blue = pixel
    return (299 * red + 587 * green + 114 * blue) // 1000


LIGHT = 160  # a pixel at least this bright is light
DARK = 60    # one at most this bright is dark


def light_share(image):
    """The share of the image's pixels that are light."""
    count = sum(1 for row in image.rows for pixel in row if luminance(pixel) >= LIGHT)
    return count / max(1, image.width * image.height)


def dark_share(image):
    """The share of the image's pixels that are dark."""
    count = sum(1 for row in image.rows for pixel in row if luminance(pixel) <= DARK)
    return count / max(1, image.width * image.height)


class Framebuffer:
    """Xvfb's screen 0 in the file `path`: read afresh at each look, as the server draws."""

    def __init__(self, path):
        self.path = Path(path)
        with open(self.path, "rb") as file:
            start = file.read(4 * HEADER_FIELDS)
            fields = struct.unpack(f">{HEADER_FIELDS}I", start)
        (header_size, _version, pixmap_format, _depth, self.width, self.height, _xoffset,
         byte_order, _unit, _bit_order, _pad, bits_per_pixel, self.bytes_per_line,
         _visual, red_mask, green_mask, blue_mask, _bits_per_rgb, _entries, colours,
         *_) = fields
        if pixmap_format != ZPIXMAP or bits_per_pixel != 32:
            raise RuntimeError(f"{path}: an XWD image of format {pixmap_format} and "
                               f"{bits_per_pixel} bits a pixel, not a 32-bit ZPixmap")
        self.pixels_at = header_size + 12 * colours
        order = "little" if byte_order == LSB_FIRST else "big"

        def place(mask):  # the byte of a colour among a pixel's four, from its mask
            shift = (mask & -mask).bit_length() - 1
            return shift // 8 if order == "little" else 3 - shift // 8
        self.places = (place(red_mask), place(green_mask), place(blue_mask))

    def grab(self, x, y, width, height):
        """The rectangle at (x, y), cut to the screen."""
        x, y = max(x, 0), max(y, 0)
        width, height = min(width, self.width - x), min(height, self.height - y)
        red, green, blue = self.places
        rows = []
        with open(self.path, "rb") as file:
            for line in range(y, y + height):
                file.seek(self.pixels_at + line * self.bytes_per_line + 4 * x)
                data = file.read(4 * width)
                rows.append(list(zip(data[red::4], data[green::4], data[blue::4])))
        return Image(width, height, rows)


def differing(one, other):
    """How many pixels of two images of one size look different: their brightness more than
    a quarter of the scale apart."""
    return sum(1 for row, other_row in zip(one.rows, other.rows)
               for pixel, other_pixel in zip(row, other_row)
               if abs(luminance(pixel) - luminance(other_pixel)) > 64)


def is_mark(pixel):
    """Red, as no terminal's own colours, borders or scroll bars are: the cells that a
    session paints red to show where the cells are."""
    red, green, blue = pixel
    return red >= 110 and red - max(green, blue) >= 80


def mark_boxes(image):
    """The boxes (left, top, right, bottom; right and bottom outside) around the red marks,
    one for each band of lines with red in them, from the top."""
    boxes = []
    for y, row in enumerate(image.rows):
        xs = [x for x, pixel in enumerate(row) if is_mark(pixel)]
        if not xs:
            continue
        if boxes and boxes[-1][3] == y:
            left, top, right, _ = boxes[-1]
            boxes[-1] = (min(left, xs[0]), top, max(right, xs[-1] + 1), y + 1)
        else:
            boxes.append((xs[0], y, xs[-1] + 1, y + 1))
    return boxes


@dataclass
class Grid:
    """Where a terminal's character cells stand in a picture of its window: the top-left
    corner of the first cell and the size of one, in pixels."""
    left: int
    top: int
    cell_width: int
    cell_height: int

    def box(self, row, column):
        """(x, y, width, height) of the cell at `row`, `column` (from 1)."""
        return (self.left + (column - 1) * self.cell_width,
                self.top + (row - 1) * self.cell_height, self.cell_width, self.cell_height)

    def moved(self, x, y):
        """The grid of a picture that starts at (x, y) of this one's."""
        return Grid(self.left + x, self.top + y, self.cell_width, self.cell_height)


def grid_from_marks(image, marks):
    """The grid of a window whose cells at `marks` (two (row, column) pairs, from 1, on rows
    apart, the second further right) are painted red; None while they are not both to be seen,
    or do not stand as one cell each."""
    boxes = mark_boxes(image)
    if len(boxes) != 2:
        return None
    (row, column), (other_row, other_column) = marks
    (left, top, right, bottom), (other_left, other_top, other_right, other_bottom) = boxes
    width = (other_left - left) / (other_column - column)
    height = (other_top - top) / (other_row - row)
    if width < 3 or height < 5 or width != int(width) or height != int(height):
        return None
    one_cell = [right - left, other_right - other_left, bottom - top, other_bottom - other_top]
    if one_cell != [width, width, height, height]:
        return None
    width, height = int(width), int(height)
    return Grid(left - (column - 1) * width, top - (row - 1) * height, width, height)
