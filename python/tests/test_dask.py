"""veskaron.dask.read: a partition a file, locally and on a distributed cluster."""

import numpy as np
import pandas as pd
import pytest

import veskaron
import veskaron.dask
from conftest import make_data_file, wide_description


@pytest.fixture
def archive(data_dir):
    names = []
    for n, version in enumerate(["7.13", "7.13", "7.11", "7.13"]):
        make_data_file(data_dir / f"a{n}.b", wide_description(version, 80 + 30 * n, seed=n + 3))
        names.append(f"a{n}.b")
    return names


def test_each_partition_is_the_read_of_its_file_alone(archive):
    frame = veskaron.dask.read(archive, groups="all", shots="all")
    assert frame.npartitions == len(archive)
    pd.testing.assert_frame_equal(frame._meta, veskaron.read(archive[0], groups="all").to_pandas().iloc[:0])
    alone = [veskaron.read(name, groups="all", shots="all").to_pandas() for name in archive]
    for n, part in enumerate(alone):
        pd.testing.assert_frame_equal(frame.get_partition(n).compute(scheduler="sync"), part)
    # The partitions read at once, on the threads of dask's default scheduler.
    pd.testing.assert_frame_equal(frame.compute(scheduler="threads", num_workers=4),
                                  pd.concat(alone))


def test_the_one_case_where_a_partition_is_not_the_list_runs_rows(archive):
    # The second file starts from the crossover state the first leaves.
    listed = veskaron.read(archive[:2])
    second = veskaron.dask.read(archive[:2]).get_partition(1).compute(scheduler="sync")
    ends = np.cumsum(listed.rows_per_file)
    assert len(second) == listed.rows_per_file[1]
    assert not np.array_equal(second["lat_North"].to_numpy(), listed["lat_North"][ends[0]:])
    np.testing.assert_array_equal(second["lat_North"].to_numpy(),
                                  veskaron.read(archive[1])["lat_North"])


def test_meta_needs_no_file_and_settings_are_checked_at_once(data_dir):
    frame = veskaron.dask.read(["not-there-yet.b"], groups=[4, 7])
    assert list(frame.columns) == list(veskaron.columns(groups=[4, 7]))
    assert dict(frame.dtypes) == veskaron.columns(groups=[4, 7])
    with pytest.raises(FileNotFoundError):
        frame.compute(scheduler="sync")
    with pytest.raises(veskaron.Error):
        veskaron.dask.read(["a.b"], region=(0, 1))
    with pytest.raises(TypeError):
        veskaron.dask.read(["a.b"], chunk_rows=10)


def test_a_statistic_on_a_distributed_cluster_is_the_local_one(archive, data_dir):
    from dask.distributed import Client, LocalCluster

    paths = [str(data_dir / name) for name in archive]
    frame = veskaron.dask.read(paths, groups=[1, 4], shots="all")
    local = pd.concat([veskaron.read(p, groups=[1, 4], shots="all").to_pandas() for p in paths])
    want = local.groupby("orbit")["topography"].agg(["mean", "count"])
    # The workers' scratch space in the test's folder, not left in $TMPDIR.
    with LocalCluster(processes=True, n_workers=2, threads_per_worker=1, dashboard_address=None,
                      local_directory=str(data_dir / "dask")) as cluster, \
            Client(cluster) as client:
        got = client.compute(frame.groupby("orbit")["topography"].agg(["mean", "count"]))
        got = got.result(timeout=300)
        # Each partition ran on a worker process.
        assert len(client.scheduler_info()["workers"]) == 2
    pd.testing.assert_frame_equal(got.sort_index(), want.sort_index())
