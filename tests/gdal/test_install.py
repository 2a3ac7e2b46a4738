"""The plugin as a new user gets it: `cmake --install --component gdal_plugin
--prefix PREFIX` puts it in PREFIX/lib/gdalplugins and nowhere else, GDAL
finds it there through GDAL_DRIVER_PATH, and its extension list names every
extension of the files it reads, so that open dialogues filtering by it (QGIS)
show them and gdal_translate picks the driver from an output's name."""

import os
import subprocess
import tempfile
import unittest

from osgeo import gdal

import fixtures as fx

# The format's names by convention, and whether the plugin reads what they
# hold: .rle run-length, .cit CCITT Group 4, .tg4 tiled Group 4, .cot
# continuous tone (grey) and most other kinds, .rgb colour, .ctc compressed
# continuous tone.
READS = {"rle": True, "cit": True, "tg4": True, "cot": True, "rgb": True, "ctc": True}


class InstallTest(unittest.TestCase):
    def setUp(self):
        fx.require_plugin(self)
        self.build = os.environ.get("IRAST_BUILD_DIR", "")
        if not os.path.isfile(os.path.join(self.build, "CMakeCache.txt")):
            self.fail("IRAST_BUILD_DIR=%r is not a build folder" % self.build)
        self.folder_holder = tempfile.TemporaryDirectory()
        self.folder = self.folder_holder.name

    def tearDown(self):
        self.folder_holder.cleanup()

    def run_with_driver_path(self, driver_path, *args):
        environment = dict(os.environ, GDAL_DRIVER_PATH=driver_path)
        result = subprocess.run(list(args), env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")

    def test_install_honours_the_prefix_and_gdal_finds_it_there(self):
        prefix = os.path.join(self.folder, "prefix")
        result = subprocess.run([os.environ.get("IRAST_CMAKE", "cmake"), "--install", self.build, "--component", "gdal_plugin", "--prefix", prefix],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        plugins = os.path.join(prefix, "lib", "gdalplugins")
        self.assertTrue(os.path.isfile(os.path.join(plugins, "gdal_IRAST.so")), os.listdir(self.folder))
        # Everything it installed lies under the prefix.
        with open(os.path.join(self.build, "install_manifest_gdal_plugin.txt")) as f:
            installed = f.read().split()
        self.assertEqual(installed, [os.path.join(plugins, "gdal_IRAST.so")])
        status, out, err = self.run_with_driver_path(plugins, "gdalinfo", "--format", fx.DRIVER)
        self.assertEqual(status, 0, err)
        self.assertIn("Short Name: IRAST", out)
        # And without it GDAL does not find it (Debian's own folder holds no copy).
        status, _, _ = self.run_with_driver_path(self.folder, "gdalinfo", "--format", fx.DRIVER)
        self.assertNotEqual(status, 0)

    def test_extensions_are_those_of_the_files_it_reads(self):
        listed = gdal.GetDriverByName(fx.DRIVER).GetMetadataItem(gdal.DMD_EXTENSIONS).split()
        self.assertEqual(sorted(listed), sorted(name for name, reads in READS.items() if reads))
        # Each listed name makes gdal_translate choose the driver, and what it
        # writes opens again.
        picture = fx.mixed_picture()
        pbm = fx.write_file(self.folder, "source.pbm", fx.pbm_bytes(picture))
        source = fx.write_file(self.folder, "source.tif", fx.run_tool(["pnmtotiff", "-miniswhite", "-none", pbm]))
        for extension in listed:
            with self.subTest(extension):
                out = os.path.join(self.folder, "out." + extension)
                status, _, err = fx.gdal_program("gdal_translate", source, out)
                self.assertEqual(status, 0, err)
                written = gdal.Open(out)
                self.assertEqual(written.GetDriver().ShortName, fx.DRIVER)
                self.assertEqual(written.ReadAsArray().tolist(), picture.tolist())

if __name__ == "__main__":
    unittest.main()
