// CSV and TSV tables read by real parsers (Python's csv module, pandas), field by
// field against the fixed table of the same run: the fixed field's digits
// wherever it has them, the whole value wherever it has asterisks. And the
// README's pandas lines on the bundled example.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quavgen/quavgen.h"
#include "support/e2e.h"
#include "support/fixtures.h"

namespace veskaron {
namespace {

// The interpreter that runs each check script. The same constant goes into the skip messages, so a
// skipped test names the Python that lacks the module.
constexpr const char* kPython = e2e::kDebianPython;

// Values too wide for their fixed fields: shot numbers from 10000 on
// (frames 500 and later of the orbit), Wct down to -128, channels and flags
// beyond two characters, times before -999999999 s; and a block with no
// time base, whose shot times are infinite.
std::string wide_values() {
  // A frame holds 20 shots, so shot numbers reach 10000 around frame 500. Starting at frame 470
  // gives rows whose shot number still fits its field as well as rows where it turns to asterisks,
  // and the comparison needs both. The text added after the call carries on the same frame
  // description with 20 frames of time base 0. Their rows supply the inf and -inf times that the
  // comparison script insists on finding.
  return fixtures::wide_frames({{"version", "7.13"},
                                {"frames", "900"},
                                {"seed", "16"},
                                {"et_start", "-1000000100"},
                                {"first_frame_in_orbit", "470"}}) +
         "frames 20\n  time_base 0\n  frame_in_orbit 1 step 1\n  shot_range * 500000\n"
         "  shot_class * 1\n  trigger_channel * 1\n";
}

// The first flag turns the header lines on, and the flags after it switch the column groups in
// order, so flag g + 1 belongs to group g. The quoted name makes every run write all.tab, which is
// the name both Python scripts and the C++ reads below rely on.
constexpr const char* kAllGroups =
    "T\nT\nT\nT\nT\nT\nT\nT\nT\nT\nT\nT\nT 'all.tab'\n-360.\n360.\n-90.\n90.\n191.18\n";

// Reads fixed/all.tab with the layout of layout.json, csv/all.tab and
// tsv/all.tab with the csv module, and checks them against each other.
constexpr const char* kCompare = R"PY(
import csv, json, math, re, sys
from collections import Counter
import numpy

layout = json.load(open("layout.json"))
cols = layout["columns"]
names = [c["name"] for c in cols]
raw = open("fixed/all.tab", "rb").read()
lines = raw.decode("ascii").split("\r\n")
assert lines[-1] == "", "the fixed table ends with CR LF"
rows = lines[layout["header_lines"]:-1]

def read(path, delimiter):
    data = open(path, "rb").read()
    assert b"\r" not in data, path + " has LF line ends"
    with open(path, newline="") as f:
        return list(csv.reader(f, delimiter=delimiter, strict=True))

for path, delimiter in (("csv/all.tab", ","), ("tsv/all.tab", "\t")):
    table = read(path, delimiter)
    assert table[0] == names, (path, table[0])
    table = table[1:]
    assert len(table) == len(rows), (path, len(table), len(rows))
    whole, non_finite = Counter(), Counter()
    for n, (line, fields) in enumerate(zip(rows, table)):
        assert len(fields) == len(cols), (path, n)
        for c, value in zip(cols, fields):
            start = c["start"] - 1
            fixed = line[start:start + c["width"]]
            where = (path, n, c["name"], fixed, value)
            assert value != "", where
            if "*" in fixed:
                assert fixed == "*" * c["width"], where
                if value in ("NaN", "inf", "-inf"):
                    assert c["type"] == "real" and not math.isfinite(float(value)), where
                    non_finite[value] += 1
                    non_finite[c["name"]] += 1
                    continue
                shape = r"-?\d+" if c["type"] == "integer" else r"-?\d+\.\d{%d}" % c["decimals"]
                assert re.fullmatch(shape, value), where
                assert len(value) > c["width"], where
                whole[c["name"]] += 1
            else:
                text = fixed.strip()
                text = re.sub(r"^(-?)\.", r"\g<1>0.", text)
                assert value == text, where
            float(value)
    # Every kind of value too wide for its field was there.
    for name in ("shot", "Wct", "c", "A", "EphemerisTime"):
        assert whole[name] > 0, (path, name, whole)
    assert set(non_finite) == {"EphemerisTime", "inf", "-inf"}, (path, non_finite)

# Readers of separated tables take the non-finite spellings as numbers that
# are none, and no empty field shifts the columns after it.
import pandas
csv_frame = pandas.read_csv("csv/all.tab")
tsv_frame = pandas.read_csv("tsv/all.tab", sep="\t")
for frame in (csv_frame, tsv_frame):
    assert list(frame.columns) == names, list(frame.columns)
    assert all(str(t) in ("float64", "int64") for t in frame.dtypes), frame.dtypes
    times = frame["EphemerisTime"]
    assert (numpy.isinf(times) & (times > 0)).sum() > 0 and (numpy.isinf(times) & (times < 0)).sum() > 0
    finite = frame.drop(columns="EphemerisTime")
    assert numpy.isfinite(finite.to_numpy(dtype=float)).all()
pandas.testing.assert_frame_equal(csv_frame, tsv_frame, check_exact=True)
print(len(rows), "rows")
)PY";

// Works in three steps. It runs the program once per row of the run table on the same data, then
// compares the tables that must be equal byte for byte, then hands the fixed, CSV and TSV tables
// to kCompare along with the layout. The byte comparisons let the script parse only the shipped
// program's tables, because the other runs are already tied to those.
TEST(SeparatedTables, ParsedFieldsAreTheFixedTablesDigitsOrWholeValues) {
  // The skip covers the whole test, including the byte comparisons that need no Python.
  if (!e2e::debian_python_has("pandas")) GTEST_SKIP() << kPython << " with pandas is not installed";
  e2e::TempDir dir;
  // Built once and written unchanged into every folder, so a difference between two tables can
  // come only from the format, the binary or the environment.
  const std::string data = quavgen::build(wide_values());
  const std::string root = dir.path();
  // The folder names are part of the contract with kCompare, which opens fixed/all.tab,
  // csv/all.tab and tsv/all.tab by those paths. The runs that set environment variables use the
  // modes binary, and the shipped binary runs with none set.
  const struct {
    const char* folder;
    std::vector<std::string> args;
    const char* binary;
    std::vector<std::string> env;
  } runs[] = {
      {"fixed", {"a.b"}, VESKARON_BIN, {}},
      {"csv", {"--format=csv", "a.b"}, VESKARON_BIN, {}},
      {"tsv", {"--format=tsv", "a.b"}, VESKARON_BIN, {}},
      // The sequential walk and the plain path, for the same bytes.
      {"csv-sequential", {"--format=csv", "a.b"}, VESKARON_MODES_BIN, {"VESKARON_ROW_WORKERS=0"}},
      {"csv-plain",
       {"--format=csv", "a.b"},
       VESKARON_MODES_BIN,
       {"VESKARON_ROW_WORKERS=0", "VESKARON_ROW_PATH=interpreted"}},
      {"tsv-threads", {"--format=tsv", "a.b"}, VESKARON_MODES_BIN, {"VESKARON_ROW_WORKERS=3"}},
  };
  // Filled by the first run, the fixed one, and the reference for all later runs. The first run is
  // therefore compared with itself.
  std::string console;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.folder);
    const std::string folder = root + "/" + run.folder;
    // Every run writes the same table name, so without a folder of its own each would overwrite
    // the table of the run before.
    std::filesystem::create_directory(folder);
    e2e::write_file(folder + "/VESKARON.PRM", kAllGroups);
    e2e::write_file(folder + "/a.b", data);
    const e2e::RunResult result =
        e2e::run_program(run.binary, folder, run.args, std::nullopt, 300, run.env);
    // Stops the test at once, since everything after the loop reads the tables these runs leave.
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The same run whatever the format: the same console.
    if (console.empty()) console = result.out;
    EXPECT_EQ(result.out, console);
  }
  const std::string csv = e2e::read_file(root + "/csv/all.tab");
  EXPECT_EQ(e2e::read_file(root + "/csv-sequential/all.tab"), csv);
  EXPECT_EQ(e2e::read_file(root + "/csv-plain/all.tab"), csv);
  EXPECT_EQ(e2e::read_file(root + "/tsv-threads/all.tab"), e2e::read_file(root + "/tsv/all.tab"));
  // A floor of 4 x 65536 = 262144 bytes. Without it the equalities above would also hold for
  // tables that are all empty or very short.
  EXPECT_GT(csv.size(), 4u * 65536u);

  // Run inside the fixed folder so that it reads the same parameter file as the fixed table, and
  // without a format option so that it describes the fixed layout. The script cuts each line by
  // the start and width given here, so a layout from other parameters would cut the fields in the
  // wrong places.
  const e2e::RunResult layout = e2e::run_program(VESKARON_BIN, root + "/fixed", {"--describe"},
                                                 std::nullopt);
  ASSERT_EQ(layout.exit_status, 0);
  e2e::write_file(root + "/layout.json", layout.out);
  // For a field without asterisks the script strips the blanks and puts a zero before a bare
  // decimal point, so a fixed "  -.25" must be "-0.25" in the separated table. For a field of
  // asterisks the separated value must be longer than the field: "****" can stand against 10000
  // but not against 9999. Non-finite spellings are accepted only in real columns.
  e2e::write_file(root + "/compare.py", kCompare);
  // Runs in the root folder because the script's paths are relative to it. A failed assertion
  // arrives through standard error, with the table, row, column and both values for a field
  // mismatch.
  const e2e::RunResult compared =
      e2e::run_program(kPython, root, {"compare.py"}, std::nullopt, 300);
  EXPECT_EQ(compared.exit_status, 0) << compared.err;
}

