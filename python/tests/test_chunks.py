"""chunk_rows: tables of at most N rows that together are the whole read."""

import warnings

import numpy as np
import pytest

import veskaron
from conftest import make_data_file, wide_description


@pytest.fixture
def files(data_dir):
    names = []
    for n, version in enumerate(["7.13", "7.13", "7.11"]):
        make_data_file(data_dir / f"f{n}.b", wide_description(version, 100 + 40 * n, seed=n + 7))
        names.append(f"f{n}.b")
    make_data_file(data_dir / "label.b", "label version 7.13\n")
    return names[:2] + ["label.b"] + names[2:]


@pytest.mark.parametrize("chunk_rows", [1, 19, 20, 1280, 4096, 10 ** 6])
def test_chunks_together_are_the_whole_read(files, chunk_rows):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", veskaron.Warning)
        whole = veskaron.read(files, groups="all")
        chunks = list(veskaron.read(files, groups="all", chunk_rows=chunk_rows))
    assert all(0 < len(c) <= chunk_rows for c in chunks if c.rows_per_file.sum())
    for name, values in whole.columns.items():
        joined = np.concatenate([c[name] for c in chunks])
        assert joined.dtype == values.dtype
        np.testing.assert_array_equal(joined, values, err_msg=name)
    # Each file's rows, a file split over chunks counted in each.
    rows = {}
    for c in chunks:
        assert len(c.files) == len(c.rows_per_file) == len(c.label_versions)
        for name, n in zip(c.files, c.rows_per_file):
            rows[name] = rows.get(name, 0) + n
    assert rows == dict(zip(whole.files, whole.rows_per_file))
    assert list(dict.fromkeys(f for c in chunks for f in c.files)) == whole.files


def test_chunks_warn_and_raise_as_the_whole_read(files):
    with pytest.warns(veskaron.Warning, match="no frame record"):
        for _ in veskaron.read(files, chunk_rows=500):
            pass
    # Settings fail at the call, a file as the walk reaches it.
    with pytest.raises(veskaron.Error):
        veskaron.read(files, groups=[0], chunk_rows=10)
    got = []
    with pytest.raises(FileNotFoundError):
        for chunk in veskaron.read([files[0], "missing.b"], chunk_rows=100):
            got.append(chunk)
    assert sum(len(c) for c in got) == len(veskaron.read(files[0]))


def test_a_chunked_read_left_early_ends_its_walk(files):
    for _ in range(20):
        chunks = veskaron.read(files * 5, groups="all", chunk_rows=50)
        first = next(chunks)
        assert len(first) == 50
        chunks.close()
    # Left without a close, the walk ends when the iterator goes.
    chunks = veskaron.read(files * 5, chunk_rows=50)
    next(chunks)
    del chunks
    assert len(veskaron.read(files[0])) > 0
