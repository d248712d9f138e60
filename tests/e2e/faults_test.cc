// Faults from outside on the built program: full disks, folders where files
// belong, damaged data files, odd list and parameter files, the console's
// end of input and names too long for their 64 characters. Each run also
// goes through the row count of the end-to-end harness.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quavgen/quavgen.h"
#include "support/e2e.h"
#include "support/fixtures.h"

namespace veskaron {
namespace {

using e2e::RunResult;

using fixtures::after_echo;
using fixtures::data_file;
using fixtures::pad64;
using fixtures::parameter_file;

std::string i11(long long n) {
  std::string digits = std::to_string(n);
  return std::string(11 - digits.size(), ' ') + digits;
}
// The lines a data file ends with, as the console shows them.
std::string counts(int frames, int total) {
  return " Frames read: " + i11(frames) + "\r\n Total shots output: " + i11(total);
}
// A data file of version 7.13 taken whole in per-file mode, up to its counts.
std::string processed(const std::string& data, const std::string& table, int frames, int total) {
  return "Opening:" + data + "\r\nsoftware is 7.13\r\nwriting: " + pad64(table) +
         "\r\nClosing: " + pad64(table) + "\r\n" + counts(frames, total);
}
std::string error_line(int status) { return "Error " + i11(status) + " opening files\r\n"; }
std::string report(int number, const std::string& verb, const std::string& name) {
  return e2e::strip_free_wording("\r\nrun-time error F" + std::to_string(number) + ": " + verb +
                                 "(" + name + ")\r\n- x\r\n");
}

// A working folder; every run in it is checked for lost rows.
class Folder {
 public:
  void put(const std::string& name, const std::string& bytes) {
    e2e::write_file(path(name), bytes);
  }
  std::string get(const std::string& name) const { return e2e::read_file(path(name)); }
  void folder(const std::string& name) { ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0); }
  void link(const std::string& target, const std::string& name) {
    e2e::make_symlink(target, path(name));
  }
  bool has(const std::string& name) const {
    struct stat st;
    return ::lstat(path(name).c_str(), &st) == 0;
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  RunResult run(const std::vector<std::string>& args,
                std::optional<std::string> in = std::nullopt) {
    const auto before = e2e::snapshot_tree(dir_.path());
    RunResult r = e2e::run_program(e2e::program(), dir_.path(), args, std::move(in));
    EXPECT_FALSE(r.signalled) << e2e::describe_status(r);
    EXPECT_EQ(e2e::check_rows_match_total(r, dir_.path(), before), "");
    return r;
  }

 private:
  e2e::TempDir dir_;
};

// ---- full disk ----

// 56 characters and CR LF a row: the 1128th row fills the first block.
constexpr int kFramesPastOneBlock = 60;

TEST(FaultDiskFull, OneTableForTheRun) {
  struct Case {
    const char* what;
    int frames;
    std::string console;
    std::string verb;
  };
  const Case cases[] = {
      // The rows fit in one block: it is written by the close, after the
      // closing line and the counts.
      {"block written at the close", 2,
       "Opening:a.b\r\nsoftware is 7.13\r\nClosing: " + pad64("/dev/full") + "\r\n" + counts(2, 40),
       "CLOSE"},
      // A full block is written as soon as its row ends, in the frame walk.
      {"full block", kFramesPastOneBlock, "Opening:a.b\r\nsoftware is 7.13", "WRITE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", parameter_file({{13, "T '/dev/full'"}}));
    f.put("a.b", data_file(c.frames));
    RunResult r = f.run({"a.b"});
    EXPECT_EQ(r.exit_status, 1);
    // No " Done!" and no final line end after the stop.
    EXPECT_EQ(after_echo(r.out), c.console);
    EXPECT_EQ(e2e::strip_free_wording(r.err), report(6422, c.verb, "/dev/full"));
  }
}

TEST(FaultDiskFull, PerFileTableThroughASymlink) {
  struct Case {
    const char* what;
    int frames;
    std::string tail;
    std::string verb;
  };
  const Case cases[] = {
      {"block written at the close", 2, "\r\nClosing: " + pad64("full.TAB"), "CLOSE"},
      {"full block", kFramesPastOneBlock, "", "WRITE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", parameter_file());
    f.put("a.b", data_file(2));
    f.put("full.b", data_file(c.frames));
    f.link("/dev/full", "full.TAB");
    // a.TAB was closed before the stop and keeps its rows; the third entry
    // is never taken.
    f.put("L", "a.b\nfull.b\na.b\n");
    RunResult r = f.run({"L"});
    EXPECT_EQ(r.exit_status, 1);
    const std::string full = "Opening:full.b\r\nsoftware is 7.13\r\nwriting: " + pad64("full.TAB");
    EXPECT_EQ(after_echo(r.out),
              "List of QUAV files\r\n" + processed("a.b", "a.TAB", 2, 40) + "\r\n" + full + c.tail);
    EXPECT_EQ(e2e::strip_free_wording(r.err), report(6422, c.verb, "full.TAB"));
    EXPECT_EQ(f.get("a.TAB").size(), (2u + 40u) * 58u);
  }
}

TEST(FaultStop, AStopThatIsNoWriteFailureKeepsTheRowsWritten) {
  // The second label's version is no number: the run's table keeps the
  // header and the first file's rows.
  Folder f;
  f.put("VESKARON.PRM", parameter_file({{13, "T 'ALL.TAB'"}}));
  f.put("a.b", data_file(2));
  f.put("v.b", data_file(2, "7.1x"));
  f.put("L", "a.b\nv.b\n");
  RunResult r = f.run({"L"});
  EXPECT_EQ(r.exit_status, 1);
  const std::string a = "Opening:a.b\r\nsoftware is 7.13\r\nClosing: " + pad64("ALL.TAB");
  EXPECT_EQ(after_echo(r.out),
            "List of QUAV files\r\n" + a + "\r\n" + counts(2, 40) + "\r\nOpening:v.b");
  EXPECT_EQ(e2e::strip_free_wording(r.err), report(6103, "READ", "internal"));
  EXPECT_EQ(f.get("ALL.TAB").size(), (2u + 40u) * 58u);
}

// ---- folders where files belong, and the run's own inputs ----

TEST(FaultFolders, AFolderIsRefusedWhereAFileIsExpected) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string folder;
    std::string list;
    std::string output;  // parameter line 13
    std::string console;
  };
  const Case cases[] = {
      {"the named data file", {"dir.b"}, "dir.b", "", "F 'TESK.TAB'", error_line(6414)},
      {"the list file", {"lists"}, "lists", "", "F 'TESK.TAB'", error_line(6414)},
      {"a list entry",
       {"L"},
       "dir.b",
       "a.b\ndir.b\na.b\n",
       "F 'TESK.TAB'",
       "List of QUAV files\r\n" + processed("a.b", "a.TAB", 2, 40) +
           "\r\nOpening:dir.b\r\n Done!\r\n"},
      {"output_name of the one table", {"a.b"}, "outdir", "", "T 'outdir'", error_line(6414)},
      {"a per-file table",
       {"a.b"},
       "a.TAB",
       "",
       "F 'TESK.TAB'",
       "Opening:a.b\r\nsoftware is 7.13\r\n Done!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", parameter_file({{13, c.output}}));
    f.put("a.b", data_file(2));
    f.folder(c.folder);
    if (!c.list.empty()) f.put("L", c.list);
    RunResult r = f.run(c.args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(after_echo(r.out), c.console);
    EXPECT_NE(r.err.find("\"" + c.folder + "\"" + (c.list.empty() ? "" : ": Is a directory")),
              std::string::npos)
        << r.err;
  }
}

TEST(FaultFolders, NeverWritesIntoAFileItReads) {
  struct Case {
    const char* what;
    std::string list_name;
    std::string data_name;
    std::string output;  // parameter line 13
    std::string console;
  };
  const Case cases[] = {
      // L.b's table would be L.TAB, the list being read.
      {"a per-file table is the list", "L.TAB", "L.b", "F 'TESK.TAB'",
       "Opening:L.b\r\nsoftware is 7.13\r\n Done!\r\n"},
      {"the one table is the list", "L", "a.b", "T 'L'", error_line(6414)},
      // The table is opened first; the data file's open is then refused.
      {"the one table is the data file", "L", "a.b", "T 'a.b'", "Opening:a.b\r\n Done!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", parameter_file({{13, c.output}}));
    const std::string bytes = data_file(2);
    const std::string list = c.data_name + "\n";
    f.put(c.data_name, bytes);
    f.put(c.list_name, list);
    RunResult r = f.run({c.list_name});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(after_echo(r.out), "List of QUAV files\r\n" + c.console);
    EXPECT_EQ(f.get(c.data_name), bytes);
    EXPECT_EQ(f.get(c.list_name), list);
  }
}

// ---- open statuses from the system's answers ----

TEST(FaultOpenStatus, TheErrorLineShowsWhyTheNamedFileFailed) {
  struct Case {
    const char* what;
    std::string name;
    int status;
  };
  const Case cases[] = {
      {"no such file", "missing.b", 6416},
      {"a missing folder on the way", "nodir/a.b", 6416},
      {"a file where a folder is expected", "plain/a.b", 6416},
      {"a loop of symbolic links", "loop.b", 6412},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", parameter_file());
    f.put("plain", "x");
    f.link("loop.b", "loop.b");
    RunResult r = f.run({c.name});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(after_echo(r.out), error_line(c.status));
  }
}

TEST(FaultOpenStatus, TooManyOpenFiles) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checker's runtime needs descriptors of its own
  // to check a virtual call, and reports a sound one as broken without.
  GTEST_SKIP() << "too few descriptors for the sanitizers' runtime";
#endif
  // Room for the standard streams and the list only: the run's table is
  // the one open too many.
  Folder f;
  f.put("VESKARON.PRM", parameter_file({{13, "T 'ALL.TAB'"}}));
  f.put("L", "a.b\n");
  RunResult r = e2e::run_program("/bin/sh", f.path("."),
                                 {"-c", "ulimit -n 4 && exec \"$0\" \"$@\"", e2e::program(), "L"},
                                 std::nullopt);
  EXPECT_EQ(r.exit_status, 2) << e2e::describe_status(r);
  EXPECT_EQ(after_echo(r.out), "List of QUAV files\r\n" + error_line(6417));
}

