"""The Python bindings' view: ReadAsArray against a known checksum, rows in
any order, GDAL's virtual file systems (/vsimem/, /vsizip/), GetFileList."""

import os
import tempfile
import unittest
import zipfile

import numpy as np
from osgeo import gdal

import fixtures as fx


def read_rows(dataset, order, through_blocks=False):
    """Reads the rows in `order` one at a time. Byte reads go straight from
    the driver to the buffer; other buffer types go through GDAL's block
    cache, which is dropped after each row so that every read reaches the
    driver."""
    band = dataset.GetRasterBand(1)
    rows = {}
    for y in order:
        if through_blocks:
            rows[y] = band.ReadAsArray(0, int(y), dataset.RasterXSize, 1, buf_type=gdal.GDT_Int16)[0]
            band.FlushCache()
        else:
            rows[y] = band.ReadAsArray(0, int(y), dataset.RasterXSize, 1)[0]
    return rows


class AccessTest(unittest.TestCase):
    def setUp(self):
        fx.require_plugin(self)
        self.folder_holder = tempfile.TemporaryDirectory()
        self.folder = self.folder_holder.name

    def tearDown(self):
        self.folder_holder.cleanup()

    def files(self, picture):
        return [("dense.rle", fx.run_length_file(picture)),
                ("scannable.rle", fx.run_length_file(picture, words_to_follow=5374, scannable=1)),
                ("dense.cit", fx.group4_file(picture))]

    def test_read_as_array_matches_the_known_checksum(self):
        picture = fx.dense_picture()
        checksum = fx.mem_checksum(picture)
        for name, data in self.files(picture):
            with self.subTest(name):
                dataset = gdal.Open(fx.write_file(self.folder, name, data))
                np.testing.assert_array_equal(dataset.ReadAsArray(), picture)
                self.assertEqual(dataset.GetRasterBand(1).Checksum(), checksum)

    def test_rows_in_any_order_equal_rows_top_down(self):
        picture = fx.dense_picture()
        height = picture.shape[0]
        rng = np.random.default_rng(3)
        # Backwards, across and within the decoder's restart points, the same
        # row twice, the last row first, then a shuffle of all of them.
        order = [height - 1, 0, 17, 16, 15, 31, 32, 33, 200, 200, 5, height - 2, 1]
        order += list(rng.permutation(height))
        for name, data in self.files(picture):
            for through_blocks in (False, True):
                with self.subTest(name, through_blocks=through_blocks):
                    path = fx.write_file(self.folder, name, data)
                    top_down = gdal.Open(path).ReadAsArray()
                    rows = read_rows(gdal.Open(path), order, through_blocks)
                    for y in order:
                        np.testing.assert_array_equal(rows[y], top_down[y], err_msg="row %d" % y)
                    np.testing.assert_array_equal(top_down, picture)

    def test_windows_at_any_offset(self):
        picture = fx.mixed_picture(width=83)
        height, width = picture.shape
        rng = np.random.default_rng(9)
        windows = [(0, 0, width, height), (1, 0, 7, 3), (7, 2, 9, 5), (8, 10, 8, 1), (width - 1, 5, 1, 9),
                   (3, height - 4, width - 3, 4)]
        windows += [(int(x), int(y), int(rng.integers(1, width - x + 1)), int(rng.integers(1, height - y + 1)))
                    for x, y in zip(rng.integers(0, width, 40), rng.integers(0, height, 40))]
        for name, data in self.files(picture):
            dataset = gdal.Open(fx.write_file(self.folder, name, data))
            band = dataset.GetRasterBand(1)
            for x, y, w, h in windows:
                expected = picture[y:y + h, x:x + w]
                with self.subTest(name, window=(x, y, w, h)):
                    np.testing.assert_array_equal(band.ReadAsArray(x, y, w, h), expected)
                    np.testing.assert_array_equal(band.ReadAsArray(x, y, w, h, buf_type=gdal.GDT_UInt16), expected)
            # Downsampled, as a viewer asks for an overview: GDAL's nearest neighbour over our rows.
            small = band.ReadAsArray(0, 0, width, height, buf_xsize=width // 2, buf_ysize=height // 3)
            mem = gdal.GetDriverByName("MEM").Create("", width, height, 1)
            mem.GetRasterBand(1).WriteArray(picture)
            np.testing.assert_array_equal(
                small, mem.GetRasterBand(1).ReadAsArray(0, 0, width, height, buf_xsize=width // 2,
                                                        buf_ysize=height // 3))

    def test_large_group4_data_streams_in_several_pieces(self):
        # Specks in every row: far more Group 4 data than one read of the data area.
        picture = fx.dense_picture(3000, 2000)
        data = fx.group4_file(picture)
        self.assertGreater(len(data), 256 * 1024)
        dataset = gdal.Open(fx.write_file(self.folder, "large.cit", data))
        np.testing.assert_array_equal(dataset.ReadAsArray(), picture)

    def test_vsimem_read_and_write(self):
        picture = fx.mixed_picture()
        for name, data in self.files(picture):
            with self.subTest(name):
                source = "/vsimem/irast-test/" + name
                gdal.FileFromMemBuffer(source, data)
                try:
                    dataset = gdal.Open(source)
                    self.assertEqual(dataset.GetFileList(), [source])
                    np.testing.assert_array_equal(dataset.ReadAsArray(), picture)
                    for compress in ("RLE", "G4"):
                        target = "/vsimem/irast-test/copy." + compress
                        copy = gdal.GetDriverByName("IRAST").CreateCopy(
                            target, dataset, options=["COMPRESS=" + compress])
                        np.testing.assert_array_equal(copy.ReadAsArray(), picture)
                        del copy
                        handle = gdal.VSIFOpenL(target, "rb")
                        gdal.VSIFSeekL(handle, 0, 2)
                        size = gdal.VSIFTellL(handle)
                        gdal.VSIFSeekL(handle, 0, 0)
                        written = gdal.VSIFReadL(1, size, handle)
                        gdal.VSIFCloseL(handle)
                        if compress == "RLE":
                            decoded = fx.literal_decode(written[1024:], picture.shape[1], picture.shape[0])
                        else:
                            decoded = fx.libtiff_decode_group4(written[1024:], picture.shape[1], picture.shape[0])
                        np.testing.assert_array_equal(decoded, picture)
                        gdal.Unlink(target)
                finally:
                    gdal.Unlink(source)

    def test_vsizip_stored_and_deflated(self):
        picture = fx.dense_picture()
        archive = os.path.join(self.folder, "maps.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name, data in self.files(picture):
                z.writestr("stored/" + name, data, compress_type=zipfile.ZIP_STORED)
                z.writestr("deflated/" + name, data, compress_type=zipfile.ZIP_DEFLATED)
        for kind in ("stored", "deflated"):
            for name, _ in self.files(picture):
                with self.subTest(kind=kind, name=name):
                    path = "/vsizip/%s/%s/%s" % (archive, kind, name)
                    status, out, err = fx.gdal_program("gdalinfo", "-checksum", path)
                    self.assertEqual(status, 0, err)
                    self.assertIn("Checksum=%d" % fx.mem_checksum(picture), out)
                    dataset = gdal.Open(path)
                    # Backwards through a compressed stream still gives the right rows.
                    rows = read_rows(dataset, [300, 2, 299, 0])
                    for y, row in rows.items():
                        np.testing.assert_array_equal(row, picture[y])

    def test_file_list_is_the_file(self):
        path = fx.write_file(self.folder, "one.rle", fx.run_length_file(fx.mixed_picture()))
        self.assertEqual(gdal.Open(path).GetFileList(), [path])


if __name__ == "__main__":
    unittest.main()
