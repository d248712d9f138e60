// netCDF tables read back by the Python netCDF4 module (Debian's
// python3-netcdf4 under /usr/bin/python3), as the users' tools read them:
// every variable and attribute, the trajectories of a one-table run over
// three data files, and every value against the fixed table of the same
// run. And the guards that a text table has: a full disk, an old file kept
// or replaced, a build without the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "quavgen/quavgen.h"
#include "support/e2e.h"
#include "support/fixtures.h"

namespace veskaron {
namespace {

// Runs the built program in temporary directories on generated data files and judges the tables,
// console text and exit status it leaves. data_file and parameters make the input. The Python
// texts below are written beside the tables and run with kPython, where a failed assert ends the
// script with a non-zero status and a traceback on standard error. The scripts open fixed relative
// names such as TESK.nc and layout.json, so the C++ code must write those files first and run the
// script in the same directory. Checks that need netCDF support, ncdump or a Python module are
// left out where it is absent.
constexpr const char* kPython = e2e::kDebianPython;

// Values of every column group, with some too wide for their fixed fields
// and, in the last block of the third file, shot times that are no number.
std::string data_file(int seed, int frames, bool no_time_base) {
  // The seed also becomes the last digit of the label version: seeds 1, 2 and 3 give 7.11, 7.12
  // and 7.13, which kCheck expects in label_version and in the data_files attribute. A seed of two
  // digits would still build, but those expectations are written for one digit.
  std::string text = fixtures::wide_frames({{"version", "7.1" + std::to_string(seed)},
                                            {"frames", std::to_string(frames)},
                                            {"seed", std::to_string(seed)}});
  // In the large test only the third file asks for these blocks. kCheck relies on them: it wants
  // at least one real value that is no number and integer columns that reach exact limits, so
  // dropping the blocks, or a value in them, fails its assertions.
  if (no_time_base) {
    text +=
        "frames 5\n  time_base 0\n  frame_in_orbit 1 step 1\n  shot_range * 500000\n"
        "  shot_class * 1\n  trigger_channel * 1\n";
    // Integers at the limits of their record fields, among them the default
    // fill values of netCDF's types (-32767, -2147483647).
    const char* shots = "  shot_range * 500000\n  shot_class * 1\n";
    // The lower limits. kCheck looks for -2147483648 and -32768 themselves in the table, and also
    // wants each integer column's fill value to lie below its smallest value. A column that
    // reaches the least value of its record field therefore needs a wider netCDF type than that
    // field.
    text += std::string("frame\n") + shots +
            "  orbit_number -2147483648\n  orbit_model -32768\n  frame_flags -32768\n"
            "  frame_in_orbit 0\n  packet_word 0\n  background * -2147483648\n"
            "  width_count * -128\n  energy_count * 0\n  trigger_channel * 1\n";
    // The upper limits, in a frame of their own because a frame holds one orbit_number and one
    // orbit_model. The 65535 of packet_word does not show up whole: the limits in kCheck put the
    // largest pkt at 16383, which is 14 bits.
    text += std::string("frame\n") + shots +
            "  orbit_number 2147483647\n  orbit_model 32767\n  frame_flags 32767\n"
            "  frame_in_orbit 65535\n  packet_word 65535\n  background * 2147483647\n"
            "  width_count * 127\n  energy_count * 255\n  trigger_channel * 2\n";
    // One above the least value of 16 and 32 bits, which is where netCDF puts its default fill for
    // short and int. kCheck looks for both numbers in the table and checks that no integer is
    // masked, which would go wrong if a column were left with the default fill.
    text += std::string("frame\n") + shots +
            "  orbit_model -32767\n  background * -2147483647\n"
            "  trigger_channel -128 127 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n";
  }
  return text;
}

// Makes the text of VESKARON.PRM, where the position of a line decides its meaning: the header
// switch, eight column groups, three more switches, the line with the table switch and quoted
// name, the four sides of the region box and the inverse flattening. The settings dictionary in
// kCheck repeats these values as the attributes it expects, so a change here needs the same change
// there.
std::string parameters(const std::string& output_name, bool one_table, bool header_lines = true) {
  return std::string(header_lines ? "T" : "F") + "\nT\nT\nT\nT\nT\nT\nT\nT\nF\nT\nT\n" +
         (one_table ? "T '" : "F '") + output_name + "'\n-360.\n360.\n-90.\n90.\n191.18\n";
}

// Reads TESK.nc against fixed/TESK.TAB (laid out as layout.json says) and
// the console of the fixed run; then the same values in the other files
// given, written by the other row path and deflate levels.
constexpr const char* kCheck = R"PY(
import json, math, re, shutil, subprocess, sys, netCDF4, numpy

layout = json.load(open("layout.json"))
cols = layout["columns"]
nc_layout = {c["name"]: c for c in json.load(open("layout-nc.json"))["columns"]}
lines = open("fixed/TESK.TAB", "rb").read().decode("ascii").split("\r\n")[2:-1]
console = open("fixed/stdout").read()
totals = [int(t) for t in re.findall(r" Total shots output: +(\d+)", console)]
row_sizes = [b - a for a, b in zip([0] + totals, totals)]

ds = netCDF4.Dataset("TESK.nc")
assert ds.data_model == "NETCDF4", ds.data_model
assert list(ds.dimensions) == ["obs", "trajectory", "name_strlen", "version_strlen"], list(ds.dimensions)
assert len(ds.dimensions["obs"]) == len(lines) == totals[-1], (len(ds.dimensions["obs"]), len(lines))
assert len(ds.dimensions["trajectory"]) == 3

# The data files' texts as fixed-length character arrays.
names = ["a.b", "b.b", "c.b"]
def texts(name, length_dimension):
    v = ds[name]
    assert v.dtype == "S1" and v.dimensions == ("trajectory", length_dimension), (name, v.dtype, v.dimensions)
    v.set_auto_mask(False)
    return [t.decode("ascii") for t in netCDF4.chartostring(v[:], encoding="bytes")]
assert texts("trajectory_name", "name_strlen") == names
assert len(ds.dimensions["name_strlen"]) == 3
assert ds["trajectory_name"].cf_role == "trajectory_id"
assert texts("label_version", "version_strlen") == ["7.11", "7.12", "7.13"]
assert list(ds["rowSize"][:]) == row_sizes, (ds["rowSize"][:], row_sizes)
assert ds["rowSize"].sample_dimension == "obs"
assert min(row_sizes) > 0

settings = {"header_lines": "T", "all_shots": "F", "ground_shots": "T", "apply_crossovers": "T",
            "one_big_file": "T", "output_name": "TESK.nc", "lon_min": -360.0, "lon_max": 360.0,
            "lat_min": -90.0, "lat_max": 90.0, "inverse_flattening": 191.18}
settings.update({"group_enabled_%d" % g: "T" for g in range(1, 9)})
expected = {"Conventions": "CF-1.8", "featureType": "trajectory", "program": "veskaron",
            "data_files": "\n".join("%s (label version 7.1%d)" % (n, i + 1) for i, n in enumerate(names))}
expected.update(settings)
attrs = {a: ds.getncattr(a) for a in ds.ncattrs()}
assert set(attrs) == set(expected) | {"program_version", "history", "title", "source", "comment"}, sorted(attrs)
for k, v in expected.items():
    assert attrs[k] == v, (k, attrs[k], v)
assert all(attrs[a] for a in ("title", "source", "comment"))
# When, the command line, and the program.
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ: veskaron --format=netcdf files.lis \(veskaron " +
                    re.escape(attrs["program_version"]) + r"\)", attrs["history"]), attrs["history"]

# The catalogue's units as CF readers parse them: East longitudes and
# latitudes (by name: angles are degrees too) in CF's spelling, hours as
# h, and 1 for a number of no unit or a stored count.
latitudes = {"lat_North", "SC_lat", "areod_lat"}
assert {c["name"] for c in cols if c["unit"] == "degrees"} == latitudes | {"offndr", "s_phas", "s_inc", "emissn"}
def netcdf_units(c):
    if c["unit"] == "degrees East":
        return "degrees_east"
    if c["name"] in latitudes:
        assert c["unit"] == "degrees", c
        return "degrees_north"
    if c["unit"] == "hours":
        return "h"
    if c["unit"] == "" or c["unit"].startswith("stored count"):
        return "1"
    return c["unit"]

nc_names = [nc_layout[c["name"]]["netcdf_name"] for c in cols]
assert list(ds.variables) == ["rowSize"] + nc_names + ["crs", "trajectory_name", "label_version"], list(ds.variables)

# Every name valid (CF 2.3), every coordinates entry a variable, every
# grid_mapping a grid mapping variable, every unit one that udunits2 parses.
for name in list(ds.variables) + list(ds.dimensions):
    assert re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", name), name
units = set()
for name, v in ds.variables.items():
    for entry in getattr(v, "coordinates", "").split():
        assert entry in ds.variables and entry != name, (name, entry)
    if "grid_mapping" in v.ncattrs():
        assert ds[v.grid_mapping].grid_mapping_name == "latitude_longitude", name
    if "units" in v.ncattrs():
        units.add(v.units)
assert shutil.which("udunits2"), "udunits2 (Debian's udunits-bin) is not installed"
for u in sorted(units):
    r = subprocess.run(["udunits2", "-H", u, "-W", ""], capture_output=True, text=True)
    assert r.returncode == 0 and r.stderr == "", (u, r.stdout, r.stderr)

# The planet's frame, as PROJ knows it by its IAU code.
crs = ds["crs"]
assert crs.earth_radius == 3396190.0 and crs.longitude_of_prime_meridian == 0.0
assert 'ID["IAU",49900,2015]' in crs.crs_wkt, crs.crs_wkt
if shutil.which("projinfo"):
    def proj(definition):
        return subprocess.run(["projinfo", "-q", "-o", "WKT2_2019", "--single-line", definition],
                              capture_output=True, text=True, check=True).stdout
    assert proj(crs.crs_wkt) == proj("IAU_2015:49900"), proj(crs.crs_wkt)

dtypes = {"double": "float64", "byte": "int8", "short": "int16", "int": "int32", "int64": "int64"}
positions = {"lat_North": "latitude", "long_East": "longitude"}
values = {}
for c, nc_name in zip(cols, nc_names):
    v = ds[nc_name]
    described = nc_layout[c["name"]]
    assert v.dimensions == ("obs",)
    assert str(v.dtype) == dtypes[c["netcdf_type"]] == dtypes[described["netcdf_type"]], (c["name"], v.dtype)
    # --describe --format=netcdf spells the unit as the file does.
    assert v.units == netcdf_units(c) == described["unit"], (c["name"], v.units, described["unit"])
    assert "`" not in v.long_name, (c["name"], v.long_name)
    want = {"long_name": c["description"], "C_format": c["c_format"], "units": v.units,
            "column_name": c["name"], "grid_mapping": "crs"}
    if c["name"] in positions:
        want["standard_name"] = positions[c["name"]]
    else:
        want["coordinates"] = "lat_North long_East"
    if c["unit"].startswith("stored count"):
        assert v.units == "1" and c["unit"] in v.comment, (c["name"], v.units)
        want["comment"] = v.comment
    if c["name"] == "EphemerisTime":
        assert v.units == "s" and "epoch" in v.comment
        want["comment"] = v.comment
    got = {a: v.getncattr(a) for a in v.ncattrs()}
    fill = got.pop("_FillValue")
    v.set_auto_mask(False)
    raw = v[:]
    if c["type"] == "real":
        assert math.isnan(fill), c["name"]
        assert c["c_format"] == "%%%d.%df" % (c["width"], c["decimals"])
    else:
        assert c["c_format"] == "%%%dd" % c["width"]
        # A fill value below every value the column can hold.
        assert fill == numpy.iinfo(v.dtype).min and raw.min() > fill, (c["name"], fill, raw.min())
    assert got == want, (c["name"], got, want)
    f = v.filters()
    assert f["zlib"] and f["shuffle"] and f["complevel"] == 1, (c["name"], f)
    # No value reads as missing but the reals that are no number.
    v.set_auto_mask(True)
    masked = numpy.ma.getmaskarray(v[:])
    assert (masked == (numpy.isnan(raw) if c["type"] == "real" else False)).all(), c["name"]
    values[c["name"]] = raw

# The integers reach the limits of their record fields.
limits = {"hx": (-32768, 32767), "bkgrd": (-2147483648, 2147483647), "orbit": (-2147483648, 2147483647),
          "c": (-128, 127), "Wct": (-128, 127), "Ect": (0, 255), "pkt": (0, 16383)}
for name, (least, most) in limits.items():
    assert (values[name].min(), values[name].max()) == (least, most), (name, values[name].min(), values[name].max())
assert (values["hx"] == -32767).any() and (values["bkgrd"] == -2147483647).any()
assert values["A"].min() == -32768

# Every value against the fixed field: within half a unit of its last
# decimal and, but for a value on the half itself, the same digits.
ties, wide, missing = 0, 0, 0
for n, line in enumerate(lines):
    for c in cols:
        start = c["start"] - 1
        field = line[start:start + c["width"]].strip()
        value = values[c["name"]][n]
        where = (n, c["name"], field, value)
        if "*" in field:
            if c["type"] == "real" and math.isnan(value):
                missing += 1
            else:
                wide += 1
                assert c["type"] == "integer" or math.isfinite(value), where
            continue
        if c["type"] == "integer":
            assert int(field) == int(value), where
            continue
        d = c["decimals"]
        fixed = float(field)
        assert abs(value - fixed) <= 0.5 * 10.0 ** -d * (1 + 1e-9) + abs(fixed) * 1e-15, where
        if "%.*f" % (d, value) != "%.*f" % (d, fixed):
            assert abs(abs(value - fixed) - 0.5 * 10.0 ** -d) < 1e-6 * 10.0 ** -d + abs(fixed) * 1e-15, where
            ties += 1
assert wide > 0 and missing > 0, (wide, missing)

# The same values, whatever the row path and the compression.
for other in sys.argv[1:]:
    o = netCDF4.Dataset(other)
    assert list(o["rowSize"][:]) == row_sizes, other
    for c, nc_name in zip(cols, nc_names):
        v = o[nc_name]
        v.set_auto_mask(False)
        level = v.filters()["complevel"] if v.filters()["zlib"] else 0
        assert level == int(other.split("-")[1].split(".")[0]), (other, level)
        assert numpy.array_equal(v[:], values[c["name"]], equal_nan=c["type"] == "real"), (other, c["name"])
print(len(lines), "rows,", ties, "on a half,", wide, "too wide,", missing, "not numbers")
)PY";

// The extent of the `obs` dataset (the dimension's scale) and of every
// variable along it, as HDF5 itself gives it (h5py, Debian's
// python3-h5py): the rows in argv[1], for each file named after it.
constexpr const char* kExtent = R"PY(
import sys, h5py

rows = int(sys.argv[1])
for name in sys.argv[2:]:
    with h5py.File(name, "r") as f:
        assert f["obs"].shape == (rows,), (name, f["obs"].shape, rows)
        along = [k for k, v in f.items() if isinstance(v, h5py.Dataset) and k not in ("obs", "trajectory")
                 and len(v.shape) == 1 and v.dims[0] and v.dims[0][0].name == "/obs"]
        assert len(along) > 20, (name, along)
        for k in along:
            assert f[k].shape == (rows,), (name, k, f[k].shape, rows)
print(len(sys.argv) - 2, "files of", rows, "rows")
)PY";

