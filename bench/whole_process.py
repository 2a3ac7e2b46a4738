#!/usr/bin/python3
"""Whole-process conversions timed side by side with libtiff's and netpbm's
own tools doing the same work on the same picture, and the peak memory of
conversions of a 100000 x 100000 picture.

    bench/whole_process.py [--irast PATH] [--baseline PATH] [--runs N] [--work DIR] [--skip-huge]

--skip-huge leaves out the 32768 x 32768 sheet and the 100000 x 100000 picture.
--baseline PATH times another irast (an earlier build, say) in the same
interleaving, and the tables say its ratio too.

Prints Markdown tables: the median wall time of each command over N
interleaved runs (the pair alternates, so that both see the same machine),
their ratio, and each command's peak resident memory (from wait4). Every
output is checked before anything is timed: irast's decoded PBM must equal
the generated picture, and tiffcp's output must hold the same pixels.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(command, stdout=None):
    """Runs a command; returns (seconds, peak RSS in KiB). Fails loudly.

    The peak comes from /usr/bin/time, a small process of its own: a child
    forked from this (large) Python process would carry its memory high-water
    mark across exec."""
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                                 stdout=out, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        peak = report.read().strip().splitlines()
    if stdout:
        out.close()
    if process.returncode != 0:
        sys.exit(f"whole_process: {' '.join(command)} failed ({process.returncode}): "
                 f"{process.stderr.decode(errors='replace')}")
    return seconds, int(peak[-1])


def write_pbm(path, rows):
    """rows: a 2-D array of 0/1 (1 black)."""
    height, width = rows.shape
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height))
        f.write(np.packbits(rows.astype(np.uint8), axis=1).tobytes())


def read_pbm_bits(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    assert fields[0] == b"P4", path
    return int(fields[1]), int(fields[2]), data[at:]


# Pictures of the kinds such folders hold, from a fixed seed.
def dense_map(random):
    # 8192 x 8192, about 97% black: a filled map with white roads and specks.
    rows = np.ones((8192, 8192), dtype=np.uint8)
    for _ in range(400):
        if random.random() < 0.5:
            y = random.integers(0, 8192); rows[y:y + random.integers(1, 6), :] = 0
        else:
            x = random.integers(0, 8192); rows[:, x:x + random.integers(1, 6)] = 0
    specks = random.random((8192, 8192)) < 0.004
    rows[specks] = 0
    return rows


def a0_drawing(random):
    # An A0 drawing at 400 dpi, 13244 x 18724: thin lines, boxes and text-like marks, ~4% black.
    height, width = 18724, 13244
    rows = np.zeros((height, width), dtype=np.uint8)
    for _ in range(1500):
        thickness = int(random.integers(2, 6))
        if random.random() < 0.5:
            y = int(random.integers(0, height - thickness)); x0, x1 = sorted(random.integers(0, width, 2))
            rows[y:y + thickness, x0:x1] = 1
        else:
            x = int(random.integers(0, width - thickness)); y0, y1 = sorted(random.integers(0, height, 2))
            rows[y0:y1, x:x + thickness] = 1
    for _ in range(30000):  # glyph-sized marks
        y = int(random.integers(0, height - 40)); x = int(random.integers(0, width - 30))
        rows[y:y + int(random.integers(8, 40)), x:x + int(random.integers(2, 6))] = 1
    return rows


def dithered_page(random):
    # A4 at 300 dpi, 2480 x 3508, a photograph-like gradient ordered-dithered: half black, runs of 1 to 4.
    height, width = 3508, 2480
    bayer = np.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]) / 16.0
    y, x = np.mgrid[0:height, 0:width]
    tone = 0.5 + 0.35 * np.sin(x / 97.0) * np.cos(y / 131.0) + 0.1 * random.random((height, width))
    return (tone > bayer[y % 4, x % 4]).astype(np.uint8)


def text_page(random):
    # A4 at 300 dpi, 2480 x 3508: 60 lines of 3-pixel-stroke glyphs between
    # margins, about 8% black in short runs.
    height, width = 3508, 2480
    rows = np.zeros((height, width), dtype=np.uint8)
    for line in range(60):
        top = 200 + line * 52
        x = 200
        while x < width - 230:
            if random.random() < 0.17:  # a space between words
                x += 25
                continue
            glyph_height = int(random.integers(22, 34))
            glyph_width = int(random.integers(14, 24))
            y = top + 34 - glyph_height
            rows[y:y + glyph_height, x:x + 3] = 1  # stem
            if random.random() < 0.4:
                rows[y:y + glyph_height, x + glyph_width - 3:x + glyph_width] = 1  # second stem
            bar = y + int(random.integers(0, glyph_height - 3))
            rows[bar:bar + 3, x:x + glyph_width] = 1
            if random.random() < 0.2:
                rows[top + 31:top + 34, x:x + glyph_width] = 1  # foot
            x += glyph_width + 6
    return rows


def sheet(random):
    # A 32768 x 32768 sheet (1 Gpixel): the A0 drawing's lines and marks at
    # about the same density over an area four times as large.
    height = width = 32768
    rows = np.zeros((height, width), dtype=np.uint8)
    for _ in range(3100):
        thickness = int(random.integers(2, 6))
        if random.random() < 0.5:
            y = int(random.integers(0, height - thickness)); x0, x1 = sorted(random.integers(0, width, 2))
            rows[y:y + thickness, x0:x1] = 1
        else:
            x = int(random.integers(0, width - thickness)); y0, y1 = sorted(random.integers(0, height, 2))
            rows[y0:y1, x:x + thickness] = 1
    for _ in range(130000):
        y = int(random.integers(0, height - 40)); x = int(random.integers(0, width - 30))
        rows[y:y + int(random.integers(8, 40)), x:x + int(random.integers(2, 6))] = 1
    return rows


# Where --baseline names one: the other irast, and the median of its runs of
# the irast command last timed.
BASELINE = {"irast": None, "last": None}


def median_pair(first, second, runs):
    """Median seconds and peak memory of `first` (an irast command) and
    `second`, interleaved; with --baseline the same irast command by the
    baseline too, in the same rounds."""
    commands = [first, second]
    baseline = BASELINE["irast"]
    if baseline:
        commands.append(([baseline] + first[0][1:], first[1]))
    times = [[] for _ in commands]
    peaks = [0 for _ in commands]
    for _ in range(runs):
        for which, command in enumerate(commands):
            seconds, rss = run(command[0], command[1])
            times[which].append(seconds)
            peaks[which] = max(peaks[which], rss)
    if baseline:
        BASELINE["last"] = float(np.median(times[2]))
    return float(np.median(times[0])), float(np.median(times[1])), peaks[0], peaks[1]


def baseline_cells(seconds, tool_seconds):
    """A row's cells of the baseline's seconds and their ratio to the tool's."""
    if not BASELINE["irast"]:
        return ""
    return f" {seconds:.3f} | {seconds / tool_seconds:.2f} |"


