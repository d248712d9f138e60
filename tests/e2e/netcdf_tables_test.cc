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

namespace veskaron {
namespace {

constexpr const char* kPython = e2e::kDebianPython;

// Values of every column group, with some too wide for their fixed fields
// and, in the last block of the third file, shot times that are no number.
std::string data_file(int seed, int frames, bool no_time_base) {
  std::string text = "label version 7.1" + std::to_string(seed) + R"(
defaults
  time_base 100000000
  reference_radius 339000000
  lat_partial 150
  lon_partial -80
  sc_radius 378000000
  areoid_radius 339100000
  lat_delta 2000
  lon_delta -1500
frames )" + std::to_string(frames) +
                     R"(
  seed )" + std::to_string(seed) +
                     R"(
  et_seconds 700000000 step 1
  et_microseconds 0 step 37 wrap 0 1000000
  orbit_number 1200 step 0
  frame_in_orbit 490 step 1
  packet_word 0 step 7 wrap 0 65536
  frame_lat -60000000 step 20000 wrap -80000000 80000000
  frame_lon 10000000 step 60000 wrap 0 370000000
  sc_lat -60000000 step 20000 jitter 500 wrap -80000000 80000000
  sc_lon 10000000 step 60000 jitter 500 wrap 0 370000000
  orbit_model 1 step 1 wrap 1 5
  crossover_correction 0 step 13 jitter 400
  shot_planet_radius * 339000000 jitter 300000
  shot_range * 0 shotstep 97 jitter 40000000 wrap -1000000 40000000
  shot_class * 0 shotstep 1 jitter 1 wrap 0 3
  trigger_channel * 0 shotstep 7 wrap 0 120
  pulse_energy * 1000 jitter 900
  reflectivity * 30000 jitter 30000
  laser_energy * 500 jitter 400
  pulse_width * 100 jitter 90
  optical_width * 100 jitter 90
  energy_count * 120 jitter 120
  width_count * -60 jitter 68
  range_correction * 200 jitter 190
  background * 0 jitter 100000
  threshold_setting * 500 jitter 400
  solar_hour_angle 0 jitter 32000
  phase_angle 30000 jitter 30000
  incidence_angle 30000 jitter 30000
  emission_angle 30000 jitter 30000
  offnadir_angle 0 jitter 5000000
  frame_flags 0 jitter 120
  range_delay 1000000 jitter 900000
  range_window 1000000 jitter 900000
)";
  if (no_time_base) {
    text +=
        "frames 5\n  time_base 0\n  frame_in_orbit 1 step 1\n  shot_range * 500000\n"
        "  shot_class * 1\n  trigger_channel * 1\n";
  }
  return text;
}

std::string parameters(const std::string& output_name, bool one_table, bool header_lines = true) {
  return std::string(header_lines ? "T" : "F") + "\nT\nT\nT\nT\nT\nT\nT\nT\nF\nT\nT\n" +
         (one_table ? "T '" : "F '") + output_name + "'\n-360.\n360.\n-90.\n90.\n191.18\n";
}

// Reads TESK.nc against fixed/TESK.TAB (laid out as layout.json says) and
// the console of the fixed run; then the same values in the other files
// given, written by the other row path and deflate levels.
constexpr const char* kCheck = R"PY(
import json, math, re, sys, netCDF4, numpy

layout = json.load(open("layout.json"))
cols = layout["columns"]
lines = open("fixed/TESK.TAB", "rb").read().decode("ascii").split("\r\n")[2:-1]
console = open("fixed/stdout").read()
totals = [int(t) for t in re.findall(r" Total shots output: +(\d+)", console)]
row_sizes = [b - a for a, b in zip([0] + totals, totals)]

ds = netCDF4.Dataset("TESK.nc")
assert ds.data_model == "NETCDF4", ds.data_model
assert list(ds.dimensions) == ["obs", "trajectory"], list(ds.dimensions)
assert len(ds.dimensions["obs"]) == len(lines) == totals[-1], (len(ds.dimensions["obs"]), len(lines))
assert len(ds.dimensions["trajectory"]) == 3

names = ["a.b", "b.b", "c.b"]
assert list(ds["trajectory_name"][:]) == names, ds["trajectory_name"][:]
assert ds["trajectory_name"].cf_role == "trajectory_id"
assert list(ds["label_version"][:]) == ["7.11", "7.12", "7.13"], ds["label_version"][:]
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
assert set(attrs) == set(expected) | {"program_version", "history"}, sorted(attrs)
for k, v in expected.items():
    assert attrs[k] == v, (k, attrs[k], v)
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ veskaron " + re.escape(attrs["program_version"]),
                    attrs["history"]), attrs["history"]

# The catalogue's units, in the spelling CF readers expect for positions:
# East longitudes, and latitudes (by name: angles are degrees too).
latitudes = {"lat_North", "SC_lat", "areod_lat"}
assert {c["name"] for c in cols if c["unit"] == "degrees"} == latitudes | {"offndr", "s_phas", "s_inc", "emissn"}
def netcdf_units(c):
    if c["unit"] == "degrees East":
        return "degrees_east"
    if c["name"] in latitudes:
        assert c["unit"] == "degrees", c
        return "degrees_north"
    return c["unit"]

