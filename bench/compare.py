#!/usr/bin/env python3
"""Runs the imaging benchmark and prints ours / OpenCV per pair, then checks the targets.

Usage: bench/compare.py BENCHMARK_BINARY [benchmark options...]
  e.g. taskset -c 3 bench/compare.py build/default/bench/zx_bench_imaging --benchmark_filter=1600x1500 \\
           --benchmark_repetitions=5

Random interleaving is always on, so both sides of a pair share the machine's drift. Single-threaded
sides are compared by CPU time (on a shared machine the wall clock also counts the time the process
waited for a core); with --benchmark_repetitions=N the fastest of the N runs of each side counts,
and the spread column shows how far the slowest run lay above the fastest (ours / OpenCV). A ratio
below 1 means ours is faster. "opencv-threads" is OpenCV at its default threading, by wall-clock
time, for information only.

Targets, on 1600x1500, every image:
  - Gauss (w 3, 5, 9, 15, 23, 63), flip and histogram no slower than OpenCV; inversion at most 1.2x;
  - mean at widths 5 to 23 no slower than OpenCV, and its time from width 3 to 63 changing by < 1.5x;
  - minimum and maximum no slower than OpenCV at every width, and at width 63 within 1.5x of width 3;
  - resize by 2 and 4 at most 0.5; subsample picking at most 0.7, block means no slower;
  - stretch, three-plane split and join, and cut no slower;
  - binarisation at widths 11, 25, 45 no slower, and its time from width 11 to 45 changing by < 1.2x;
  - labelling and the fill of every zero region no slower; components (which also take moments) at
    most 1.5x;
  - the window filter processors: median (w 3, 5, 11) no slower, its w 31 at most 3x its w 11;
    minimum and maximum (w 3, 7, 23) no slower on 8 bits, at most 1.5x on 16 bits and float; the
    mean (w 3 to 23) no slower and from width 3 to 63 changing by < 1.5x; the 8-bit variance into
    float (w 11, 31) and the local range stretch no slower;
  - calibration: the quantised warp (warp-subsample, 2560x2720 to 1600x1600) no slower than cv::remap
    on the 16-bit fixed-point map; the bicubic warp's ratio is printed.
  - the flips (both ways, upside down only, and the KM1 frames' upside down with inverted values)
    within 2x of a plain copy (memcpy) of the image's bytes.
Pairs whose rule differs from OpenCV's are timed, not compared; they are marked "speed only".
A memory-bound pair (copy, cut, split, join, flips, inversion, histogram) also has a "memcpy" side,
std::memcpy of the bytes it moves, shown as the column ours/memcpy ("-" where the binary has none).
The header names the processor and the vector features it reported in /proc/cpuinfo, so a table
can be read against the machine it came from; the targets are the same on every vendor.
"targets met" is printed only when all of them hold.
"""
import json
import re
import subprocess
import sys

SIZE = "1600x1500"


def run(binary, options):
    command = [binary, "--benchmark_format=json", "--benchmark_enable_random_interleaving=true", *options]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        sys.exit(f"benchmark failed with status {result.returncode} (a pair whose outputs differ is not timed)")
    return json.loads(result.stdout)["benchmarks"]


SPEED_ONLY = set()

# The vector features the kernels choose between, in the order of their width.
VECTOR_FEATURES = ("sse2", "ssse3", "sse4_1", "sse4_2", "avx", "avx2", "fma", "avx512f", "avx512bw", "avx512vl",
                   "avx512dq", "avx512vbmi", "avx512_vbmi2")


def machine():
    """The processor's model name and the vector features of its first entry in /proc/cpuinfo."""
    model, flags = "unknown processor", set()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                key, _, value = line.partition(":")
                key = key.strip()
                if key == "model name" and model == "unknown processor":
                    model = value.strip()
                elif key == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    return model, [feature for feature in VECTOR_FEATURES if feature in flags]


def pairs(benchmarks):
    """name -> side -> list of times in ms (one per repetition)."""
    times = {}
    for bench in benchmarks:
        if bench.get("error_occurred") or bench.get("run_type") == "aggregate":
            continue
        run_name = bench.get("run_name", bench["name"])
        if "/" not in run_name:  # a lone timing, not one side of a pair
            continue
        name, side = run_name.rsplit("/", 1)
        clock = "real_time" if side == "opencv-threads" else "cpu_time"
        times.setdefault(name, {}).setdefault(side, []).append(bench[clock])
        if bench.get("label") == "speed only":
            SPEED_ONLY.add(name)
    return {name: sides for name, sides in times.items() if "ours" in sides and "opencv" in sides}


def over_copy(table, name):
    """ours / memcpy of the pair's bytes, or None where the pair has no memcpy side."""
    copy = fastest(table, name, "memcpy")
    return fastest(table, name) / copy if copy else None


def fastest(table, name, side="ours"):
    entry = table.get(name)
    return min(entry[side]) if entry and side in entry else None


def ratio(table, name):
    return fastest(table, name) / fastest(table, name, "opencv")


