"""What a file may make the plugin take: a header that claims rows far wider
than its data is refused by the Group 4 coder's memory cap, with the cause
named, instead of being given gigabytes and blamed on the data."""

import gzip
import os
import subprocess
import sys
import tempfile
import unittest

from osgeo import gdal

import fixtures as fx

MIB = 1024 * 1024
# Far below what the coder's lines for such rows would take (8 bytes a
# pixel: 800 MB), well above what GDAL's programs take to start.
PEAK_LIMIT = 64 * MIB

# Runs the program given and prints the peak resident memory of it alone
# (the only child of a fresh interpreter), in bytes, then its exit status.
MEASURE = r"""
import resource, subprocess, sys
result = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
sys.stderr.write(result.stderr.decode(errors="replace"))
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024, result.returncode)
"""


def run_measured(*args):
    """(peak bytes, exit status, stderr) of one run of a program."""
    result = subprocess.run([sys.executable, "-c", MEASURE, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, check=True)
    peak, status = result.stdout.split()
    return int(peak), int(status), result.stderr.decode(errors="replace")


class LimitsTest(unittest.TestCase):
    def setUp(self):
        fx.require_plugin(self)
        self.folder_holder = tempfile.TemporaryDirectory()
        self.folder = self.folder_holder.name
        # 1,088 bytes: a header that claims rows of 100,000,000 pixels, and
        # 64 bytes of Group 4 data.
        data = fx.header(fx.GROUP4, 100_000_000, 100) + bytes([0x5A]) * 64
        self.assertEqual(len(data), 1088)
        self.path = fx.write_file(self.folder, "wide.cit", data)

    def tearDown(self):
        self.folder_holder.cleanup()

    def test_gdal_translate_refuses_a_picture_too_wide_for_the_coder(self):
        for output in ("out.tif", "out.rle"):
            with self.subTest(output):
                driver = "GTiff" if output.endswith(".tif") else fx.DRIVER
                peak, status, err = run_measured("gdal_translate", "-q", "-of", driver, self.path,
                                                 self.folder + "/" + output)
                self.assertNotEqual(status, 0, err)
                self.assertIn(self.path + ": picture too wide for the Group 4 coder", err)
                self.assertNotIn("corrupt", err)
                # Under the sanitizers the runtime's shadow memory and
                # quarantine count too; the cap is measured in the plain build.
                if not os.environ.get("IRAST_SANITIZED"):
                    self.assertLess(peak, PEAK_LIMIT, err)

    def test_reading_names_the_cause_as_memory_not_data(self):
        dataset = gdal.Open(self.path)
        self.assertEqual(dataset.RasterXSize, 100_000_000)
        gdal.ErrorReset()
        with self.assertRaises(RuntimeError) as raised:
            dataset.GetRasterBand(1).ReadAsArray(0, 0, 16, 1)
        self.assertIn(self.path + ": picture too wide for the Group 4 coder (rows of 100000000 pixels: ",
                      str(raised.exception))
        self.assertEqual(gdal.GetLastErrorNo(), gdal.CPLE_OutOfMemory)


class StreamingTest(unittest.TestCase):
    """The data area is read as a stream, a piece at a time, whatever the
    header claims and wherever the bytes come from."""

    def setUp(self):
        fx.require_plugin(self)
        self.folder_holder = tempfile.TemporaryDirectory()
        self.folder = self.folder_holder.name

    def tearDown(self):
        self.folder_holder.cleanup()

    def window(self, source, y=0, width=1000):
        """(peak bytes, exit status, stderr) of gdal_translate of one row."""
        return run_measured("gdal_translate", "-q", "-of", "GTiff", "-srcwin", "0", str(y), str(width), "1",
                            source, os.path.join(self.folder, "window.tif"))

    def assert_small(self, peak, err):
        if not os.environ.get("IRAST_SANITIZED"):
            self.assertLess(peak, PEAK_LIMIT, err)

    def test_hostile_headers_cost_a_piece_of_the_data(self):
        # 1,222 bytes claiming 721,420,325 x 23 pixels: refused as too wide.
        tiny = fx.write_file(self.folder, "tiny.cit", fx.header(fx.GROUP4, 721_420_325, 23) + bytes([0x5A]) * 198)
        self.assertEqual(os.path.getsize(tiny), 1222)
        peak, status, err = self.window(tiny)
        self.assertNotEqual(status, 0, err)
        self.assertIn(tiny + ": picture too wide for the Group 4 coder", err)
        self.assert_small(peak, err)
        # A header and a gigabyte of nothing (a sparse file): zero bits are no
        # code, found in the first piece.
        sparse = fx.write_file(self.folder, "sparse.cit", fx.header(fx.GROUP4, 5000, 1000))
        os.truncate(sparse, 1 << 30)
        peak, status, err = self.window(sparse)
        self.assertNotEqual(status, 0, err)
        self.assertIn(sparse + ": corrupt Group 4 data (row 0)", err)
        self.assert_small(peak, err)

    def test_uncompressed_rows_longer_than_the_file_are_refused_at_open(self):
        # Headers the fuzzer found: a few hundred bytes claiming uncompressed
        # rows of 2 to 5 GB (64-bit, 32-bit under a vertical orientation,
        # RGB right to left), which were taken before the data was looked at.
        for data_type, width, code, row_bytes in ((fx.FLOAT64, 620_757_011, 4, 4_966_056_088),
                                                  (fx.INT32, 536_870_931, 0, 2_147_483_724),
                                                  (fx.RGB, 721_420_307, 5, 2_164_260_921)):
            with self.subTest(data_type=data_type, orientation=code):
                path = fx.write_file(self.folder, "long.cot", fx.header(data_type, width, 12, orientation=code) +
                                     bytes(200))
                with self.assertRaises(RuntimeError) as raised:
                    gdal.Open(path)
                self.assertIn(path + ": not a readable Intergraph raster file (too short: a row of its %d pixels "
                              "takes %d bytes, its data holds 200)" % (width, row_bytes), str(raised.exception))
                peak, status, err = self.window(path)
                self.assertNotEqual(status, 0, err)
                self.assert_small(peak, err)
        # A file holding its first row but not the rest opens, and that row reads.
        path = fx.write_file(self.folder, "short.cot", fx.header(fx.GREY8, 1000, 10) + bytes(range(250)) * 4)
        dataset = gdal.Open(path)
        self.assertEqual(list(dataset.GetRasterBand(1).ReadAsArray(0, 0, 1000, 1)[0]), list(range(250)) * 4)

    def test_a_side_beyond_irasts_limit_is_refused_at_open(self):
        for width, height in ((1_100_000_000, 10), (10, 1_073_741_825)):
            with self.subTest((width, height)):
                path = fx.write_file(self.folder, "long.cit", fx.header(fx.GROUP4, width, height) + bytes(64))
                with self.assertRaises(RuntimeError) as raised:
                    gdal.Open(path)
                self.assertIn(path + ": picture too large (%d x %d pixels; at most 1073741824 a side)"
                              % (width, height), str(raised.exception))

    def test_a_gzipped_file_streams(self):
        # 800 million white rows of 1000 pixels (a 1 bit each, coded against
        # the row above), then the end of block: 100 MB of data in 100 KB of
        # gzip. Its top rows cost a piece of it.
        data = bytes([0xFF]) * (100 * MIB) + bytes([0x00, 0x08, 0x80])
        path = os.path.join(self.folder, "white.cit.gz")
        with gzip.open(path, "wb", compresslevel=1) as f:
            f.write(fx.header(fx.GROUP4, 1000, 8 * 100 * MIB) + data)
        for y in (0, 12345):
            with self.subTest(y):
                peak, status, err = self.window("/vsigzip/" + path, y)
                self.assertEqual(status, 0, err)
                self.assert_small(peak, err)
        dataset = gdal.Open("/vsigzip/" + path)
        row = dataset.GetRasterBand(1).ReadAsArray(0, 777, 1000, 1)
        self.assertEqual(int(row.sum()), 0)


if __name__ == "__main__":
    unittest.main()