dtypes = {"double": "float64", "byte": "int8", "ubyte": "uint8", "short": "int16", "int": "int32"}
assert list(ds.variables) == ["trajectory_name", "label_version", "rowSize"] + [c["name"] for c in cols]
values = {}
for c in cols:
    v = ds[c["name"]]
    assert v.dimensions == ("obs",)
    assert str(v.dtype) == dtypes[c["netcdf_type"]], (c["name"], v.dtype)
    want = {"long_name": c["description"], "C_format": c["c_format"]}
    assert "`" not in v.long_name, (c["name"], v.long_name)
    if c["unit"]:
        want["units"] = netcdf_units(c)
    got = {a: v.getncattr(a) for a in v.ncattrs()}
    if c["type"] == "real":
        assert math.isnan(got.pop("_FillValue")), c["name"]
        assert c["c_format"] == "%%%d.%df" % (c["width"], c["decimals"])
    else:
        assert c["c_format"] == "%%%dd" % c["width"]
    assert got == want, (c["name"], got, want)
    f = v.filters()
    assert f["zlib"] and f["shuffle"] and f["complevel"] == 1, (c["name"], f)
    v.set_auto_mask(False)
    values[c["name"]] = v[:]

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
    for c in cols:
        v = o[c["name"]]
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

// The README's python block that reads a netCDF table.
std::string readme_xarray() {
  const std::string readme = e2e::read_file(VESKARON_SOURCE_DIR "/README.md");
  const std::string open = "```python\nimport numpy, xarray\n";
  const std::size_t at = readme.find(open);
  if (at == std::string::npos) return "raise SystemExit('no xarray block in the README')\n";
  const std::size_t start = at + 10;
  return readme.substr(start, readme.find("```", start) - start);
}

TEST(NetcdfTables, ReadBackAgainstTheFixedTable) {
  if (!VESKARON_HAVE_NETCDF) GTEST_SKIP() << "a build without netCDF support";
  if (!e2e::debian_python_has("netCDF4")) GTEST_SKIP() << kPython << " with python3-netcdf4 is not installed";
  e2e::TempDir dir;
  const std::string root = dir.path();
  std::filesystem::create_directory(root + "/fixed");
  for (const std::string sub : {"/fixed", ""}) {
    e2e::write_file(root + sub + "/a.b", quavgen::build(data_file(1, 300, false)));
    e2e::write_file(root + sub + "/b.b", quavgen::build(data_file(2, 40, false)));
    e2e::write_file(root + sub + "/c.b", quavgen::build(data_file(3, 700, true)));
    e2e::write_file(root + sub + "/files.lis", "a.b\nb.b\nc.b\n");
  }
  e2e::write_file(root + "/fixed/VESKARON.PRM", parameters("TESK.TAB", true));
  const e2e::RunResult fixed =
      e2e::run_program(VESKARON_BIN, root + "/fixed", {"files.lis"}, std::nullopt);
  ASSERT_EQ(fixed.exit_status, 0) << fixed.err;
  e2e::write_file(root + "/fixed/stdout", fixed.out);
  const e2e::RunResult layout =
      e2e::run_program(VESKARON_BIN, root + "/fixed", {"--describe"}, std::nullopt);
  e2e::write_file(root + "/layout.json", layout.out);

  e2e::write_file(root + "/VESKARON.PRM", parameters("TESK.nc", true));
  const e2e::RunResult nc =
      e2e::run_program(VESKARON_BIN, root, {"--format=netcdf", "files.lis"}, std::nullopt);
  ASSERT_EQ(nc.exit_status, 0) << nc.err;
  EXPECT_EQ(nc.err, "");
  // The console is the text run's, but for the table's name.
  std::string console = fixed.out;
  for (std::size_t at; (at = console.find("TESK.TAB")) != std::string::npos;) {
    console.replace(at, 8, "TESK.nc ");
  }
  EXPECT_EQ(nc.out, console);

  // The sequential walk, uncompressed and at level 9.
  const std::vector<std::string> others = {"seq-0.nc", "seq-9.nc", "threads-0.nc"};
  for (const std::string& other : others) {
    const std::string level = other.substr(other.find('-') + 1, 1);
    const std::string workers = other.rfind("seq", 0) == 0 ? "0" : "4";
    e2e::write_file(root + "/VESKARON.PRM", parameters(other, true));
    const e2e::RunResult r = e2e::run_program(
        VESKARON_MODES_BIN, root, {"--format=netcdf", "--deflate=" + level, "files.lis"},
        std::nullopt, 120, {"VESKARON_ROW_WORKERS=" + workers});
    EXPECT_EQ(r.exit_status, 0) << other << r.err;
  }
  std::vector<std::string> args = {"check.py"};
  args.insert(args.end(), others.begin(), others.end());
  e2e::write_file(root + "/check.py", kCheck);
  const e2e::RunResult checked = e2e::run_program(kPython, root, args, std::nullopt, 300);
  EXPECT_EQ(checked.exit_status, 0) << checked.err << checked.out;

  if (e2e::debian_python_has("h5py")) {
    const std::string fixed_table = e2e::read_file(root + "/fixed/TESK.TAB");
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = fixed_table.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    ASSERT_GT(lines, 2u);
    std::vector<std::string> extent_args = {"extent.py", std::to_string(lines - 2), "TESK.nc"};
    extent_args.insert(extent_args.end(), others.begin(), others.end());
    e2e::write_file(root + "/extent.py", kExtent);
    const e2e::RunResult extent = e2e::run_program(kPython, root, extent_args, std::nullopt);
    EXPECT_EQ(extent.exit_status, 0) << extent.err << extent.out;
  } else {
    std::cout << "[ NOTE ] " << kPython << " has no h5py: the obs extent is not read by HDF5\n";
  }

  // The README's xarray lines on the same file, where python3-xarray is.
  if (!e2e::debian_python_has("xarray")) {
    return;
  }
  std::filesystem::copy_file(root + "/TESK.nc", root + "/orbit0417.nc");
  e2e::write_file(root + "/readme.py", readme_xarray() + R"PY(
import netCDF4
ds = netCDF4.Dataset("orbit0417.nc")
assert len(shots) == len(ds.dimensions["obs"]), len(shots)
assert list(shots.columns[:2]) == ["long_East", "lat_North"], list(shots.columns)
assert list(shots["data_file"].drop_duplicates()) == ["a.b", "b.b", "c.b"]
assert list(files["rowSize"]) == list(ds["rowSize"][:])
assert (shots["long_East"].to_numpy() == ds["long_East"][:]).all()
)PY");
  const e2e::RunResult readme = e2e::run_program(kPython, root, {"readme.py"}, std::nullopt);
  EXPECT_EQ(readme.exit_status, 0) << readme.err;
}

