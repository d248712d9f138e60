"""QUAV laser-altimeter shots as numpy arrays, pandas data frames and xarray datasets.

The same walk as the veskaron program, without text in between::

    import veskaron
    table = veskaron.read("orbit0417.b", groups="all")
    table["topography"]          # a numpy array, float64
    frame = table.to_pandas()    # integer columns keep their dtypes
    ds = table.to_xarray()       # the netCDF table's variables and attributes

Settings are named as the program's options are (``groups``, ``shots``,
``crossovers``, ``region``, ``flattening``, ``header_lines``); without
``settings="VESKARON.PRM"`` no parameter file is read and the defaults hold.
Failures raise: ``OSError`` subclasses for files that cannot be opened,
:class:`veskaron.Error` (a ``ValueError``) for a file that is no QUAV data and
for settings that cannot be read, ``MemoryError``. What the program says on
standard error without failing comes as a :class:`veskaron.Warning`.

``veskaron.dask.read`` gives a dask data frame of many files, one partition
each.
"""

import errno as _errno
import json as _json
import os as _os
import warnings as _warnings

import numpy as _np

from . import _veskaron

__all__ = ["read", "describe", "Table", "Error", "Warning", "columns"]
__version__ = _veskaron.layout(None, [])["version"]

Error = _veskaron.Error
Error.__module__ = "veskaron"
Error.__doc__ = """A file that is no QUAV data, or settings that cannot be read (a ValueError)."""


class Warning(UserWarning):  # noqa: A001 - the package's own category
    """What the program reports on standard error without failing: a partial last
    record, a file without frames, frames past the limit."""


# The catalogue's options that name table files: a read writes none.
_TABLE_OPTIONS = ("one-table", "per-file")
_OPTIONS = {
    name.replace("-", "_"): name
    for name, _value, _lines, _help in _veskaron.setting_options()
    if name not in _TABLE_OPTIONS
}
_LOGICAL = ("header_lines", "crossovers")


def _number(key, value):
    if isinstance(value, bool) or not isinstance(value, (int, float, _np.integer, _np.floating)):
        raise Error(f"{key}={value!r}: expected a number")
    return repr(float(value))


def _option_text(key, value):
    """A Python value as the option's text on the command line."""
    if isinstance(value, str):
        return value
    if key in _LOGICAL:
        if isinstance(value, (bool, _np.bool_)):
            return "T" if value else "F"
    elif key == "groups":
        if isinstance(value, (int, _np.integer)) and not isinstance(value, bool):
            value = [value]
        if isinstance(value, (list, tuple, set, frozenset, range)):
            groups = sorted(value)
            if not groups:
                return "none"
            if all(isinstance(g, (int, _np.integer)) and not isinstance(g, bool) for g in groups):
                return ",".join(str(int(g)) for g in groups)
    elif key == "region":
        if isinstance(value, (list, tuple)) and len(value) == 4:
            return "/".join(_number(key, v) for v in value)
    elif key == "flattening":
        return _number(key, value)
    raise Error(f"{key}={value!r}: not a value this setting takes")


def _settings(keywords):
    """The keyword settings as (option, text) pairs, in the catalogue's order."""
    options = []
    for key, value in keywords.items():
        if value is None:
            continue
        if key not in _OPTIONS:
            raise TypeError(f"unexpected setting {key!r}")
        options.append((_OPTIONS[key], _option_text(key, value)))
    return options


def _settings_file(settings):
    if settings is None:
        return None
    return _os.fsencode(settings)


def _paths(paths):
    """The data files and whether they are a list run."""
    if isinstance(paths, (str, bytes, _os.PathLike)):
        names, is_list = [paths], False
    else:
        names, is_list = list(paths), True
    encoded = []
    for name in names:
        name = _os.fsencode(name)
        if b"\0" in name:
            raise ValueError("embedded null byte")
        encoded.append(name)
    return encoded, is_list


def _raise_end(end):
    kind = end["kind"]
    name = _os.fsdecode(end["name"])
    message = end["message"]
    if kind == "open":
        if end["error"]:
            raise OSError(end["error"], _os.strerror(end["error"]), name)
        raise Error(message)
    if kind in ("not_data", "cut_short"):
        raise Error(message)
    if kind == "fatal":
        if end["error"] == 6700:
            raise MemoryError(message)
        if end["error"] == 6500:
            raise OSError(_errno.EIO, message, name)
        raise Error(f"{name}: {message}" if name else message)
    if kind == "stopped":
        raise KeyboardInterrupt


