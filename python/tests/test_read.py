"""read() against the program's CSV and netCDF tables of the same run."""

import csv
import json
import math
import subprocess
import sys
from decimal import ROUND_HALF_UP, Decimal

import numpy as np
import pytest
import xarray as xr

import veskaron
from conftest import make_data_file, needs_netcdf, run_program, wide_description

ALL = "T\nT\nT\nT\nT\nT\nT\nT\nT\nT\nT\nT\nF 'TESK.TAB'\n-360.\n360.\n-90.\n90.\n191.18\n"


def csv_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def field_text(text):
    """A CSV field as Python writes the same number: 0 before a leading point,
    none after a trailing one."""
    if text.startswith("."):
        text = "0" + text
    elif text.startswith("-."):
        text = "-0" + text[1:]
    return text[:-1] if text.endswith(".") else text


def fixed_text(x, d):
    """x as the tables write it to d decimals: its exact value rounded half up
    to 17 significant digits, then half up to d decimals."""
    a = Decimal(abs(x))
    if a != 0:
        a = a.quantize(Decimal(1).scaleb(a.adjusted() - 16), rounding=ROUND_HALF_UP)
    a = a.quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_UP)
    return ("-" if x < 0 else "") + f"{a:f}"


def check_against_csv(table, path):
    header, rows = csv_rows(path)
    assert list(table.columns) == header
    assert len(table) == len(rows)
    layout = {c["name"]: c for c in veskaron.describe(groups="all", format="csv")["columns"]}
    for k, name in enumerate(header):
        values = table[name]
        column = layout[name]
        if column["type"] == "integer":
            assert values.dtype.kind in "iu", name
            assert [int(r[k]) for r in rows] == values.tolist(), name
            continue
        assert values.dtype == np.float64, name
        for i, (row, value) in enumerate(zip(rows, values)):
            if not math.isfinite(value):
                # The value has no digits: the table shows it so.
                assert row[k] == "" or not math.isfinite(float(row[k])), (name, i, row[k])
                continue
            want = field_text(row[k])
            got = fixed_text(value, column["decimals"])
            assert got == want or (got.lstrip("-") == want.lstrip("-") and float(want) == 0), \
                (name, i, value, row[k])


@pytest.fixture
def three_files(data_dir):
    # Orbit models 1 to 4, whose crossover state each file leaves the next
    # one; label versions 7.13, 7.13 and 7.11 (no crossovers from there on).
    names = []
    for n, version in enumerate(["7.13", "7.13", "7.11"]):
        name = f"orbit{n}.b"
        make_data_file(data_dir / name, wide_description(version, 200 + 50 * n, seed=n + 1))
        names.append(name)
    return names


def parts(table):
    """Each file's rows of a table."""
    ends = np.cumsum(table.rows_per_file)
    for name, start, end in zip(table.files, ends - table.rows_per_file, ends):
        yield name, veskaron.Table({k: v[start:end] for k, v in table.columns.items()},
                                   [name], table.label_versions[:1], [end - start], table._layout)


@needs_netcdf
def test_every_column_of_every_group_is_the_csv_and_the_netcdf_table(data_dir, three_files):
    assert run_program(["--format=csv", *three_files], data_dir, ALL).returncode == 0
    assert run_program(["--format=netcdf", "--one-table=all.nc", *three_files], data_dir,
                       ALL).returncode == 0
    table = veskaron.read(three_files, settings="VESKARON.PRM")
    assert table.files == three_files
    assert table.label_versions == ["7.13", "7.13", "7.11"]
    assert len(table) == sum(table.rows_per_file) > 0
    for name, part in parts(table):
        check_against_csv(part, data_dir / name.replace(".b", ".csv"))

    nc = xr.open_dataset(data_dir / "all.nc", mask_and_scale=False, decode_timedelta=False)
    assert list(nc["rowSize"].values) == list(table.rows_per_file)
    assert [n.decode() for n in nc["trajectory_name"].values] == three_files
    variables = {c["name"]: c["netcdf_name"]
                 for c in veskaron.describe(groups="all", format="netcdf")["columns"]}
    for name, values in table.columns.items():
        stored = nc[variables[name]]
        assert stored.dtype == values.dtype, name
        np.testing.assert_array_equal(stored.values, values, err_msg=name)
    # Times that are not finite, at the end of every file.
    assert np.isnan(table["EphemerisTime"]).sum() == 3 * 5 * 20


