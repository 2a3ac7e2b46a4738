"""Every data type the plugin reads, from files the fixtures write field by
field: bands of their type, the upright picture under every scan-line
orientation, tiled files equal to untiled ones, colour tables and the matrix
as geotransform; and what the plugin writes (grey, RGB, their adaptive
run-length forms, tiled Group 4, the matrix) decoded here without it and read
by GDAL's own programs."""

import json
import os
import struct
import tempfile
import unittest

import numpy as np
from osgeo import gdal

import fixtures as fx

RNG = np.random.default_rng(19)
HEIGHT, WIDTH = 21, 37


def stretches(shape, values, longest, dtype=np.uint8):
    """Samples in stretches of 1 to `longest` equal values (runs for the
    run-length coders, single values for their literals)."""
    flat = np.empty(int(np.prod(shape)), dtype)
    k = 0
    while k < flat.size:
        n = int(RNG.integers(1, longest + 1))
        flat[k: k + n] = values[int(RNG.integers(0, len(values)))]
        k += n
    return flat.reshape(shape)


GREY = stretches((HEIGHT, WIDTH), np.arange(256), 6)
RGB_PICTURE = stretches((HEIGHT, WIDTH, 3), np.arange(256), 5)
BILEVEL = (RNG.random((HEIGHT, WIDTH)) < 0.4).astype(np.uint8)
WORDS = stretches((HEIGHT, WIDTH), np.array([0, 1, 255, 256, 40000, 65535]), 3, np.uint16)
SIGNED_WORDS = stretches((HEIGHT, WIDTH), np.array([-32768, -5, 0, 7, 32767]), 3, np.int16)
LONGS = stretches((HEIGHT, WIDTH), np.array([0, 74, 255, 2 ** 31 + 5, 2 ** 32 - 1], np.uint64), 3).astype(np.uint32)
SIGNED_LONGS = stretches((HEIGHT, WIDTH), np.array([-2 ** 31, -1, 0, 2 ** 31 - 1]), 3, np.int32)
FLOATS = RNG.normal(0, 1e3, (HEIGHT, WIDTH)).astype(np.float32)
DOUBLES = RNG.normal(0, 1e9, (HEIGHT, WIDTH))
INDICES = stretches((HEIGHT, WIDTH), np.array([0, 3, 248, 300]), 9, np.uint16)
RAMP = [(k, k, k) for k in range(256)]
MAP_TABLE = [(0, 0, 0), (255, 255, 255)] + [(0, 0, 0)] * 254  # as real bi-level files hold it


def minimum(value, fmt):
    return struct.pack("<" + fmt, value) + bytes(8 - struct.calcsize(fmt))


# (name, data type, stored lines, header fields, GDAL type, colour table or None)
READ_CASES = [
    ("grey", fx.GREY8, GREY, {}, gdal.GDT_Byte, None),
    ("grey with a table", fx.GREY8, GREY, {"colours": RAMP}, gdal.GDT_Byte, RAMP),
    ("16-bit", fx.GREY16, WORDS, {}, gdal.GDT_UInt16, None),
    ("16-bit signed", fx.GREY16, SIGNED_WORDS, {"minimum": minimum(-32768, "h")}, gdal.GDT_Int16, None),
    ("32-bit", fx.INT32, LONGS, {}, gdal.GDT_UInt32, None),
    ("32-bit signed", fx.INT32, SIGNED_LONGS, {"minimum": minimum(-1, "i")}, gdal.GDT_Int32, None),
    ("float", fx.FLOAT32, FLOATS, {}, gdal.GDT_Float32, None),
    ("double", fx.FLOAT64, DOUBLES, {}, gdal.GDT_Float64, None),
    ("colour runs", fx.COLOUR_RUNS, INDICES, {}, gdal.GDT_UInt16, None),
    ("RGB", fx.RGB, RGB_PICTURE, {}, gdal.GDT_Byte, None),
    ("adaptive RGB", fx.ADAPTIVE_RGB, RGB_PICTURE, {}, gdal.GDT_Byte, None),
    ("adaptive grey", fx.ADAPTIVE_GREY, GREY, {}, gdal.GDT_Byte, None),
    ("adaptive grey with a table", fx.ADAPTIVE_GREY, GREY, {"colours": RAMP}, gdal.GDT_Byte, RAMP),
    ("run-length", fx.RUN_LENGTH, BILEVEL, {}, gdal.GDT_Byte, [(255, 255, 255), (0, 0, 0)]),
    ("Group 4", fx.GROUP4, BILEVEL, {}, gdal.GDT_Byte, [(255, 255, 255), (0, 0, 0)]),
    ("Group 4 with the map table", fx.GROUP4, BILEVEL, {"colours": MAP_TABLE}, gdal.GDT_Byte, MAP_TABLE[:2]),
]