def check_targets(table):
    failures = []

    def at_most(name, limit):
        if name in table and ratio(table, name) > limit:
            failures.append(f"{name}: ours/OpenCV {ratio(table, name):.2f} > {limit}")

    def flat(operation, image, limit=1.5, narrowest=3, widest=63):
        narrow = fastest(table, f"{operation}/{image}/{SIZE}/w={narrowest}")
        wide = fastest(table, f"{operation}/{image}/{SIZE}/w={widest}")
        if narrow and wide:
            both_ways = operation in ("mean", "binarize", "filtermid")
            change = max(narrow, wide) / min(narrow, wide) if both_ways else wide / narrow
            print(f"{operation} {image}: width {narrowest} -> {widest} changes the time by {change:.2f}x")
            if change >= limit:
                failures.append(f"{operation}/{image}: width {widest} takes {change:.2f}x width {narrowest}")

    def within(operation, image, narrowest, widest, limit):
        narrow = fastest(table, f"{operation}/{image}/{SIZE}/w={narrowest}")
        wide = fastest(table, f"{operation}/{image}/{SIZE}/w={widest}")
        if narrow and wide:
            print(f"{operation} {image}: width {widest} takes {wide / narrow:.2f}x width {narrowest}")
            if wide / narrow > limit:
                failures.append(f"{operation}/{image}: width {widest} takes {wide / narrow:.2f}x width {narrowest}")

    images = sorted({name.split("/")[1] for name in table if name.count("/") >= 2 and name.split("/")[2] == SIZE})
    for name in table:
        typed = re.fullmatch(rf"filter(min|max)/(u8|u16|f32)/(\w+)/{SIZE}/w=(\d+)", name)
        if typed:
            at_most(name, 1.0 if typed.group(2) == "u8" else 1.5)
            continue
        match = re.fullmatch(rf"(\w+)/(\w+)/{SIZE}(?:/[wr]=(\d+))?", name)
        if not match:
            continue
        operation, width = match.group(1), int(match.group(3) or 0)
        if operation == "resize":
            at_most(name, 0.5)
        elif operation == "subpick":
            at_most(name, 0.7)
        elif operation in ("submean", "stretch", "split3", "join3", "cut", "cut3"):
            at_most(name, 1.0)
        elif operation == "binarize" and width in (11, 25, 45):
            at_most(name, 1.0)
        elif operation in ("label", "fillall"):
            at_most(name, 1.0)
        elif operation == "components":
            at_most(name, 1.5)
        elif operation == "median" and width in (3, 5, 11):
            at_most(name, 1.0)
        elif operation == "filtermid" and 3 <= width <= 23:
            at_most(name, 1.0)
        elif operation == "variance" and width in (11, 31):
            at_most(name, 1.0)
        elif operation == "stretchlocal":
            at_most(name, 1.0)
        if operation == "gauss" and width in (3, 5, 9, 15, 23, 63):
            at_most(name, 1.0)
        elif operation == "invert":
            at_most(name, 1.2)
        elif operation in ("flip", "flipv", "flipinvert", "histogram", "min", "max"):
            at_most(name, 1.0)
        if operation in ("flip", "flipv", "flipinvert"):
            slower = over_copy(table, name)
            if slower is not None and slower > 2.0:
                failures.append(f"{name}: ours/memcpy {slower:.2f} > 2")
        elif operation == "mean" and 5 <= width <= 23:
            at_most(name, 1.0)
    for name in sorted(table):
        if name.startswith("warp-subsample/") and name.endswith("/16s-map"):
            at_most(name, 1.0)
        if name.startswith("warp-bicubic/"):
            print(f"{name}: bicubic warp ours/OpenCV {ratio(table, name):.2f}")
    for image in images:
        for operation in ("mean", "min", "max"):
            flat(operation, image)
        flat("binarize", image, 1.2, 11, 45)
        flat("filtermid", image)
        within("median", image, 11, 31, 3.0)
    for image in images:
        copy = fastest(table, f"copy/{image}/{SIZE}")
        if copy:
            kernels = ", ".join(f"{op} {fastest(table, f'{op}/{image}/{SIZE}') / copy:.2f}"
                                for op in ("invert", "flip", "flipv", "flipinvert", "histogram")
                                if f"{op}/{image}/{SIZE}" in table)
            print(f"{image}: time over a plain copy ({copy:.3f} ms): {kernels}")
    print()
    for failure in failures:
        print("missed:", failure)
    print("targets met" if not failures else f"{len(failures)} target(s) missed")
    return not failures


def spread(times):
    return max(times) / min(times) - 1.0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return
    model, features = machine()
    print(f"CPU: {model}")
    print(f"vector features: {' '.join(features) if features else 'none reported'}")
    print()
    table = pairs(run(sys.argv[1], sys.argv[2:]))
    width = max((len(name) for name in table), default=10)
    print(f"{'pair':<{width}}  {'ours ms':>8}  {'OpenCV ms':>9}  {'ours/OpenCV':>11}  {'spread ours/OpenCV':>18}"
          f"  {'OpenCV threads ms':>17}  {'memcpy ms':>9}  {'ours/memcpy':>11}  rule")
    for name in sorted(table):
        sides = table[name]
        threads = f"{min(sides['opencv-threads']):17.3f}" if "opencv-threads" in sides else f"{'-':>17}"
        spreads = f"{spread(sides['ours']):7.0%} / {spread(sides['opencv']):<8.0%}"
        copy = f"{min(sides['memcpy']):9.3f}" if "memcpy" in sides else f"{'-':>9}"
        slower = over_copy(table, name)
        copied = f"{slower:11.2f}" if slower is not None else f"{'-':>11}"
        print(f"{name:<{width}}  {min(sides['ours']):8.3f}  {min(sides['opencv']):9.3f}  {ratio(table, name):11.2f}"
              f"  {spreads:>18}  {threads}  {copy}  {copied}  {'speed only' if name in SPEED_ONLY else 'same'}")
    print()
    sys.exit(0 if check_targets(table) else 1)


if __name__ == "__main__":
    main()
