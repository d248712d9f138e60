// The command line on the built program: every setting as an option, the
// options anywhere among the files, their faults, --print-settings, the
// table suffix of each format and --output-dir.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"
#include "support/fixtures.h"

namespace veskaron {
namespace {

using e2e::RunResult;
using fixtures::data_file;
using fixtures::parameter_file;

using e2e::Folder;

// Two data files whose frames spread over latitudes, so that a region box
// keeps some of them.
void put_data(Folder& f) {
  f.put("a.b", data_file(30));
  f.put("b.b", data_file(4, "7.12"));
}

// Each option gives the run of the parameter file it stands for: the same
// console (the echo included) and the same tables.
TEST(CommandLine, EachSettingOptionIsItsParameterFileLines) {
  // Each pair in lines is a line number of the parameter file and the value put there in place of
  // its default. An empty list says that the options restate what the default file already holds,
  // as --shots=ground and --crossovers=yes do.
  struct Case {
    std::vector<std::string> options;
    std::vector<std::pair<int, std::string>> lines;
  };
  const Case cases[] = {
      {{"--header-lines=F"}, {{1, "F"}}},
      {{"--header-lines", ".FALSE."}, {{1, "F"}}},
      {{"--groups=1,3,6"}, {{4, "T"}, {7, "T"}}},
      {{"--groups=all"}, {{3, "T"}, {4, "T"}, {5, "T"}, {6, "T"}, {7, "T"}, {8, "T"}, {9, "T"}}},
      {{"--groups=none"}, {{2, "F"}}},
      {{"--shots=noise"}, {{10, "F"}, {11, "F"}}},
      {{"--shots=all"}, {{10, "T"}}},
      {{"--shots=ground"}, {}},
      {{"--crossovers=no"}, {{12, "F"}}},
      {{"--crossovers=yes"}, {}},
      {{"--one-table=all.tab"}, {{13, "T 'all.tab'"}}},
      {{"--per-file=X.RES"}, {{13, "F 'X.RES'"}}},
      {{"--region=10/30/10.00001/10.00002"}, {{14, "10."}, {15, "30."}, {16, "10.00001"}, {17, "10.00002"}}},
      {{"--groups=1,3", "--flattening", "170"}, {{4, "T"}, {18, "170."}}},
      // The last of two wins, as a later line would.
      {{"--shots=noise", "--shots=all"}, {{10, "T"}, {11, "F"}}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& o : c.options) what += o + " ";
    SCOPED_TRACE(what);
    // The two runs need a folder each: they write tables of the same names, and those are compared
    // afterwards. One folder keeps the default parameter file and gets the options, the other gets
    // the changed file and no options.
    Folder by_option, by_file;
    by_option.put("VESKARON.PRM", parameter_file());
    by_file.put("VESKARON.PRM", parameter_file(c.lines));
    put_data(by_option);
    put_data(by_file);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"a.b", "b.b"});
    const RunResult got = by_option.run(args);
    const RunResult want = by_file.run({"a.b", "b.b"});
    EXPECT_EQ(got.exit_status, want.exit_status);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    // The loop below walks only the tree of by_file, so a surplus file left by the run with
    // options would go unseen without this comparison of the counts.
    EXPECT_EQ(e2e::snapshot_tree(by_option.dir.path()).size(),
              e2e::snapshot_tree(by_file.dir.path()).size());
    for (const auto& [name, bytes] : e2e::snapshot_tree(by_file.dir.path())) {
      // The parameter files differ on purpose, one being the default and the other holding the
      // case's lines, so they are left out of the comparison.
      if (name != "VESKARON.PRM") {
        EXPECT_EQ(by_option.get(name), bytes) << name;
      }
    }
  }
}

// A parameter file written by --print-settings gives the same run as the
// options it was written with; without options it is the file in force.
TEST(CommandLine, PrintSettingsWritesTheParameterFileInForce) {
  Folder f;
  put_data(f);
  const std::vector<std::string> options = {"--region=10/30/10.00001/10.00002", "--groups=1,3",
                                            "--shots=all", "--one-table=r.tab", "--flattening=169.8"};
  std::vector<std::string> args = options;
  args.push_back("--print-settings");
  // No data file is named here: the printed text alone is wanted, and it becomes the parameter
  // file of the next run as it stands.
  const RunResult printed = f.run(args);
  EXPECT_EQ(printed.exit_status, 0);
  // The text is cut at the first newline and must then match exactly, so a carriage return before
  // the newline would fail here.
  EXPECT_EQ(printed.out.substr(0, printed.out.find('\n')), "T           header lines");
  f.put("VESKARON.PRM", printed.out);
  const RunResult from_file = f.run({"a.b", "b.b"});
  // Both runs write r.tab in the same folder, so the first table is read into memory before the
  // second run replaces it.
  const std::string from_file_table = f.get("r.tab");
  // Back to the defaults, so that the second run can get its settings from the options alone.
  f.put("VESKARON.PRM", parameter_file());
  args = options;
  args.insert(args.end(), {"a.b", "b.b"});
  const RunResult from_options = f.run(args);
  EXPECT_EQ(from_options.out, from_file.out);
  EXPECT_EQ(f.get("r.tab"), from_file_table);
  // Read back and written again: the same text.
  f.put("VESKARON.PRM", printed.out);
  // No option is given this time, so the settings can come only from the file that was printed
  // before.
  EXPECT_EQ(f.run({"--print-settings"}).out, printed.out);
}

