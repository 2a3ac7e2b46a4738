"""Fixtures for the GDAL plugin's tests, made without the plugin: pictures as
numpy arrays (0 white, 1 black), Intergraph headers and literal per-pixel
run-length data from the project's reference codec (the irast_reference
program the build makes from tests/support, the same codec the C++ tests and
the benchmarks check against), Group 4 data from libtiff's own tools
(netpbm's pnmtotiff, then tiffcp -c g4 -f lsb2msb), and a TIFF wrapper that
lets libtiff's tools decode a file's Group 4 data.

The tests run with GDAL_DRIVER_PATH pointing at the build's plugin folder and
IRAST_REFERENCE at the reference program.
"""

import os
import struct
import subprocess
import tempfile

import numpy as np
from osgeo import gdal

gdal.UseExceptions()

DRIVER = "IRAST"
TYPE_CODE = 0x0908
RUN_LENGTH = 9
GROUP4 = 24
GREY8, GREY16, INT32, FLOAT32, FLOAT64 = 2, 3, 4, 5, 6
COLOUR_RUNS = 10
ADAPTIVE_RGB, RGB, ADAPTIVE_GREY = 27, 28, 29
TILED = 65


def require_plugin(test_case):
    if gdal.GetDriverByName(DRIVER) is None:
        test_case.fail("the %s driver is not loaded; GDAL_DRIVER_PATH=%r"
                       % (DRIVER, os.environ.get("GDAL_DRIVER_PATH")))


# Pictures ------------------------------------------------------------------