// --describe with every format, checked by a JSON parser: the keys, the
// enabled columns in order, their places in the fixed table and their
// descriptions in plain words.
constexpr const char* kCheckLayouts = R"PY(
import json
keys = ["format", "line_end", "header_lines", "row_width", "separator", "columns"]
column_keys = ["name", "group", "start", "width", "decimals", "type", "unit", "description",
               "netcdf_type", "c_format", "netcdf_name"]
expected = {
    "fixed.json": ("fixed", "\r\n", 2, 260, None),
    "csv.json": ("csv", "\n", 1, None, ","),
    "tsv.json": ("tsv", "\n", 1, None, "\t"),
    "groups27.json": ("fixed", "\r\n", 0, 53, None),
}
names = open("all.csv").read().split("\n")[0].split(",")
for path, want in expected.items():
    d = json.load(open(path))
    assert list(d) == keys, (path, list(d))
    assert tuple(d[k] for k in keys[:5]) == want, (path, d)
    start = 1
    for c in d["columns"]:
        assert list(c) == column_keys, (path, c)
        assert c["start"] == start, (path, c)
        assert c["type"] in ("real", "integer") and (c["type"] == "real" or c["decimals"] == 0)
        # A netCDF table's name for the column: its own where that is a valid one.
        assert c["netcdf_name"] == {"Ref*T%": "RefT_pct"}.get(c["name"], c["name"]), (path, c)
        # Plain words for a reader and for netCDF's long_name: no markup.
        assert "`" not in c["description"], (path, c["description"])
        start += c["width"]
    if path == "groups27.json":
        assert {c["group"] for c in d["columns"]} == {2, 7}, d
        assert start - 1 == 53
    else:
        assert [c["name"] for c in d["columns"]] == names, path
        assert start - 1 == 260
)PY";