def as_array(dataset):
    """(height, width) for one band, (height, width, bands) for more."""
    a = dataset.ReadAsArray()
    return a if a.ndim == 2 else np.moveaxis(a, 0, 2)


def adaptive_decode(data, width, height, planes):
    """The adaptive run-length data area, atom by atom: each colour row coded
    on its own, counts 1..127 literals, -1..-128 repeats."""
    out = np.zeros((height, width, planes), np.uint8)
    at = 0
    for y in range(height):
        for p in range(planes):
            x = 0
            while x < width:
                n = data[at] if data[at] < 128 else data[at] - 256
                assert n != 0, "a count of 0"
                if n > 0:
                    out[y, x: x + n, p] = list(data[at + 1: at + 1 + n])
                    at += 1 + n
                else:
                    out[y, x: x - n, p] = data[at + 1]
                    at += 2
                    n = -n
                x += n
                assert x <= width, "an atom crosses its row"
    assert at == len(data), "bytes after the last row"
    return out if planes == 3 else out[:, :, 0]


class DataTypesTest(unittest.TestCase):
    def setUp(self):
        fx.require_plugin(self)
        self.folder_holder = tempfile.TemporaryDirectory()
        self.folder = self.folder_holder.name

    def tearDown(self):
        self.folder_holder.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        return fx.write_file(self.folder, name, data)

    def program(self, *args):
        status, out, err = fx.gdal_program(*args)
        self.assertEqual(status, 0, err)
        return out

    def assert_reads_as(self, path, expected, gdal_type, table):
        dataset = gdal.Open(path)
        self.assertEqual(dataset.GetDriver().ShortName, fx.DRIVER)
        bands = 1 if expected.ndim == 2 else expected.shape[2]
        self.assertEqual(dataset.RasterCount, bands)
        self.assertEqual((dataset.RasterYSize, dataset.RasterXSize), expected.shape[:2])
        for b in range(1, bands + 1):
            band = dataset.GetRasterBand(b)
            self.assertEqual(band.DataType, gdal_type)
            self.assertEqual(band.GetBlockSize(), [expected.shape[1], 1])
        np.testing.assert_array_equal(as_array(dataset), expected)
        band = dataset.GetRasterBand(1)
        if bands == 3:
            self.assertEqual([dataset.GetRasterBand(b).GetColorInterpretation() for b in (1, 2, 3)],
                             [gdal.GCI_RedBand, gdal.GCI_GreenBand, gdal.GCI_BlueBand])
        if table is None:
            self.assertIsNone(band.GetColorTable())
        else:
            colours = band.GetColorTable()
            self.assertEqual([colours.GetColorEntry(k) for k in range(colours.GetCount())],
                             [(r, g, b, 255) for r, g, b in table])
        if expected.dtype == np.uint8 and bands == 1 and expected.max() <= 1 and gdal_type == gdal.GDT_Byte \
                and table is not None and len(table) == 2:
            self.assertEqual(band.GetMetadataItem("NBITS", "IMAGE_STRUCTURE"), "1")
        # GDAL's own program sees the same samples.
        info = json.loads(self.program("gdalinfo", "-json", "-checksum", path))
        self.assertEqual([b["checksum"] for b in info["bands"]], fx.gdal_checksum(expected))

    def test_every_data_type_reads_as_its_samples(self):
        for name, data_type, stored, fields, gdal_type, table in READ_CASES:
            with self.subTest(name):
                path = self.write("file.cot", fx.raster_file(data_type, stored, **fields))
                self.assert_reads_as(path, stored, gdal_type, table)

    def test_every_orientation_reads_upright(self):
        for code in range(8):
            for name, data_type, stored in (("grey", fx.GREY8, GREY), ("RGB", fx.ADAPTIVE_RGB, RGB_PICTURE),
                                            ("bi-level", fx.RUN_LENGTH, BILEVEL)):
                with self.subTest(name, orientation=code):
                    path = self.write("file.cot", fx.raster_file(data_type, stored, orientation=code))
                    expected = fx.upright(stored, code)
                    np.testing.assert_array_equal(as_array(gdal.Open(path)), expected)
                    dataset = gdal.Open(path)
                    # Rows read bottom up and windows from the middle are the same pixels.
                    band = dataset.GetRasterBand(1)
                    plane = expected if expected.ndim == 2 else expected[:, :, 0]
                    for y in reversed(range(dataset.RasterYSize)):
                        np.testing.assert_array_equal(band.ReadAsArray(3, y, dataset.RasterXSize - 5, 1)[0],
                                                      plane[y, 3: dataset.RasterXSize - 2])
                    self.assertEqual(dataset.GetMetadataItem("INTERGRAPH_ORIENTATION"), str(code))

    def test_tiled_files_read_as_the_untiled_picture(self):
        cases = [(fx.GREY8, GREY), (fx.ADAPTIVE_GREY, GREY), (fx.RGB, RGB_PICTURE), (fx.ADAPTIVE_RGB, RGB_PICTURE),
                 (fx.GREY16, WORDS), (fx.COLOUR_RUNS, INDICES), (fx.RUN_LENGTH, BILEVEL), (fx.GROUP4, BILEVEL)]
        for tile_type, stored in cases:
            for tile_size, absent in ((8, ()), (16, (1,)), (64, ())):
                with self.subTest(tiles=tile_type, tile_size=tile_size, absent=absent):
                    path = self.write("tiled.tg4", fx.raster_file(fx.TILED, stored, tile_type=tile_type,
                                                                  tile_size=tile_size, absent=absent))
                    expected = np.array(stored)
                    across = (WIDTH + tile_size - 1) // tile_size
                    for index in absent:  # no data: 0
                        ty, tx = divmod(index, across)
                        expected[ty * tile_size: (ty + 1) * tile_size, tx * tile_size: (tx + 1) * tile_size] = 0
                    dataset = gdal.Open(path)
                    np.testing.assert_array_equal(as_array(dataset), expected)
                    self.assertEqual(dataset.GetMetadataItem("INTERGRAPH_TILE_SIZE"), str(tile_size))
                    # Tiles are blocks of their own, of every band.
                    for k in range(dataset.RasterCount):
                        band = dataset.GetRasterBand(k + 1)
                        self.assertEqual(band.GetBlockSize(), [tile_size, tile_size])
                        plane = expected if expected.ndim == 2 else expected[:, :, k]
                        for x, y in ((0, 0), (WIDTH - 9, HEIGHT - 6), (5, 3)):
                            np.testing.assert_array_equal(band.ReadAsArray(x, y, 9, 6), plane[y: y + 6, x: x + 9])

    def test_tiled_files_of_every_horizontal_orientation(self):
        # Tiles cut the stored lines, so under codes 5 to 7 an upright block
        # meets up to four tiles unless the sides are multiples of the tile
        # size (the 16 x 32 crop). Each file holds the stored lines of the
        # same upright picture: tiled, its untiled twin and the code-4 file
        # of the upright picture read the same, in any order of windows.
        kinds = ((fx.RUN_LENGTH, BILEVEL), (fx.GROUP4, BILEVEL), (fx.ADAPTIVE_GREY, GREY), (fx.GREY16, WORDS),
                 (fx.RGB, RGB_PICTURE))
        layouts = ((8, (), False), (16, (1,), False), (64, (), False), (8, (), True))
        cases = [(kind, layout, code) for kind in kinds for layout in layouts for code in range(4, 8)]
        for (tile_type, whole), (tile_size, absent, crop), code in cases:
            picture = whole[:16, :32] if crop else whole
            height, width = picture.shape[:2]
            with self.subTest(code=code, tiles=tile_type, tile_size=tile_size, size=picture.shape):
                stored = fx.upright(picture, code)  # each mirror is its own inverse
                expected = np.array(picture)
                across = (width + tile_size - 1) // tile_size
                for index in absent:  # no data: 0, where the stored tile falls upright
                    ty, tx = divmod(index, across)
                    hole = np.zeros(stored.shape[:2], np.uint8)
                    hole[ty * tile_size: (ty + 1) * tile_size, tx * tile_size: (tx + 1) * tile_size] = 1
                    expected[fx.upright(hole, code) == 1] = 0
                tiled = self.write("tiled.tg4", fx.raster_file(fx.TILED, stored, orientation=code,
                                                               tile_type=tile_type, tile_size=tile_size,
                                                               absent=absent))
                dataset = gdal.Open(tiled)
                self.assertEqual(dataset.GetRasterBand(1).GetBlockSize(), [tile_size, tile_size])
                if not absent:
                    untiled = self.write("untiled.rle", fx.raster_file(tile_type, stored, orientation=code))
                    upright = self.write("upright.tg4", fx.raster_file(fx.TILED, picture, tile_type=tile_type,
                                                                       tile_size=tile_size))
                    np.testing.assert_array_equal(as_array(gdal.Open(untiled)), expected)
                    np.testing.assert_array_equal(as_array(gdal.Open(upright)), expected)
                # Windows from the bottom right up, across block edges, then the whole.
                for y in reversed(range(0, height - 5, 5)):
                    for x in reversed(range(0, width - 7, 6)):
                        window = dataset.ReadAsArray(x, y, 7, 5)
                        if window.ndim == 3:
                            window = np.moveaxis(window, 0, 2)
                        np.testing.assert_array_equal(window, expected[y: y + 5, x: x + 7])
                np.testing.assert_array_equal(as_array(gdal.Open(tiled)), expected)

    def test_a_damaged_tile_is_named_and_the_others_read(self):
        picture = fx.mixed_picture(width=40, height=24)
        data = bytearray(fx.raster_file(fx.TILED, picture, tile_type=fx.GROUP4, tile_size=16))
        start = fx.data_offset(data)
        offset, _, used = struct.unpack_from("<III", data, start + 0x80 + 12 * 1)
        data[start + offset: start + offset + used] = bytes([0xFF]) * used  # no code begins with twelve 1 bits
        path = self.write("damaged.tg4", bytes(data))
        dataset = gdal.Open(path)
        band = dataset.GetRasterBand(1)
        with self.assertRaises(RuntimeError) as raised:
            band.ReadAsArray(16, 0, 16, 16)
        self.assertIn(path + ": ", str(raised.exception))
        self.assertIn("(tile 1, column 1, row 0)", str(raised.exception))
        for x, y in ((0, 0), (32, 0), (0, 16), (16, 16)):
            np.testing.assert_array_equal(band.ReadAsArray(x, y, 8, 8), picture[y: y + 8, x: x + 8])

    def test_the_matrix_is_the_geotransform_where_it_is_affine(self):
        affine = [60, 0, 0, 440690, 0, -60, 0, 3751320, 0, 0, 1, 0, 0, 0, 0, 1]
        rotated = [2, 0.5, 0, 1000, 0.25, -3, 0, 5000, 0, 0, 0, 0, 0, 0, 0, 1]
        identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
        perspective = [60, 0, 0, 440690, 0, -60, 0, 3751320, 0, 0, 1, 0, 0.001, 0, 0, 1]
        cases = [("affine", affine, 4, (440690, 60, 0, 3751320, 0, -60)),
                 ("rotated", rotated, 4, (1000, 2, 0.5, 5000, 0.25, -3)),
                 ("identity", identity, 4, None), ("zeros", [0] * 16, 4, None),
                 ("not affine", perspective, 4, None), ("affine, lines bottom first", affine, 6, None)]
        for name, matrix, code, transform in cases:
            with self.subTest(name):
                path = self.write("map.cot", fx.raster_file(fx.GREY8, GREY, matrix=matrix, orientation=code))
                dataset = gdal.Open(path)
                if transform is None:
                    self.assertEqual(dataset.GetGeoTransform(), (0, 1, 0, 0, 0, 1))
                else:
                    self.assertEqual(dataset.GetGeoTransform(), transform)
                kept = dataset.GetMetadataItem("INTERGRAPH_MATRIX")
                if transform is None and name not in ("identity", "zeros"):
                    self.assertEqual([float(v) for v in kept.split(",")], [float(v) for v in matrix])
                else:
                    self.assertIsNone(kept)
                del dataset
                self.assertEqual(os.listdir(self.folder), ["map.cot"])

    # Writing ------------------------------------------------------------

    def georeferenced_source(self, picture, name="source.tif"):
        """A GeoTIFF placed by gdal_translate -a_ullr, as a GIS user makes one."""
        plain = self.path("plain.tif")
        mem = gdal.GetDriverByName("MEM").Create("", picture.shape[1], picture.shape[0],
                                                 1 if picture.ndim == 2 else picture.shape[2])
        for b in range(mem.RasterCount):
            mem.GetRasterBand(b + 1).WriteArray(picture if picture.ndim == 2 else picture[:, :, b])
        gdal.GetDriverByName("GTiff").CreateCopy(plain, mem)
        del mem
        out = self.path(name)
        self.program("gdal_translate", "-a_ullr", "440720", "3751320", str(440720 + 60 * picture.shape[1]),
                     str(3751320 - 60 * picture.shape[0]), plain, out)
        return out

    def written(self, source, name, *options):
        out = self.path(name)
        self.program("gdal_translate", "-of", fx.DRIVER, *options, source, out)
        with open(out, "rb") as f:
            return out, f.read()

    def assert_header(self, data, data_type, width, height):
        self.assertEqual(struct.unpack_from("<HHH", data, 0)[::2], (fx.TYPE_CODE, data_type))
        self.assertEqual(struct.unpack_from("<II", data, 0xB8), (width, height))
        self.assertEqual(data[0xC2], 4)
        self.assertEqual(struct.unpack_from("<16d", data, 0x38),
                         (60, 0, 0, 440720, 0, -60, 0, 3751320, 0, 0, 1, 0, 0, 0, 0, 1))

    def assert_gdal_reads(self, path, expected):
        dataset = gdal.Open(path)
        np.testing.assert_array_equal(as_array(dataset), expected)
        self.assertEqual(dataset.GetGeoTransform(), (440720, 60, 0, 3751320, 0, -60))
        info = json.loads(self.program("gdalinfo", "-json", "-checksum", path))
        self.assertEqual([b["checksum"] for b in info["bands"]], fx.gdal_checksum(expected))
        # Back to a GeoTIFF: the values and the placement.
        back = self.path("back.tif")
        self.program("gdal_translate", path, back)
        tiff = gdal.Open(back)
        np.testing.assert_array_equal(as_array(tiff), expected)
        self.assertEqual(tiff.GetGeoTransform(), (440720, 60, 0, 3751320, 0, -60))

    def test_grey_and_rgb_written_uncompressed_and_adaptive(self):
        cases = [("grey.cot", [], GREY, fx.GREY8), ("grey-rle.cot", ["-co", "COMPRESS=RLE"], GREY, fx.ADAPTIVE_GREY),
                 ("colour.rgb", [], RGB_PICTURE, fx.RGB),
                 ("colour-rle.rgb", ["-co", "COMPRESS=RLE"], RGB_PICTURE, fx.ADAPTIVE_RGB)]
        for name, options, picture, data_type in cases:
            with self.subTest(name):
                source = self.georeferenced_source(picture)
                out, data = self.written(source, name, *options)
                self.assert_header(data, data_type, WIDTH, HEIGHT)
                area = data[fx.data_offset(data):]
                planes = 1 if picture.ndim == 2 else 3
                if data_type in (fx.GREY8, fx.RGB):
                    self.assertEqual(area, picture.astype(np.uint8).tobytes())
                else:
                    np.testing.assert_array_equal(adaptive_decode(area, WIDTH, HEIGHT, planes), picture)
                self.assert_gdal_reads(out, picture)
                # Nothing beside it: the header holds the placement.
                self.assertNotIn(name + ".aux.xml", os.listdir(self.folder))

    def test_tiled_group4_written_for_tg4(self):
        picture = fx.mixed_picture(width=300, height=200)
        source = self.georeferenced_source(picture)
        for name, options, tile_size in (("map.tg4", [], 128), ("map16.tg4", ["-co", "BLOCKSIZE=16"], 16),
                                         ("tiled.cit", ["-co", "TILED=YES", "-co", "BLOCKSIZE=256"], 256)):
            with self.subTest(name):
                out, data = self.written(source, name, *options)
                self.assert_header(data, fx.TILED, 300, 200)
                start = fx.data_offset(data)
                directory = data[start:]
                application, sub, words = struct.unpack_from("<HHI", directory, 0)
                self.assertEqual((application, sub), (1, 7))
                self.assertEqual(struct.unpack_from("<H", directory, 0x12)[0], fx.GROUP4)
                self.assertEqual(struct.unpack_from("<I", directory, 0x78)[0], tile_size)
                across, down = -(-300 // tile_size), -(-200 // tile_size)
                self.assertEqual(8 + 2 * words, 0x80 + 12 * across * down)
                # Every tile decoded by libtiff, clipped at the edges, in row-major order.
                assembled = np.zeros_like(picture)
                end = 8 + 2 * words
                for index in range(across * down):
                    offset, allocated, used = struct.unpack_from("<III", directory, 0x80 + 12 * index)
                    self.assertEqual(offset, end, "tiles packed after the directory in order")
                    self.assertEqual(allocated, used)
                    end += used
                    ty, tx = divmod(index, across)
                    w, h = min(tile_size, 300 - tx * tile_size), min(tile_size, 200 - ty * tile_size)
                    assembled[ty * tile_size: ty * tile_size + h, tx * tile_size: tx * tile_size + w] = \
                        fx.libtiff_decode_group4(directory[offset: offset + used], w, h)
                self.assertEqual(end, len(directory))
                np.testing.assert_array_equal(assembled, picture)
                self.assert_gdal_reads(out, picture)

    def test_a_colour_table_is_written_and_read_back(self):
        table = [(k, 255 - k, (7 * k) % 256) for k in range(256)]
        mem = gdal.GetDriverByName("MEM").Create("", WIDTH, HEIGHT, 1)
        mem.GetRasterBand(1).WriteArray(GREY)
        colours = gdal.ColorTable()
        for k, (r, g, b) in enumerate(table):
            colours.SetColorEntry(k, (r, g, b, 255))
        mem.GetRasterBand(1).SetColorTable(colours)
        source = self.path("palette.tif")
        gdal.GetDriverByName("GTiff").CreateCopy(source, mem)
        del mem
        for name, options in (("palette.cot", []), ("palette-rle.cot", ["-co", "COMPRESS=RLE"])):
            with self.subTest(name):
                out, data = self.written(source, name, *options)
                self.assertEqual(struct.unpack_from("<HHI", data, 0x214), (2, 0, 256))
                entries = [struct.unpack_from("<4H", data, 1024 + 8 * k) for k in range(256)]
                self.assertEqual(entries, [(k, r << 8, g << 8, b << 8) for k, (r, g, b) in enumerate(table)])
                self.assertEqual(fx.data_offset(data), 1024 + 2048)
                self.assert_reads_as(out, GREY, gdal.GDT_Byte, table)
                # Through a GeoTIFF and back: the table and the values.
                back = self.path("back.tif")
                self.program("gdal_translate", out, back)
                again, _ = self.written(back, "again.cot", *options)
                self.assert_reads_as(again, GREY, gdal.GDT_Byte, table)

    def test_choices_that_do_not_add_up_are_refused(self):
        grey = self.georeferenced_source(GREY)
        bilevel = self.write("bilevel.rle", fx.run_length_file(BILEVEL))
        cases = [(grey, "a.cot", ["-co", "TILED=YES"], "TILED=YES"),
                 (bilevel, "b.rle", ["-co", "TILED=YES", "-co", "COMPRESS=RLE"], "TILED=YES"),
                 (bilevel, "c.rle", ["-co", "COMPRESS=NONE"], "COMPRESS=NONE"),
                 (bilevel, "d.tg4", ["-co", "BLOCKSIZE=12"], "BLOCKSIZE=12 is not a multiple of 8")]
        for source, name, options, reason in cases:
            with self.subTest(name):
                out = self.path(name)
                status, _, err = fx.gdal_program("gdal_translate", "-of", fx.DRIVER, *options, source, out)
                self.assertGreater(status, 0)
                self.assertIn(out + ": " + reason, err)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
