#!/usr/bin/env python3
"""Markdown tables from irast_bench's JSON output (--benchmark_format=json).

    scripts/bench_table.py results.json > table.md

Each time is the fastest of the repetitions. Speed-ups are reference time / our time (how many times faster the filter is);
ratios against memset/memcpy and between a whole entry point and its inner
loop are our time / their time (how many times longer). Standard library only.
"""

import json
import sys

IMAGES = ["text", "drawing", "dense", "dither", "sheet"]
SCALING = ["scale2048", "scale4096", "scale8192", "scale16384", "sheet"]

# (description, kind, image, value function, limit): kind "min" holds when the
# value is at least the limit, "max" when it is at most the limit.
DECODE_SPEEDUP_VS_REFERENCE = {"dense": 20, "drawing": 20, "text": 3, "dither": 2}
ENCODE_SPEEDUP_VS_REFERENCE = {"dense": 20, "text": 4, "dither": 2}
MEMORY_LIMIT_KIB = 16 * 1024


def load(path):
    with open(path, encoding="utf-8") as handle:
        data = json.load(handle)
    results = {}
    for entry in data.get("benchmarks", []):
        if entry.get("error_occurred") or entry.get("run_type") == "aggregate":
            continue
        parts = entry.get("run_name", entry["name"]).split("/")
        key = (parts[0], parts[1])
        # Over repetitions, the fastest: the others ran while something else
        # (the machine is shared) took the processor or the caches.
        if key not in results or millis(entry) < millis(results[key]):
            results[key] = entry
    return data.get("context", {}), results


def millis(entry):
    unit = entry.get("time_unit", "ns")
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
    return entry["real_time"] * scale


def fmt(value, digits=2):
    if value is None:
        return "n/a"
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.{digits}f}"


def ratio(numerator, denominator):
    if numerator is None or denominator is None or denominator == 0:
        return None
    return numerator / denominator


def time_of(results, op, image):
    entry = results.get((op, image))
    return millis(entry) if entry else None


def counter(results, op, image, key):
    entry = results.get((op, image))
    return entry.get(key) if entry else None


def mark(value, kind, limit):
    if value is None:
        return "n/a"
    holds = value >= limit if kind == "min" else value <= limit
    return "yes" if holds else "**no**"


def corpus_table(results, out):
    out.append("| Image | Size | Black | Runs/row | Run-length data | Group 4 data |")
    out.append("|---|---|---|---|---|---|")
    for image in IMAGES:
        entry = results.get(("DecodeRuns", image)) or results.get(("RefDecode", image))
        if not entry:
            continue
        width, height = int(entry["width"]), int(entry["height"])
        runs = entry["runs"]
        g4 = counter(results, "G4Decode", image, "g4_bytes")
        out.append(
            f"| {image} | {width} x {height} | {entry['black_pct']:.1f}% | {runs / height:.0f} "
            f"| {2 * runs / 1e6:.2f} MB | {fmt(g4 / 1e6 if g4 else None)} MB |"
        )


def decode_table(results, out, targets):
    out.append(
        "| Image | DecodeRuns ms | MP/s | ns/run | fltLoad ms | reads alone ms | fltLoad / DecodeRuns "
        "| (fltLoad - reads) / DecodeRuns "
        "| Reference ms | x reference | libtiff G4 ms | x G4 | memset ms | / memset |"
    )
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for image in IMAGES:
        ours = time_of(results, "DecodeRuns", image)
        reads = time_of(results, "KernelRead", image)
        if ours is None:
            continue
        load_ms = time_of(results, "fltLoad", image)
        ref = time_of(results, "RefDecode", image)
        g4 = time_of(results, "G4Decode", image)
        memset = time_of(results, "Memset", image)
        whole = ratio(load_ms, ours)
        own = ratio(load_ms - reads, ours) if load_ms is not None and reads is not None else None
        speedup = ratio(ref, ours)
        vs_g4 = ratio(g4, ours)
        floor = ratio(ours, memset)
        out.append(
            f"| {image} | {fmt(ours)} | {fmt(counter(results, 'DecodeRuns', image, 'MP/s'), 0)} "
            f"| {fmt(counter(results, 'DecodeRuns', image, 'ns/run'))} | {fmt(load_ms)} | {fmt(reads)} | {fmt(whole)} "
            f"| {fmt(own)} "
            f"| {fmt(ref)} | {fmt(speedup)} | {fmt(g4)} | {fmt(vs_g4)} | {fmt(memset, 3)} | {fmt(floor)} |"
        )
        if image in DECODE_SPEEDUP_VS_REFERENCE:
            limit = DECODE_SPEEDUP_VS_REFERENCE[image]
            targets.append((f"decode {image}: >= {limit}x the per-pixel reference", speedup, "min", limit, "x"))
        targets.append((f"decode {image}: >= 5x libtiff Group 4 decode", vs_g4, "min", 5, "x"))
        if image == "dense":
            targets.append(("decode dense: within 3x of memset of the bitmap", floor, "max", 3, "x memset"))
        targets.append((f"load {image}: fltLoad <= 1.5x DecodeRuns", whole, "max", 1.5, "x"))
        targets.append((f"load {image}: fltLoad less the host's reads <= 1.5x DecodeRuns",
                        own, "max", 1.5, "x"))


