#!/usr/bin/env python3
"""One machine's irast against a Slurm job array of the same archive, same CPUs.

  bench/cluster_bench.py --irast build/bin/irast [--files 2000] [--cpus 2] [--shards 8]

Generates an archive of scan-like bi-level pictures in nested folders, then
times, on the same number of CPUs:
  - one `irast convert -r -j CPUS` over the archive (pinned to CPUS processors),
  - the job array of scripts/slurm-convert.sbatch over its manifest, on a real
    Slurm of this machine (CPUS one-CPU slurmd nodes, as tests/cluster/ starts
    them), SHARDS tasks, at most CPUS at once,
  - `irast convert --no-clobber` over the archive once it is all done.
It prints the ratio of the two wall times, the overhead per task (the CPU time
the array spent beyond the single run's, per task) and the time per file of
the resumed run. Needs root, slurm-wlm and munge.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cluster"))
import slurm_array_test as cluster_test  # noqa: E402


def scan(width, height, rng):
    """A drawing-like page: white with black strokes, rows of text-like runs."""
    row_bytes = (width + 7) // 8
    rows = bytearray(row_bytes * height)
    for _ in range(height // 6):
        y, x = rng.randrange(height), rng.randrange(width - 40)
        length = rng.randrange(8, 40)
        for dx in range(length):
            for dy in range(rng.randrange(1, 3)):
                yy = min(height - 1, y + dy)
                rows[yy * row_bytes + (x + dx) // 8] |= 0x80 >> ((x + dx) % 8)
    return b"P4\n%d %d\n" % (width, height) + bytes(rows)


def make_archive(root, count, rng):
    names = []
    for i in range(count):
        folder = os.path.join(root, "box%02d" % (i % 16), "folder%02d" % (i // 16 % 8))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "scan%05d.pbm" % i)
        with open(path, "wb") as out:
            out.write(scan(1700, 2200, rng))  # an A4 page at 200 dpi
        names.append(path)
    return sorted(names)


def timed(command, **kwargs):
    start = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (command[:3], result.returncode, result.stderr[-2000:]))
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--irast", required=True)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--cpus", type=int, default=2)
    parser.add_argument("--shards", type=int, default=8)
    options = parser.parse_args()
    if os.geteuid() != 0 or shutil.which("slurmctld") is None and not os.path.exists("/usr/sbin/slurmctld"):
        print("needs root, slurm-wlm and munge")
        return 77
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    irast = os.path.abspath(options.irast)
    script = os.path.join(HERE, "..", "scripts", "slurm-convert.sbatch")
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda signum, frame: sys.exit(128 + signum))
    folder = tempfile.mkdtemp(prefix="irast-cluster-bench-")
    os.chmod(folder, 0o755)
    nodes = ["n%d" % (i + 1) for i in range(options.cpus)]
    cluster = cluster_test.Cluster(folder, nodes)
    try:
        rng = random.Random(9)
        root = os.path.join(folder, "archive")
        names = make_archive(root, options.files, rng)
        manifest = os.path.join(folder, "manifest")
        with open(manifest, "w") as out:
            out.write("".join(n + "\n" for n in names))
        archive_bytes = sum(os.path.getsize(n) for n in names)
        cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:options.cpus])

        single = timed(["taskset", "-c", cpus, irast, "convert", "-q", "-r", "-j", str(options.cpus), "--to", "tif",
                        "--out-dir", os.path.join(folder, "single"), root])

        cluster.start()
        cluster.env["IRAST"] = irast
        out, reports = os.path.join(folder, "array"), os.path.join(folder, "reports")
        start = time.monotonic()
        array_id = cluster_test.submit(cluster, script, [manifest, root, out, "tif", reports], options.shards,
                                       options.cpus, folder)
        cluster_test.wait_done(cluster, array_id, options.shards, 3600)
        array = time.monotonic() - start
        cluster_test.check_outputs(names, root, out)

        resumed = timed([irast, "convert", "-q", "--no-clobber", "-j", str(options.cpus), "--files-from", manifest,
                         "--relative-to", root, "--to", "tif", "--out-dir", out])

        print("archive: %d files, %.0f MB of raw PBM (1700 x 2200), %d CPUs" % (
            len(names), archive_bytes / 1e6, options.cpus))
        print("irast -r -j %d:                  %7.2f s  %6.1f files/s" % (options.cpus, single, len(names) / single))
        print("Slurm array, %d tasks %%%d:       %7.2f s  %6.1f files/s" % (
            options.shards, options.cpus, array, len(names) / array))
        print("ratio array / single:            %7.2f" % (array / single))
        print("overhead per task:               %7.2f s  (CPU-seconds beyond the single run, per task)" % (
            options.cpus * (array - single) / options.shards))
        print("--no-clobber over the done archive: %.3f s, %.1f us per file" % (
            resumed, resumed / len(names) * 1e6))
        return 0
    finally:
        cluster.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