// A netCDF table keeps the guards of a text table.
TEST(NetcdfTables, FailuresAndOldFiles) {
  if (!VESKARON_HAVE_NETCDF) GTEST_SKIP() << "a build without netCDF support";
  const std::string one_frame = quavgen::build(data_file(1, 3, false));
  const std::string kHdf5Signature = "\x89HDF\r\n\x1a\n";
  const struct {
    const char* what;
    bool header_lines;
    bool no_rows;  // a region box that keeps no frame
    bool full;     // orbit01.nc a link to /dev/full
    int status;
    bool kept;  // the old orbit01.nc stays as it was
  } cases[] = {
      {"a full disk at the header lines", true, false, true, 1, false},
      {"a full disk at the first row", false, false, true, 1, false},
      {"no header and no row: kept", false, true, false, 0, true},
      {"the header lines: replaced", true, true, false, 0, false},
      {"the first row: replaced", false, false, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    const std::string root = dir.path();
    e2e::write_file(root + "/orbit01.b", one_frame);
    std::string prm = parameters("TESK.nc", false, c.header_lines);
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
      EXPECT_NE(r.err.find("run-time error F6422: WRITE(orbit01.nc)"), std::string::npos) << r.err;
      continue;
    }
    const std::string after = e2e::read_file(root + "/orbit01.nc");
    if (c.kept) {
      EXPECT_EQ(after, "old rows\n");
      EXPECT_EQ(r.err,
                "veskaron: \"orbit01.nc\": no line written to it, so it keeps its earlier "
                "content\n");
    } else {
      EXPECT_EQ(after.substr(0, 8), kHdf5Signature);
      EXPECT_EQ(r.err, "");
    }
  }

  // Never a file the run reads: the one table named as the data file.
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/orbit01.b", one_frame);
  e2e::write_file(dir.path() + "/VESKARON.PRM", parameters("orbit01.b", true));
  const e2e::RunResult r =
      e2e::run_program(VESKARON_BIN, dir.path(), {"--format=netcdf", "orbit01.b"}, std::nullopt);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("it is the run's table"), std::string::npos) << r.err;
  EXPECT_EQ(e2e::read_file(dir.path() + "/orbit01.b"), one_frame);
}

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
    EXPECT_EQ(r.err, c.err);
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
    }
  }
  if (!VESKARON_HAVE_NETCDF) return;
  const e2e::RunResult described =
      e2e::run_program(VESKARON_BIN, root, {"--format=netcdf", "--describe"}, std::nullopt);
  EXPECT_EQ(described.exit_status, 0);
  for (const char* part : {"\"format\": \"netcdf\"", "\"line_end\": null", "\"header_lines\": 0",
                           "{\"name\": \"hx\", \"group\": 4",
                           "\"netcdf_type\": \"short\", "
                           "\"c_format\": \"%3d\"}"}) {
    EXPECT_NE(described.out.find(part), std::string::npos) << part << "\n" << described.out;
  }
}

}  // namespace
}  // namespace veskaron
