// The run driver's paths on the built program: which console lines each
// outcome gives, which files it leaves, and its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quavgen/quavgen.h"
#include "support/e2e.h"
#include "support/fixtures.h"

namespace veskaron {
namespace {

using e2e::RunResult;
using e2e::TempDir;

using fixtures::after_echo;
using fixtures::data_file;
using fixtures::pad64;
using fixtures::parameter_file;

using e2e::Folder;

std::size_t count_lines(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++n;
  return n;
}

TEST(RunPaths, SingleDataFileInTemplateMode) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file());
  f.put("orbit01.b", data_file(3));
  RunResult r = f.run({"orbit01.b"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(after_echo(r.out), "Opening:orbit01.b\r\n"
                               "software is 7.13\r\n"
                               "writing: " + pad64("orbit01.TAB") + "\r\n"
                               "Closing: " + pad64("orbit01.TAB") + "\r\n"
                               " Frames read:           3\r\n"
                               " Total shots output:          60\r\n"
                               " Done!\r\n");
  EXPECT_EQ(count_lines(f.get("orbit01.TAB")), 2u + 60u);
  EXPECT_EQ(r.err, "");
}

TEST(RunPaths, ListWithSkippedEntryMissingFileAndEmptyFile) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file());
  f.put("a.b", data_file(2));
  f.put("empty.b", "");
  f.put("runs", "notes.txt\nempty.b\na.b\nmissing.b\na.b\n");
  RunResult r = f.run({"runs"});
  // Ended at an entry it could not use.
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(after_echo(r.out),
            "List of QUAV files\r\n"
            "Filename must have valid extension\r\n"
            "skipping \"" + pad64("notes.txt") + "\"\r\n"
            "Opening:empty.b\r\n"
            // The label cannot be read: no table file, blank name.
            "Closing: " + pad64("") + "\r\n"
            " Frames read:           0\r\n"
            " Total shots output:           0\r\n"
            "Opening:a.b\r\n"
            "software is 7.13\r\n"
            "writing: " + pad64("a.TAB") + "\r\n"
            "Closing: " + pad64("a.TAB") + "\r\n"
            " Frames read:           2\r\n"
            " Total shots output:          40\r\n"
            // The run ends at the entry that cannot be opened.
            "Opening:missing.b\r\n"
            " Done!\r\n");
  EXPECT_FALSE(e2e::snapshot_tree(f.dir.path()).count("empty.TAB"));
}

TEST(RunPaths, LabelWithoutSoftwareNameInEachMode) {
  quavgen::DataFile nameless;
  nameless.label_no_software_name();
  quavgen::Frame& fr = nameless.add_frame();
  fr.set_all("shot_range", 1000);
  fr.set_all("shot_class", 1);
  fr.set_all("trigger_channel", 2);
  fr.set("time_base", 1000);

  Folder list;
  list.put("VESKARON.PRM", parameter_file());
  list.put("n.b", nameless.bytes());
  list.put("L", "n.b\n");
  RunResult r = list.run({"L"});
  // List mode passes over the file: no closing or count lines.
  EXPECT_EQ(after_echo(r.out), "List of QUAV files\r\nOpening:n.b\r\nSOFTWARE_NAME not found\r\n"
                               " Done!\r\n");

  Folder single;
  single.put("VESKARON.PRM", parameter_file());
  single.put("n.b", nameless.bytes());
  r = single.run({"n.b"});
  // One data file named directly is processed all the same.
  EXPECT_EQ(after_echo(r.out), "Opening:n.b\r\nSOFTWARE_NAME not found\r\n"
                               "writing: " + pad64("n.TAB") + "\r\n"
                               "Closing: " + pad64("n.TAB") + "\r\n"
                               " Frames read:           1\r\n"
                               " Total shots output:          20\r\n"
                               " Done!\r\n");
}

TEST(RunPaths, OldVersionSwitchesCrossoversOffForTheRestOfTheRun) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file({{12, "T"}}));
  // A one-frame file yields frames only while the orbit-model threshold is
  // 3: at 2 its first frame passes the test and the priming needs record 12.
  f.put("a.b", data_file(2, "7.13"));
  f.put("b.b", data_file(1, "7.00"));
  f.put("c.b", data_file(1, "7.20"));
  f.put("L", "a.b\nb.b\nc.b\n");
  RunResult r = f.run({"L"});
  std::string console = after_echo(r.out);
  EXPECT_NE(console.find("Opening:b.b\r\nsoftware is 7.00\r\nSOFTWARE_NAME = \"LASER   7.00\""
                         " lacks xovers\r\n"),
            std::string::npos)
      << console;
  // The third file's own version does not bring the corrections back, and
  // its label is not reported as lacking them.
  EXPECT_NE(console.find("Opening:c.b\r\nsoftware is 7.20\r\nwriting:"), std::string::npos);
  EXPECT_NE(console.find(" Frames read:           1\r\n Total shots output:          80\r\n Done!"),
            std::string::npos)
      << console;
}

