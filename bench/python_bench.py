#!/usr/bin/python3
"""veskaron.read against the ways in through a file, on the realistic data file.

Times, on the CPU sets given (taskset lists, default "0,1" and all), the
median of RUNS runs of each, every run in a process of its own pinned to the
set:

  csv-write     the program writing the CSV table of the run (all groups)
  read          veskaron.read of the same run into arrays
  csv-load      pandas.read_csv of that CSV table
  nc-load       xarray.open_dataset(...).load() of the program's netCDF table

and for read, csv-load and nc-load the peak memory the step added to its
process (ru_maxrss after it less the resident size before it), beside the
bytes of the arrays read gives. Then 1,000 reads of a small data file in
one process, with the resident size after the first 100 and after all.

    /usr/bin/python3 bench/python_bench.py [BUILD_DIR]     (default: build)

Environment: VESKARON_BENCH_RUNS (default 5), VESKARON_BENCH_CPUSETS,
VESKARON_BENCH_WORK (default /dev/shm/veskaron-python-bench).
"""

import json
import os
import statistics
import subprocess
import sys
import time

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SRC, "build"))
RUNS = int(os.environ.get("VESKARON_BENCH_RUNS", "5"))
WORK = os.environ.get("VESKARON_BENCH_WORK", "/dev/shm/veskaron-python-bench")
CPUSETS = os.environ.get("VESKARON_BENCH_CPUSETS", f"0,1 0-{os.cpu_count() - 1}").split()
PYTHON = "/usr/bin/python3"
PRM = "T\nT\nT\nT\nT\nT\nT\nT\nT\nF\nT\nT\nF 'TESK.TAB'\n-360.\n360.\n-90.\n90.\n200.\n"

# Each step in a process of its own: prints {"seconds", "added", "nbytes"}.
STEP = r"""
import json, os, resource, sys, time
step = sys.argv[1]
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
if step == "read":
    import veskaron
elif step == "csv-load":
    import pandas
else:
    import xarray, netCDF4
before = rss()
start = time.perf_counter()
if step == "read":
    result = veskaron.read("realistic.b", settings="VESKARON.PRM")
    nbytes = sum(a.nbytes for a in result.columns.values())
elif step == "csv-load":
    result = pandas.read_csv("realistic.csv")
    nbytes = int(result.memory_usage(index=False).sum())
else:
    result = xarray.open_dataset("realistic.nc").load()
    nbytes = int(result.nbytes)
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"seconds": seconds, "added": peak - before, "nbytes": nbytes, "rows": len(result)}))
"""

FLAT = r"""
import os, veskaron
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
sizes = []
for i in range(1000):
    t = veskaron.read("small.b", groups="all")
    t.to_pandas()
    if i + 1 in (1, 100, 1000):
        sizes.append(rss())
print(*sizes)
"""


def pinned(cpus):
    return ["taskset", "-c", cpus]


def env():
    e = dict(os.environ)
    e["PYTHONPATH"] = os.path.join(BUILD, "python")
    return e


def timed_program(cpus, args):
    start = time.perf_counter()
    subprocess.run(pinned(cpus) + [os.path.join(BUILD, "veskaron"), *args], cwd=WORK, check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def step(cpus, name):
    out = subprocess.run(pinned(cpus) + [PYTHON, "-c", STEP, name], cwd=WORK, env=env(),
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def mb(n):
    return f"{n / 1e6:.0f} MB"


def main():
    os.makedirs(WORK, exist_ok=True)
    data = os.path.join(WORK, "realistic.b")
    if not os.path.exists(data):
        subprocess.run([os.path.join(BUILD, "tools", "quavgen"),
                        os.path.join(SRC, "bench", "realistic.quav.txt"), data], check=True)
    with open(os.path.join(WORK, "VESKARON.PRM"), "w") as f:
        f.write(PRM)
    commit = subprocess.run(["git", "-C", SRC, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    print(f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, commit {commit}, build {BUILD}, "
          f"{os.cpu_count()} CPUs, median of {RUNS}")
    timed_program(CPUSETS[-1], ["--format=netcdf", "realistic.b"])
    for cpus in CPUSETS:
        results = {k: [] for k in ("csv-write", "read", "csv-load", "nc-load")}
        memory = {}
        for _ in range(RUNS):
            results["csv-write"].append(timed_program(cpus, ["--format=csv", "realistic.b"]))
            for name in ("read", "csv-load", "nc-load"):
                r = step(cpus, name)
                results[name].append(r["seconds"])
                memory.setdefault(name, []).append(r)
        med = {k: statistics.median(v) for k, v in results.items()}
        rows = memory["read"][0]["rows"]
        print(f"\nCPUs {cpus}: {rows} rows, all groups")
        for name in results:
            line = f"  {name:10s} {med[name]:7.3f} s"
            if name in memory:
                added = statistics.median(r["added"] for r in memory[name])
                nbytes = memory[name][0]["nbytes"]
                line += f"   peak added {mb(added)}, data {mb(nbytes)}, over the data {mb(added - nbytes)}"
            print(line)
        print(f"  read / csv-write        {med['read'] / med['csv-write']:.3f}")
        print(f"  read / (csv-write + csv-load) {med['read'] / (med['csv-write'] + med['csv-load']):.4f}")
        print(f"  read / nc-load          {med['read'] / med['nc-load']:.3f}")
    small = os.path.join(WORK, "small.b")
    with open(os.path.join(SRC, "example", "orbit0417.quav.txt")) as f:
        description = f.read()
    with open(small + ".txt", "w") as f:
        f.write(description)
    subprocess.run([os.path.join(BUILD, "tools", "quavgen"), small + ".txt", small], check=True)
    sizes = subprocess.run([PYTHON, "-c", FLAT], cwd=WORK, env=env(), check=True,
                           capture_output=True, text=True).stdout.split()
    print(f"\n1,000 reads of a small file (7,600 rows, all groups) in one process: resident "
          f"{mb(int(sizes[0]))} after 1, {mb(int(sizes[1]))} after 100, {mb(int(sizes[2]))} after 1,000")


if __name__ == "__main__":
    main()