// Takes the column names from the header line of a real CSV table, then checks every described
// layout against them, so the description and the written table cannot drift apart unnoticed.
TEST(SeparatedTables, DescribeGivesTheLayoutAsJson) {
  if (!e2e::debian_python_has("json")) GTEST_SKIP() << kPython << " is not installed";
  e2e::TempDir dir;
  const std::string root = dir.path();
  e2e::write_file(root + "/VESKARON.PRM", kAllGroups);
  // One frame is enough, because only the header line of this table is used.
  e2e::write_file(root + "/a.b", quavgen::build("frame\n  shot_range * 500000\n  shot_class * 1\n"));
  ASSERT_EQ(e2e::run_program(VESKARON_BIN, root, {"--format=csv", "a.b"}, std::nullopt).exit_status,
            0);
  // kCheckLayouts reads the column names from all.csv. The rename has to come before the snapshot,
  // or the tree comparison further down would report it as a change.
  std::filesystem::rename(root + "/all.tab", root + "/all.csv");
  const auto before = e2e::snapshot_tree(root);
  // The options appear in both orders, and the last run also names a data file that does not exist
  // in this folder. It must still succeed, which shows that the description does not open its
  // input.
  const struct {
    std::vector<std::string> args;
    const char* json;
  } runs[] = {
      {{"--describe"}, "fixed.json"},
      {{"--format=csv", "--describe"}, "csv.json"},
      {{"--describe", "--format=tsv", "ignored.b"}, "tsv.json"},
  };
  for (const auto& run : runs) {
    const e2e::RunResult result = e2e::run_program(VESKARON_BIN, root, run.args, std::nullopt);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.substr(0, 1), "{") << "no parameter echo";
    e2e::write_file(root + "/" + run.json, result.out);
  }
  // Nothing written but the layouts: no run, no table.
  auto after = e2e::snapshot_tree(root);
  // The layout files were written by this test, not by the program, so they are taken out before
  // the two trees are compared.
  for (const auto& run : runs) after.erase(run.json);
  EXPECT_EQ(after, before);

  // Groups 2 and 7 alone, no header lines.
  e2e::write_file(root + "/VESKARON.PRM",
                  "F\nF\nT\nF\nF\nF\nF\nT\nF\nF\nT\nT\nT 'x.tab'\n-360.\n360.\n-90.\n90.\n0.\n");
  // The parameter file was replaced only after the tree comparison and after the three full
  // layouts were saved, so neither is affected by it.
  const e2e::RunResult two = e2e::run_program(VESKARON_BIN, root, {"--describe"}, std::nullopt);
  EXPECT_EQ(two.exit_status, 0);
  e2e::write_file(root + "/groups27.json", two.out);
  // The script walks the columns with a running start that begins at 1 and grows by each width, so
  // a gap or an overlap fails at the column where it occurs. The final start less 1 must equal the
  // row width: 260 with all groups, 53 with groups 2 and 7.
  e2e::write_file(root + "/check.py", kCheckLayouts);
  const e2e::RunResult checked = e2e::run_program(kPython, root, {"check.py"}, std::nullopt);
  EXPECT_EQ(checked.exit_status, 0) << checked.err;
}

