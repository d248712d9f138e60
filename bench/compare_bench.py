#!/usr/bin/env python3
"""Compares builds of one Google Benchmark binary case by case, interleaved.

  bench/compare_bench.py [--rounds N] [--filter REGEX] [--cpu N] BASE OTHER...

Each round runs every case once in every binary, one after the other on the
same CPU (alternating the order from round to round), so that a drift in
the machine's speed falls on all of them alike. Prints each binary's median
CPU time a case and, for each binary after the first, the median of its
ratios to the first binary in the same round: on a shared machine the
paired ratio is the figure to trust, not the medians side by side.
"""

import argparse
import json
import re
import statistics
import subprocess


def run_case(binary, case, cpu, min_time):
    command = [binary, f"--benchmark_filter=^{re.escape(case)}$",
               f"--benchmark_min_time={min_time}", "--benchmark_format=json"]
    if cpu is not None:
        command = ["taskset", "-c", str(cpu)] + command
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    return json.loads(out)["benchmarks"][0]["cpu_time"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binaries", nargs="+", metavar="BINARY")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--filter", default=".", help="cases whose name matches")
    parser.add_argument("--cpu", type=int, help="pin every run to this CPU")
    parser.add_argument("--min-time", default="0.3", help="seconds a run, at least")
    args = parser.parse_args()
    if len(args.binaries) < 2:
        parser.error("give a base binary and at least one to compare with it")

    listed = subprocess.run([args.binaries[0], "--benchmark_list_tests"], capture_output=True,
                            text=True, check=True).stdout.split()
    cases = [c for c in listed if re.search(args.filter, c)]
    times = {c: [[] for _ in args.binaries] for c in cases}
    for r in range(args.rounds):
        order = list(range(len(args.binaries)))
        if r % 2:
            order.reverse()
        for case in cases:
            for i in order:
                times[case][i].append(run_case(args.binaries[i], case, args.cpu, args.min_time))

    width = max(len(c) for c in cases) + 2
    print(f"{'case':{width}}" + "".join(f"{'#' + str(i):>10}" for i in range(len(args.binaries))) +
          "".join(f"{'#' + str(i) + '/#0':>9}" for i in range(1, len(args.binaries))))
    for case in cases:
        t = times[case]
        medians = [statistics.median(v) for v in t]
        ratios = [statistics.median(b / a for a, b in zip(t[0], t[i]))
                  for i in range(1, len(t))]
        print(f"{case:{width}}" + "".join(f"{m:10.1f}" for m in medians) +
              "".join(f"{x:9.3f}" for x in ratios))


if __name__ == "__main__":
    main()
