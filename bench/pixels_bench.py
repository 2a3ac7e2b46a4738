#!/usr/bin/python3
"""Grey and colour conversions timed side by side with gdal_translate (through
this build's plugin) and netpbm's tools doing the same conversion, and the
peak memory of a 100000 x 100000 grey picture converted to PNG and TIFF.

    bench/pixels_bench.py [--build DIR] [--runs N] [--work DIR] [--size F] [--skip-huge]

Pictures (made here, seeded, compressing like scans: noise over structure):
  - an 8-bit grey A0 scan at 400 dpi, 13244 x 18724: paper with a slow
    gradient and grain, ruled lines, blocks of dark "text";
  - an RGB A1 map at 300 dpi, 7016 x 9933: coloured areas, contour lines,
    grain in every channel.
Each is written as netpbm (PGM/PPM) and, by irast itself, as Intergraph
adaptive run-length (29 grey in .cot, 27 RGB in .rgb). Each conversion to PNG
and to TIFF (Deflate, horizontal predictor) is run by irast from the
Intergraph file, by gdal_translate from the same file through the plugin,
and by netpbm (pnmtopng, pnmtotiff) from the netpbm file: to PNG the others
at their fastest zlib level, to TIFF all at irast's settings. Every output is decoded and compared with the picture before
anything is timed. Prints Markdown: medians of N interleaved runs (the three
commands take turns), the ratios (goal: irast at most 0.5x), peak resident
memory from /usr/bin/time, output sizes. --size F scales both sides (quick
runs). --skip-huge leaves out the 100000 x 100000 file (about 1.3 GB of
input in the work folder, plus the outputs; removed at the end).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# PNG: gdal_translate and pnmtopng at their fastest zlib level (irast uses
# the run-length strategy, which they do not offer). TIFF: irast's own
# settings (Deflate level 1, horizontal predictor) for every tool.
PNG_LEVEL = 1
TIFF_LEVEL = 1


def run(command, stdout=None, env=None):
    """Runs a command under /usr/bin/time; returns (seconds, peak RSS KiB)."""
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                                 stdout=out, stderr=subprocess.PIPE, env=env)
        seconds = time.perf_counter() - start
        lines = report.read().strip().splitlines()
    if stdout:
        out.close()
    if process.returncode != 0:
        sys.exit("pixels_bench: %s failed (%d): %s" % (" ".join(command), process.returncode,
                                                       process.stderr.decode(errors="replace")))
    return seconds, int(lines[-1])


def grain(random, shape, sd):
    return random.normal(0, sd, shape).astype(np.float32)


def grey_scan(random, width, height):
    """Paper (about 228) with a slow gradient and grain, ruled lines and text blocks."""
    y = np.linspace(-1, 1, height, dtype=np.float32)[:, None]
    x = np.linspace(-1, 1, width, dtype=np.float32)[None, :]
    picture = 228 + 8 * x + 6 * y * y + grain(random, (height, width), 3.5)
    for _ in range(max(1, height // 60)):
        r = random.integers(0, height - 3)
        picture[r:r + random.integers(1, 4), :] -= 170
    for _ in range(max(1, width // 90)):
        c = random.integers(0, width - 3)
        picture[:, c:c + random.integers(1, 4)] -= 170
    # Lines of "text": short dark strokes in bands.
    for _ in range(max(1, height // 45)):
        r = random.integers(0, height - 24)
        c = random.integers(0, width // 2)
        length = random.integers(width // 8, width // 2)
        band = picture[r:r + 20, c:c + length]
        strokes = random.random(band.shape[1]) < 0.35
        band[:, strokes] -= 150
    return np.clip(picture, 0, 255).astype(np.uint8)


def rgb_map(random, width, height):
    """Areas of a few colours (blocks of about 200 pixels), contours and grain."""
    colours = np.array([[242, 238, 220], [200, 225, 180], [170, 205, 235], [235, 210, 170],
                        [250, 250, 250], [215, 190, 215]], np.float32)
    cells = random.integers(0, len(colours), ((height + 199) // 200, (width + 199) // 200))
    index = np.repeat(np.repeat(cells, 200, axis=0), 200, axis=1)[:height, :width]
    picture = colours[index]
    picture += grain(random, (height, width, 1), 2.5)
    picture += grain(random, (height, width, 3), 1.5)
    for _ in range(max(1, height // 40)):
        r = random.integers(0, height - 2)
        picture[r:r + 2, :, :] = [120, 80, 40]
    for _ in range(max(1, width // 70)):
        c = random.integers(0, width - 2)
        picture[:, c:c + 2, :] = [60, 60, 160]
    return np.clip(picture, 0, 255).astype(np.uint8)


def write_pnm(path, pixels):
    height, width = pixels.shape[:2]
    magic = b"P6" if pixels.ndim == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n255\n" % (magic, width, height))
        f.write(pixels.tobytes())


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def decoded_as(path, tool, expected, work):
    """Whether `tool` (pngtopam or tifftopnm) decodes `path` to the bytes of `expected`."""
    out = os.path.join(work, "decoded.pnm")
    with open(out, "wb") as f:
        if subprocess.run([tool, path], stdout=f, stderr=subprocess.DEVNULL).returncode != 0:
            return False
    same = same_file(out, expected)
    os.remove(out)
    return same


def median_runs(commands, runs, env):
    """commands: {name: (argv, stdout or None)}; interleaved, `runs` rounds."""
    times = {name: [] for name in commands}
    peaks = {name: 0 for name in commands}
    for _ in range(runs):
        for name, (argv, stdout) in commands.items():
            seconds, peak = run(argv, stdout, env)
            times[name].append(seconds)
            peaks[name] = max(peaks[name], peak)
    return {name: float(np.median(t)) for name, t in times.items()}, peaks


def mib(kib):
    return kib / 1024.0


def huge_file(path, side):
    """A side x side tiled grey file (65 with 128-pixel tiles of 29), as
    bench/gdal_memory.sh writes it: runs of 16 equal samples in every row."""
    tile = 128

    def coded(width, height):
        out = bytearray()
        for r in range(height):
            for k in range(0, width, 16):
                n = min(16, width - k)
                value = (r + k) % 256
                out += bytes([n, value]) if n == 1 else bytes([256 - n, value])
        return bytes(out)

    across = down = -(-side // tile)
    edge = side - (across - 1) * tile
    tiles = {(w, h): coded(w, h) for w in {tile, edge} for h in {tile, edge}}
    header = bytearray(1024)
    struct.pack_into("<HHH", header, 0, 0x0908, 510, 65)
    struct.pack_into("<IIhBB", header, 0xB8, side, side, 0, 4, 0)
    header[0x1FF] = 3
    directory_bytes = 0x80 + 12 * across * down
    fixed = bytearray(0x80)
    struct.pack_into("<HHIHH", fixed, 0, 1, 7, (directory_bytes - 8) // 2, 1, 1)
    struct.pack_into("<HH", fixed, 0x10, 1, 29)
    struct.pack_into("<I", fixed, 0x78, tile)
    entries = bytearray()
    offset = directory_bytes
    for ty in range(down):
        for tx in range(across):
            data = tiles[tile if tx < across - 1 else edge, tile if ty < down - 1 else edge]
            entries += struct.pack("<III", offset, len(data), len(data))
            offset += len(data)
    with open(path, "wb") as f:
        f.write(header + fixed + entries)
        for ty in range(down):
            f.write(b"".join(tiles[tile if tx < across - 1 else edge, tile if ty < down - 1 else edge]
                             for tx in range(across)))


def huge(irast, work, side):
    path = os.path.join(work, "huge.cot")
    huge_file(path, side)
    print("\n## %d x %d grey (tiled adaptive run-length, %.2f GB), peak memory\n"
          % (side, side, os.path.getsize(path) / 1e9))
    print("| output | wall s | peak MiB | output MB |")
    print("|---|---:|---:|---:|")
    for extension in ("png", "tif"):
        out = os.path.join(work, "huge." + extension)
        seconds, peak = run([irast, "convert", path, out])
        # A few rows checked where the pattern says what they hold.
        check = subprocess.run(["/usr/bin/python3", "-c", CHECK_HUGE, out, str(side)], capture_output=True)
        if check.returncode != 0:
            sys.exit("pixels_bench: %s: %s" % (out, check.stderr.decode(errors="replace")))
        print("| %s | %.1f | %.1f | %.0f |" % (extension.upper(), seconds, mib(peak), os.path.getsize(out) / 1e6))
        os.remove(out)
    os.remove(path)
    print("\nGoal: peak under 64 MiB.")


CHECK_HUGE = r"""
import sys
import numpy as np
from osgeo import gdal
gdal.UseExceptions()
path, side = sys.argv[1], int(sys.argv[2])
dataset = gdal.Open(path)  # kept: a band outlives no dataset
band = dataset.GetRasterBand(1)
rows = (0, 1, 200) if path.endswith('.png') else (0, side // 2 + 5, side - 3)
for y in rows:
    for x in (0, side - 40):
        got = band.ReadAsArray(x, y, 32, 1)[0]
        want = np.array([((y % 128) + ((x + k) % 128) // 16 * 16) % 256 for k in range(32)], np.uint8)
        if not (got == want).all():
            sys.exit('differs at row %d, column %d' % (y, x))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=None)
    parser.add_argument("--size", type=float, default=1.0)
    parser.add_argument("--huge-side", type=int, default=100000)
    parser.add_argument("--skip-huge", action="store_true")
    args = parser.parse_args()
    irast = os.path.join(args.build, "bin", "irast")
    plugin = os.path.join(args.build, "lib", "irast", "gdalplugins")
    for needed in (irast, os.path.join(plugin, "gdal_IRAST.so")):
        if not os.path.exists(needed):
            sys.exit("pixels_bench: no %s; build irast and the plugin first" % needed)
    for tool in ("gdal_translate", "pnmtopng", "pnmtotiff", "pngtopam", "tifftopnm", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit("pixels_bench: %s is needed" % tool)
    env = dict(os.environ, GDAL_DRIVER_PATH=plugin)
    work = tempfile.mkdtemp(prefix="pixels_bench.", dir=args.work)
    try:
        random = np.random.default_rng(20)
        pictures = [
            ("grey A0 scan, 400 dpi", "scan", "cot", "29", "pgm",
             grey_scan(random, int(13244 * args.size), int(18724 * args.size))),
            ("RGB A1 map, 300 dpi", "map", "rgb", "27", "ppm",
             rgb_map(random, int(7016 * args.size), int(9933 * args.size))),
        ]
        print("irast: %s; %d interleaved runs, medians; PNG: the others at zlib level %d; TIFF: Deflate level "
              "%d with the horizontal predictor for every tool\n" % (irast, args.runs, PNG_LEVEL, TIFF_LEVEL))
        print("| picture | output | irast s | gdal_translate s | netpbm s | irast/gdal | irast/netpbm "
              "| peak MiB irast / gdal / netpbm | output MB irast / gdal / netpbm |")
        print("|---|---|---:|---:|---:|---:|---:|---|---|")
        for title, name, extension, dataType, netpbm, pixels in pictures:
            f = lambda suffix: os.path.join(work, name + suffix)
            write_pnm(f("." + netpbm), pixels)
            height, width = pixels.shape[:2]
            del pixels
            run([irast, "convert", "--format", dataType, f("." + netpbm), f("." + extension)])
            run([irast, "convert", f("." + extension), f("-back." + netpbm)])
            if not same_file(f("-back." + netpbm), f("." + netpbm)):
                sys.exit("pixels_bench: %s does not read back as its picture" % f("." + extension))
            os.remove(f("-back." + netpbm))
            label = "%s %d x %d (%s, %.0f MB)" % (title, width, height, dataType,
                                                   os.path.getsize(f("." + extension)) / 1e6)
            for output in ("png", "tif"):
                if output == "png":
                    gdal_options = ["-of", "PNG", "-co", "ZLEVEL=%d" % PNG_LEVEL]
                    netpbm_command = ["pnmtopng", "-compression", str(PNG_LEVEL), f("." + netpbm)]
                    decoder = "pngtopam"
                else:
                    gdal_options = ["-of", "GTiff", "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=2",
                                    "-co", "ZLEVEL=%d" % TIFF_LEVEL]
                    netpbm_command = ["pnmtotiff", "-flate", "-predictor=2", f("." + netpbm)]
                    decoder = "tifftopnm"
                commands = {
                    "irast": ([irast, "convert", f("." + extension), f("-irast." + output)], None),
                    "gdal": (["gdal_translate", "-q"] + gdal_options + [f("." + extension), f("-gdal." + output)],
                             None),
                    "netpbm": (netpbm_command, f("-netpbm." + output)),
                }
                for tool, (argv, stdout) in commands.items():
                    run(argv, stdout, env)
                    if not decoded_as(f("-%s.%s" % (tool, output)), decoder, f("." + netpbm), work):
                        sys.exit("pixels_bench: %s's %s does not hold the picture" % (tool, output))
                medians, peaks = median_runs(commands, args.runs, env)
                sizes = [os.path.getsize(f("-%s.%s" % (t, output))) / 1e6 for t in ("irast", "gdal", "netpbm")]
                print("| %s | %s | %.2f | %.2f | %.2f | %.2fx | %.2fx | %.0f / %.0f / %.0f | %.0f / %.0f / %.0f |"
                      % (label, output.upper(), medians["irast"], medians["gdal"], medians["netpbm"],
                         medians["irast"] / medians["gdal"], medians["irast"] / medians["netpbm"],
                         mib(peaks["irast"]), mib(peaks["gdal"]), mib(peaks["netpbm"]), *sizes))
                sys.stdout.flush()
                for t in ("irast", "gdal", "netpbm"):
                    os.remove(f("-%s.%s" % (t, output)))
        print("\nGoal: irast at most 0.5x the others' wall time.")
        if not args.skip_huge:
            huge(irast, work, args.huge_side)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