@needs_netcdf
def test_to_xarray_is_laid_out_as_the_netcdf_table(data_dir, three_files):
    assert run_program(["--format=netcdf", "--one-table=all.nc", "--groups=1,3,7",
                        *three_files], data_dir).returncode == 0
    ds = veskaron.read(three_files, groups=[1, 3, 7]).to_xarray()
    raw = dict(mask_and_scale=False, decode_timedelta=False)
    nc = xr.open_dataset(data_dir / "all.nc", **raw)
    assert list(ds.variables) == list(nc.variables)
    assert list(ds.coords) == list(nc.coords) == ["long_East", "lat_North"]
    assert ds.sizes == nc.sizes
    # The run's command, and the table name that a read has no use for.
    differ = ("history", "one_big_file", "output_name")
    assert {k: v for k, v in ds.attrs.items() if k not in differ} == \
        {k: v for k, v in nc.attrs.items() if k not in differ}
    assert list(ds.attrs) == list(nc.attrs)
    assert ds.attrs["history"].endswith(
        f": veskaron.read({three_files!r}, groups=[1, 3, 7]) (veskaron {veskaron.__version__})")

    def same_variables(ours, theirs):
        for name in theirs.variables:
            a, b = ours[name], theirs[name]
            assert a.dims == b.dims and a.dtype == b.dtype, name
            attrs = dict(b.attrs)
            fill = attrs.pop("_FillValue", None)
            assert {k: v for k, v in a.attrs.items() if k != "_FillValue"} == attrs, name
            np.testing.assert_array_equal(a.values, b.values, err_msg=name)
            if fill is not None:
                mine = a.encoding.get("_FillValue", a.attrs.get("_FillValue"))
                assert mine == fill or (np.isnan(mine) and np.isnan(fill)), name

    same_variables(ds, nc)
    # Written again, it reads back as the program's file, and decodes as it.
    ds.to_netcdf(data_dir / "again.nc")
    again = xr.open_dataset(data_dir / "again.nc", **raw)
    same_variables(again, nc)
    assert list(again.variables) == list(nc.variables)
    decoded = xr.open_dataset(data_dir / "again.nc", decode_timedelta=False)
    program = xr.open_dataset(data_dir / "all.nc", decode_timedelta=False)
    xr.testing.assert_identical(decoded, program.assign_attrs(decoded.attrs))


def test_a_list_run_carries_the_state_from_file_to_file(data_dir, three_files):
    listed = dict(parts(veskaron.read(three_files, groups="all")))
    alone = {name: veskaron.read(name, groups="all") for name in three_files}
    first, second, third = three_files
    # The first file starts the run either way; the second starts from the
    # crossover state the first left, the third from it too and without
    # crossover corrections.
    for name, same in [(first, True), (second, False), (third, False)]:
        assert len(alone[name]) == len(listed[name])
        equal = np.array_equal(alone[name]["lat_North"], listed[name]["lat_North"], equal_nan=True)
        assert equal == same, name
    # The program's list run is the list read (the test above): its table of
    # the second file is not the file read alone.
    assert run_program(["--format=csv", "--groups=all", "--shots=ground", "--flattening=0",
                        *three_files], data_dir).returncode == 0
    check_against_csv(listed[second], data_dir / "orbit1.csv")
    with pytest.raises(AssertionError):
        check_against_csv(alone[second], data_dir / "orbit1.csv")


