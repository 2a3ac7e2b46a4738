#!/bin/bash
# A tiled Group 4 picture of 32768 x 32768 (a drawing: ruled lines, boxes and
# specks), read through GDAL's Python bindings from the plugin's .tg4 (data
# type 65, Group 4 tiles) and from a tiled Group 4 GeoTIFF of the same
# picture (GDAL's own driver, libtiff's codec), with the same tile size: the
# whole picture top to bottom in strips of 256 rows, and 300 random 512 x 512
# windows (the same windows for all). A third file holds the same picture as
# real tiled maps do, bottom line first (orientation 6: tiles of the stored
# lines, mirrored upright). Prints the median time of each over RUNS runs and
# the ratios; the goal is at most 1x the GeoTIFF's time.
#
#   bench/gdal_tiled.sh [BUILD_DIR] [RUNS] [TILE]     (defaults: build, 3, 256)
#
# The files are checked to give the same picture, window by window, before
# anything is timed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
tile=${3:-256}
plugin=$(find "$build" -name gdal_IRAST.so -print -quit 2>/dev/null || true)
if [ -z "$plugin" ]; then
  echo "gdal_tiled: no gdal_IRAST.so under $build; build the plugin first" >&2
  exit 2
fi
export GDAL_DRIVER_PATH=$(dirname "$plugin")
work=$(mktemp -d "${TMPDIR:-/tmp}/gdal_tiled.XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -n "${GDAL_SPEED_KEEP:-}" ] && trap - EXIT && echo "files in $work"

/usr/bin/python3 - "$work" "$runs" "$tile" <<'PYTHON'
import os
import sys
import time

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
work, runs, tile = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
SIDE = 32768
STRIP = 256

if gdal.GetDriverByName("IRAST") is None:
    sys.exit("gdal_tiled: GDAL did not load the IRAST plugin")


def strip_of_drawing(y0, rows, random):
    """Rows y0 .. y0 + rows - 1: 1 black. Ruled lines every 512 pixels, boxes, specks."""
    a = np.zeros((rows, SIDE), np.uint8)
    ys = np.arange(y0, y0 + rows)
    a[(ys % 512) < 2, :] = 1
    a[:, (np.arange(SIDE) % 512) < 3] = 1
    for _ in range(rows // 8):
        y, x = random.integers(0, rows), random.integers(0, SIDE - 200)
        a[y: y + random.integers(1, 6), x: x + random.integers(2, 200)] = 1
    a[random.random((rows, SIDE)) < 0.002] = 1
    return a


tiff = work + "/drawing.tif"
tg4 = work + "/drawing.tg4"
tg4_bottom = work + "/drawing-bottom-first.tg4"
made = time.perf_counter()
out = gdal.GetDriverByName("GTiff").Create(tiff, SIDE, SIDE, 1, gdal.GDT_Byte,
                                           ["COMPRESS=CCITTFAX4", "NBITS=1", "TILED=YES", "PHOTOMETRIC=MINISWHITE",
                                            "BLOCKXSIZE=%d" % tile, "BLOCKYSIZE=%d" % tile])
random = np.random.default_rng(32768)
for y in range(0, SIDE, STRIP):
    out.GetRasterBand(1).WriteArray(strip_of_drawing(y, STRIP, random), 0, y)
del out
gdal.Translate(tg4, tiff, format="IRAST", creationOptions=["BLOCKSIZE=%d" % tile])
# The stored lines of orientation 6 are the picture upside down: written so,
# then the header's orientation byte set.
flipped = work + "/flipped.tif"
source = gdal.Open(tiff)
out = gdal.GetDriverByName("GTiff").Create(flipped, SIDE, SIDE, 1, gdal.GDT_Byte,
                                           ["COMPRESS=CCITTFAX4", "NBITS=1", "TILED=YES", "PHOTOMETRIC=MINISWHITE",
                                            "BLOCKXSIZE=%d" % tile, "BLOCKYSIZE=%d" % tile])
for y in range(0, SIDE, STRIP):
    out.GetRasterBand(1).WriteArray(source.ReadAsArray(0, SIDE - y - STRIP, SIDE, STRIP)[::-1], 0, y)
del out, source
gdal.Translate(tg4_bottom, flipped, format="IRAST", creationOptions=["BLOCKSIZE=%d" % tile])
os.remove(flipped)
with open(tg4_bottom, "r+b") as f:
    f.seek(0xC2)
    f.write(bytes([6]))
print("made in %.1f s: GeoTIFF %.1f MB, .tg4 %.1f MB (tiles of %d)"
      % (time.perf_counter() - made, os.path.getsize(tiff) / 1e6, os.path.getsize(tg4) / 1e6, tile))

windows = [(int(x), int(y)) for x, y in np.random.default_rng(512).integers(0, SIDE - 512, (300, 2))]
a = gdal.Open(tiff)
for path in (tg4, tg4_bottom):
    b = gdal.Open(path)
    for x, y in windows[:40]:
        if not (a.ReadAsArray(x, y, 512, 512) == b.ReadAsArray(x, y, 512, 512)).all():
            sys.exit("gdal_tiled: %s differs at window %d, %d" % (path, x, y))
    for y in list(range(0, SIDE, 4096)) + [SIDE - 64]:
        if not (a.ReadAsArray(0, y, SIDE, 64) == b.ReadAsArray(0, y, SIDE, 64)).all():
            sys.exit("gdal_tiled: %s differs at row %d" % (path, y))
    del b
del a


def top_to_bottom(path):
    gdal.SetCacheMax(64 << 20)
    dataset = gdal.Open(path)
    band = dataset.GetRasterBand(1)
    start = time.perf_counter()
    for y in range(0, SIDE, STRIP):
        band.ReadRaster(0, y, SIDE, STRIP)
    return time.perf_counter() - start


def random_windows(path):
    gdal.SetCacheMax(64 << 20)
    dataset = gdal.Open(path)
    band = dataset.GetRasterBand(1)
    start = time.perf_counter()
    for x, y in windows:
        band.ReadRaster(x, y, 512, 512)
    return time.perf_counter() - start


results = {}
for name, measure in (("top to bottom", top_to_bottom), ("300 windows of 512 x 512", random_windows)):
    times = {tiff: [], tg4: [], tg4_bottom: []}
    for _ in range(runs):
        for path in (tiff, tg4, tg4_bottom):
            times[path].append(measure(path))
    t, p, q = (float(np.median(times[path])) for path in (tiff, tg4, tg4_bottom))
    print("%-26s GeoTIFF %7.3f s   .tg4 %7.3f s (ratio %.2f)   .tg4 bottom first %7.3f s (ratio %.2f; goal: "
          "at most 1)" % (name, t, p, p / t, q, q / t))
PYTHON
