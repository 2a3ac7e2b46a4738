#!/bin/bash
# gdal_translate of an 8192 x 8192 dense map from a run-length file (read by
# the IRAST plugin) to an uncompressed GTiff, against gdal_translate of the
# same picture from a Group 4 GTiff (GDAL's own driver, libtiff's codec) to
# an uncompressed GTiff. Prints the median wall time of each over interleaved
# runs and their ratio; the goal is a ratio of at most 0.5. A third line
# times an all-white .rle of the same size: what gdal_translate costs with
# next to nothing to decode (process start, GDAL's buffers, the GTiff writer).
#
#   bench/gdal_speed.sh [BUILD_DIR] [RUNS]     (defaults: build, 7)
#
# Both outputs are checked against the generated picture before anything is timed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-7}
plugin=$(find "$build" -name gdal_IRAST.so -print -quit 2>/dev/null || true)
if [ -z "$plugin" ]; then
  echo "gdal_speed: no gdal_IRAST.so under $build; build the plugin first" >&2
  exit 2
fi
export GDAL_DRIVER_PATH=$(dirname "$plugin")
work=$(mktemp -d "${TMPDIR:-/tmp}/gdal_speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -n "${GDAL_SPEED_KEEP:-}" ] && trap - EXIT && echo "files in $work"

# Debian's GDAL bindings belong to /usr/bin/python3.
/usr/bin/python3 - "$work" "$runs" <<'PYTHON'
import os
import subprocess
import sys
import time

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
work, runs = sys.argv[1], int(sys.argv[2])


def dense_map(random):
    # 8192 x 8192, about 97% black: a filled map with white roads and specks.
    rows = np.ones((8192, 8192), dtype=np.uint8)
    for _ in range(120):
        if random.random() < 0.5:
            y = random.integers(0, 8192); rows[y:y + random.integers(1, 4), :] = 0
        else:
            x = random.integers(0, 8192); rows[:, x:x + random.integers(1, 4)] = 0
    rows[random.random((8192, 8192)) < 0.004] = 0
    return rows


if gdal.GetDriverByName("IRAST") is None:
    sys.exit("gdal_speed: GDAL did not load the IRAST plugin")
picture = dense_map(np.random.default_rng(20240611))
memory = gdal.GetDriverByName("MEM").Create("", 8192, 8192, 1, gdal.GDT_Byte)
memory.GetRasterBand(1).WriteArray(picture)
rle = work + "/dense.rle"
g4 = work + "/dense-g4.tif"
gdal.GetDriverByName("IRAST").CreateCopy(rle, memory, options=["COMPRESS=RLE"])
gdal.GetDriverByName("GTiff").CreateCopy(g4, memory, options=["COMPRESS=CCITTFAX4", "NBITS=1"])
white = work + "/white.rle"
memory.GetRasterBand(1).Fill(0)
gdal.GetDriverByName("IRAST").CreateCopy(white, memory, options=["COMPRESS=RLE"])
del memory

commands = {
    "rle": ["gdal_translate", "-q", "-of", "GTiff", "-co", "COMPRESS=NONE", rle, work + "/from-rle.tif"],
    "g4": ["gdal_translate", "-q", "-of", "GTiff", "-co", "COMPRESS=NONE", g4, work + "/from-g4.tif"],
    "white": ["gdal_translate", "-q", "-of", "GTiff", "-co", "COMPRESS=NONE", white, work + "/from-white.tif"],
}
expected = {"rle": picture, "g4": picture, "white": 0}


def run(command):
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


for name, command in commands.items():
    run(command)
    out = gdal.Open(command[-1])
    if not (out.ReadAsArray() == expected[name]).all():
        sys.exit("gdal_speed: %s gives the wrong picture" % " ".join(command))
    del out

times = {name: [] for name in commands}
for _ in range(runs):
    for name, command in commands.items():
        times[name].append(run(command))
rle_time = float(np.median(times["rle"]))
g4_time = float(np.median(times["g4"]))
print("8192 x 8192 dense map (%.1f%% black), gdal_translate to an uncompressed GTiff, median of %d runs:"
      % (100.0 * picture.mean(), runs))
print("  from .rle (IRAST plugin)     %7.3f s   (%.1f MB)" % (rle_time, os.path.getsize(rle) / 1e6))
print("  from Group 4 GTiff (libtiff) %7.3f s   (%.1f MB)" % (g4_time, os.path.getsize(g4) / 1e6))
print("  from an all-white .rle       %7.3f s   (GDAL's own cost, next to nothing decoded)"
      % float(np.median(times["white"])))
print("  ratio %.2f (goal: at most 0.5)" % (rle_time / g4_time))
PYTHON