// The README's python block that begins with the line given.
std::string readme_python(const std::string& first_line) {
  const std::string readme = e2e::read_file(VESKARON_SOURCE_DIR "/README.md");
  // The opening fence and the first line are matched together, so a block is found only if that
  // line comes directly after the fence. Rewording the first line of such a block in the README
  // means changing the argument in the test as well.
  const std::string open = "```python\n" + first_line + "\n";
  const std::size_t at = readme.find(open);
  // A missing block yields a script that only raises SystemExit with a message. Python prints it
  // on standard error and exits with status 1, so the caller's check of the exit status fails and
  // shows which block was not found.
  if (at == std::string::npos) return "raise SystemExit('no block \"" + first_line + "\" in the README')\n";
  // Ten is the length of the opening fence, three backticks plus "python" plus the newline, so the
  // returned text starts with first_line itself. It runs up to the next three backticks and keeps
  // its last newline, which lets callers append their own lines.
  const std::size_t start = at + 10;
  return readme.substr(start, readme.find("```", start) - start);
}

// xarray with its defaults, and with dask's chunks: the position as
// coordinates, hrlcl and the times as the floats they are, and every value
// as netCDF4 reads it, no integer taken for missing.
constexpr const char* kXarrayCheck = R"PY(
import numpy, netCDF4, xarray
raw = netCDF4.Dataset("TESK.nc")
raw.set_auto_mask(False)
for options in ({}, {"chunks": "auto"}):
    ds = xarray.open_dataset("TESK.nc", **options).load()
    assert {"lat_North", "long_East"} <= set(ds.coords), (options, list(ds.coords))
    for name in ("hrlcl", "EphemerisTime", "lat_North"):
        assert ds[name].dtype == numpy.float64, (options, name, ds[name].dtype)
    assert ds["trajectory_name"].dtype.kind == "S" and list(ds["trajectory_name"].values) == [b"a.b", b"b.b", b"c.b"]
    checked = 0
    for name, v in raw.variables.items():
        if v.dimensions != ("obs",):
            continue
        got, want = ds[name].values, v[:]
        if want.dtype.kind == "i":
            assert not numpy.isnan(got).any() and (got == want).all(), (options, name)
        else:
            assert numpy.array_equal(got, want, equal_nan=True), (options, name)
        checked += 1
    assert checked == 34, checked
)PY";

