#!/bin/bash
# Peak memory of gdal_translate converting a 100000 x 100000 grey tiled file
# (data type 65, 128 x 128 tiles of adaptive run-length grey, 29) through the
# plugin to a GeoTIFF, with GDAL's block cache capped at CACHE MiB: the
# maximum resident set as /usr/bin/time reports it, less the cache. The goal
# is under 64 MiB beyond the cache. The file is written here, tile by tile (a
# pattern of runs, every full tile alike), not by the plugin; the output's
# rows are checked at a few places before the figure is printed. The same
# command on a 1024 x 1024 file gives what GDAL takes whatever the picture,
# and the command again with GDAL_SWATH_SIZE at 4 MB what gdal_translate's
# own buffer of rows in flight takes (a quarter of the cache by default).
#
#   bench/gdal_memory.sh [BUILD_DIR] [CACHE] [SIDE]     (defaults: build, 64, 100000)
#
# Takes about 11 GB of disk in TMPDIR for the output, removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cache=${2:-64}
side=${3:-100000}
plugin=$(find "$build" -name gdal_IRAST.so -print -quit 2>/dev/null || true)
if [ -z "$plugin" ]; then
  echo "gdal_memory: no gdal_IRAST.so under $build; build the plugin first" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "gdal_memory: /usr/bin/time is needed (Debian: time)" >&2
  exit 2
fi
export GDAL_DRIVER_PATH=$(dirname "$plugin")
work=$(mktemp -d "${TMPDIR:-/tmp}/gdal_memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

make_file() {
/usr/bin/python3 - "$1" "$2" <<'PYTHON'
import struct
import sys

path, side = sys.argv[1], int(sys.argv[2])
TILE = 128


def row_atoms(r, width):
    """Row r of a tile: runs of 16 equal samples, (r + 16 k) mod 256."""
    out = bytearray()
    for k in range(0, width, 16):
        n = min(16, width - k)
        value = (r + k) % 256
        out += bytes([n, value]) if n == 1 else bytes([256 - n, value])
    return bytes(out)


def tile(width, height):
    return b"".join(row_atoms(r, width) for r in range(height))


across = down = -(-side // TILE)
edge = side - (across - 1) * TILE
coded = {}
for w in {TILE, edge}:
    for h in {TILE, edge}:
        coded[w, h] = tile(w, h)
header = bytearray(1024)
struct.pack_into("<HHH", header, 0, 0x0908, 510, 65)
struct.pack_into("<IIhBB", header, 0xB8, side, side, 0, 4, 0)
header[0x1FF] = 3
directory_bytes = 0x80 + 12 * across * down
fixed = bytearray(0x80)
struct.pack_into("<HHIHH", fixed, 0, 1, 7, (directory_bytes - 8) // 2, 1, 1)
struct.pack_into("<HH", fixed, 0x10, 1, 29)
struct.pack_into("<I", fixed, 0x78, TILE)
entries = bytearray()
offset = directory_bytes
sizes = []
for ty in range(down):
    for tx in range(across):
        data = coded[TILE if tx < across - 1 else edge, TILE if ty < down - 1 else edge]
        entries += struct.pack("<III", offset, len(data), len(data))
        offset += len(data)
with open(path, "wb") as f:
    f.write(header + fixed + entries)
    for ty in range(down):
        row = b"".join(coded[TILE if tx < across - 1 else edge, TILE if ty < down - 1 else edge]
                       for tx in range(across))
        f.write(row)
PYTHON
}
make_file "$work/grey.cot" "$side"
# The same command on a small file of the same kind: what GDAL costs
# whatever the picture (its libraries, the GeoTIFF writer).
make_file "$work/small.cot" 1024
/usr/bin/time -v gdal_translate -q --config GDAL_CACHEMAX "$cache" -of GTiff -co TILED=YES "$work/small.cot" \
  "$work/small.tif" 2>"$work/small.txt" || { cat "$work/small.txt" >&2; exit 1; }
floor_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/small.txt")

ls -l "$work/grey.cot" | awk '{printf "input: %.2f GB\n", $5 / 1e9}'
/usr/bin/time -v gdal_translate -q --config GDAL_CACHEMAX "$cache" -of GTiff -co TILED=YES "$work/grey.cot" \
  "$work/out.tif" 2>"$work/time.txt" || { cat "$work/time.txt" >&2; exit 1; }
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
elapsed=$(awk -F': ' '/Elapsed/ {print $2}' "$work/time.txt")

/usr/bin/python3 - "$work/out.tif" "$side" <<'PYTHON'
import sys

import numpy as np
from osgeo import gdal

path, side = sys.argv[1], int(sys.argv[2])
dataset = gdal.Open(path)
band = dataset.GetRasterBand(1)
for y, x in ((0, 0), (side - 3, side - 40), (side // 2 + 5, min(12345, side - 32))):
    got = band.ReadAsArray(x, y, 32, 1)[0]
    expected = np.array([((y % 128) + ((x + k) % 128) // 16 * 16) % 256 for k in range(32)], np.uint8)
    if not (got == expected).all():
        sys.exit("gdal_memory: the output differs at row %d, column %d" % (y, x))
PYTHON

rm -f "$work/out.tif"
/usr/bin/time -v gdal_translate -q --config GDAL_CACHEMAX "$cache" --config GDAL_SWATH_SIZE 4000000 -of GTiff \
  -co TILED=YES "$work/grey.cot" "$work/swath.tif" 2>"$work/swath.txt" || { cat "$work/swath.txt" >&2; exit 1; }
rm -f "$work/swath.tif"
swath_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/swath.txt")
awk -v kb="$peak_kb" -v floor="$floor_kb" -v swath="$swath_kb" -v cache="$cache" -v side="$side" -v t="$elapsed" 'BEGIN {
  printf "%d x %d grey tiled (adaptive run-length tiles) to a tiled GeoTIFF, GDAL_CACHEMAX %d MiB, %s:\n", side, side, cache, t
  printf "  peak resident %.1f MiB, %.1f MiB beyond the block cache (goal: under 64)\n", kb / 1024, kb / 1024 - cache
  printf "  of which %.1f MiB the same command takes for a 1024 x 1024 file: %.1f MiB for the picture\n", floor / 1024, kb / 1024 - cache - floor / 1024
  printf "  with GDAL_SWATH_SIZE=4000000: peak %.1f MiB, %.1f MiB beyond the block cache\n", swath / 1024, swath / 1024 - cache
}'