def encode_table(results, out, targets):
    out.append(
        "| Image | EncodeRow ms | MP/s | ns/run | fltSave ms | host preparation ms | writes alone ms "
        "| fltSave / EncodeRow | (fltSave - preparation - writes) / EncodeRow "
        "| Reference ms | x reference | libtiff G4 ms | x G4 | memcpy ms | / memcpy |"
    )
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for image in IMAGES:
        ours = time_of(results, "EncodeRow", image)
        save_ms = time_of(results, "fltSave", image)
        prep = time_of(results, "HostPrepare", image)
        writes = time_of(results, "KernelWrite", image)
        net = (ratio(save_ms - prep - writes, ours)
               if None not in (save_ms, prep, writes) else None)
        if ours is None:
            continue
        ref = time_of(results, "RefEncode", image)
        g4 = time_of(results, "G4Encode", image)
        memcpy = time_of(results, "Memcpy", image)
        whole = ratio(save_ms, ours)
        speedup = ratio(ref, ours)
        vs_g4 = ratio(g4, ours)
        out.append(
            f"| {image} | {fmt(ours)} | {fmt(counter(results, 'EncodeRow', image, 'MP/s'), 0)} "
            f"| {fmt(counter(results, 'EncodeRow', image, 'ns/run'))} | {fmt(save_ms)} | {fmt(prep)} | {fmt(writes)} | {fmt(whole)} "
            f"| {fmt(net)} "
            f"| {fmt(ref)} | {fmt(speedup)} | {fmt(g4)} | {fmt(vs_g4)} | {fmt(memcpy, 3)} "
            f"| {fmt(ratio(ours, memcpy))} |"
        )
        if image in ENCODE_SPEEDUP_VS_REFERENCE:
            limit = ENCODE_SPEEDUP_VS_REFERENCE[image]
            targets.append((f"encode {image}: >= {limit}x the per-pixel reference", speedup, "min", limit, "x"))
        targets.append((f"encode {image}: >= 10x libtiff Group 4 encode", vs_g4, "min", 10, "x"))
        targets.append((f"save {image}: fltSave <= 1.5x EncodeRow", whole, "max", 1.5, "x"))
        targets.append((f"save {image}: fltSave less the host's preparation and writes <= 1.5x EncodeRow",
                        net, "max", 1.5, "x"))


def group4_table(results, out, targets):
    """The core's Group 4 decoder and encoder beside libtiff's, same data and rows."""
    out.append("| Image | libtiff decode ms | core decode ms | core MB/s | x libtiff | libtiff encode ms "
               "| core encode ms | core MB/s | x libtiff |")
    out.append("|---|---|---|---|---|---|---|---|---|")
    for image in IMAGES:
        decode, core_decode = time_of(results, "G4Decode", image), time_of(results, "CoreG4Decode", image)
        encode, core_encode = time_of(results, "G4Encode", image), time_of(results, "CoreG4Encode", image)
        if core_decode is None and core_encode is None:
            continue
        decode_speedup, encode_speedup = ratio(decode, core_decode), ratio(encode, core_encode)
        out.append(
            f"| {image} | {fmt(decode)} | {fmt(core_decode)} | {fmt(counter(results, 'CoreG4Decode', image, 'MB/s'), 0)} "
            f"| {fmt(decode_speedup)} | {fmt(encode)} | {fmt(core_encode)} "
            f"| {fmt(counter(results, 'CoreG4Encode', image, 'MB/s'), 0)} | {fmt(encode_speedup)} |"
        )
        targets.append((f"Group 4 decode {image}: core >= 2x libtiff", decode_speedup, "min", 2, "x"))
        targets.append((f"Group 4 encode {image}: core >= 2x libtiff", encode_speedup, "min", 2, "x"))
        targets.append((f"run-length decode {image}: <= 1.5 ns a run",
                        counter(results, "DecodeRuns", image, "ns/run"), "max", 1.5, "ns"))


