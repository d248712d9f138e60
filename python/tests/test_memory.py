"""Memory: many small reads stay flat; a chunked read stays within its chunks."""

import subprocess
import sys

from conftest import make_data_file, wide_description

MANY = """
import os, veskaron
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
for i in range(400):
    veskaron.read("small.b", groups="all").to_pandas()
    if i == 49:
        early = rss()
print(rss() - early)
"""

CHUNKED = """
import os, resource, sys, veskaron
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
before = rss()
rows = 0
for chunk in veskaron.read("big.b", groups="all", chunk_rows=int(sys.argv[1])):
    rows += len(chunk)
    del chunk
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(rows, peak - before)
"""


def run(code, *args, cwd):
    out = subprocess.run([sys.executable, "-c", code, *args], cwd=cwd, capture_output=True,
                         text=True, check=True)
    return [int(v) for v in out.stdout.split()]


def test_many_small_reads_leave_memory_flat(data_dir):
    make_data_file(data_dir / "small.b", wide_description(frames=200))
    [grown] = run(MANY, cwd=data_dir)
    assert grown < 4 << 20, grown


def test_a_chunked_read_holds_a_few_chunks_not_the_file(data_dir):
    make_data_file(data_dir / "big.b", wide_description(frames=40000))
    rows, peak = run(CHUNKED, "20000", cwd=data_dir)
    # 20,000 rows of all groups are 4.5 MB, the file's 256,203 rows 57 MB.
    assert rows == 256203
    assert peak < 32 << 20, peak
    whole_rows, whole_peak = run(CHUNKED, str(10 ** 8), cwd=data_dir)
    assert whole_rows == rows and whole_peak > 2 * peak, (whole_peak, peak)