def test_settings_are_the_options_and_a_parameter_file_as_the_program_reads_it(data_dir):
    make_data_file(data_dir / "w.b", wide_description())
    cases = [
        (dict(groups=[2, 5], shots="all", region=(0, 180, -70, 10.5), crossovers=False),
         ["--groups=2,5", "--shots=all", "--region=0/180/-70/10.5", "--crossovers=F"]),
        (dict(groups=3, shots="noise", flattening=191.18),
         ["--groups=3", "--shots=noise", "--flattening=191.18"]),
        (dict(groups="none"), ["--groups=none"]),
        # Runs of consecutive groups, each stored by one call a row.
        (dict(groups=[2, 3, 4, 6, 7]), ["--groups=2,3,4,6,7"]),
        (dict(settings="VESKARON.PRM"), []),
        (dict(settings="VESKARON.PRM", groups=(1, 8)), ["--groups=1,8"]),
    ]
    for keywords, options in cases:
        prm = data_dir / "VESKARON.PRM"
        prm.unlink(missing_ok=True)
        run = run_program(["--format=csv", *options, "w.b"], data_dir,
                          ALL if "settings" in keywords else None)
        assert run.returncode == 0, run.stderr
        check_against_csv(veskaron.read("w.b", **keywords), data_dir / "w.csv")
    # Without settings= the parameter file in the folder is not read.
    assert list(veskaron.read("w.b").columns) == list(veskaron.columns())
    assert list(veskaron.read("w.b").columns) != list(veskaron.read("w.b", settings="VESKARON.PRM").columns)


ON_ONE_CPU = """
import os, numpy, veskaron
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
numpy.savez("one_cpu.npz", **veskaron.read("big.b", groups="all").columns)
"""


def test_a_read_on_one_cpu_gives_the_values_of_a_read_with_workers(data_dir):
    # Alone on its CPU the walk has no workers, and the sink maps and fills
    # the arrays its own way; columns of every width, mapped and not.
    make_data_file(data_dir / "big.b", wide_description(frames=20000))
    subprocess.run([sys.executable, "-c", ON_ONE_CPU], check=True)
    alone = np.load("one_cpu.npz")
    table = veskaron.read("big.b", groups="all")
    assert alone.files == list(table.columns)
    for name, values in table.columns.items():
        assert alone[name].dtype == values.dtype, name
        assert np.array_equal(alone[name], values, equal_nan=True), name


def test_describe_is_the_programs(data_dir):
    for options, keywords in [([], {}), (["--groups=all", "--format=csv"], dict(groups="all", format="csv")),
                              (["--groups=2,4", "--format=netcdf"], dict(groups=[2, 4], format="netcdf"))]:
        run = run_program(["--describe", *options], data_dir)
        assert run.returncode == 0
        assert veskaron.describe(**keywords) == json.loads(run.stdout)
    # The arrays' types are the catalogue's, as the netCDF table stores them.
    cdl = {"double": "float64", "byte": "int8", "short": "int16", "int": "int32", "int64": "int64"}
    described = veskaron.describe(groups="all", format="netcdf")["columns"]
    assert {c["name"]: np.dtype(cdl[c["netcdf_type"]]) for c in described} == \
        veskaron.columns(groups="all")


def test_to_pandas_keeps_the_integer_types(data_dir):
    make_data_file(data_dir / "w.b", wide_description())
    table = veskaron.read("w.b", groups="all")
    frame = table.to_pandas()
    assert list(frame.columns) == list(table.columns)
    for name, values in table.columns.items():
        assert frame[name].dtype == values.dtype, name
        np.testing.assert_array_equal(frame[name].to_numpy(), values)


def test_help_shows_every_functions_docstring():
    for f in (veskaron.read, veskaron.describe, veskaron.columns, veskaron.Table,
              veskaron.Table.to_pandas, veskaron.Table.to_xarray, veskaron.Error,
              veskaron.Warning):
        assert f.__doc__ and len(f.__doc__.strip()) > 20, f
    assert "chunk_rows" in veskaron.read.__doc__