TEST(SeparatedTables, OptionsAndTheirFaults) {
  e2e::TempDir dir;
  // An unknown format: a diagnostic and status 2, nothing else.
  e2e::RunResult bad = e2e::run_program(VESKARON_BIN, dir.path(), {"--format=xml", "a.b"}, "");
  EXPECT_EQ(bad.exit_status, 2);
  // Nothing on standard output means the bad option is refused before the parameter echo or the
  // prompt.
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "veskaron: \"--format=xml\": no such table format (fixed, csv, tsv or netcdf)\n");
  // No parameter file: the default layout, and a line that says so.
  e2e::RunResult defaults = e2e::run_program(VESKARON_BIN, dir.path(), {"--describe"}, "");
  EXPECT_EQ(defaults.exit_status, 0);
  EXPECT_NE(defaults.out.find("\"row_width\": 56,"), std::string::npos) << defaults.out;
  // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
  // rest of the message is left open, and the next check holds it to a single line.
  EXPECT_EQ(defaults.err.rfind("veskaron: VESKARON.PRM: ", 0), 0u) << defaults.err;
  EXPECT_EQ(std::count(defaults.err.begin(), defaults.err.end(), '\n'), 1);
  // A file of that name is the user's input, not an option.
  e2e::write_file(dir.path() + "/--describe", "");
  // Uses the same argument as the run above, and only the file created in between changes its
  // meaning. The run without the file therefore has to come first.
  e2e::RunResult file = e2e::run_program(VESKARON_BIN, dir.path(), {"--describe"}, "");
  EXPECT_EQ(file.out.find('{'), std::string::npos);
  EXPECT_NE(file.out.find("Output parameters"), std::string::npos);
}