TEST(RunPaths, EmptyPromptAnswerAsksTheFileLayer) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file());
  f.put("a.b", data_file(1));
  f.put("the list", "a.b\n");
  RunResult r = f.run({}, std::string("\n  \nthe list\n"));
  EXPECT_EQ(r.exit_status, 0);
  // input_name stays blank, so the file named at the prompt is a list.
  EXPECT_EQ(after_echo(r.out).substr(0, 160),
            std::string("\r\n QUAV or List of Binary QUAV Files:"
                        "\r\nFile name missing or blank - please enter file name\r\nUNIT 4? "
                        "\r\nFile name missing or blank - please enter file name\r\nUNIT 4? "
                        "\r\nList of QUAV files\r\nOpening:a.b\r\n")
                .substr(0, 160));
}

TEST(RunPaths, ErrorExits) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string named_file;
    std::string console_tail;
  };
  const Case cases[] = {
      {"missing named file", {"nothere.b"}, "", "Error        6416 opening files\r\n"},
      {"wrong tag", {"bad.b"}, "XXSD3ZF0 rest\n",
       "Invalid QUAV header! XXSD3ZF0\r\nError           0 opening files\r\n"},
      {"a list file named like a data file", {"my.backup.txt"}, "a.b\n",
       "Invalid QUAV header! a.b     \r\nError           0 opening files\r\n"},
      {"empty single data file", {"empty.b"}, "", " Done!\r\n"},
      {"a folder as the named file", {"dir.b"}, "", "Error        6414 opening files\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", parameter_file());
    if (c.args[0] == "dir.b") {
      ASSERT_EQ(::system(("mkdir '" + f.dir.path() + "/dir.b'").c_str()), 0);
    } else if (c.args[0] != "nothere.b") {
      f.put(c.args[0], c.named_file);
    }
    RunResult r = f.run(c.args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(after_echo(r.out), c.console_tail);
  }
}

TEST(RunPaths, OneBigFileOnAFullDisk) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file({{13, "T '/dev/full'"}}));
  f.put("a.b", data_file(2));
  RunResult r = f.run({"a.b"});
  EXPECT_EQ(r.exit_status, 1);
  // The closing lines come before the close that fails; no " Done!", no
  // final line end.
  EXPECT_EQ(after_echo(r.out), "Opening:a.b\r\nsoftware is 7.13\r\n"
                               "Closing: " + pad64("/dev/full") + "\r\n"
                               " Frames read:           2\r\n"
                               " Total shots output:          40");
  EXPECT_EQ(e2e::strip_free_wording(r.err),
            e2e::strip_free_wording("\r\nrun-time error F6422: CLOSE(/dev/full)\r\n- x\r\n"));
}

TEST(RunPaths, NeverWritesIntoItsOwnInput) {
  // With output_name X.b every table name would be the data file's own.
  Folder f;
  f.put("VESKARON.PRM", parameter_file({{13, "F 'X.b'"}}));
  std::string bytes = data_file(1);
  f.put("a.b", bytes);
  RunResult r = f.run({"a.b"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(after_echo(r.out), "Opening:a.b\r\nsoftware is 7.13\r\n Done!\r\n");
  EXPECT_EQ(f.get("a.b"), bytes);
}

// A label whose version field is null ("," or a repeat count such as
// "1*") gives no version: the one in force, the earlier file's, stays.
TEST(RunPaths, ANullVersionFieldKeepsTheVersionInForce) {
  auto crossover_file = [](const char* version) {
    quavgen::DataFile d;
    d.label_version(version);
    for (int p = 0; p < 3; ++p) {
      quavgen::Frame& fr = d.add_frame();
      fr.set("frame_lat", 10000000 + p);
      fr.set("frame_lon", 20000000);
      fr.set("time_base", 100000000);
      fr.set("orbit_model", 2);
      fr.set("crossover_correction", 150 + 200 * p);
      fr.set_all("shot_range", 40000000);
      fr.set_all("shot_class", 1);
      fr.set_all("trigger_channel", 1);
      fr.set_all("shot_planet_radius", 339000000);
    }
    return d.bytes();
  };
  for (const char* null_field : {",", "1*"}) {
    SCOPED_TRACE(null_field);
    Folder f;
    f.put("VESKARON.PRM", parameter_file());
    f.put("a.b", crossover_file("7.13"));
    f.put("b.b", crossover_file(null_field));
    f.put("same.b", crossover_file("7.13"));
    f.put("L", "a.b\nb.b\n");
    f.put("M", "a.b\nsame.b\n");
    RunResult with_null = f.run({"L"});
    RunResult reference = f.run({"M"});
    EXPECT_EQ(with_null.exit_status, 0);
    const std::string console = after_echo(with_null.out);
    EXPECT_EQ(console.find("lacks xovers"), std::string::npos) << console;
    EXPECT_NE(console.find("Opening:b.b\r\nsoftware is 7.13\r\n"), std::string::npos) << console;
    // The rows are those of the same file labelled 7.13, crossovers applied.
    EXPECT_EQ(f.get("b.TAB"), f.get("same.TAB"));
    EXPECT_EQ(reference.exit_status, 0);
    EXPECT_EQ(f.get("a.TAB").size(), f.get("b.TAB").size());
  }
  // Before any file gave one, the version in force is 0.
  Folder f;
  f.put("VESKARON.PRM", parameter_file());
  f.put("b.b", crossover_file(","));
  RunResult r = f.run({"b.b"});
  EXPECT_NE(after_echo(r.out).find("software is  .00\r\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace veskaron