def mixed_picture(width=61, height=45, seed=7):
    """Specks, stripes, and the rows that matter to a run-length coder:
    all white, all black, first and last pixel black, a lone pixel."""
    rng = np.random.default_rng(seed)
    picture = (rng.random((height, width)) < 0.3).astype(np.uint8)
    picture[0, :] = 0
    picture[1, :] = 1
    picture[2, :] = 0
    picture[2, 0] = picture[2, -1] = 1
    picture[3, :] = 0
    picture[3, width // 2] = 1
    picture[4, : width // 3] = 1
    picture[4, width // 3:] = 0
    picture[5:9, 10:20] = 1
    picture[:, 0] = 1
    return picture


def wide_picture():
    """Stretches longer than one run can count (65535 pixels)."""
    width = 70001
    picture = np.zeros((3, width), np.uint8)
    picture[0, :] = 1
    picture[2, 1000:67000] = 1
    return picture


def dense_picture(width=512, height=384, seed=11):
    """A dense map: ~97% black with white specks and lines."""
    rng = np.random.default_rng(seed)
    picture = (rng.random((height, width)) >= 0.02).astype(np.uint8)
    picture[::37, :] = 0
    picture[:, ::53] = 0
    return picture


# Headers and run-length data ---------------------------------------------

def reference(*args, stdin=None):
    """Runs the reference program; its exit status, standard output and error."""
    program = os.environ.get("IRAST_REFERENCE")
    if not program:
        raise RuntimeError("IRAST_REFERENCE does not name the reference program (tests/support)")
    result = subprocess.run([program] + list(args), input=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    return result.returncode, result.stdout, result.stderr.decode(errors="replace")


def _checked(*args, stdin=None):
    status, out, err = reference(*args, stdin=stdin)
    if status != 0:
        raise RuntimeError("irast_reference %s failed: %s" % (args[0], err))
    return out


def _header_fields(words_to_follow=510, device_resolution=0, scannable=0, orientation=4,
                   grid_version=3, application_type=0):
    return ["words-to-follow=%d" % words_to_follow, "resolution=%d" % device_resolution,
            "scannable=%d" % scannable, "orientation=%d" % orientation,
            "grid-version=%d" % grid_version, "application-type=%d" % application_type]


def header(data_type, width, height, **fields):
    """The header block, (words_to_follow + 2) * 2 bytes long; fields
    words_to_follow, device_resolution, scannable, orientation, grid_version,
    application_type."""
    return _checked("header", "data-type=%d" % data_type, "width=%d" % width,
                    "height=%d" % height, *_header_fields(**fields), "-")


def literal_run_length_data(picture, scannable=False):
    """The data area of the picture, pixel by pixel: off (white) runs first,
    an off run last, stretches over 65535 split by zero-length runs of the
    other colour; with `scannable` a line header (0x5900, words after it, row,
    0) before every row."""
    lines = ["lines=counted"] if scannable else []
    return _checked("encode", "data-only=1", *lines, "-", "-", stdin=pbm_bytes(picture))


def run_length_file(picture, **header_fields):
    lines = ["lines=counted"] if header_fields.get("scannable", 0) else []
    return _checked("encode", *_header_fields(**header_fields), *lines, "-", "-",
                    stdin=pbm_bytes(picture))


class CorruptData(Exception):
    pass


def literal_decode(data, width, height, scannable=False):
    """Decodes a run-length data area pixel by pixel."""
    args = ["decode", str(width), str(height)] + (["scannable"] if scannable else []) + ["-", "-"]
    status, out, err = reference(*args, stdin=bytes(data))
    if status == 1:
        raise CorruptData(err.strip())
    if status != 0:
        raise RuntimeError("irast_reference decode failed: %s" % err)
    return read_pnm(out)


def data_offset(file_bytes):
    return (struct.unpack_from("<H", file_bytes, 2)[0] + 2) * 2


# Every data type, written here field by field -----------------------------
#
# Independent of the code under test: the header's fields at the offsets the
# format description gives, every data area coded plainly per sample.

def upright(stored, code):
    """The upright picture (top row first, each left to right) of `stored`
    lines (array rows) under scan-line orientation `code`: bit 2 horizontal
    lines, bit 1 the first line at the bottom, bit 0 the first pixel on the
    right; vertical lines are the picture's columns."""
    a = np.asarray(stored)
    if code & 4:
        if code & 2:
            a = a[::-1]
        if code & 1:
            a = a[:, ::-1]
        return a
    a = np.swapaxes(a, 0, 1)  # line j is column j, its pixel i row i
    if code & 1:
        a = a[:, ::-1]
    if code & 2:
        a = a[::-1]
    return a


def adaptive_row(samples):
    """One colour row as adaptive run-length atoms: a repeat (count -n, one
    byte) for every stretch of 2 or more equal samples, literals (count n, n
    bytes) of at most 127 between them."""
    out = bytearray()
    samples = bytes(samples)
    k = 0
    literal = bytearray()

    def flush():
        while literal:
            piece = literal[:127]
            out.append(len(piece))
            out.extend(piece)
            del literal[:127]

    while k < len(samples):
        n = 1
        while k + n < len(samples) and samples[k + n] == samples[k] and n < 128:
            n += 1
        if n >= 2:
            flush()
            out.append(256 - n)
            out.append(samples[k])
        else:
            literal.append(samples[k])
        k += n
    flush()
    return bytes(out)


def data_area(data_type, stored):
    """The data area of the stored lines: samples little-endian, RGB as
    (height, width, 3); colour runs with their line headers."""
    a = np.asarray(stored)
    if data_type == GREY8:
        return a.astype(np.uint8).tobytes()
    if data_type == GREY16:
        return a.astype("<i2" if a.dtype.kind == "i" else "<u2").tobytes()
    if data_type == INT32:
        return a.astype("<i4" if a.dtype.kind == "i" else "<u4").tobytes()
    if data_type == FLOAT32:
        return a.astype("<f4").tobytes()
    if data_type == FLOAT64:
        return a.astype("<f8").tobytes()
    if data_type == RGB:
        return a.astype(np.uint8).tobytes()
    if data_type == ADAPTIVE_GREY:
        return b"".join(adaptive_row(row) for row in a.astype(np.uint8))
    if data_type == ADAPTIVE_RGB:
        return b"".join(adaptive_row(line[:, c]) for line in a.astype(np.uint8) for c in range(3))
    if data_type == COLOUR_RUNS:
        out = bytearray()
        for j, line in enumerate(a):
            pairs = []
            for value in line:
                if pairs and pairs[-1][0] == value:
                    pairs[-1][1] += 1
                else:
                    pairs.append([int(value), 1])
            out += struct.pack("<HHHH", 0x5900, 2 + 2 * len(pairs), j + 1, 0)
            for value, run in pairs:
                out += struct.pack("<HH", value, run)
        return bytes(out)
    if data_type == RUN_LENGTH:
        return literal_run_length_data(a.astype(np.uint8))
    if data_type == GROUP4:
        return libtiff_group4_data(a.astype(np.uint8))
    raise ValueError("no data area for data type %d" % data_type)


def raster_header(data_type, width, height, orientation=4, colours=None, matrix=None, minimum=None,
                  device_resolution=0, scannable=0):
    """A header of two blocks (more for a colour table: eight-byte entries of
    slot, red, green, blue, the 8-bit values in the high bytes)."""
    table = b""
    if colours is not None:
        table = b"".join(struct.pack("<4H", k, r << 8, g << 8, b << 8) for k, (r, g, b) in enumerate(colours))
        table += bytes(-len(table) % 512)
    length = 1024 + len(table)
    h = bytearray(length)
    struct.pack_into("<HHH", h, 0, TYPE_CODE, length // 2 - 2, data_type)
    if matrix is not None:
        struct.pack_into("<16d", h, 0x38, *matrix)
    struct.pack_into("<IIhBB", h, 0xB8, width, height, device_resolution, orientation, scannable)
    if minimum is not None:
        h[0x1EC:0x1F4] = minimum
    h[0x1FF] = 3
    if colours is not None:
        struct.pack_into("<HHI", h, 0x214, 2, 0, len(colours))
        h[1024:] = table
    return bytes(h)


def tile_directory(tile_type, tile_size, tiles):
    """The tile directory before `tiles` (their coded bytes, row-major, None
    for a tile without data), and the tiles packed after it."""
    fixed = bytearray(0x80)
    size = 0x80 + 12 * len(tiles)
    struct.pack_into("<HHIHH", fixed, 0, 1, 7, (size - 8) // 2, 1, 1)
    struct.pack_into("<HH", fixed, 0x10, 1, tile_type)
    struct.pack_into("<I", fixed, 0x78, tile_size)
    entries = bytearray()
    body = bytearray()
    for tile in tiles:
        if tile is None:
            entries += struct.pack("<III", 0, 0, 0)
        else:
            entries += struct.pack("<III", size + len(body), len(tile), len(tile))
            body += tile
    return bytes(fixed) + bytes(entries) + bytes(body)


def raster_file(data_type, stored, orientation=4, colours=None, matrix=None, minimum=None, tile_type=None,
                tile_size=128, absent=()):
    """A whole file of the stored lines. Tiled (data type 65): tiles of
    `tile_type`, clipped at the right and bottom edges, those in `absent`
    (row-major indices) without data."""
    a = np.asarray(stored)
    height, width = a.shape[:2]
    scannable = 1 if data_type == COLOUR_RUNS else 0
    head = raster_header(data_type, width, height, orientation, colours, matrix, minimum, scannable=scannable)
    if data_type != TILED:
        return head + data_area(data_type, a)
    tiles = []
    for ty in range(0, height, tile_size):
        for tx in range(0, width, tile_size):
            index = len(tiles)
            piece = a[ty: ty + tile_size, tx: tx + tile_size]
            if index in absent:
                tiles.append(None)
            elif tile_type == COLOUR_RUNS:
                # Tiles carry no line headers: the pairs alone.
                coded = data_area(COLOUR_RUNS, piece)
                rows = bytearray()
                at = 0
                while at < len(coded):
                    words = struct.unpack_from("<H", coded, at + 2)[0]
                    rows += coded[at + 8: at + 4 + 2 * words]
                    at += 4 + 2 * words
                tiles.append(bytes(rows))
            elif tile_type in (30, 31, 32, 65, 67):
                tiles.append(bytes(16))
            else:
                tiles.append(data_area(tile_type, piece))
    return head + tile_directory(tile_type, tile_size, tiles)


def gdal_checksum(array):
    """GDAL's checksums of the bands of an array ((height, width) or
    (height, width, bands)), from its in-memory driver."""
    a = np.asarray(array)
    if a.ndim == 2:
        a = a[:, :, None]
    types = {"u1": gdal.GDT_Byte, "u2": gdal.GDT_UInt16, "i2": gdal.GDT_Int16, "u4": gdal.GDT_UInt32,
             "i4": gdal.GDT_Int32, "f4": gdal.GDT_Float32, "f8": gdal.GDT_Float64}
    dataset = gdal.GetDriverByName("MEM").Create("", a.shape[1], a.shape[0], a.shape[2],
                                                 types[a.dtype.str[1:]])
    for k in range(a.shape[2]):
        dataset.GetRasterBand(k + 1).WriteArray(a[:, :, k])
    return [dataset.GetRasterBand(k + 1).Checksum() for k in range(a.shape[2])]


# Netpbm and libtiff's tools ------------------------------------------------

def pbm_bytes(picture):
    height, width = picture.shape
    return b"P4\n%d %d\n" % (width, height) + np.packbits(picture, axis=1).tobytes()


def read_pnm(data):
    """A PBM (P4), PGM (P5) or PPM (P6) of maxval 255 as an array (height,
    width), or (height, width, 3) for a PPM; PBM 1 is black."""
    fields, at = [], 2
    magic = data[:2]
    wanted = 2 if magic == b"P4" else 3
    if magic not in (b"P4", b"P5", b"P6"):
        raise ValueError("not a PBM, PGM or PPM: %r" % magic)
    while len(fields) < wanted:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    at += 1
    width, height = fields[0], fields[1]
    if magic == b"P4":
        packed = np.frombuffer(data[at:], np.uint8).reshape(height, -1)
        return np.unpackbits(packed, axis=1)[:, :width]
    assert fields[2] == 255, "maxval %d" % fields[2]
    if magic == b"P5":
        return np.frombuffer(data[at:at + width * height], np.uint8).reshape(height, width)
    return np.frombuffer(data[at:at + 3 * width * height], np.uint8).reshape(height, width, 3)


def black_pixels(shown):
    """1 where a picture netpbm shows is black, 0 where white; anything
    else (a grey, a colour) fails."""
    if shown.ndim == 2 and shown.max() <= 1:
        return shown  # PBM: 1 is black
    if shown.ndim == 3:
        assert (shown == shown[:, :, :1]).all(), "not grey"
        shown = shown[:, :, 0]
    assert np.isin(shown, (0, 255)).all(), "not black and white"
    return (shown == 0).astype(np.uint8)


def run_tool(args, stdin=None):
    result = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(args), result.stderr.decode(errors="replace")))
    return result.stdout


def tiff_strips(tiff):
    """Offsets and byte counts of a classic TIFF's strips (first directory)."""
    order = "<" if tiff[:2] == b"II" else ">"
    ifd = struct.unpack_from(order + "I", tiff, 4)[0]
    count = struct.unpack_from(order + "H", tiff, ifd)[0]
    tags = {}
    for k in range(count):
        tag, kind, n, value = struct.unpack_from(order + "HHI4s", tiff, ifd + 2 + 12 * k)
        if tag not in (273, 279):
            continue
        code = "H" if kind == 3 else "I"
        size = struct.calcsize(code) * n
        raw = value if size <= 4 else tiff[struct.unpack(order + "I", value)[0]:][:size]
        tags[tag] = struct.unpack(order + code * n, raw[:size])
    return tags[273], tags[279]


def libtiff_group4_data(picture):
    """The picture as headerless Group 4 data, least significant bit first,
    coded by libtiff's tiffcp from netpbm's TIFF of a PBM."""
    height = picture.shape[0]
    with tempfile.TemporaryDirectory() as folder:
        plain = os.path.join(folder, "plain.tif")
        coded = os.path.join(folder, "g4.tif")
        with open(plain, "wb") as f:
            f.write(run_tool(["pnmtotiff", "-miniswhite", "-none"], stdin=pbm_bytes(picture)))
        run_tool(["tiffcp", "-c", "g4", "-f", "lsb2msb", "-r", str(height), plain, coded])
        with open(coded, "rb") as f:
            tiff = f.read()
    offsets, counts = tiff_strips(tiff)
    assert len(offsets) == 1, "tiffcp wrote %d strips" % len(offsets)
    return tiff[offsets[0]: offsets[0] + counts[0]]


def group4_file(picture, **header_fields):
    height, width = picture.shape
    return header(GROUP4, width, height, **header_fields) + libtiff_group4_data(picture)


def group4_as_tiff(data, width, height):
    """Headerless Group 4 data (white 0, least significant bit first) as the
    one strip of a TIFF, for libtiff's tools to decode."""
    entries = [
        (256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, 4), (262, 3, 0),
        (266, 3, 2), (273, 4, 0), (277, 3, 1), (278, 4, height), (279, 4, len(data)),
        (293, 4, 0),
    ]
    ifd_offset = 8
    strip_offset = ifd_offset + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd_offset))
    out += struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        if tag == 273:
            value = strip_offset
        if kind == 3:
            out += struct.pack("<HHIHH", tag, kind, 1, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, 1, value)
    out += struct.pack("<I", 0)
    return bytes(out) + data


def libtiff_decode_group4(data, width, height):
    """Decodes headerless Group 4 data with netpbm's tifftopnm (libtiff)."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "wrapped.tif")
        with open(path, "wb") as f:
            f.write(group4_as_tiff(data, width, height))
        return read_pnm(run_tool(["tifftopnm", path]))


# GDAL's programs -----------------------------------------------------------

def gdal_program(*args):
    """Runs one of GDAL's programs; (exit status, stdout, stderr) as text."""
    result = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")


def mem_checksum(picture):
    """GDAL's checksum of the picture, from its in-memory driver."""
    height, width = picture.shape
    dataset = gdal.GetDriverByName("MEM").Create("", width, height, 1, gdal.GDT_Byte)
    dataset.GetRasterBand(1).WriteArray(picture)
    return dataset.GetRasterBand(1).Checksum()


def write_file(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path