// The README's python blocks that read tables, in order.
std::string readme_python() {
  const std::string readme = e2e::read_file(VESKARON_SOURCE_DIR "/README.md");
  std::string code;
  const std::string open = "```python\n";
  // Each round leaves the position at the closing fence, from where the next opening fence is
  // searched. If a block is never closed, end is npos: substr then takes the rest of the text, and
  // the next find starts at npos and ends the loop.
  for (std::size_t at = readme.find(open); at != std::string::npos; at = readme.find(open, at)) {
    at += open.size();
    const std::size_t end = readme.find("```", at);
    const std::string block = readme.substr(at, end - at);
    // Blocks without a pandas read call are dropped. The kept ones are joined into one script, so
    // a later block can use the imports and names of an earlier kept one.
    if (block.find("pd.read_") != std::string::npos) code += block;
    at = end;
  }
  return code;
}

// What the README's pandas lines read from the bundled example: the fixed
// table with the layout from --describe and the CSV table, the same numbers
// as a TSV table read the same way.
TEST(SeparatedTables, ReadmePandasLinesReadTheExample) {
  if (!e2e::debian_python_has("pandas")) GTEST_SKIP() << kPython << " with pandas is not installed";
  const std::string code = readme_python();
  // Without these two checks, a README whose blocks were renamed or removed would give a script
  // that tests less than intended, and the failure would be harder to place.
  ASSERT_NE(code.find("read_fwf"), std::string::npos);
  ASSERT_NE(code.find("read_csv"), std::string::npos);
  e2e::TempDir dir;
  const std::string data =
      quavgen::build(e2e::read_file(VESKARON_SOURCE_DIR "/example/orbit0417.quav.txt"));
  const std::string parameters = e2e::read_file(VESKARON_SOURCE_DIR "/example/VESKARON.PRM");
  e2e::write_file(dir.path() + "/orbit0417.b", data);
  for (const char* format : {"fixed", "csv", "tsv"}) {
    std::string prm = parameters;
    // The quote and "TESK." take up six characters, so name + 6 is the T of TAB, and replacing
    // three characters turns 'TESK.TAB' into 'TESK.csv' or 'TESK.tsv'. The extension keeps the
    // three tables apart in the one folder they share, and the fixed run keeps TAB.
    const std::size_t name = prm.find("'TESK.TAB'");
    ASSERT_NE(name, std::string::npos);
    if (std::string(format) != "fixed") prm.replace(name + 6, 3, format);
    e2e::write_file(dir.path() + "/VESKARON.PRM", prm);
    const e2e::RunResult run = e2e::run_program(
        VESKARON_BIN, dir.path(), {std::string("--format=") + format, "orbit0417.b"}, std::nullopt);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    if (std::string(format) == "fixed") {
      // Saved beside the tables under the data file's name, for the README lines that read the
      // fixed table by its layout.
      const e2e::RunResult layout =
          e2e::run_program(VESKARON_BIN, dir.path(), {"--describe"}, std::nullopt);
      ASSERT_EQ(layout.exit_status, 0);
      e2e::write_file(dir.path() + "/orbit0417.json", layout.out);
    }
  }
  // The added lines use pd, table and csv_table, which the README's own code has to define. The
  // check for missing values comes first because assert_frame_equal counts NaN in the same place
  // as equal, so columns misread alike in both tables would pass. With check_exact the numbers
  // must agree without the default tolerance.
  e2e::write_file(dir.path() + "/readme.py", code + R"PY(
tsv_table = pd.read_csv("orbit0417.tsv", sep="\t")
assert len(table) == 7600, len(table)
assert table.notna().all().all()
pd.testing.assert_frame_equal(table, csv_table, check_exact=True)
pd.testing.assert_frame_equal(tsv_table, csv_table, check_exact=True)
)PY");
  const e2e::RunResult read = e2e::run_program(kPython, dir.path(), {"readme.py"}, std::nullopt);
  EXPECT_EQ(read.exit_status, 0) << read.err;
}

}  // namespace
}  // namespace veskaron
