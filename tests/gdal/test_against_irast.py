"""The plugin and irast agree: the same file converted by gdal_translate and
by irast gives the same pixels (both outputs read by netpbm), and a file
that gdal_translate -of IRAST writes is the one irast writes from the same
picture, data area byte for byte, and irast reads it back to the picture."""

import os
import subprocess
import tempfile
import unittest

import numpy as np

import fixtures as fx

IRAST = os.environ.get("IRAST_CLI", "")


def irast(*args):
    result = subprocess.run([IRAST, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise AssertionError("irast %s: %s" % (" ".join(args), result.stderr.decode(errors="replace")))


class AgainstIrastTest(unittest.TestCase):
    def setUp(self):
        fx.require_plugin(self)
        if not os.path.exists(IRAST):
            self.fail("IRAST_CLI does not name irast: %r" % IRAST)
        self.folder_holder = tempfile.TemporaryDirectory()
        self.folder = self.folder_holder.name

    def tearDown(self):
        self.folder_holder.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def shown(self, path):
        """The picture netpbm reads from a PNG or PBM file."""
        with open(path, "rb") as f:
            data = f.read()
        if path.endswith(".png"):
            data = fx.run_tool(["pngtopnm", path])
        return fx.black_pixels(fx.read_pnm(data))

    def test_our_files_convert_to_the_same_pixels(self):
        pictures = [("mixed", fx.mixed_picture()), ("wide", fx.wide_picture()), ("dense", fx.dense_picture())]
        for name, picture in pictures:
            for kind, make in (("rle", fx.run_length_file), ("g4", fx.group4_file)):
                with self.subTest(picture=name, kind=kind):
                    source = fx.write_file(self.folder, "%s-%s.int" % (name, kind), make(picture))
                    by_gdal = self.path("%s-%s.gdal.png" % (name, kind))
                    status, _, err = fx.gdal_program("gdal_translate", "-q", "-of", "PNG", source, by_gdal)
                    self.assertEqual(status, 0, err)
                    by_irast = self.path("%s-%s.irast.png" % (name, kind))
                    irast("convert", source, by_irast)
                    np.testing.assert_array_equal(self.shown(by_gdal), picture)
                    np.testing.assert_array_equal(self.shown(by_irast), picture)

    def test_written_files_match_irast_and_read_back(self):
        for name, picture in (("mixed", fx.mixed_picture()), ("dense", fx.dense_picture())):
            # One source for both: a bi-level TIFF that netpbm makes (GDAL has no PBM reader here).
            pbm = fx.write_file(self.folder, name + ".pbm", fx.pbm_bytes(picture))
            source = fx.write_file(self.folder, name + ".tif",
                                   fx.run_tool(["pnmtotiff", "-miniswhite", "-none", pbm]))
            for compress, form in (("RLE", "rle"), ("G4", "g4")):
                with self.subTest(picture=name, compress=compress):
                    by_gdal = self.path("%s.%s.gdal" % (name, form))
                    status, _, err = fx.gdal_program("gdal_translate", "-q", "-of", "IRAST",
                                                     "-co", "COMPRESS=" + compress, source, by_gdal)
                    self.assertEqual(status, 0, err)
                    # An Intergraph name; --format sets the data type.
                    by_irast = self.path("%s-%s-irast.rle" % (name, form))
                    irast("convert", "--format", form, source, by_irast)
                    with open(by_gdal, "rb") as f:
                        gdal_bytes = f.read()
                    with open(by_irast, "rb") as f:
                        irast_bytes = f.read()
                    # Neither source gives a resolution; the data areas are the same codes.
                    self.assertEqual(fx.data_offset(gdal_bytes), fx.data_offset(irast_bytes))
                    self.assertEqual(gdal_bytes[1024:], irast_bytes[1024:])
                    back = self.path("%s.%s.back.pbm" % (name, form))
                    irast("convert", by_gdal, back)
                    np.testing.assert_array_equal(self.shown(back), picture)

    def test_irast_reads_what_the_plugin_writes_of_every_kind(self):
        """irast's own reader (the codec's, not the plugin's) describes and
        checks every kind the plugin writes, with the matrix; a tiled Group 4
        file converts to its picture."""
        import json
        from osgeo import gdal
        rng = np.random.default_rng(4)
        grey = rng.integers(0, 256, (30, 50)).astype(np.uint8)
        grey[:, 10:30] = 77
        rgb = rng.integers(0, 4, (30, 50, 3)).astype(np.uint8) * 60
        bilevel = fx.mixed_picture(width=300, height=150)
        cases = [("grey.cot", grey, [], 2), ("grey-rle.cot", grey, ["-co", "COMPRESS=RLE"], 29),
                 ("rgb.rgb", rgb, [], 28), ("rgb-rle.rgb", rgb, ["-co", "COMPRESS=RLE"], 27),
                 ("map.tg4", bilevel, [], 65)]
        for name, picture, options, data_type in cases:
            with self.subTest(name):
                bands = 1 if picture.ndim == 2 else 3
                mem = gdal.GetDriverByName("MEM").Create("", picture.shape[1], picture.shape[0], bands)
                for b in range(bands):
                    mem.GetRasterBand(b + 1).WriteArray(picture if bands == 1 else picture[:, :, b])
                mem.SetGeoTransform((1000.5, 0.25, 0, 2000, 0, -0.25))
                out = self.path(name)
                gdal.GetDriverByName(fx.DRIVER).CreateCopy(out, mem, options=[o for o in options if o != "-co"])
                del mem
                result = subprocess.run([IRAST, "info", "--json", "--check", out], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                info = json.loads(result.stdout)
                self.assertEqual(info["data_type"], data_type)
                self.assertEqual((info["width"], info["height"]), (picture.shape[1], picture.shape[0]))
                self.assertEqual(info["check"], "ok")
                self.assertEqual(info["matrix"], [0.25, 0, 0, 1000.5, 0, -0.25, 0, 2000, 0, 0, 1, 0, 0, 0, 0, 1])
                if data_type == 65:
                    back = self.path("map.pbm")
                    irast("convert", out, back)
                    np.testing.assert_array_equal(self.shown(back), bilevel)


if __name__ == "__main__":
    unittest.main()
