#!/usr/bin/env python3
"""Runs the imaging benchmark and prints ours / OpenCV per pair.

Usage: bench/compare.py BENCHMARK_BINARY [benchmark options...]
  e.g. bench/compare.py build/default/bench/zx_bench_imaging --benchmark_filter=1600x1500

A ratio below 1 means ours is faster. With --benchmark_repetitions=N the fastest of the N runs of
each side is compared. The summary checks the targets on 1600x1500: mean, minimum
and maximum at widths 5 to 23 no slower than OpenCV, and the mean's time from width 3 to 63
changing by less than 1.5x.
"""
import json
import re
import subprocess
import sys


def run(binary, options):
    result = subprocess.run([binary, "--benchmark_format=json", *options], capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        sys.exit(f"benchmark failed with status {result.returncode} (a pair whose outputs differ is not timed)")
    return json.loads(result.stdout)["benchmarks"]


def pairs(benchmarks):
    times = {}
    for bench in benchmarks:
        # With --benchmark_repetitions the fastest repetition counts: on a shared machine the
        # minimum is the estimate least disturbed by other work.
        if bench.get("error_occurred") or bench.get("run_type") == "aggregate":
            continue
        name, side = bench.get("run_name", bench["name"]).rsplit("/", 1)
        sides = times.setdefault(name, {})
        sides[side] = min(sides.get(side, float("inf")), bench["real_time"])  # milliseconds
    return {name: sides for name, sides in times.items() if "ours" in sides and "opencv" in sides}


def summary(table):
    print()
    failures = 0
    for name, sides in table.items():
        match = re.fullmatch(r"(mean|min|max)/(\w+)/1600x1500/w=(\d+)", name)
        if match and 5 <= int(match.group(3)) <= 23 and sides["ours"] > sides["opencv"]:
            print(f"slower than OpenCV: {name} ({sides['ours'] / sides['opencv']:.2f})")
            failures += 1
    for image in sorted({name.split("/")[1] for name in table if name.startswith("mean/")}):
        narrow = table.get(f"mean/{image}/1600x1500/w=3")
        wide = table.get(f"mean/{image}/1600x1500/w=63")
        if narrow and wide:
            change = max(narrow["ours"], wide["ours"]) / min(narrow["ours"], wide["ours"])
            print(f"mean {image}: width 3 -> 63 changes the time by {change:.2f}x")
            failures += change >= 1.5
    print("targets met" if failures == 0 else f"{failures} target(s) missed")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    table = pairs(run(sys.argv[1], sys.argv[2:]))
    width = max((len(name) for name in table), default=10)
    print(f"{'pair':<{width}}  {'ours ms':>9}  {'OpenCV ms':>9}  {'ours/OpenCV':>11}")
    for name, sides in table.items():
        print(f"{name:<{width}}  {sides['ours']:9.3f}  {sides['opencv']:9.3f}  {sides['ours'] / sides['opencv']:11.2f}")
    summary(table)


if __name__ == "__main__":
    main()