def _warn(diagnostics, stacklevel):
    for text in diagnostics:
        _warnings.warn(text, Warning, stacklevel=stacklevel + 1)


class Table:
    """The rows of a read: one numpy array a column, named as the CSV table names them.

    Reals are float64, the values the table's digits are made from (NaN where
    the value is not finite); integers keep their own integer types.

    Attributes:
        columns: dict of column name to numpy array, in the table's order.
        files: the data files that gave rows, as named (the netCDF table's
            trajectory names).
        label_versions: each file's label version.
        rows_per_file: numpy int64 array, the rows each file gave (rowSize).
        settings: the run's settings, as the netCDF table's attributes name them.
    """

    def __init__(self, columns, files, label_versions, rows_per_file, layout, command="veskaron"):
        self.columns = columns
        self.files = files
        self.label_versions = label_versions
        self.rows_per_file = _np.asarray(rows_per_file, dtype=_np.int64)
        self.settings = dict(layout["settings"])
        self._layout = layout
        self._command = command

    def __len__(self):
        return int(self.rows_per_file.sum())

    def __getitem__(self, name):
        return self.columns[name]

    def __contains__(self, name):
        return name in self.columns

    def __iter__(self):
        return iter(self.columns)

    def keys(self):
        """The column names, in the table's order."""
        return self.columns.keys()

    def __repr__(self):
        return (f"<veskaron.Table: {len(self)} rows, {len(self.columns)} columns, "
                f"{len(self.files)} files>")

    def to_pandas(self):
        """A pandas.DataFrame of the columns, integer dtypes kept."""
        import pandas as pd

        return pd.DataFrame(self.columns, copy=False)

    def to_xarray(self):
        """An xarray.Dataset laid out as the program's netCDF table.

        The same variables in the same order, with the same attributes and
        the CF trajectory layout (a contiguous ragged array: ``rowSize``,
        ``trajectory_name`` and ``label_version``), the positions as
        coordinates and the grid mapping ``crs``; integers stay integers,
        their _FillValue in the encoding. ``to_netcdf()`` writes an equivalent
        file.
        """
        import xarray as xr

        layout = self._layout

        def along_trajectory(variable, values):
            v = xr.Variable("trajectory", values, attrs=dict(variable["attrs"]))
            v.encoding["_FillValue"] = None
            if variable["length_dimension"]:
                v.encoding["char_dim_name"] = variable["length_dimension"]
            return v

        def texts(values):
            values = [v.encode("utf-8", "surrogateescape") for v in values]
            return _np.array(values, dtype=f"S{max([1] + [len(v) for v in values])}")

        data = {layout["row_size"]["name"]:
                along_trajectory(layout["row_size"], self.rows_per_file.astype(_np.int32))}
        coordinates = set()
        for column in layout["columns"]:
            attrs = dict(column["attrs"])
            # xarray writes the coordinates attribute from the encoding.
            placed_by = attrs.pop("coordinates", None)
            v = xr.Variable("obs", self.columns[column["name"]], attrs=attrs)
            if placed_by:
                v.encoding["coordinates"] = placed_by
                coordinates.update(placed_by.split())
            v.encoding["_FillValue"] = _np.nan if column["dtype"] == "float64" else column["fill"]
            data[column["variable"]] = v
        for name, attrs in layout["containers"]:
            v = xr.Variable((), _np.int32(_NC_FILL_INT), attrs=dict(attrs))
            v.encoding["_FillValue"] = None
            data[name] = v
        names = [_os.fsdecode(_os.fsencode(f)) for f in self.files]
        data[layout["trajectory_name"]["name"]] = along_trajectory(layout["trajectory_name"],
                                                                   texts(names))
        data[layout["label_version"]["name"]] = along_trajectory(layout["label_version"],
                                                                 texts(self.label_versions))
        attrs = dict(layout["file_attributes"])
        attrs["history"] = attrs["history"].replace(": veskaron (", f": {self._command} (", 1)
        if self.files:
            attrs["data_files"] = _veskaron.data_files_text(
                [_os.fsencode(f) for f in self.files],
                [v.encode("utf-8", "surrogateescape") for v in self.label_versions])
        attrs.update(layout["settings"])
        return xr.Dataset(data, attrs=attrs).set_coords(sorted(coordinates))


# What a netCDF int variable that was never written reads as.
_NC_FILL_INT = -2147483647


def _table(chunk, layout, command):
    names = [c["name"] for c in layout["columns"]]
    return Table(dict(zip(names, chunk["columns"])),
                 [_os.fsdecode(f) for f in chunk["files"]],
                 [v.decode("utf-8", "surrogateescape") for v in chunk["label_versions"]],
                 chunk["file_rows"], layout, command)


