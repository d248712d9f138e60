"""Dask data frames of whole archives: one partition a data file.

    import veskaron.dask
    shots = veskaron.dask.read(sorted(glob.glob("archive/*.b")), groups=[1, 4])
    shots.groupby("orbit")["topography"].mean().compute()

Each partition is ``veskaron.read(path, **settings).to_pandas()`` of its file
read alone. Where the program's list run carries the crossover state and the
label version from one file to the next, a partition starts afresh, as the
program does for a file named alone: a file whose rows depend on the file
before it (its first frames' crossover state; an earlier file's label version
below 7.125, which ends the crossover corrections for the rest of a list run)
gives other values here than in ``veskaron.read(list_of_files)``.

The partitions run wherever dask runs them: in threads, in processes, or on the
workers of a ``dask.distributed`` cluster, which must see the files under the
names given.
"""

import functools as _functools
import os as _os

import veskaron as _veskaron

__all__ = ["read"]


def _partition(keywords, path):
    return _veskaron.read(path, **keywords).to_pandas()


def meta(**settings):
    """The empty pandas.DataFrame of the columns and dtypes a read with these settings gives.

    Made from the catalogue: no file is read.
    """
    import pandas as pd
    import numpy as np

    dtypes = _veskaron.columns(groups=settings.get("groups"), settings=settings.get("settings"))
    return pd.DataFrame({name: np.empty(0, dtype) for name, dtype in dtypes.items()})


def read(paths, **settings):
    """A dask.dataframe.DataFrame of data files, one partition a file.

    Args:
        paths: a data file's name or a list of them.
        **settings: as veskaron.read takes them (groups, shots, crossovers,
            region, flattening, header_lines, settings); not chunk_rows.

    Each partition equals veskaron.read(path, **settings).to_pandas() of its
    file alone: unlike a list run, no state is carried from one file to the
    next. Its meta comes from the catalogue, so nothing is read until the
    frame is computed; settings that cannot be taken raise veskaron.Error here.
    """
    import dask.dataframe as dd

    if "chunk_rows" in settings:
        raise TypeError("veskaron.dask.read takes no chunk_rows: a partition is one file")
    if isinstance(paths, (str, bytes, _os.PathLike)):
        paths = [paths]
    paths = [_os.fsdecode(p) for p in paths]
    if not paths:
        raise ValueError("no data files")
    # Every setting is checked now, on the caller's machine.
    _veskaron.describe(**settings)
    return dd.from_map(_functools.partial(_partition, settings), paths, meta=meta(**settings),
                       label="veskaron-read", enforce_metadata=False)