// One set of three data files goes through the fixed text format and through netCDF, and the text
// table serves as the reference for the values. The order matters: the fixed run and the two
// layouts must be on disk before kCheck starts, and the later README steps reuse the TESK.nc that
// it has checked.
TEST(NetcdfTables, ReadBackAgainstTheFixedTable) {
  if (!VESKARON_HAVE_NETCDF) GTEST_SKIP() << "a build without netCDF support";
  if (!e2e::debian_python_has("netCDF4")) GTEST_SKIP() << kPython << " with python3-netcdf4 is not installed";
  e2e::TempDir dir;
  const std::string root = dir.path();
  // The fixed run gets a directory of its own because both runs read a file called VESKARON.PRM
  // and use the same data file names. Those names end up in trajectory_name, so they must be a.b,
  // b.b and c.b in both places.
  std::filesystem::create_directory(root + "/fixed");
  for (const std::string sub : {"/fixed", ""}) {
    // The frame counts 300, 40 and 700 differ, so row counts given to the wrong trajectory are
    // likely to show up when kCheck compares rowSize. Each file must also yield at least one row,
    // since the script asserts that the smallest count is above zero.
    e2e::write_file(root + sub + "/a.b", quavgen::build(data_file(1, 300, false)));
    e2e::write_file(root + sub + "/b.b", quavgen::build(data_file(2, 40, false)));
    e2e::write_file(root + sub + "/c.b", quavgen::build(data_file(3, 700, true)));
    e2e::write_file(root + sub + "/files.lis", "a.b\nb.b\nc.b\n");
  }
  e2e::write_file(root + "/fixed/VESKARON.PRM", parameters("TESK.TAB", true));
  const e2e::RunResult fixed =
      e2e::run_program(VESKARON_BIN, root + "/fixed", {"files.lis"}, std::nullopt);
  ASSERT_EQ(fixed.exit_status, 0) << fixed.err;
  // kCheck takes the row counts from this console text. The "Total shots output" figures are
  // running totals, so it subtracts neighbours: totals of 100, 150 and 400 would mean 100, 50 and
  // 250 rows for the three files.
  e2e::write_file(root + "/fixed/stdout", fixed.out);
  // The description gives start, width, decimals and type for each column, and kCheck cuts the
  // fixed lines by it. Starts count from 1 there, so the script subtracts one before slicing.
  const e2e::RunResult layout =
      e2e::run_program(VESKARON_BIN, root + "/fixed", {"--describe"}, std::nullopt);
  e2e::write_file(root + "/layout.json", layout.out);
  // The same description for netCDF supplies the variable names and the units as the file spells
  // them. The script pairs both descriptions by column name.
  const e2e::RunResult nc_layout =
      e2e::run_program(VESKARON_BIN, root + "/fixed", {"--describe", "--format=netcdf"}, std::nullopt);
  e2e::write_file(root + "/layout-nc.json", nc_layout.out);

  e2e::write_file(root + "/VESKARON.PRM", parameters("TESK.nc", true));
  // The arguments and their order are part of the test: kCheck matches the history attribute
  // against "veskaron --format=netcdf files.lis", so another option or another order here would
  // break that match.
  const e2e::RunResult nc =
      e2e::run_program(VESKARON_BIN, root, {"--format=netcdf", "files.lis"}, std::nullopt);
  ASSERT_EQ(nc.exit_status, 0) << nc.err;
  EXPECT_EQ(nc.err, "");
  // The console is the text run's, but for the table's name.
  std::string console = fixed.out;
  // Both names take eight characters, the second with a blank at its end, because the console pads
  // the table name to a fixed width. Without that blank the lines would differ by one character.
  // The loop ends because the replacement does not contain the text searched for.
  for (std::size_t at; (at = console.find("TESK.TAB")) != std::string::npos;) {
    console.replace(at, 8, "TESK.nc ");
  }
  EXPECT_EQ(nc.out, console);

  // The sequential walk, uncompressed and at level 9.
  const std::vector<std::string> others = {"seq-0.nc", "seq-9.nc", "threads-0.nc"};
  // The file name carries the settings of its run. For "seq-9.nc" the dash is at index 3, so the
  // level is the one character at index 4, "9", and the prefix "seq" selects 0 workers where other
  // names get 4. kCheck reads the level back from the name and compares it with the compression
  // stored in the file, so new names must keep this form and a level of one digit.
  for (const std::string& other : others) {
    const std::string level = other.substr(other.find('-') + 1, 1);
    const std::string workers = other.rfind("seq", 0) == 0 ? "0" : "4";
    // The table's name comes from the parameter file alone, so the file is rewritten before each
    // run. That gives each run a table of its own and leaves TESK.nc as the first run wrote it.
    e2e::write_file(root + "/VESKARON.PRM", parameters(other, true));
    const e2e::RunResult r = e2e::run_program(
        VESKARON_MODES_BIN, root, {"--format=netcdf", "--deflate=" + level, "files.lis"},
        std::nullopt, 120, {"VESKARON_ROW_WORKERS=" + workers});
    EXPECT_EQ(r.exit_status, 0) << other << r.err;
  }
  // The names after check.py become sys.argv[1:] in the script, which compares each of those
  // tables with the values of TESK.nc. TESK.nc itself is opened by its fixed name and is not
  // passed.
  std::vector<std::string> args = {"check.py"};
  args.insert(args.end(), others.begin(), others.end());
  e2e::write_file(root + "/check.py", kCheck);
  const e2e::RunResult checked = e2e::run_program(kPython, root, args, std::nullopt, 300);
  EXPECT_EQ(checked.exit_status, 0) << checked.err << checked.out;

  if (e2e::debian_python_has("h5py")) {
    const std::string fixed_table = e2e::read_file(root + "/fixed/TESK.TAB");
    std::size_t lines = 0;
    // Counts line ends in the fixed table. Stepping by 2 moves past the pair just found; without
    // it the search would find the same pair for ever.
    for (std::size_t at = 0; (at = fixed_table.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    // Two of the lines are headers, so a table of 1002 lines has 1000 rows. Asking for more than
    // two makes sure there is at least one row and keeps the unsigned subtraction below from
    // wrapping round to a huge number.
    ASSERT_GT(lines, 2u);
    std::vector<std::string> extent_args = {"extent.py", std::to_string(lines - 2), "TESK.nc"};
    extent_args.insert(extent_args.end(), others.begin(), others.end());
    e2e::write_file(root + "/extent.py", kExtent);
    const e2e::RunResult extent = e2e::run_program(kPython, root, extent_args, std::nullopt);
    EXPECT_EQ(extent.exit_status, 0) << extent.err << extent.out;
  } else {
    // A note and not GTEST_SKIP, because a skip would leave the test here and the xarray and
    // README checks below would not run.
    std::cout << "[ NOTE ] " << kPython << " has no h5py: the obs extent is not read by HDF5\n";
  }

  // xarray, and the README's xarray lines on the same file, where
  // python3-xarray is.
  if (!e2e::debian_python_has("xarray")) {
    // A plain return keeps the result of the checks already made. With GTEST_SKIP the test would
    // be reported as skipped although the comparison with the fixed table has run.
    return;
  }
  e2e::write_file(root + "/xarray_check.py", kXarrayCheck);
  const e2e::RunResult xarray_checked = e2e::run_program(kPython, root, {"xarray_check.py"}, std::nullopt, 300);
  EXPECT_EQ(xarray_checked.exit_status, 0) << xarray_checked.err;

  // The lines appended to the README's block open orbit0417.nc, so the table is copied to that
  // name. They also use the variables shots and files, which the block itself has to define;
  // renaming either in the README breaks this step.
  std::filesystem::copy_file(root + "/TESK.nc", root + "/orbit0417.nc");
  e2e::write_file(root + "/readme.py", readme_python("import numpy, xarray") + R"PY(
import netCDF4
ds = netCDF4.Dataset("orbit0417.nc")
assert len(shots) == len(ds.dimensions["obs"]), len(shots)
assert list(shots.columns[:2]) == ["long_East", "lat_North"], list(shots.columns)
assert "crs" not in shots.columns
assert list(shots["data_file"].drop_duplicates()) == ["a.b", "b.b", "c.b"]
assert list(files["rowSize"]) == list(ds["rowSize"][:])
assert (shots["long_East"].to_numpy() == ds["long_East"][:]).all()
)PY");
  const e2e::RunResult readme = e2e::run_program(kPython, root, {"readme.py"}, std::nullopt);
  EXPECT_EQ(readme.exit_status, 0) << readme.err;

  // The README's line that combines per-file tables gives the one table
  // of the same run.
  std::filesystem::create_directory(root + "/per-file");
  for (const char* name : {"a.b", "b.b", "c.b", "files.lis"}) {
    std::filesystem::copy_file(root + "/" + name, root + "/per-file/" + name);
  }
  // With one_table false each data file gets a table of its own, named after the data file: a.nc,
  // b.nc and c.nc, as the renames below expect. No table is called X.nc.
  e2e::write_file(root + "/per-file/VESKARON.PRM", parameters("X.nc", false));
  const e2e::RunResult per_file =
      e2e::run_program(VESKARON_BIN, root + "/per-file", {"--format=netcdf", "files.lis"}, std::nullopt);
  ASSERT_EQ(per_file.exit_status, 0) << per_file.err;
  // The tables take orbit names for the README's block, which finds its files by pattern. The
  // rising numbers keep a, b and c in order when the names are sorted, and the comparison needs
  // that order because the single table holds the files in the order of the list.
  const char* orbits[][2] = {{"a.nc", "orbit0417.nc"}, {"b.nc", "orbit0418.nc"}, {"c.nc", "orbit0419.nc"}};
  for (const auto& [from, to] : orbits) {
    std::filesystem::rename(root + "/per-file/" + from, root + "/per-file/" + to);
  }
  std::filesystem::copy_file(root + "/TESK.nc", root + "/per-file/TESK.nc");
  // The block must leave its combined dataset in ds. The lines added here compare sizes, variable
  // names, dimensions and values with the single table. The equals method of xarray counts NaN in
  // the same place as equal, which the shot times need, and does not look at attributes.
  e2e::write_file(root + "/per-file/combine.py", readme_python("import glob, xarray") + R"PY(
one = xarray.open_dataset("TESK.nc")
assert dict(ds.sizes) == dict(one.sizes), (dict(ds.sizes), dict(one.sizes))
assert set(ds.variables) == set(one.variables), set(ds.variables) ^ set(one.variables)
for name, v in one.variables.items():
    assert ds[name].dims == v.dims, (name, ds[name].dims, v.dims)
    assert ds.variables[name].equals(v), name
)PY");
  const e2e::RunResult combined =
      e2e::run_program(kPython, root + "/per-file", {"combine.py"}, std::nullopt, 300);
  EXPECT_EQ(combined.exit_status, 0) << combined.err;
}

// The reference shows the bundled example's layout as ncdump -h prints it,
// but for the time of the run in history.
TEST(NetcdfTables, ReferenceShowsTheExampleAsNcdumpPrintsIt) {
  if (!VESKARON_HAVE_NETCDF) GTEST_SKIP() << "a build without netCDF support";
  if (!std::filesystem::exists("/usr/bin/ncdump")) GTEST_SKIP() << "ncdump (netcdf-bin) is not installed";
  e2e::TempDir dir;
  const std::string root = dir.path();
  // The example is kept as text, and quavgen::build turns it into the binary data file the program
  // reads. The name orbit0417.b matters: it gives the table orbit0417.nc, and ncdump prints that
  // stem in its first line, which the search in the reference looks for.
  e2e::write_file(root + "/orbit0417.b",
                  quavgen::build(e2e::read_file(VESKARON_SOURCE_DIR "/example/orbit0417.quav.txt")));
  e2e::write_file(root + "/VESKARON.PRM", e2e::read_file(VESKARON_SOURCE_DIR "/example/VESKARON.PRM"));
  const e2e::RunResult run = e2e::run_program(VESKARON_BIN, root, {"--format=netcdf", "orbit0417.b"}, std::nullopt);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const e2e::RunResult dumped = e2e::run_program("/usr/bin/ncdump", root, {"-h", "orbit0417.nc"}, std::nullopt);
  ASSERT_EQ(dumped.exit_status, 0) << dumped.err;

  const std::string readme = e2e::read_file(VESKARON_SOURCE_DIR "/doc/reference.md");
  const std::size_t start = readme.find("```\nnetcdf orbit0417 {\n");
  ASSERT_NE(start, std::string::npos) << "no ncdump -h listing in doc/reference.md";
  const std::size_t end = readme.find("\n}\n```", start);
  ASSERT_NE(end, std::string::npos);
  // Adding 4 skips the opening fence and its newline, and end + 3 takes in the newline, the
  // closing brace and the newline after it. The piece then starts with "netcdf orbit0417 {" and
  // ends with a newline, as the output of ncdump does, so the two can be compared whole.
  std::string shown = readme.substr(start + 4, end + 3 - (start + 4));
  std::string printed = dumped.out;
  // The time of the run and the program's version: the listing's run's,
  // and this one's.
  for (std::string* text : {&shown, &printed}) {
    const std::size_t at = text->find(":history = \"");
    ASSERT_NE(at, std::string::npos);
    // The text ":history = " with its quote is 12 characters long, and a time such as
    // 2000-01-01T00:00:00Z takes 20. Only the time is replaced, so the command line after it is
    // still compared.
    text->replace(at + 12, 20, "TIME");
    const std::string key = ":program_version = \"";
    const std::size_t from = text->find(key);
    ASSERT_NE(from, std::string::npos);
    const std::string version = text->substr(from + key.size(), text->find('"', from + key.size()) - from - key.size());
    // The version stands in two places, the program_version attribute and the brackets at the end
    // of history. Each is matched with the text around it, so the same digits elsewhere stay
    // untouched. For "(veskaron 1.2)" the replacement keeps "(veskaron ", puts in VERSION and adds
    // the last character, ")".
    for (const std::string& place : {key + version + "\"", "(veskaron " + version + ")"}) {
      const std::size_t v = text->find(place);
      ASSERT_NE(v, std::string::npos) << place;
      text->replace(v, place.size(), place.substr(0, place.size() - version.size() - 1) + "VERSION" + place.back());
    }
  }
  EXPECT_EQ(shown, printed);
}

// A netCDF table keeps the guards of a text table.
TEST(NetcdfTables, FailuresAndOldFiles) {
  if (!VESKARON_HAVE_NETCDF) GTEST_SKIP() << "a build without netCDF support";
  const std::string one_frame = quavgen::build(data_file(1, 3, false));
  // The eight bytes that open an HDF5 file, which is what a netCDF-4 file is on disk. Finding them
  // at the start of the table shows that the old text is gone and that an HDF5 file has taken its
  // place.
  const std::string kHdf5Signature = "\x89HDF\r\n\x1a\n";
  const struct {
    const char* what;
    bool header_lines;
    bool no_rows;  // a region box that keeps no frame
    bool full;     // orbit01.nc a link to /dev/full
    int status;
  } cases[] = {
      // A netCDF table is renamed into place: a device is no such place.
      {"a link to a device: refused", true, false, true, 2},
      // It ignores header lines: every run that opens it leaves a valid file.
      {"no header and no row: replaced", false, true, false, 0},
      {"the header lines: replaced", true, true, false, 0},
      {"the first row: replaced", false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    const std::string root = dir.path();
    e2e::write_file(root + "/orbit01.b", one_frame);
    std::string prm = parameters("TESK.nc", false, c.header_lines);
    // Lowers the northern edge of the box from 90 to -89.9, which leaves only the strip from -90
    // to -89.9. The newline before "90." is part of the search so that the line "-90." does not
    // match; the five characters replaced include both newlines.
    if (c.no_rows) prm.replace(prm.find("\n90.\n"), 5, "\n-89.9\n");
    e2e::write_file(root + "/VESKARON.PRM", prm);
    if (c.full) {
      e2e::make_symlink("/dev/full", root + "/orbit01.nc");
    } else {
      e2e::write_file(root + "/orbit01.nc", "old rows\n");
    }
    const e2e::RunResult r =
        e2e::run_program(VESKARON_BIN, root, {"--format=netcdf", "orbit01.b"}, std::nullopt);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    if (c.full) {
      EXPECT_EQ(r.err,
                "veskaron: \"orbit01.nc\": cannot open the table for writing: not a regular "
                "file, which a netCDF table must be\n");
      // lstat looks at the link itself, where stat would follow it to the device. A link that is
      // still a link shows that the refused run did not rename a new file over it.
      struct stat st;
      EXPECT_EQ(::lstat((root + "/orbit01.nc").c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      // The checks below must not run for this case: reading orbit01.nc would follow the link to
      // /dev/full, which returns zero bytes without end.
      continue;
    }
    const std::string after = e2e::read_file(root + "/orbit01.nc");
    EXPECT_EQ(after.substr(0, 8), kHdf5Signature);
    EXPECT_EQ(r.err, "");
    // The rows are written under this hidden name first and renamed to orbit01.nc at the end, so a
    // run that succeeds must not leave it behind.
    EXPECT_FALSE(std::filesystem::exists(root + "/.orbit01.nc.part"));
  }

  // Never a file the run reads: the one table named as the data file.
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/orbit01.b", one_frame);
  // With one_table true the quoted name is the table's own name, so the run is asked to write over
  // its input. Comparing the file with one_frame afterwards shows that the refusal came before a
  // byte of it was changed.
  e2e::write_file(dir.path() + "/VESKARON.PRM", parameters("orbit01.b", true));
  const e2e::RunResult r =
      e2e::run_program(VESKARON_BIN, dir.path(), {"--format=netcdf", "orbit01.b"}, std::nullopt);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("it is a file the run reads"), std::string::npos) << r.err;
  EXPECT_EQ(e2e::read_file(dir.path() + "/orbit01.b"), one_frame);
}

// Does not skip in a build without netCDF support, because the faults of --deflate are reported
// there too and such a build has two refusals of its own to check. Only the description at the end
// needs the library.
TEST(NetcdfTables, OptionsAndTheirFaults) {
  e2e::TempDir dir;
  const std::string root = dir.path();
  e2e::write_file(root + "/VESKARON.PRM", parameters("TESK.TAB", false));
  e2e::write_file(root + "/orbit01.b", quavgen::build(data_file(1, 3, false)));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;  // standard error, or its start
  } cases[] = {
    {{"--deflate=x", "orbit01.b"},
     2,
     "veskaron: \"--deflate=x\": no such deflate level (0 to 9)\n"},
    {{"--format=netcdf", "--deflate=10", "orbit01.b"},
     2,
     "veskaron: \"--deflate=10\": no such deflate level (0 to 9)\n"},
    {{"--deflate=3", "--format=csv", "orbit01.b"},
     0,
     "veskaron: \"--deflate=3\": not used: only a netCDF table (--format=netcdf) is "
     "compressed\n"},
#if !VESKARON_HAVE_NETCDF
    {{"--format=netcdf", "orbit01.b"}, 2, "veskaron: this build has no netCDF support\n"},
    {{"--describe", "--format=netcdf"}, 2, "veskaron: this build has no netCDF support\n"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const e2e::RunResult r = e2e::run_program(VESKARON_BIN, root, c.args, std::nullopt);
    EXPECT_EQ(r.exit_status, c.status);
    // Standard error is compared whole, so one more message fails the case. This also covers the
    // run that succeeds: an unused --deflate gives exactly one notice and status 0.
    EXPECT_EQ(r.err, c.err);
    if (c.status == 2) {
      // A refused command line must leave standard output empty. The case with status 0 writes its
      // usual console text, which is not compared here.
      EXPECT_EQ(r.out, "");
    }
  }
  if (!VESKARON_HAVE_NETCDF) return;
  const e2e::RunResult described =
      e2e::run_program(VESKARON_BIN, root, {"--format=netcdf", "--describe"}, std::nullopt);
  EXPECT_EQ(described.exit_status, 0);
  // Each part is searched for as plain text, not parsed as JSON, so the order of the keys and the
  // spacing between them count as well as the values. A change to how the description is laid out
  // needs a change here even if its content stays the same.
  for (const char* part : {"\"format\": \"netcdf\"", "\"line_end\": null", "\"header_lines\": 0",
                           "{\"name\": \"hx\", \"group\": 4",
                           // Wider than its field's 16 bits, for a fill value outside them.
                           "\"netcdf_type\": \"int\", \"c_format\": \"%3d\", \"netcdf_name\": \"hx\"}",
                           "\"c_format\": \"%7.3f\", \"netcdf_name\": \"RefT_pct\"}",
                           // Units as the file spells them.
                           "{\"name\": \"long_East\", \"group\": 1, \"start\": 1, \"width\": 9, "
                           "\"decimals\": 5, \"type\": \"real\", \"unit\": \"degrees_east\""}) {
    EXPECT_NE(described.out.find(part), std::string::npos) << part << "\n" << described.out;
  }
}

}  // namespace
}  // namespace veskaron