// ---- damaged data files ----

TEST(FaultDataFile, APartialLastRecordIsNoRecord) {
  const std::string three = data_file(3);
  const std::string one = data_file(1);
  struct Case {
    const char* what;
    std::string bytes;
    std::string console;
  };
  const Case cases[] = {
      {"three frames and a piece", three + std::string(300, '\x11'),
       processed("a.b", "a.TAB", 3, 60)},
      // Record 12, which the walk needs before the first frame, is cut.
      {"one frame and most of a second", one + data_file(2).substr(one.size(), 775),
       processed("a.b", "a.TAB", 0, 0)},
      // The tag line is whole, the label record is not.
      {"part of the label only", three.substr(0, 500),
       "Opening:a.b\r\nClosing: " + pad64("") + "\r\n" + counts(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", parameter_file());
    f.put("a.b", c.bytes);
    RunResult r = f.run({"a.b"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(after_echo(r.out), c.console + "\r\n Done!\r\n");
  }
}

// ---- list files ----

TEST(FaultListFile, LineEndsLengthsAndGarbage) {
  // Each of a.b and b.b adds 40 rows to the running total.
  auto a = [](int total) { return processed("a.b", "a.TAB", 2, total) + "\r\n"; };
  auto b = [](int total) { return processed("b.b", "b.TAB", 2, total) + "\r\n"; };
  auto skipped = [](const std::string& name) {
    return "Filename must have valid extension\r\nskipping \"" + name + "\"\r\n";
  };
  const std::string line80 = pad64("b.b") + std::string(16, 'x');
  struct Case {
    const char* what;
    std::string list;
    std::string console;
    int status = 0;
  };
  const Case cases[] = {
      {"CR LF line ends", "a.b\r\nb.b\r\n", a(40) + b(80)},
      {"no final line end", "a.b\nb.b", a(40) + b(80)},
      // The whole line is the name: no such file, and the run ends there.
      {"an 80-character line", line80 + "\na.b\n", "Opening:b.b\r\n", 2},
      {"an 80-character last line without line end", "a.b\n" + line80,
       a(40) + "Opening:b.b\r\n", 2},
      {"an empty line", "a.b\n\nb.b\n", a(40) + skipped(pad64("")) + b(80)},
      {"garbage without an extension", std::string("\x01\xfe\x00zz\x7f\n", 7) + "a.b\n",
       skipped(pad64(std::string("\x01\xfe\x00zz\x7f", 6))) + a(40)},
      // A name with a NUL byte cannot be opened: the run ends there.
      {"garbage with an extension", std::string("\xff\x00x.b\na.b\n", 10),
       "Opening:" + std::string("\xff\x00x.b", 5) + "\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", parameter_file());
    f.put("a.b", data_file(2));
    f.put("b.b", data_file(2));
    f.put("L", c.list);
    RunResult r = f.run({"L"});
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(after_echo(r.out), "List of QUAV files\r\n" + c.console + " Done!\r\n");
  }
}

// ---- the console's end of input ----

TEST(FaultConsole, EndOfInputStopsTheRun) {
  const std::string prompt = "\r\n QUAV or List of Binary QUAV Files:";
  const std::string unit4 = "\r\nFile name missing or blank - please enter file name\r\nUNIT 4? ";
  struct Case {
    const char* what;
    std::optional<std::string> in;
    std::string console;
  };
  const Case cases[] = {
      {"no input at all", std::nullopt, prompt},
      {"empty input", "", prompt},
      {"a line ending in Ctrl-Z", "a.b\x1a\n", prompt},
      {"at the blank-name question", "\n", prompt + unit4},
      {"blank answers, then the end", "\n   \n", prompt + unit4 + unit4},
      {"Ctrl-Z at the blank-name question", "  \nx\x1a\n", prompt + unit4},
      // An answer that fills its 64 characters needs its LF.
      {"64 characters without LF", std::string(62, 'a') + ".b", prompt},
      {"70 characters without LF", std::string(62, 'a') + ".b" + std::string(6, 'x'), prompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", parameter_file());
    f.put("a.b", data_file(2));
    RunResult r = f.run({}, c.in);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(after_echo(r.out), c.console);
    EXPECT_EQ(e2e::strip_free_wording(r.err), report(6501, "READ", "stdin"));
  }

  // 63 characters end before the target is full: the line is whole without LF.
  {
    Folder f;
    const std::string name63 = std::string(61, 'a') + ".b";
    f.put("VESKARON.PRM", parameter_file());
    f.put(name63, data_file(2));
    RunResult r = f.run({}, name63);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(after_echo(r.out).ends_with(" Done!\r\n")) << e2e::escape(r.out);
  }

  // The run's table named at the file layer's question (unit 2).
  Folder f;
  f.put("VESKARON.PRM", parameter_file({{13, "T ''"}}));
  f.put("a.b", data_file(2));
  RunResult r = f.run({"a.b"}, "");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(after_echo(r.out), "File name missing or blank - please enter file name\r\nUNIT 2? ");
  EXPECT_EQ(e2e::strip_free_wording(r.err), report(6501, "READ", "stdin"));
}

// ---- names longer than 64 characters ----

TEST(FaultNames, NamesOfAnyLengthAreUsedWhole) {
  // Past 64 characters the console shows a name whole, unpadded, on one
  // line; only the prompt's answer is a 64-character read.
  const std::string name64 = std::string(62, 'n') + ".b";
  const std::string long_name = std::string(120, 'n') + ".b";
  const std::string long_table = std::string(120, 'n') + ".TAB";
  auto whole = [](const std::string& data, const std::string& table) {
    return "Opening:" + data + "\r\nsoftware is 7.13\r\nwriting: " + table + "\r\nClosing: " + table +
           "\r\n" + counts(2, 40) + "\r\n";
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> in;
    std::string console;
    std::string table;
  };
  const Case cases[] = {
      {"argument", {long_name}, std::nullopt, whole(long_name, long_table) + " Done!\r\n", long_table},
      // Taken from the list as it stands; its last line has no LF.
      {"list entry", {"runs"}, std::nullopt,
       "List of QUAV files\r\n" + whole(long_name, long_table) + " Done!\r\n", long_table},
      {"several arguments", {long_name, "notes"}, std::nullopt,
       whole(long_name, long_table) + "Filename must have valid extension\r\nskipping \"" +
           pad64("notes") + "\"\r\n Done!\r\n",
       long_table},
      {"prompt answer", {}, std::string(62, 'n') + ".b-and-more\n",
       "\r\n QUAV or List of Binary QUAV Files:\r\n" +
           whole(name64, std::string(62, 'n') + ".TAB") + " Done!\r\n",
       std::string(62, 'n') + ".TAB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", parameter_file());
    f.put(name64, data_file(2));
    f.put(long_name, data_file(2));
    f.put("runs", long_name);
    RunResult r = f.run(c.args, c.in);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(after_echo(r.out), c.console);
    EXPECT_TRUE(f.has(c.table));
    EXPECT_EQ(r.err, "");
  }

  // A name the file system refuses as too long: 6412, named whole.
  Folder f;
  f.put("VESKARON.PRM", parameter_file());
  const std::string too_long = std::string(300, 'n') + ".b";
  RunResult r = f.run({too_long});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(after_echo(r.out), error_line(6412));
  EXPECT_EQ(r.err, "veskaron: \"" + too_long + "\": cannot open: File name too long\n");
}

TEST(FaultNames, BlankNameAnswerKeepsItsFirst64Characters) {
  // The answer's first 64 characters are the name, without the blanks
  // around it; what follows them is not part of it.
  const std::string name64 = std::string(62, 'n') + ".b";
  struct Case {
    const char* what;
    std::string answer;
    std::string list_name;  // the file the first 64 characters name
  };
  const Case cases[] = {
      // Three blanks and 61 characters of the long name.
      {"leading blanks", "   " + name64, name64.substr(0, 61)},
      // The blanks that end the 64 characters go with them.
      {"blanks up to the 64th character", std::string("L").append(63, ' ').append("zzz"), "L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", parameter_file());
    f.put("a.b", data_file(2));
    f.put(c.list_name, "a.b\n");
    // input_name stays blank, so the file named at the question is a list.
    RunResult r = f.run({}, "\n" + c.answer + "\n");
    EXPECT_EQ(r.exit_status, 0);
    const std::string asked =
        "\r\n QUAV or List of Binary QUAV Files:"
        "\r\nFile name missing or blank - please enter file name\r\nUNIT 4? \r\n";
    EXPECT_EQ(after_echo(r.out), asked + "List of QUAV files\r\n" +
                                     processed("a.b", "a.TAB", 2, 40) + "\r\n Done!\r\n");
  }
}

// ---- parameter files ----

// The echo of the defaults but for header_lines and one_big_file.
std::string echo(bool header_lines, bool one_big_file) {
  auto line = [](std::string label, bool v) {
    label.resize(36, ' ');
    return label + (v ? "T" : "F") + "\r\n";
  };
  return "   Output parameters (VESKARON.PRM): \r\n"
         "   -------------------------------- \r\n" +
         line(" Header lines:", header_lines) + line(" shot location, topo, flags:", true) +
         line(" BRX location:", false) + line(" angle, ET, areodetic_lat, areoid:", false) +
         line(" shot #, packet #, rev #, HXV #:", false) +
         line(" solar time, phase, incidence:", false) +
         line(" range walk & pulse statistics:", false) +
         line(" background, threshold, raw pulse:", false) +
         line(" range window, range delay:", false) +
         line(" selected (F) or all (T) shots:", false) +
         line(" noise/clouds (F), ground shots (T):", true) +
         line(" apply crossover corrections:", true) +
         line(" template filetype or one big file :", one_big_file) +
         "lon. (positive East):  -360.00 to   360.00\r\n"
         "lat. (areocentric):     -90.00 to    90.00\r\n";
}

TEST(FaultParameterFile, NulBytesAndMegabyteLines) {
  const std::string mega(1 << 20, 'x');
  const std::string q64(64, 'q');
  const std::string failed = " VESKARON.PRM not found or wrong format\r\n";
  struct Case {
    const char* what;
    std::string prm;
    std::string console;  // from the echo on
  };
  const Case cases[] = {
      // The logical's first character counts; a NUL after it is part of the
      // value's text. A value of a NUL alone is no logical: the defaults
      // stand from line 2 on.
      {"NUL after a value, then a NUL value", std::string("F\0\0 x\n\0\n", 8) + "T\n",
       failed + echo(false, false) + processed("a.b", "a.TAB", 2, 40)},
      // A megabyte of free text after line 1's value, a megabyte of blanks
      // before line 2's, and a megabyte inside line 13's quoted name.
      {"megabyte lines",
       "F " + mega + "\n" + std::string(1 << 20, ' ') + "T\nF\nF\nF\nF\nF\nF\nF\nF\nT\nT\nT '" +
           std::string(1 << 20, 'q') + "'\n-360.\n360.\n-90.\n90.\n200.\n",
       echo(false, true) + "Opening:a.b\r\nsoftware is 7.13\r\nClosing: " + q64 + "\r\n" +
           counts(2, 40)},
      // An unquoted value of a megabyte is more than a value can hold.
      {"a megabyte value", "T" + mega + "\n",
       failed + echo(true, false) + processed("a.b", "a.TAB", 2, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.put("VESKARON.PRM", c.prm);
    f.put("a.b", data_file(2));
    RunResult r = f.run({"a.b"});
    // A parameter file there but not read to its end: the run is done as
    // far as it goes, and says so.
    const bool whole = c.console.find(" not found or wrong format") == std::string::npos;
    EXPECT_EQ(r.exit_status, whole ? 0 : 2);
    EXPECT_EQ(r.out, c.console + "\r\n Done!\r\n");
  }
}

}  // namespace
}  // namespace veskaron
