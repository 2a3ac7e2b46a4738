"""The plugin's dynamic symbol table: GDALRegister_IRAST and nothing else of
ours (the core and the driver's classes stay inside), and libtiff linked
directly for the Group 4 codec."""

import os
import subprocess
import unittest


def tool_lines(*args):
    return subprocess.run(list(args), check=True, stdout=subprocess.PIPE).stdout.decode().splitlines()


class ExportsTest(unittest.TestCase):
    def setUp(self):
        self.plugin = os.environ.get("IRAST_GDAL_PLUGIN", "")
        if not os.path.isfile(self.plugin):
            self.fail("IRAST_GDAL_PLUGIN=%r is not the built plugin" % self.plugin)

    def test_only_the_registration_function_is_exported(self):
        defined = [line.split()[-1] for line in tool_lines("nm", "-D", "--defined-only", self.plugin)]
        self.assertEqual(defined, ["GDALRegister_IRAST"])

    def test_links_gdal_and_libtiff(self):
        needed = [line.split()[-1].strip("[]") for line in tool_lines("readelf", "-d", self.plugin)
                  if "(NEEDED)" in line]
        self.assertTrue(any(name.startswith("libgdal.so") for name in needed), needed)
        self.assertTrue(any(name.startswith("libtiff.so") for name in needed), needed)


if __name__ == "__main__":
    unittest.main()
