"""Damaged files: a GDAL error that names the file and the reason, for the
rows the damage reaches and no others, and never a crash."""

import struct
import tempfile
import unittest

import numpy as np
from osgeo import gdal

import fixtures as fx

WIDTH = 20


def rows_data(rows):
    return b"".join(struct.pack("<%dH" % len(r), *r) for r in rows)


class CorruptTest(unittest.TestCase):
    def setUp(self):
        fx.require_plugin(self)
        self.folder_holder = tempfile.TemporaryDirectory()
        self.folder = self.folder_holder.name

    def tearDown(self):
        self.folder_holder.cleanup()

    def assert_rows_fail_from(self, path, first_bad, height, reason):
        """Rows above `first_bad` read; that row and every one after it fail
        with `reason`; whole-picture reads fail too."""
        dataset = gdal.Open(path)
        band = dataset.GetRasterBand(1)
        for y in range(first_bad):
            band.ReadAsArray(0, y, dataset.RasterXSize, 1)
        for y in sorted({first_bad, height - 1}):
            with self.assertRaises(RuntimeError) as raised:
                band.ReadAsArray(0, y, dataset.RasterXSize, 1)
            self.assertIn(path + ": ", str(raised.exception))
            self.assertIn(reason, str(raised.exception))
        # The rows before the damage stay readable after it.
        if first_bad > 0:
            band.FlushCache()
            band.ReadAsArray(0, 0, dataset.RasterXSize, 1)
        with self.assertRaises(RuntimeError):
            dataset.ReadAsArray()

    def test_run_length_damage(self):
        good = [[3, 5, 12], [0, 20, 0], [20], [0, 1, 18, 1, 0]]
        cases = [
            # name, rows of values (or raw bytes), first bad row, reason
            ("past-width", good[:2] + [[21]] + good[2:], 2, "corrupt (a run passes the end of row 2)"),
            ("past-width-after-on-run", [[0, 20, 3]] + good, 0, "corrupt (a run passes the end of row 0)"),
            ("on-runs-past-width", good[:1] + [[5, 10, 6]] + good, 1, "corrupt (a run passes the end of row 1)"),
            ("truncated-between-rows", good[:3], 3, "ends before its last row (row 3)"),
            ("truncated-in-a-row", good[:2] + [[0, 20]], 2, "ends before its last row (row 2)"),
            ("truncated-odd-byte", rows_data(good[:1]) + b"\x05", 1, "ends before its last row (row 1)"),
            ("header-only", [], 0, "ends before its last row (row 0)"),
        ]
        height = 4
        for name, rows, first_bad, reason in cases:
            with self.subTest(name):
                data = rows if isinstance(rows, bytes) else rows_data(rows)
                path = fx.write_file(self.folder, name + ".rle",
                                     fx.header(fx.RUN_LENGTH, WIDTH, height) + data)
                self.assert_rows_fail_from(path, first_bad, height, reason)

    def test_group4_damage(self):
        picture = fx.dense_picture(256, 64)
        data = fx.libtiff_group4_data(picture)
        head = fx.header(fx.GROUP4, 256, 64)
        cases = [
            ("no-data", b""),
            ("garbage", bytes([0x00]) * 64),
            ("truncated", data[: len(data) // 3]),
        ]
        for name, damaged in cases:
            with self.subTest(name):
                path = fx.write_file(self.folder, name + ".cit", head + damaged)
                dataset = gdal.Open(path)
                with self.assertRaises(RuntimeError) as raised:
                    dataset.ReadAsArray()
                self.assertIn(path + ": corrupt Group 4 data (row ", str(raised.exception))

    def test_group4_data_that_does_not_end_with_the_picture(self):
        # Black at the right edge, so that the rows cannot pass for a wider
        # or narrower picture's; data after the end of block, or none, is
        # found at the last row, the rows above it read.
        picture = fx.mixed_picture(640, 40)
        data = fx.libtiff_group4_data(picture)
        cases = [
            ("wider", 1280, 40, data, None),
            ("narrower", 639, 40, data, None),
            ("trailing", 640, 40, data + b"\x00\x00\x2a", 39),
            ("no-end", 640, 40, data[:-3], 39),
        ]
        for name, width, height, body, row in cases:
            with self.subTest(name):
                path = fx.write_file(self.folder, name + ".cit", fx.header(fx.GROUP4, width, height) + body)
                dataset = gdal.Open(path)
                with self.assertRaises(RuntimeError) as raised:
                    dataset.ReadAsArray()
                message = str(raised.exception)
                self.assertIn(path + ": corrupt Group 4 data (row ", message)
                if row is not None:
                    self.assertIn("(row %d)" % row, message)
                    np.testing.assert_array_equal(dataset.ReadAsArray(0, 0, width, row), picture[:row])
        padded = fx.write_file(self.folder, "padded.cit", fx.header(fx.GROUP4, 640, 40) + data + bytes(320))
        np.testing.assert_array_equal(gdal.Open(padded).ReadAsArray(), picture)

    def test_rows_above_group4_damage_stay_readable_whatever_was_read(self):
        picture = fx.dense_picture(256, 200)
        data = bytearray(fx.libtiff_group4_data(picture))
        for at in range(len(data) // 2, len(data) // 2 + 24):
            data[at] ^= 0x5A
        path = fx.write_file(self.folder, "damaged.cit", fx.header(fx.GROUP4, 256, 200) + bytes(data))
        dataset = gdal.Open(path)
        band = dataset.GetRasterBand(1)
        with self.assertRaises(RuntimeError) as raised:
            band.ReadAsArray()
        message = str(raised.exception)
        self.assertIn(path + ": corrupt Group 4 data (row ", message)
        broken = int(message.split("(row ")[1].split(")")[0])
        self.assertGreater(broken, 2)
        # After the damaged row, and after a row past it, in any order.
        for y in (broken - 1, 0, broken // 2, broken - 1, 1):
            with self.assertRaises(RuntimeError):
                band.ReadAsArray(0, broken + 1, 256, 1)
            band.FlushCache()
            np.testing.assert_array_equal(band.ReadAsArray(0, y, 256, 1)[0], picture[y], "row %d" % y)
            np.testing.assert_array_equal(band.ReadAsArray(0, 0, 256, y + 1), picture[: y + 1])

    def test_headers_that_claim_far_more_than_the_data(self):
        # Describing such a file costs nothing; reading fails where the data ends.
        # (Each 1 bit of the Group 4 bytes is a whole white row, coded as its
        # reference row: 0x5A has four, so 32 bytes end within 128 rows.)
        cases = [("huge.rle", fx.header(fx.RUN_LENGTH, 200_000_000, 1_000_000) + rows_data([[1000]]), 0,
                  "its run-length data ends before its last row (row 0)"),
                 ("huge.cit", fx.header(fx.GROUP4, 1_000_000, 1_000_000) + bytes([0x5A]) * 32, 200,
                  "corrupt Group 4 data (row ")]
        for name, data, row, reason in cases:
            with self.subTest(name):
                path = fx.write_file(self.folder, name, data)
                status, out, err = fx.gdal_program("gdalinfo", path)
                self.assertEqual(status, 0, err)
                self.assertIn("Size is %d, 1000000" % struct.unpack_from("<I", data, 184), out)
                dataset = gdal.Open(path)
                with self.assertRaises(RuntimeError) as raised:
                    dataset.GetRasterBand(1).ReadAsArray(0, row, 16, 1)
                self.assertIn(reason, str(raised.exception))

    def test_gdal_programs_report_the_damage(self):
        path = fx.write_file(self.folder, "bad.rle", fx.header(fx.RUN_LENGTH, WIDTH, 2) + rows_data([[20], [25]]))
        for program in (["gdalinfo", "-checksum", path],
                        ["gdal_translate", "-of", "GTiff", path, self.folder + "/bad.tif"]):
            with self.subTest(program[0]):
                status, _, err = fx.gdal_program(*program)
                if program[0] == "gdal_translate":
                    self.assertGreater(status, 0)
                else:
                    # gdalinfo reports a failed checksum and goes on.
                    self.assertGreaterEqual(status, 0)
                self.assertIn(path + ": its run-length data is corrupt (a run passes the end of row 1)", err)

    def test_random_damage_never_crashes(self):
        # Any outcome but a crash or a wrong success is fine: either the
        # picture reads, or GDAL raises the driver's error.
        picture = fx.mixed_picture()
        rng = np.random.default_rng(5)
        for name, data in (("any.rle", fx.run_length_file(picture)),
                           ("any.cit", fx.group4_file(picture))):
            path = "/vsimem/damage/" + name
            for trial in range(150):
                damaged = bytearray(data)
                for at in rng.integers(1024, len(data), size=int(rng.integers(1, 4))):
                    damaged[at] = int(rng.integers(0, 256))
                if trial % 5 == 0:
                    damaged = damaged[: int(rng.integers(1024, len(data)))]
                gdal.FileFromMemBuffer(path, bytes(damaged))
                literal = None
                if name.endswith(".rle"):
                    try:
                        literal = fx.literal_decode(bytes(damaged[1024:]), picture.shape[1], picture.shape[0])
                    except fx.CorruptData:
                        pass
                try:
                    values = gdal.Open(path).ReadAsArray()
                    self.assertTrue(np.isin(values, (0, 1)).all())
                    if name.endswith(".rle"):
                        # The literal decoder agrees that the damage left a readable file.
                        self.assertIsNotNone(literal, "trial %d" % trial)
                        np.testing.assert_array_equal(values, literal)
                except RuntimeError as error:
                    self.assertIn(path + ": ", str(error))
                    if name.endswith(".rle"):
                        self.assertIsNone(literal, "trial %d: %s" % (trial, error))
                finally:
                    gdal.Unlink(path)


if __name__ == "__main__":
    unittest.main()
