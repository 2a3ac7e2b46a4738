"""gdal_translate from our files to GTiff and PNG, and to our files with
-of IRAST, checked pixel for pixel by other readers: GDAL's GTiff and PNG
drivers, netpbm's tifftopnm and pngtopnm, libtiff's tiffinfo, the literal
run-length decoder of the fixtures."""

import os
import tempfile
import unittest

import numpy as np
from osgeo import gdal

import fixtures as fx


class TranslateTest(unittest.TestCase):
    def setUp(self):
        fx.require_plugin(self)
        self.folder_holder = tempfile.TemporaryDirectory()
        self.folder = self.folder_holder.name

    def tearDown(self):
        self.folder_holder.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def translate(self, *args):
        status, out, err = fx.gdal_program("gdal_translate", *args)
        self.assertEqual(status, 0, err)
        return out

    def sources(self):
        """Our files of the mixed and the wide picture, both data types."""
        mixed = fx.mixed_picture()
        wide = fx.wide_picture()
        return [
            ("mixed.rle", fx.run_length_file(mixed, device_resolution=-300), mixed),
            ("mixed.cit", fx.group4_file(mixed, device_resolution=-300), mixed),
            ("scannable.rle", fx.run_length_file(mixed, words_to_follow=5374, scannable=1), mixed),
            ("wide.rle", fx.run_length_file(wide), wide),
            ("wide.cit", fx.group4_file(wide), wide),
        ]

    def test_to_gtiff_and_png_pixel_for_pixel(self):
        for name, data, picture in self.sources():
            with self.subTest(name):
                source = fx.write_file(self.folder, name, data)
                tiff = self.path(name + ".tif")
                png = self.path(name + ".png")
                self.translate("-of", "GTiff", source, tiff)
                self.translate("-of", "PNG", source, png)
                # netpbm shows the pictures as the palette colours them.
                for output in (tiff, png):
                    tool = "tifftopnm" if output == tiff else "pngtopnm"
                    shown = fx.read_pnm(fx.run_tool([tool, output]))
                    np.testing.assert_array_equal(fx.black_pixels(shown), picture, err_msg=tool)
                    values = gdal.Open(output).ReadAsArray()
                    np.testing.assert_array_equal(values, picture, err_msg=output)
                # Bi-level stays bi-level, and the resolution reaches the TIFF tags.
                tags = fx.run_tool(["tiffinfo", tiff]).decode()
                self.assertIn("Bits/Sample: 1", tags)
                if "mixed" in name and "scannable" not in name:
                    self.assertIn("Resolution: 300, 300 pixels/inch", tags)
                else:
                    self.assertNotIn("Resolution", tags)

    def test_to_irast_both_kinds_read_back_identically(self):
        mixed = fx.mixed_picture()
        sources = [("mixed.tif", mixed), ("wide.tif", fx.wide_picture())]
        for source_name, picture in sources:
            height, width = picture.shape
            source = self.path(source_name)
            fx.write_file(self.folder, source_name + ".pbm", fx.pbm_bytes(picture))
            # A TIFF made by netpbm from the PBM is the source.
            fx.write_file(self.folder, source_name, fx.run_tool(
                ["pnmtotiff", "-miniswhite", "-none", "-xresolution", "200", "-yresolution", "200",
                 self.path(source_name + ".pbm")]))
            for compress in ("RLE", "G4"):
                with self.subTest(source=source_name, compress=compress):
                    out = self.path("%s.%s.out" % (source_name, compress))
                    self.translate("-of", "IRAST", "-co", "COMPRESS=" + compress, source, out)
                    with open(out, "rb") as f:
                        written = f.read()
                    self.assertEqual(fx.data_offset(written), 1024)
                    expected_header = fx.header(fx.RUN_LENGTH if compress == "RLE" else fx.GROUP4,
                                                width, height, device_resolution=-200)
                    self.assertEqual(written[:1024], expected_header)
                    data = written[1024:]
                    if compress == "RLE":
                        decoded = fx.literal_decode(data, width, height)
                        # The runs are the literal encoder's, value for value.
                        self.assertEqual(data, fx.literal_run_length_data(picture))
                    else:
                        decoded = fx.libtiff_decode_group4(data, width, height)
                        # libtiff's own encoder, through tiffcp, codes the same bits.
                        self.assertEqual(data, fx.libtiff_group4_data(picture))
                    np.testing.assert_array_equal(decoded, picture)
                    np.testing.assert_array_equal(gdal.Open(out).ReadAsArray(), picture)
                    # Cross-check to come: irast's own conversion of the same
                    # source gives the same file, and irast reads this one back
                    # to the same picture.

    def test_compression_follows_the_extension_unless_asked(self):
        picture = fx.mixed_picture()
        source = fx.write_file(self.folder, "source.rle", fx.run_length_file(picture))
        cases = [("a.rle", [], fx.RUN_LENGTH), ("a.cit", [], fx.GROUP4), ("a.cot", [], fx.RUN_LENGTH),
                 ("a.tg4", [], fx.TILED), ("c.tg4", ["-co", "TILED=NO"], fx.GROUP4),
                 ("c.cit", ["-co", "TILED=YES"], fx.TILED), ("d.tg4", ["-co", "COMPRESS=RLE"], fx.RUN_LENGTH),
                 ("b.cit", ["-co", "COMPRESS=RLE"], fx.RUN_LENGTH), ("b.rle", ["-co", "COMPRESS=g4"], fx.GROUP4)]
        for name, options, data_type in cases:
            with self.subTest(name, options=options):
                out = self.path(name)
                self.translate("-of", "IRAST", *options, source, out)
                with open(out, "rb") as f:
                    written = f.read()
                self.assertEqual(int.from_bytes(written[4:6], "little"), data_type)
                np.testing.assert_array_equal(gdal.Open(out).ReadAsArray(), picture)

    def test_resolution_in_centimetres_and_none(self):
        picture = fx.mixed_picture()
        # 118.11 pixels per centimetre is 300 dpi; a unitless resolution is none.
        cases = [("cm", ["-mo", "TIFFTAG_XRESOLUTION=118.11", "-mo", "TIFFTAG_YRESOLUTION=118.11",
                         "-mo", "TIFFTAG_RESOLUTIONUNIT=3"], -300),
                 ("inch", ["-mo", "TIFFTAG_XRESOLUTION=600", "-mo", "TIFFTAG_RESOLUTIONUNIT=2"], -600),
                 ("unitless", ["-mo", "TIFFTAG_XRESOLUTION=600", "-mo", "TIFFTAG_RESOLUTIONUNIT=1"], 0),
                 ("none", [], 0)]
        for name, options, field in cases:
            with self.subTest(name):
                tiff = self.path(name + ".tif")
                mem = gdal.GetDriverByName("MEM").Create("", picture.shape[1], picture.shape[0], 1)
                mem.GetRasterBand(1).WriteArray(picture)
                gdal.GetDriverByName("GTiff").CreateCopy(tiff, mem)
                del mem
                out = self.path(name + ".rle")
                self.translate(*options, "-of", "IRAST", tiff, out)
                with open(out, "rb") as f:
                    written = f.read()
                self.assertEqual(int.from_bytes(written[192:194], "little", signed=True), field)

    def test_a_band_of_0_and_1_is_a_mask_in_any_data_type(self):
        # Nothing but 0 and 1, no colour table, no NBITS: 1 is black, as this
        # driver's own values. Any other value makes the band grey, refused
        # with the value and its place; a complex band has no black and white.
        mask = np.array([[0, 1, 1, 0, 0, 1, 0, 0], [0, 0, 0, 0, 0, 0, 0, 1]])
        cases = [(gdal.GDT_Byte, 255, "255"), (gdal.GDT_UInt16, 65535, "65535"), (gdal.GDT_Int16, -1, "-1"),
                 (gdal.GDT_Int32, 2, "2"), (gdal.GDT_Float32, 0.5, "0.5"), (gdal.GDT_Float64, float("nan"), "nan")]
        for data_type, other, other_text in cases:
            with self.subTest(gdal.GetDataTypeName(data_type)):
                source = self.path("values.tif")
                dataset = gdal.GetDriverByName("GTiff").Create(source, 8, 2, 1, data_type)
                dataset.GetRasterBand(1).WriteArray(mask)
                del dataset
                for compress in ("RLE", "G4"):
                    out = self.path("values." + compress)
                    self.translate("-of", "IRAST", "-co", "COMPRESS=" + compress, source, out)
                    np.testing.assert_array_equal(gdal.Open(out).ReadAsArray(), mask)
                dataset = gdal.Open(source, gdal.GA_Update)
                dataset.GetRasterBand(1).WriteArray(np.array([[other]]), 6, 1)
                del dataset
                out = self.path("grey.rle")
                status, _, err = fx.gdal_program("gdal_translate", "-of", "IRAST", source, out)
                self.assertGreater(status, 0)
                self.assertIn("%s: not written: the source's value %s (row 1, column 6) is neither 0 (white) "
                              "nor 1 (black): the source is grey" % (out, other_text), err)
                self.assertFalse(os.path.exists(out))
        complex_source = self.path("complex.tif")
        dataset = gdal.GetDriverByName("GTiff").Create(complex_source, 8, 2, 1, gdal.GDT_CFloat32)
        dataset.GetRasterBand(1).WriteArray(mask * 1j)
        del dataset
        status, _, err = fx.gdal_program("gdal_translate", "-of", "IRAST", complex_source, self.path("complex.rle"))
        self.assertGreater(status, 0)
        self.assertIn("a band of CFloat32 values has no black and white", err)

    def test_progress_is_reported_to_the_end(self):
        picture = fx.dense_picture()
        source = fx.write_file(self.folder, "dense.rle", fx.run_length_file(picture))
        for compress in ("RLE", "G4"):
            with self.subTest(compress):
                seen = []
                out = gdal.Translate(self.path("progress." + compress), source, format="IRAST",
                                     creationOptions=["COMPRESS=" + compress],
                                     callback=lambda done, message, data: seen.append(done) or 1)
                del out
                self.assertGreater(len(seen), 1)
                self.assertEqual(seen, sorted(seen))
                self.assertEqual(seen[-1], 1.0)

    def test_refusals_leave_no_file_behind(self):
        picture = fx.mixed_picture()
        source = fx.write_file(self.folder, "source.rle", fx.run_length_file(picture))
        rgb = self.path("rgb.tif")
        gdal.GetDriverByName("GTiff").Create(rgb, 4, 4, 3)
        cases = [
            ("bands.rle", [rgb], "writes one band, and the source has 3"),
            ("option.rle", ["-co", "COMPRESS=LZW", source], "COMPRESS=LZW is not RLE or G4"),
            (os.path.join("missing", "folder.rle"), [source], "cannot be created"),
        ]
        for name, args, reason in cases:
            with self.subTest(name):
                out = self.path(name)
                status, _, err = fx.gdal_program("gdal_translate", "-of", "IRAST", *args[:-1], args[-1], out)
                self.assertGreater(status, 0)
                self.assertIn(out + ": ", err)
                self.assertIn(reason, err)
                self.assertFalse(os.path.exists(out))

    def test_interrupted_copy_leaves_no_file_behind(self):
        picture = fx.dense_picture()
        source = fx.write_file(self.folder, "dense.rle", fx.run_length_file(picture))
        for compress in ("RLE", "G4"):
            with self.subTest(compress):
                out = self.path("stopped." + compress)
                with self.assertRaisesRegex(RuntimeError, "interrupted"):
                    gdal.GetDriverByName("IRAST").CreateCopy(
                        out, gdal.Open(source), options=["COMPRESS=" + compress],
                        callback=lambda done, message, data: done < 0.5)
                self.assertFalse(os.path.exists(out))

    def test_georeferencing_goes_to_the_side_file(self):
        picture = fx.mixed_picture()
        tiff = self.path("geo.tif")
        mem = gdal.GetDriverByName("MEM").Create("", picture.shape[1], picture.shape[0], 1)
        mem.GetRasterBand(1).WriteArray(picture)
        mem.SetGeoTransform([1000.0, 0.5, 0.0, 2000.0, 0.0, -0.5])
        mem.SetProjection('LOCAL_CS["test"]')
        gdal.GetDriverByName("GTiff").CreateCopy(tiff, mem)
        del mem
        out = self.path("geo.rle")
        self.translate("-of", "IRAST", tiff, out)
        dataset = gdal.Open(out)
        self.assertEqual(dataset.GetGeoTransform(), (1000.0, 0.5, 0.0, 2000.0, 0.0, -0.5))
        self.assertIn(out + ".aux.xml", dataset.GetFileList())
        np.testing.assert_array_equal(dataset.ReadAsArray(), picture)
        # Without georeferencing there is no side file.
        plain_source = fx.write_file(self.folder, "plain-source.rle", fx.run_length_file(picture))
        self.translate("-of", "IRAST", plain_source, self.path("plain.rle"))
        self.assertFalse(os.path.exists(self.path("plain.rle.aux.xml")))


if __name__ == "__main__":
    unittest.main()
