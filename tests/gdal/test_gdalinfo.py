"""gdalinfo and gdalinfo -json on files of both data types, and the header
variants files made elsewhere have."""

import json
import os
import tempfile
import unittest

import numpy as np

import fixtures as fx


class GdalinfoTest(unittest.TestCase):
    def setUp(self):
        fx.require_plugin(self)
        self.folder_holder = tempfile.TemporaryDirectory()
        self.folder = self.folder_holder.name
        self.picture = fx.mixed_picture()

    def tearDown(self):
        self.folder_holder.cleanup()

    def info_json(self, path):
        status, out, err = fx.gdal_program("gdalinfo", "-json", "-checksum", path)
        self.assertEqual(status, 0, err)
        return json.loads(out)

    # Every file variant: (name, bytes, resolution in dpi or None, compression).
    def variants(self):
        p = self.picture
        return [
            ("plain.rle", fx.run_length_file(p), None, "RLE"),
            ("dpi.rle", fx.run_length_file(p, device_resolution=-300), 300, "RLE"),
            # 127 micrometres per pixel is 200 dpi.
            ("micrometres.rle", fx.run_length_file(p, device_resolution=127), 200, "RLE"),
            # As files made elsewhere: 21 header blocks, a line header per row,
            # another scan-line orientation, named loosely.
            ("long.cot", fx.run_length_file(p, words_to_follow=5374, scannable=1, orientation=2), None, "RLE"),
            ("plain.cit", fx.group4_file(p), None, "CCITTFAX4"),
            ("dpi.cit", fx.group4_file(p, device_resolution=-400), 400, "CCITTFAX4"),
            ("long.tg4", fx.group4_file(p, words_to_follow=5374, orientation=0), None, "CCITTFAX4"),
        ]

    def test_json_describes_every_variant(self):
        for name, data, dpi, compression in self.variants():
            with self.subTest(name):
                path = fx.write_file(self.folder, name, data)
                info = self.info_json(path)
                # Rows as the orientation says: the upright picture.
                upright = fx.upright(self.picture, data[0xC2])
                self.assertEqual(info["driverShortName"], "IRAST")
                self.assertEqual(info["size"], [upright.shape[1], upright.shape[0]])
                self.assertEqual(info["files"], [path])
                self.assertEqual(info["metadata"]["IMAGE_STRUCTURE"]["COMPRESSION"], compression)
                (band,) = info["bands"]
                self.assertEqual(band["type"], "Byte")
                self.assertEqual(band["block"], [upright.shape[1], 1])
                self.assertEqual(band["colorInterpretation"], "Palette")
                self.assertEqual(band["metadata"]["IMAGE_STRUCTURE"]["NBITS"], "1")
                self.assertEqual(band["colorTable"]["count"], 2)
                self.assertEqual(band["colorTable"]["entries"], [[255, 255, 255, 255], [0, 0, 0, 255]])
                self.assertEqual(band["checksum"], fx.mem_checksum(upright))
                default = info["metadata"].get("", {})
                if dpi is None:
                    self.assertNotIn("TIFFTAG_XRESOLUTION", default)
                    self.assertNotIn("TIFFTAG_RESOLUTIONUNIT", default)
                else:
                    self.assertEqual(default["TIFFTAG_XRESOLUTION"], str(dpi))
                    self.assertEqual(default["TIFFTAG_YRESOLUTION"], str(dpi))
                    self.assertEqual(int(default["TIFFTAG_RESOLUTIONUNIT"].split()[0]), 2)
        # Describing a file leaves nothing beside it.
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(v[0] for v in self.variants()))

    def test_text_report_of_a_group4_file(self):
        path = fx.write_file(self.folder, "page.cit", fx.group4_file(self.picture, device_resolution=-300))
        status, out, err = fx.gdal_program("gdalinfo", path)
        self.assertEqual(status, 0, err)
        self.assertIn("Driver: IRAST/", out)
        self.assertIn("Size is %d, %d" % (self.picture.shape[1], self.picture.shape[0]), out)
        self.assertIn("Block=%dx1 Type=Byte, ColorInterp=Palette" % self.picture.shape[1], out)
        self.assertIn("NBITS=1", out)
        self.assertIn("TIFFTAG_XRESOLUTION=300", out)
        self.assertIn("Color Table (RGB with 2 entries)", out)
        self.assertEqual(err.strip(), "")

    def test_other_data_types_are_left_to_other_drivers(self):
        from osgeo import gdal
        # Data types it does not read: unknown ones, continuous tone 67 and
        # JPEG (whose quantisation tables the file does not hold), untiled or
        # as tiles.
        for data_type in (0, 1, 7, 8, 23, 30, 31, 32, 67):
            with self.subTest(data_type=data_type):
                data = fx.header(data_type, 8, 8) + bytes(64)
                path = fx.write_file(self.folder, "other%d.cot" % data_type, data)
                self.assertIsNone(gdal.IdentifyDriver(path))
        for tiles in (30, 31, 32, 65, 67):
            with self.subTest(tiles=tiles):
                path = fx.write_file(self.folder, "tiles%d.cot" % tiles,
                                     fx.raster_file(fx.TILED, np.zeros((8, 8), np.uint8), tile_type=tiles,
                                                    tile_size=8))
                self.assertIsNone(gdal.IdentifyDriver(path))

    def test_a_claimed_file_it_cannot_read_is_refused_with_its_reason(self):
        cases = [
            ("scannable.rle", fx.header(fx.RUN_LENGTH, 8, 2, scannable=2) + bytes(16),
             "not a readable Intergraph raster file"),
            ("version.cit", fx.header(fx.GROUP4, 8, 2, grid_version=4) + bytes(16),
             "not a readable Intergraph raster file"),
            ("blocks.rle", fx.header(fx.RUN_LENGTH, 8, 2, words_to_follow=509) + bytes(16),
             "not a readable Intergraph raster file"),
            ("short.rle", fx.header(fx.RUN_LENGTH, 8, 2)[:300], "too short"),
            ("empty.rle", fx.header(fx.RUN_LENGTH, 0, 2) + bytes(16), "no pixels"),
        ]
        for name, data, reason in cases:
            with self.subTest(name):
                path = fx.write_file(self.folder, name, data)
                status, out, err = fx.gdal_program("gdalinfo", path)
                self.assertNotEqual(status, 0)
                self.assertGreater(status, 0, "killed by a signal")
                self.assertIn(path + ": ", err)
                self.assertIn(reason, err)

    def test_an_application_type_is_reported_not_checked(self):
        # Its meaning is not known: files of any application type are read.
        path = fx.write_file(self.folder, "application.rle",
                             fx.run_length_file(self.picture, application_type=1))
        info = self.info_json(path)
        self.assertEqual(info["bands"][0]["checksum"], fx.mem_checksum(self.picture))

    def test_update_access_is_refused(self):
        from osgeo import gdal
        path = fx.write_file(self.folder, "plain.rle", fx.run_length_file(self.picture))
        with self.assertRaisesRegex(RuntimeError, "does not update files"):
            gdal.Open(path, gdal.GA_Update)


if __name__ == "__main__":
    unittest.main()
