"""gdal_translate -of IRAST decides black and white from what the source says:
min-is-white and min-is-black TIFFs, palette PNGs of either order, 1-bit grey
PNGs, a many-colour palette by luma, a band of 0 and 1 as a mask; a grey or
colour scan is refused unless THRESHOLD=N is given, and thresholded with it. Every output
is decoded by another program (the literal run-length decoder, libtiff's
Group 4 decoder through tifftopnm) and by irast."""

import os
import subprocess
import tempfile
import unittest

import numpy as np
from osgeo import gdal

import fixtures as fx


def luma(red, green, blue):
    # irast's rule: integer luma, rounded.
    return (299 * red + 587 * green + 114 * blue + 500) // 1000


class BlackAndWhiteTest(unittest.TestCase):
    def setUp(self):
        fx.require_plugin(self)
        self.folder_holder = tempfile.TemporaryDirectory()
        self.folder = self.folder_holder.name
        self.picture = fx.mixed_picture()  # 1 black

    def tearDown(self):
        self.folder_holder.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def netpbm_tiff(self, name, photometric):
        pbm = fx.write_file(self.folder, name + ".pbm", fx.pbm_bytes(self.picture))
        return fx.write_file(self.folder, name, fx.run_tool(["pnmtotiff", photometric, "-none", pbm]))

    def group4_tiff(self, name, photometric):
        plain = self.netpbm_tiff(name + ".plain.tif", photometric)
        fx.run_tool(["tiffcp", "-c", "g4", plain, self.path(name)])
        return self.path(name)

    def gdal_file(self, name, driver, values, table=None, data_type=gdal.GDT_Byte, options=()):
        """A one-band file of `values` written by GDAL's own driver, with a
        colour table of (r, g, b) entries when one is given."""
        height, width = values.shape
        mem = gdal.GetDriverByName("MEM").Create("", width, height, 1, data_type)
        band = mem.GetRasterBand(1)
        band.WriteArray(values)
        if table is not None:
            colours = gdal.ColorTable()
            for k, (r, g, b) in enumerate(table):
                colours.SetColorEntry(k, (r, g, b, 255))
            band.SetColorTable(colours)
        path = self.path(name)
        gdal.GetDriverByName(driver).CreateCopy(path, mem, options=list(options))
        return path

    def decoded(self, out, compress):
        """The written file's pixels (1 black) as other programs decode them."""
        with open(out, "rb") as f:
            written = f.read()
        height, width = self.read_size(written)
        data = written[fx.data_offset(written):]
        if compress == "RLE":
            return fx.literal_decode(data, width, height)
        return fx.libtiff_decode_group4(data, width, height)

    @staticmethod
    def read_size(written):
        width = int.from_bytes(written[0xB8:0xBC], "little")
        height = int.from_bytes(written[0xBC:0xC0], "little")
        return height, width

    def irast_reads(self, out):
        pbm = out + ".pbm"
        result = subprocess.run([os.environ["IRAST_CLI"], "convert", out, pbm],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        with open(pbm, "rb") as f:
            return fx.read_pnm(f.read())

    def assert_written_as(self, source, expected, options=()):
        for compress in ("RLE", "G4"):
            with self.subTest(compress=compress):
                out = self.path(os.path.basename(source) + "." + compress.lower())
                status, _, err = fx.gdal_program("gdal_translate", "-of", "IRAST", "-co", "COMPRESS=" + compress,
                                                 *options, source, out)
                self.assertEqual(status, 0, err)
                np.testing.assert_array_equal(self.decoded(out, compress), expected)
                np.testing.assert_array_equal(self.irast_reads(out), expected)
                np.testing.assert_array_equal(gdal.Open(out).ReadAsArray(), expected)

    def test_bi_level_sources_keep_their_black(self):
        p = self.picture
        black, white = (0, 0, 0), (255, 255, 255)
        cases = [
            # netpbm's TIFFs: photometric min-is-white and min-is-black.
            ("min-is-white.tif", lambda: self.netpbm_tiff("min-is-white.tif", "-miniswhite")),
            ("min-is-black.tif", lambda: self.netpbm_tiff("min-is-black.tif", "-minisblack")),
            # Fax-coded by libtiff's tiffcp, both photometrics.
            ("min-is-white-g4.tif", lambda: self.group4_tiff("min-is-white-g4.tif", "-miniswhite")),
            ("min-is-black-g4.tif", lambda: self.group4_tiff("min-is-black-g4.tif", "-minisblack")),
            # A 1-bit grey PNG, as netpbm writes a PBM: 0 black, 1 white.
            ("grey-1-bit.png", lambda: fx.write_file(self.folder, "grey-1-bit.png",
                                                      fx.run_tool(["pnmtopng"], stdin=fx.pbm_bytes(p)))),
            # Palette PNGs of either order.
            ("palette-black-first.png", lambda: self.gdal_file("palette-black-first.png", "PNG", 1 - p,
                                                               table=[black, white], options=["NBITS=1"])),
            ("palette-white-first.png", lambda: self.gdal_file("palette-white-first.png", "PNG", p,
                                                               table=[white, black], options=["NBITS=1"])),
            # A band of 0 and 1 with nothing else said: a mask, 1 black.
            ("mask.tif", lambda: self.gdal_file("mask.tif", "GTiff", p)),
            ("mask-uint16.tif", lambda: self.gdal_file("mask-uint16.tif", "GTiff", p, data_type=gdal.GDT_UInt16)),
            ("mask-float.tif", lambda: self.gdal_file("mask-float.tif", "GTiff", p, data_type=gdal.GDT_Float32)),
        ]
        for name, make in cases:
            with self.subTest(name):
                self.assert_written_as(make(), p)

    def test_palette_entries_by_luma(self):
        # Entry: colour, and whether its luma is below half (128).
        entries = [((255, 0, 0), True), ((255, 255, 0), False), ((0, 0, 160), True), ((200, 200, 200), False),
                   ((0, 218, 0), False), ((0, 217, 0), True)]
        for (r, g, b), is_black in entries:
            self.assertEqual(luma(r, g, b) < 128, is_black, (r, g, b))
        values = np.arange(48, dtype=np.uint8).reshape(6, 8) % len(entries)
        expected = np.array([entries[v][1] for v in values.flat], np.uint8).reshape(values.shape)
        source = self.gdal_file("many.png", "PNG", values, table=[c for c, _ in entries])
        self.assert_written_as(source, expected)
        # THRESHOLD moves the split for a palette too: at 60 only the blue entry is black.
        expected_at_60 = np.array([luma(*entries[v][0]) < 60 for v in values.flat], np.uint8).reshape(values.shape)
        self.assertEqual(expected_at_60.sum(), (values == 2).sum())
        self.assert_written_as(source, expected_at_60, options=["-co", "THRESHOLD=60"])

    def grey_scan(self):
        """A grey ramp with the picture's black drawn over it."""
        height, width = self.picture.shape
        ramp = np.tile(np.linspace(0, 255, width).astype(np.uint8), (height, 1))
        return np.where(self.picture == 1, 0, ramp).astype(np.uint8)

    def test_grey_scan_is_refused_without_a_threshold(self):
        scan = self.grey_scan()
        sources = [self.gdal_file("scan.png", "PNG", scan), self.gdal_file("scan.tif", "GTiff", scan),
                   self.gdal_file("scan16.tif", "GTiff", scan.astype(np.uint16) * 257, data_type=gdal.GDT_UInt16),
                   self.gdal_file("scan-float.tif", "GTiff", scan / 255.0, data_type=gdal.GDT_Float32)]
        for source in sources:
            with self.subTest(os.path.basename(source)):
                out = self.path("refused.rle")
                status, _, err = fx.gdal_program("gdal_translate", "-of", "IRAST", source, out)
                self.assertGreater(status, 0)
                self.assertIn(out + ": ", err)
                self.assertIn("grey", err)
                self.assertFalse(os.path.exists(out))
                if "float" not in source:
                    self.assertIn("THRESHOLD=N", err)

    def test_grey_scan_is_thresholded_with_one(self):
        scan = self.grey_scan()
        for threshold in (1, 100, 128, 256):
            expected = (scan < threshold).astype(np.uint8)
            with self.subTest(threshold=threshold):
                self.assert_written_as(self.gdal_file("scan.png", "PNG", scan), expected,
                                       options=["-co", "THRESHOLD=%d" % threshold])
                # A 16-bit scan of the same greys, scaled to 0..255.
                self.assert_written_as(self.gdal_file("scan16.tif", "GTiff", scan.astype(np.uint16) * 257,
                                                      data_type=gdal.GDT_UInt16), expected,
                                       options=["-co", "THRESHOLD=%d" % threshold])

    def test_colour_source_is_refused_without_a_threshold_and_written_with_one(self):
        height, width = self.picture.shape
        rng = np.random.default_rng(5)
        rgba = rng.integers(0, 256, (4, height, width), dtype=np.uint8)
        rgba[3, :, : width // 2] = 255  # opaque on the left, any alpha on the right
        rgba[:3, self.picture == 1] = 0
        for bands in (3, 4):
            name = "colour%d.png" % bands
            mem = gdal.GetDriverByName("MEM").Create("", width, height, bands)
            for k in range(bands):
                mem.GetRasterBand(k + 1).WriteArray(rgba[k])
            source = self.path(name)
            gdal.GetDriverByName("PNG").CreateCopy(source, mem)
            del mem
            with self.subTest(name, threshold=None):
                out = self.path("refused.rle")
                status, _, err = fx.gdal_program("gdal_translate", "-of", "IRAST", source, out)
                self.assertGreater(status, 0)
                self.assertIn("%s: the IRAST driver writes one band, and the source has %d: a colour source" %
                              (out, bands), err)
                self.assertIn("THRESHOLD=N", err)
                self.assertFalse(os.path.exists(out))
            r, g, b = (rgba[k].astype(np.int64) for k in range(3))
            alpha = rgba[3].astype(np.int64) if bands == 4 else 255
            over_white = (luma(r, g, b) * alpha + 255 * (255 - alpha) + 127) // 255
            for threshold in (100, 200):
                with self.subTest(name, threshold=threshold):
                    self.assert_written_as(source, (over_white < threshold).astype(np.uint8),
                                           options=["-co", "THRESHOLD=%d" % threshold])

    def test_threshold_option_is_listed_and_checked(self):
        status, out, err = fx.gdal_program("gdalinfo", "--format", fx.DRIVER)
        self.assertEqual(status, 0, err)
        self.assertIn("THRESHOLD", out)
        scan = self.gdal_file("scan.png", "PNG", self.grey_scan())
        for value in ("-1", "257", "half"):
            with self.subTest(value):
                out_path = self.path("bad.rle")
                status, _, err = fx.gdal_program("gdal_translate", "-of", "IRAST", "-co", "THRESHOLD=" + value,
                                                 scan, out_path)
                self.assertGreater(status, 0)
                self.assertIn("THRESHOLD=%s is not a number from 0 to 256" % value, err)
                self.assertFalse(os.path.exists(out_path))


if __name__ == "__main__":
    unittest.main()