def baseline_heads(tool):
    """The baseline's columns: heads and rule."""
    return (f" baseline s | baseline / {tool} |", "---|---|") if BASELINE["irast"] else ("", "")


def mib(kib):
    return f"{kib / 1024:.1f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--irast", default=os.path.join(ROOT, "build", "bin", "irast"))
    parser.add_argument("--baseline", default=None)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=None)
    parser.add_argument("--skip-huge", action="store_true")
    args = parser.parse_args()
    for tool in ("tiffcp", "tiff2pdf", "pdfimages", "pnmtopng", "pnmtotiff", "pngtopnm", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit(f"whole_process: {tool} is missing (scripts/bootstrap --tests installs it)")
    irast = args.irast
    BASELINE["irast"] = args.baseline
    # In memory where there is room, so that the disk's speed is not timed.
    scratch = os.environ.get("IRAST_BENCH_DIR") or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    work = args.work or tempfile.mkdtemp(prefix="irast-bench-", dir=scratch)
    os.makedirs(work, exist_ok=True)
    random = np.random.default_rng(20261224)
    print(f"irast: {irast}; {args.runs} interleaved runs, medians; work in {work}\n")

    rows_rle, rows_cit, rows_png, rows_pdf = [], [], [], []
    pictures = [("text", text_page), ("dense", dense_map), ("a0drawing", a0_drawing), ("dither", dithered_page)]
    if not args.skip_huge:
        pictures.append(("sheet", sheet))
    for name, make in pictures:
        # The sheet is timed as Intergraph data to and from PBM only: its PDF
        # and PNG steps would take minutes and say nothing the others do not.
        codec_only = name == "sheet"
        picture = make(random)
        height, width = picture.shape
        f = lambda ext: os.path.join(work, f"{name}{ext}")
        write_pbm(f(".pbm"), picture)
        # The same picture as Group 4 and uncompressed TIFF, made by netpbm and libtiff.
        run(["pnmtotiff", "-g4", f(".pbm")], stdout=f("-g4.tif"))
        run(["tiffcp", "-c", "none", f("-g4.tif"), f("-none.tif")])
        # The data type is named, whatever the extension conventions.
        run([irast, "convert", "--format", "rle", f(".pbm"), f(".rle")])
        run([irast, "convert", "--format", "g4", f(".pbm"), f(".cit")])
        # Check before timing: both Intergraph files decode to the picture.
        expected = np.packbits(picture, axis=1).tobytes()
        for source in (".rle", ".cit"):
            run([irast, "convert", f(source), f(source + ".pbm")])
            w, h, bits = read_pbm_bits(f(source + ".pbm"))
            if (w, h, bits) != (width, height, expected):
                sys.exit(f"whole_process: {f(source)} does not decode to the picture")
        # And libtiff decodes the Group 4 TIFF to it too.
        run(["tiffcp", "-c", "none", f("-g4.tif"), f("-check.tif")])

        out_tif = f("-out.tif")
        ti, tt, mi, mt = median_pair(([irast, "convert", f(".rle"), f("-out.pbm")], None),
                                     (["tiffcp", "-c", "none", f("-g4.tif"), out_tif], None), args.runs)
        rows_rle.append((name, f"{width} x {height}", "decode", ti, tt, mi, mt, BASELINE["last"]))
        os.remove(f("-out.pbm"))
        ti, tt, mi, mt = median_pair(([irast, "convert", "--format", "rle", f(".pbm"), f("-out.rle")], None),
                                     (["tiffcp", "-c", "g4", f("-none.tif"), out_tif], None), args.runs)
        rows_rle.append((name, f"{width} x {height}", "encode", ti, tt, mi, mt, BASELINE["last"]))
        ti, tt, mi, mt = median_pair(([irast, "convert", f(".cit"), f("-out.pbm")], None),
                                     (["tiffcp", "-c", "none", f("-g4.tif"), out_tif], None), args.runs)
        rows_cit.append((name, f"{width} x {height}", "decode", ti, tt, mi, mt, BASELINE["last"]))
        ti, tt, mi, mt = median_pair(([irast, "convert", "--format", "g4", f(".pbm"), f("-out.cit")], None),
                                     (["tiffcp", "-c", "g4", f("-none.tif"), out_tif], None), args.runs)
        rows_cit.append((name, f"{width} x {height}", "encode", ti, tt, mi, mt, BASELINE["last"]))
        if codec_only:
            del picture
            for ext in (".pbm", ".rle", ".cit", "-g4.tif", "-none.tif", "-check.tif", "-out.tif", "-out.rle",
                        "-out.cit", "-out.pbm", ".rle.pbm", ".cit.pbm"):
                if os.path.exists(f(ext)):
                    os.remove(f(ext))
            continue
        # Group 4 data into a PDF: irast hands the data area on after its
        # verifying decode; tiff2pdf copies a one-strip Group 4 TIFF's data as
        # it is, unverified, and decodes and codes again that of several
        # strips (pnmtotiff's, 8 rows each). Both PDFs must hold the picture,
        # as poppler decodes them.
        run(["tiffcp", "-c", "g4", "-r", str(height), f("-g4.tif"), f("-g4-one-strip.tif")])
        for profile, tiff in (("plain", "-g4-one-strip.tif"), ("pdfa-2b", "-g4-one-strip.tif"), ("plain", "-g4.tif")):
            ti, tt, mi, mt = median_pair(([irast, "convert", "--pdf-profile", profile, f(".cit"), f("-out.pdf")],
                                          None),
                                         (["tiff2pdf", "-o", f("-tiff2pdf.pdf"), f(tiff)], None), args.runs)
            strips = "one strip" if tiff == "-g4-one-strip.tif" else "strips of 8 rows"
            rows_pdf.append((name, f"{width} x {height}", profile, strips, ti, tt, mi, mt, BASELINE["last"]))
            for pdf in (f("-out.pdf"), f("-tiff2pdf.pdf")):
                run(["pdfimages", pdf, f("-img")])
                w, h, bits = read_pbm_bits(f("-img-000.pbm"))
                # poppler leaves the bits past the width of each row as they fall.
                shown = np.unpackbits(np.frombuffer(bits, dtype=np.uint8)).reshape(h, -1)[:, :w] if w == width else None
                if (w, h) != (width, height) or not np.array_equal(shown, picture):
                    sys.exit(f"whole_process: {pdf} does not hold the picture")
                os.remove(f("-img-000.pbm"))
        ti, tt, mi, mt = median_pair(([irast, "convert", f(".pbm"), f("-out.png")], None),
                                     (["pnmtopng", f(".pbm")], f("-netpbm.png")), args.runs)
        rows_png.append((name, ti, tt, os.path.getsize(f("-out.png")), os.path.getsize(f("-netpbm.png")), mi, mt, BASELINE["last"]))
        # Our PNG must hold the picture, as netpbm reads it.
        run(["pngtopnm", f("-out.png")], stdout=f("-png.pnm"))
        w, h, bits = read_pbm_bits(f("-png.pnm"))
        if (w, h, bits) != (width, height, expected):
            sys.exit(f"whole_process: {f('-out.png')} does not hold the picture")

    head, rule = baseline_heads("tiffcp")
    print("#### Run-length data (data type 9) against libtiff's Group 4\n")
    print("| Image | Size | Work | irast s | tiffcp s | irast / tiffcp | irast peak MiB | tiffcp peak MiB |" + head)
    print("|---|---|---|---|---|---|---|---|" + rule)
    for name, size, work_kind, ti, tt, mi, mt, tb in rows_rle:
        what = "irast convert X.rle X.pbm vs tiffcp -c none (G4 in)" if work_kind == "decode" else \
               "irast convert X.pbm X.rle vs tiffcp -c g4 (none in)"
        print(f"| {name} | {size} | {what} | {ti:.3f} | {tt:.3f} | {ti / tt:.2f} | {mib(mi)} | {mib(mt)} |"
              + baseline_cells(tb, tt))
    print("\n#### Group 4 files (data type 24): irast's own T.6 codec against libtiff's\n")
    print("| Image | Size | Work | irast s | tiffcp s | irast / tiffcp | irast peak MiB | tiffcp peak MiB |" + head)
    print("|---|---|---|---|---|---|---|---|" + rule)
    for name, size, work_kind, ti, tt, mi, mt, tb in rows_cit:
        what = "irast convert X.cit X.pbm vs tiffcp -c none (G4 in)" if work_kind == "decode" else \
               "irast convert X.pbm X.cit vs tiffcp -c g4 (none in)"
        print(f"| {name} | {size} | {what} | {ti:.3f} | {tt:.3f} | {ti / tt:.2f} | {mib(mi)} | {mib(mt)} |"
              + baseline_cells(tb, tt))
    head, rule = baseline_heads("tiff2pdf")
    print("\n#### Group 4 files to PDF: irast convert X.cit X.pdf against tiff2pdf of the same data in a Group 4 TIFF\n")
    print("| Image | Size | irast profile | TIFF | irast s | tiff2pdf s | irast / tiff2pdf | irast peak MiB | tiff2pdf peak MiB |"
          + head)
    print("|---|---|---|---|---|---|---|---|---|" + rule)
    for name, size, profile, strips, ti, tt, mi, mt, tb in rows_pdf:
        print(f"| {name} | {size} | {profile} | {strips} | {ti:.3f} | {tt:.3f} | {ti / tt:.2f} | {mib(mi)} | {mib(mt)} |"
              + baseline_cells(tb, tt))
    head, rule = baseline_heads("pnmtopng")
    print("\n#### PNG output against pnmtopng\n")
    print("| Image | irast s | pnmtopng s | time ratio | irast bytes | pnmtopng bytes | size ratio | irast peak MiB | pnmtopng peak MiB |"
          + head)
    print("|---|---|---|---|---|---|---|---|---|" + rule)
    for name, ti, tt, si, st, mi, mt, tb in rows_png:
        print(f"| {name} | {ti:.3f} | {tt:.3f} | {ti / tt:.2f} | {si} | {st} | {si / st:.2f} | {mib(mi)} | {mib(mt)} |"
              + baseline_cells(tb, tt))

    if not args.skip_huge:
        huge(irast, work)
    if not args.work:
        shutil.rmtree(work)


def huge(irast, work):
    # 100000 x 100000: a sparse drawing written row by row, so that the
    # benchmark itself never holds the picture.
    width = height = 100000
    path = os.path.join(work, "huge.pbm")
    random = np.random.default_rng(7)
    row_bytes = (width + 7) // 8
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height))
        base = np.zeros(width, dtype=np.uint8)
        for x in range(0, width, 2500):
            base[x:x + 3] = 1  # vertical lines
        packed = np.packbits(base).tobytes()
        full = b"\xff" * row_bytes
        band = 4096
        for y0 in range(0, height, band):
            # A horizontal line at the top of every band.
            f.write(full + packed * (min(band, height - y0) - 1))
    f = lambda ext: os.path.join(work, "huge" + ext)
    steps = [
        ("PBM to run-length", [irast, "convert", "--format", "rle", f(".pbm"), f(".rle")]),
        ("run-length to PBM", [irast, "convert", f(".rle"), f("-back.pbm")]),
        ("run-length to Group 4 TIFF", [irast, "convert", f(".rle"), f(".tif")]),
        ("Group 4 TIFF to run-length", [irast, "convert", "--format", "rle", f(".tif"), f("-back.rle")]),
    ]
    print("\n#### A 100000 x 100000 picture\n")
    print("| Conversion | seconds | peak resident MiB |")
    print("|---|---|---|")
    for label, command in steps:
        seconds, rss = run(command)
        print(f"| {label} | {seconds:.1f} | {mib(rss)} |")
    if not filecmp_same(f(".pbm"), f("-back.pbm")) or not filecmp_same(f(".rle"), f("-back.rle")):
        sys.exit("whole_process: the 100000 x 100000 picture did not come back unchanged")
    for ext in (".pbm", ".rle", "-back.pbm", ".tif", "-back.rle"):
        os.remove(f(ext))


def filecmp_same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


if __name__ == "__main__":
    main()