def memory_table(results, out, targets):
    out.append("| Call | Image | kernelAlloc peak | kernelAlloc calls | Heap peak (sampled) | Limit |")
    out.append("|---|---|---|---|---|---|")
    for op, label in (("PeakLoad", "fltLoad"), ("PeakSave", "fltSave")):
        entry = results.get((op, "sheet"))
        if not entry:
            continue
        kib = entry["kernel_alloc_peak_KiB"]
        heap = entry["heap_peak_KiB"]
        out.append(
            f"| {label} | sheet 32768 x 32768 | {kib:.2f} KiB | {entry['kernel_alloc_calls']:.0f} "
            f"| {heap:.2f} KiB | 16 MiB |"
        )
        targets.append((f"{label} sheet: peak memory below 16 MiB beyond the host bitmap",
                        max(kib, heap) / 1024.0, "max", 16, "MiB"))


def scaling_table(results, out):
    out.append(
        "| Image | Area (MP) | DecodeRuns ms | ns/pixel | fltLoad ns/pixel | EncodeRow ms | ns/pixel "
        "| fltSave ns/pixel | runs/MP |"
    )
    out.append("|---|---|---|---|---|---|---|---|---|")
    for image in SCALING:
        entry = results.get(("DecodeRuns", image))
        if not entry:
            continue
        pixels = entry["pixels"]
        per_pixel = lambda op: ratio(time_of(results, op, image), pixels / 1e6)  # ms/MP = ns/pixel
        out.append(
            f"| {image} {int(entry['width'])}² | {pixels / 1e6:.0f} | {fmt(time_of(results, 'DecodeRuns', image))} "
            f"| {fmt(per_pixel('DecodeRuns'), 3)} | {fmt(per_pixel('fltLoad'), 3)} "
            f"| {fmt(time_of(results, 'EncodeRow', image))} | {fmt(per_pixel('EncodeRow'), 3)} "
            f"| {fmt(per_pixel('fltSave'), 3)} | {entry['runs'] / (pixels / 1e6):.0f} |"
        )


def targets_table(targets, out):
    out.append("| Target | Measured | Holds |")
    out.append("|---|---|---|")
    for description, value, kind, limit, unit in targets:
        out.append(f"| {description} | {fmt(value)} {unit} | {mark(value, kind, limit)} |")


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    context, results = load(argv[1])
    out = []
    targets = []
    cpu = f"{context.get('num_cpus', '?')} x {context.get('mhz_per_cpu', '?')} MHz"
    out.append(f"Machine: {cpu} ({context.get('host_name', '')}), load average "
               f"{', '.join(f'{x:.1f}' for x in context.get('load_avg', []))} at the start. "
               f"irast built Release -O2, i386. Times are wall-clock milliseconds per image, "
               f"the fastest of the repetitions.")
    out.append("")
    out.append("### Corpus")
    out.append("")
    corpus_table(results, out)
    out.append("")
    out.append("### Decoding (run-length data to rows)")
    out.append("")
    decode_table(results, out, targets)
    out.append("")
    out.append("### Encoding (rows to run-length data)")
    out.append("")
    encode_table(results, out, targets)
    out.append("")
    out.append("### Group 4 in process (the core's T.6 codec against libtiff's)")
    out.append("")
    group4_table(results, out, targets)
    out.append("")
    out.append("### Peak memory beyond the host's bitmaps")
    out.append("")
    memory_table(results, out, targets)
    out.append("")
    out.append("### Cost against image area (drawings of one density)")
    out.append("")
    scaling_table(results, out)
    out.append("")
    out.append("### Targets")
    out.append("")
    out.append("The lines \"less the host's ...\" take from fltLoad the time of its reads alone "
               "(2048-byte reads through the kernel's read service) and from fltSave the host's save "
               "preparation (a converted copy of the bitmap) and its writes alone (4096-byte blocks): "
               "what remains is the filter's own share.")
    out.append("")
    targets_table(targets, out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