TEST(CommandLine, WrongValuesAndUnknownOptionsRunNothing) {
  // One character more than the 64 that --per-file accepts.
  const std::string long_name(65, 'n');
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An option without "=" takes the next argument as its value. In the last case the first a.b is
  // thus the output folder and only the second is a data file, which gives "Not a directory". The
  // value 1e400 is well formed but lies beyond the range of a double.
  const Case cases[] = {
      {{"--formt=csv", "a.b"}, "veskaron: \"--formt=csv\": unknown option; see veskaron --help\n"},
      {{"a.b", "-f", "csv"}, "veskaron: \"-f\": unknown option; see veskaron --help\n"},
      {{"a.b", "--format"}, "veskaron: \"--format\": --format needs a value; see veskaron --help\n"},
      {{"--describe=yes"}, "veskaron: \"--describe=yes\": --describe takes no value\n"},
      {{"--groups=1,9", "a.b"},
       "veskaron: \"--groups=1,9\": --groups takes column group numbers from 1 to 8 with commas "
       "(1,3,6), all or none\n"},
      {{"--shots=clouds", "a.b"}, "veskaron: \"--shots=clouds\": --shots takes ground, noise or all\n"},
      {{"--header-lines=maybe", "a.b"},
       "veskaron: \"--header-lines=maybe\": --header-lines takes T or F (also .TRUE., f, False, "
       "yes or no)\n"},
      {{"--region=1/2/3", "a.b"},
       "veskaron: \"--region=1/2/3\": --region takes four numbers W/E/S/N: degrees East, then "
       "areocentric degrees\n"},
      {{"--region=1/2/3/x", "a.b"},
       "veskaron: \"--region=1/2/3/x\": --region takes four numbers W/E/S/N: degrees East, then "
       "areocentric degrees\n"},
      {{"--flattening=1e400", "a.b"},
       "veskaron: \"--flattening=1e400\": --flattening takes a number, the inverse flattening "
       "1/f\n"},
      {{"--per-file=" + long_name, "a.b"},
       "veskaron: \"--per-file=" + long_name +
           "\": --per-file takes a name of at most 64 characters (--output-dir names the "
           "folder)\n"},
      {{"--output-dir=missing", "a.b"},
       "veskaron: \"missing\": cannot write tables into it (--output-dir): No such file or "
       "directory\n"},
      {{"--output-dir", "a.b", "a.b"},
       "veskaron: \"a.b\": cannot write tables into it (--output-dir): Not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // A fresh folder for each case, so that the count of files at the end cannot include something
    // from an earlier one.
    Folder f;
    f.put("VESKARON.PRM", parameter_file());
    put_data(f);
    const RunResult r = f.run(c.args);
    EXPECT_EQ(r.exit_status, 2);
    // An empty console shows that the fault ends the program before it echoes its settings or
    // opens a data file.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // The three are VESKARON.PRM and the two files of put_data(); a file added there changes this
    // number.
    EXPECT_EQ(e2e::snapshot_tree(f.dir.path()).size(), 3u) << "a table was written";
  }
}

// Options before, between and after the files are the same options; "--"
// makes every later argument a file, and a file named like an option is a
// file.
TEST(CommandLine, OptionsAnywhereAndTheirEnd) {
  Folder front, spread;
  for (Folder* f : {&front, &spread}) {
    f->put("VESKARON.PRM", parameter_file());
    put_data(*f);
  }
  const RunResult want = front.run({"--format=csv", "--groups=all", "--header-lines=F", "a.b", "b.b"});
  // Here "csv" stands as an argument of its own between the data files, and must be taken as the
  // value of --format and not as a file to open.
  const RunResult got = spread.run({"a.b", "--format", "csv", "--groups=all", "b.b", "--header-lines=F"});
  EXPECT_EQ(got.exit_status, 0);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(spread.get("a.csv"), front.get("a.csv"));
  EXPECT_EQ(spread.get("b.csv"), front.get("b.csv"));

  Folder f;
  f.put("VESKARON.PRM", parameter_file());
  f.put("-x.b", data_file(2));
  // Without the "--", a name that begins with a dash and matches no option would be refused, as
  // "-f" is in the test above.
  const RunResult dashed = f.run({"--", "-x.b"});
  EXPECT_EQ(dashed.exit_status, 0) << dashed.err;
  EXPECT_TRUE(f.has("-x.TAB"));
  // After "--" an option's text is a name: here no such list file.
  const RunResult ended = f.run({"--", "--groups=all"});
  // The name holds no .b or .B, so it is taken as a list of data files, and the run fails on
  // opening it.
  EXPECT_EQ(ended.exit_status, 2);
  EXPECT_TRUE(ended.out.ends_with("Error        6416 opening files\r\n")) << ended.out;
  // A file of an option's name is that file.
  f.put("--crossovers=F", "-x.b\n");
  // No "--" is given: that a file of this name exists is enough. Its one entry, -x.b, is likewise
  // read as a name although it begins with a dash.
  const RunResult listed = f.run({"--crossovers=F"});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_NE(listed.out.find("List of QUAV files\r\nOpening:-x.b"), std::string::npos);
  // The crossover switch still has its default T, so the argument was not applied as an option as
  // well as being opened as a list.
  EXPECT_NE(listed.out.find("apply crossover corrections:       T"), std::string::npos);
}

TEST(CommandLine, PerFileTablesTakeTheirFormatsSuffix) {
  struct Case {
    const char* format;
    const char* table;
  };
  std::vector<Case> cases = {{"fixed", "a.RES"}, {"csv", "a.csv"}, {"tsv", "a.tsv"}};
  if (VESKARON_HAVE_NETCDF) cases.push_back({"netcdf", "a.nc"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Folder f;
    f.put("VESKARON.PRM", parameter_file({{13, "F 'X.RES'"}}));
    put_data(f);
    const RunResult r = f.run({std::string("--format=") + c.format, "a.b"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(f.has(c.table));
    EXPECT_NE(r.out.find(std::string("writing: ") + c.table), std::string::npos) << r.out;
  }
  // One table for the run keeps the name it is given.
  Folder f;
  f.put("VESKARON.PRM", parameter_file({{13, "T 'all.TAB'"}}));
  put_data(f);
  EXPECT_EQ(f.run({"--format=csv", "a.b"}).exit_status, 0);
  EXPECT_TRUE(f.has("all.TAB"));
}

TEST(CommandLine, OutputDirHoldsEveryTable) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file());
  put_data(f);
  // These are assertions because the rest of the test needs both folders: sub must exist before
  // c.b is put into it, and the program does not create a missing output folder.
  ASSERT_EQ(::mkdir(f.path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(f.path("out").c_str(), 0755), 0);
  f.put("sub/c.b", data_file(2));
  // The output folder takes the place of the data file's own folder: sub/c.b gives out/c.TAB, not
  // out/sub/c.TAB.
  const RunResult per_file = f.run({"a.b", "sub/c.b", "--output-dir=out"});
  EXPECT_EQ(per_file.exit_status, 0) << per_file.err;
  EXPECT_NE(per_file.out.find("writing: out/a.TAB "), std::string::npos) << per_file.out;
  EXPECT_NE(per_file.out.find("Closing: out/c.TAB "), std::string::npos) << per_file.out;
  EXPECT_TRUE(f.has("out/a.TAB") && f.has("out/c.TAB"));
  EXPECT_FALSE(f.has("a.TAB") || f.has("sub/c.TAB"));

  // The folder in the table's name is dropped as well, so sub/all.tab becomes out/all.tab. The
  // slash that ends "out/" must not be doubled in the name the console shows.
  const RunResult one = f.run({"--one-table=sub/all.tab", "--output-dir", "out/", "a.b"});
  EXPECT_EQ(one.exit_status, 0) << one.err;
  EXPECT_NE(one.out.find("Closing: out/all.tab "), std::string::npos) << one.out;
  EXPECT_TRUE(f.has("out/all.tab"));
  // The folder sub exists, so a table could have been written there; its absence shows that
  // --output-dir won.
  EXPECT_FALSE(f.has("sub/all.tab"));
}

// A folder on a read-only mount cannot take tables, even for root.
TEST(CommandLine, OutputDirOnAReadOnlyMountRunsNothing) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file());
  put_data(f);
  ASSERT_EQ(::mkdir(f.path("ro").c_str(), 0755), 0);
  // Mounting needs privileges that a test machine may not grant, so a failure here skips the test.
  if (::mount("tmpfs", f.path("ro").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a read-only tmpfs here";
  }
  // The result is kept and the mount undone before the checks, since a mount left behind would
  // outlive the test and its folder could not be removed.
  const RunResult r = f.run({"--output-dir=ro", "a.b"});
  ::umount(f.path("ro").c_str());
  // The folder exists and its mode allows writing, so the refusal comes from the mount alone. It
  // ends like the other command-line faults, with status 2 and nothing on the console.
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "veskaron: \"ro\": cannot write tables into it (--output-dir): Read-only file system\n");
}

}  // namespace
}  // namespace veskaron
