"""The README's Python lines, run as written."""

import os
import re
import shutil
import subprocess
import sys

from conftest import make_data_file

SOURCE = os.environ.get("VESKARON_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCHEDULER = "tcp://scheduler.example.org:8786"


def python_blocks():
    text = open(os.path.join(SOURCE, "README.md")).read()
    section = text[text.index("\n## Python\n"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_the_readmes_python_lines_run_as_written(data_dir):
    description = open(os.path.join(SOURCE, "example", "orbit0417.quav.txt")).read()
    make_data_file(data_dir / "orbit0417.b", description)
    make_data_file(data_dir / "orbit0418.b", description.replace("417", "418"))
    shutil.copy(os.path.join(SOURCE, "example", "VESKARON.PRM"), data_dir)
    blocks = python_blocks()
    assert len(blocks) == 3 and SCHEDULER in blocks[2]
    # The cluster's scheduler is one the test starts on this machine; every
    # other character runs as the README has it.
    program = "\n".join([
        "import warnings, veskaron",
        "warnings.simplefilter('error', veskaron.Warning)",
        "from dask.distributed import LocalCluster",
        "cluster = LocalCluster(processes=True, n_workers=2, threads_per_worker=1,"
        " dashboard_address=None, local_directory='dask')",
        *blocks[:2],
        blocks[2].replace(f'"{SCHEDULER}"', "cluster.scheduler_address"),
        "cluster.close()",
    ])
    run = subprocess.run([sys.executable, "-c", program],
                         cwd=data_dir, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert "float64 int64" in run.stdout
    assert (data_dir / "orbit0417-copy.nc").exists()