def _chunks(reader, layout, command):
    try:
        while True:
            chunk = reader.next()
            if chunk is None:
                return
            _warn(chunk["diagnostics"], 2)
            # The rows before a failure come first, then the failure.
            if sum(chunk["file_rows"]) or chunk["files"]:
                yield _table(chunk, layout, command)
            end = chunk["end"]
            if end is not None:
                if end["kind"] != "done":
                    _raise_end(end)
                return
    finally:
        reader.stop()


def _command(function, paths, keywords):
    """The call as a line of Python, for the history attribute."""
    given = [f"{k}={v!r}" for k, v in keywords.items() if v is not None]
    return f"{function}({', '.join([repr(paths)] + given)})"


def read(paths, *, groups=None, shots=None, crossovers=None, region=None, flattening=None,
         header_lines=None, settings=None, chunk_rows=None):
    """Read QUAV data files into a Table of numpy arrays.

    The same run as the program's: one data file, or a list of data files
    walked as a list run (crossover state and label version carried from file
    to file), the same selection, the same values.

    Args:
        paths: a data file's name, or a list of them (names as given, in order;
            not list files).
        groups: the column groups: a list of numbers 1 to 8, a number, "all"
            or "none" (--groups). Default: group 1.
        shots: "ground", "noise" or "all" (--shots).
        crossovers: apply the crossover corrections, True or False (--crossovers).
        region: (west, east, south, north), degrees East and areocentric
            degrees North (--region).
        flattening: the inverse flattening 1/f for the areodetic latitude
            (--flattening).
        header_lines: --header-lines; changes no array, kept for the catalogue.
        settings: a parameter file (e.g. "VESKARON.PRM") read as the program
            reads it, the keywords over it. Without it no file is read and the
            defaults hold.
        chunk_rows: when given, an iterator of Tables of at most this many rows
            each, together equal to the whole read, in bounded memory.

    Returns:
        A Table, or with chunk_rows an iterator of Tables.

    Raises:
        FileNotFoundError, PermissionError, IsADirectoryError,
        NotADirectoryError: a data file (or the settings file) that cannot be
            opened, with its errno and name.
        veskaron.Error: a file that is no QUAV data; settings that cannot be
            read or taken.
        MemoryError: memory that cannot be had.
        KeyboardInterrupt: Ctrl-C, which ends the walk at a whole frame.

    Warns:
        veskaron.Warning: what the program reports without failing.
    """
    options = _settings(dict(groups=groups, shots=shots, crossovers=crossovers, region=region,
                             flattening=flattening, header_lines=header_lines))
    prm = _settings_file(settings)
    names, is_list = _paths(paths)
    if chunk_rows is not None:
        if isinstance(chunk_rows, bool) or not isinstance(chunk_rows, (int, _np.integer)) \
                or chunk_rows < 1:
            raise ValueError(f"chunk_rows={chunk_rows!r}: expected a whole number of at least 1")
    command = _command("veskaron.read", paths, dict(
        groups=groups, shots=shots, crossovers=crossovers, region=region, flattening=flattening,
        header_lines=header_lines, settings=settings, chunk_rows=chunk_rows))
    layout = _veskaron.layout(prm, options)
    reader = _veskaron.Reader(names, is_list, prm, options, int(chunk_rows or 0),
                              _veskaron.default_workers())
    if chunk_rows is not None:
        return _chunks(reader, layout, command)
    try:
        chunk = reader.next()
        _warn(chunk["diagnostics"], 1)
        if chunk["end"]["kind"] != "done":
            _raise_end(chunk["end"])
        return _table(chunk, layout, command)
    finally:
        reader.stop()


def describe(*, groups=None, shots=None, crossovers=None, region=None, flattening=None,
             header_lines=None, settings=None, format="fixed"):
    """The table layout these settings give, as ``veskaron --describe`` prints it, as a dict.

    format is the table format described: "fixed", "csv", "tsv" or "netcdf".
    """
    options = _settings(dict(groups=groups, shots=shots, crossovers=crossovers, region=region,
                             flattening=flattening, header_lines=header_lines))
    return _json.loads(_veskaron.describe(_settings_file(settings), options, format))


def columns(*, groups=None, settings=None):
    """The columns a read with these settings gives: a dict of name to numpy dtype."""
    options = _settings(dict(groups=groups))
    layout = _veskaron.layout(_settings_file(settings), options)
    return {c["name"]: _np.dtype(c["dtype"]) for c in layout["columns"]}
