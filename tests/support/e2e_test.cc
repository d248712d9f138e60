// Self-tests of the end-to-end harness: a harness that passes wrong output
// would make every test built on it worthless.

#include "support/e2e.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "gtest/gtest-spi.h"
#include "gtest/gtest.h"

namespace veskaron {
namespace e2e {
namespace {

// Returns an AssertionResult instead of a bool so that a failed EXPECT_TRUE prints the text that
// was searched, not merely "false".
testing::AssertionResult contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << part << "\" not found in:\n" << text;
}

// `text` is taken by value, so the caller's string stays as it was. `from` must occur in it:
// otherwise find gives npos and replace throws std::out_of_range, which stops a test case from
// silently running an unchanged script.
std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// lstat looks at the entry itself, so a symlink whose target is gone still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// ---- files and trees ----

class E2eTreeTest : public testing::Test {
 protected:
  // Builds a small tree with a text file of 15 bytes and, one folder down, a binary file, then
  // copies it. Each folder is made before the files in it because write_file throws when it fails.
  // The explicit length 3 is needed since the first byte is NUL and would end a plain C string at
  // once.
  void SetUp() override {
    expected_ = base_.path() + "/expected";
    actual_ = base_.path() + "/actual";
    mkdir(expected_.c_str(), 0755);
    mkdir((expected_ + "/sub").c_str(), 0755);
    write_file(expected_ + "/a.tab", "first\r\nsecond\r\n");
    write_file(expected_ + "/sub/b.bin", std::string("\x00\x01\xff", 3));
    copy_tree(expected_, actual_);
  }

  // Both trees lie inside base_, so its destructor removes them with the fixture. GoogleTest
  // builds a new fixture object for each test, and so no test sees another's changes.
  TempDir base_;
  std::string expected_, actual_;
};

// The baseline for the next test: a difference reported there comes from the mutation only if an
// untouched copy compares equal.
TEST_F(E2eTreeTest, CopyIsEqual) { EXPECT_EQ(compare_trees(expected_, actual_), ""); }

// Each case damages a copy in one way and lists fragments that the report must hold, so the rest
// of its wording may change freely.
TEST_F(E2eTreeTest, ReportsEachKindOfDifference) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> mutate;
    std::vector<std::string> wanted;
  };
  const std::vector<Case> cases = {
      {"changed byte",
       [](const std::string& d) { write_file(d + "/a.tab", "first\r\nsecoNd\r\n"); },
       {"different file: \"a.tab\"", "byte offset 11", "line 2, column 5", "1 of them differ",
        "expected: \"second\\r\\n\"", "actual:   \"secoNd\\r\\n\""}},
      {"changed binary byte",
       [](const std::string& d) { write_file(d + "/sub/b.bin", std::string("\x00\x02\xff", 3)); },
       {"different file: \"sub/b.bin\"", "byte offset 1", "\"\\x00\\x01\\xff\"",
        "\"\\x00\\x02\\xff\""}},
      {"lost line end",
       [](const std::string& d) { write_file(d + "/a.tab", "first\r\nsecond"); },
       {"byte offset 13", "actual 13 bytes", "\"second\"<end of data>"}},
      {"extra file",
       [](const std::string& d) { write_file(d + "/sub/new.TAB", "x\r\n"); },
       {"extra file: \"sub/new.TAB\" (3 bytes): \"x\\r\\n\""}},
      {"missing file",
       [](const std::string& d) { unlink((d + "/sub/b.bin").c_str()); },
       {"missing file: \"sub/b.bin\" (expected 3 bytes)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy per case keeps the mutations from adding up. The target folder does not exist
    // yet, so copy_tree has to create it.
    TempDir scratch;
    const std::string actual = scratch.path() + "/tree";
    copy_tree(expected_, actual);
    c.mutate(actual);
    const std::string report = compare_trees(expected_, actual);
    for (const std::string& w : c.wanted) EXPECT_TRUE(contains(report, w));
  }
}

// Index 300 is column 301. The report should keep 60 characters ahead of the difference and mark
// the cut with "...", because two lines of 500 characters would bury the one that matters.
TEST(E2eDifference, LongLineIsCutAroundTheDifference) {
  const std::string expected = std::string(500, 'a') + "\r\n";
  std::string actual = expected;
  actual[300] = 'b';
  const std::string report = describe_difference(expected, actual);
  EXPECT_TRUE(contains(report, "line 1, column 301"));
  EXPECT_TRUE(contains(report, "...\"" + std::string(60, 'a') + "b"));
  EXPECT_LT(report.size(), 600u);  // both whole lines would be over 1000
  EXPECT_EQ(describe_difference(expected, expected), "");
}

TEST(E2eFiles, CopyKeepsSymlinksAndMakesFilesWritable) {
  TempDir dir;
  const std::string from = dir.path() + "/from", to = dir.path() + "/to";
  mkdir(from.c_str(), 0755);
  write_file(from + "/ro", "data");
  // The source is made read-only after it is written, so a copy that took over the mode as it
  // stands would fail the S_IWUSR check below.
  chmod((from + "/ro").c_str(), 0444);
  make_symlink("/dev/zero", from + "/zero");
  copy_tree(from, to);

  // readlink adds no terminating NUL. The zeroed array together with the size less one guarantees
  // one for EXPECT_STREQ.
  char target[PATH_MAX] = {};
  ASSERT_GT(readlink((to + "/zero").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/dev/zero");
  struct stat st;
  ASSERT_EQ(stat((to + "/ro").c_str(), &st), 0);
  // Looks at the mode bit instead of trying a write, which would succeed for root whatever the
  // mode.
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_EQ(read_file(to + "/ro"), "data");
  // A symlink to an endless device must not be read.
  EXPECT_EQ(snapshot_tree(to), (std::map<std::string, std::string>{{"ro", "data"}}));
}

// A folder of mode 0 can be neither listed nor emptied by an ordinary user, so the destructor must
// give the permissions back before it can remove the file inside.
TEST(E2eFiles, TempDirRemovesReadOnlyContent) {
  // Declared outside the inner block because the path is needed after the TempDir has gone out of
  // scope.
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    const std::string sub = path + "/locked";
    mkdir(sub.c_str(), 0755);
    write_file(sub + "/f", "x");
    chmod(sub.c_str(), 0);
  }
  EXPECT_FALSE(exists(path));
}

// ---- fatal report ----

TEST(E2eDropDiagnostics, KeepsEverythingButWholeDiagnosticLines) {
  // The report starts with an empty line and holds CR LF ends, all of which must survive.
  // Diagnostics are placed on both sides of it, the last one without a line feed, to cover the end
  // of the text as well.
  const std::string report = "\r\nrun-time error F6501: READ(stdin)\r\n- end\r\n";
  EXPECT_EQ(drop_diagnostics("veskaron: a.b: cannot open\n" + report +
                             "veskaron: last, without LF"),
            report);
  // Only lines that begin with the prefix go, lines that hold it stay.
  EXPECT_EQ(drop_diagnostics("x veskaron: no\nveskaron:no\n"), "x veskaron: no\nveskaron:no\n");
  EXPECT_EQ(drop_diagnostics(""), "");
}

TEST(E2eStripFreeWording, IgnoresOnlyTheMessageText) {
  const std::string report =
      "\r\nrun-time error F6422: CLOSE(/dev/full)\r\n- write failed: No space left\r\n";
  // The "- " and the CR LF stay; what lies between them is replaced.
  EXPECT_EQ(strip_free_wording(report),
            "\r\nrun-time error F6422: CLOSE(/dev/full)\r\n- <free wording>\r\n");

  struct Case {
    std::string other;
    bool same;
  };
  // The first two cases differ from the report just in the message, one of them by having none.
  // The others change the error number, the operation, the file name, the line ends, the blank
  // after the dash or the number of lines, and these must still show after stripping.
  const std::vector<Case> cases = {
      {"\r\nrun-time error F6422: CLOSE(/dev/full)\r\n- disk full\r\n", true},
      {"\r\nrun-time error F6422: CLOSE(/dev/full)\r\n- \r\n", true},
      {"\r\nrun-time error F6423: CLOSE(/dev/full)\r\n- write failed: No space left\r\n", false},
      {"\r\nrun-time error F6422: WRITE(/dev/full)\r\n- write failed: No space left\r\n", false},
      {"\r\nrun-time error F6422: CLOSE(/dev/null)\r\n- write failed: No space left\r\n", false},
      {"\r\nrun-time error F6422: CLOSE(/dev/full)\n- write failed: No space left\n", false},
      {"\r\nrun-time error F6422: CLOSE(/dev/full)\r\n-write failed: No space left\r\n", false},
      {"\r\nrun-time error F6422: CLOSE(/dev/full)\r\n- write failed\r\nmore\r\n", false},
      {"", false},
  };
  // Both sides go through strip_free_wording, as two reports would in a real comparison, so the
  // test states which pairs count as equal and not what the stripped text looks like.
  for (const Case& c : cases) {
    SCOPED_TRACE(escape(c.other));
    EXPECT_EQ(strip_free_wording(c.other) == strip_free_wording(report), c.same);
  }

  // Text that is no report keeps its "- " lines.
  EXPECT_EQ(strip_free_wording("- note\r\n"), "- note\r\n");
  // The error line has to begin with "run-time error"; with an x before it the text is no report
  // and the message stays.
  EXPECT_EQ(strip_free_wording("xrun-time error F1: A(b)\r\n- m\r\n"),
            "xrun-time error F1: A(b)\r\n- m\r\n");
  // A message cut off before its line end is still free wording.
  EXPECT_EQ(strip_free_wording("run-time error F1: A(b)\r\n- m"),
            "run-time error F1: A(b)\r\n- <free wording>");
}

// ---- args.json ----

TEST(E2eCaseArgs, ParsesArgsAndStdin) {
  struct Case {
    std::string json;
    std::vector<std::string> args;
    std::optional<std::string> stdin_bytes;
  };
  const std::vector<Case> cases = {
      {"{\"args\": [], \"stdin\": null}", {}, std::nullopt},
      {"{\n \"args\": [\n  \"run1.old.b\"\n ],\n \"stdin\": null\n}\n",
       {"run1.old.b"},
       std::nullopt},
      {"{\"stdin\": \"  o1.bin   \\n\", \"args\": [\"a b\", \"\"]}", {"a b", ""}, "  o1.bin   \n"},
      {"{\"args\": [\"q\\\"x\\\\y\\/z\"], \"stdin\": \"\\r\\n\\t\\b\\f\"}",
       {"q\"x\\y/z"},
       "\r\n\t\b\f"},
      {"{\"args\": [\"\\u0041\\u007e\\u0000\"], \"stdin\": \"\\u00e9\"}",
       {std::string("A~\0", 3)},
       "\xc3\xa9"},
      {"{\"args\": [\"\\ud83d\\ude00\"], \"stdin\": \"\"}", {"\xf0\x9f\x98\x80"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escape(c.json));
    const CaseArgs parsed = parse_case_args(c.json);
    EXPECT_EQ(parsed.args, c.args);
    // Compares optionals, so a "stdin" of null (no value) and one of "" (a value of length 0) are
    // told apart; run_program treats the two differently.
    EXPECT_EQ(parsed.stdin_bytes, c.stdin_bytes);
  }
}

TEST(E2eCaseArgs, RejectsOtherShapes) {
  // Covers a wrong top-level type, a missing, unknown or repeated key, a wrong element type, bad
  // literals and escapes, a low surrogate without its high half, a raw line feed inside a string,
  // and text after the closing brace.
  const std::vector<std::string> bad = {
      "",
      "[]",
      "{\"args\": []}",
      "{\"stdin\": null}",
      "{\"args\": [], \"stdin\": null, \"env\": null}",
      "{\"args\": [], \"args\": [], \"stdin\": null}",
      "{\"args\": [\"a\",], \"stdin\": null}",
      "{\"args\": [1], \"stdin\": null}",
      "{\"args\": [], \"stdin\": nul}",
      "{\"args\": [\"a], \"stdin\": null}",
      "{\"args\": [\"\\x41\"], \"stdin\": null}",
      "{\"args\": [\"\\u12\"], \"stdin\": null}",
      "{\"args\": [\"\\udc00\"], \"stdin\": null}",
      "{\"args\": [\"a\nb\"], \"stdin\": null}",
      "{\"args\": [], \"stdin\": null} x",
  };
  for (const std::string& json : bad) {
    SCOPED_TRACE(escape(json));
    EXPECT_THROW(parse_case_args(json), std::runtime_error);
  }
}

// ---- running ----

RunResult sh(const std::string& script, std::optional<std::string> stdin_bytes = std::nullopt,
             const std::string& cwd = "/", int timeout_seconds = 60,
             const std::vector<std::string>& extra_env = {}) {
  // No argument follows the script, so "$@" is empty in it. A test that needs arguments calls
  // run_program directly.
  return run_program("/bin/sh", cwd, {"-c", script}, std::move(stdin_bytes), timeout_seconds,
                     extra_env);
}

TEST(E2eRunProgram, ReportsExitStatusAndSeparatesStreams) {
  // 255 is the largest status a process can exit with; taken as a signed byte it would turn into
  // -1, the value kept for runs that did not exit normally.
  for (int status : {0, 1, 3, 255}) {
    RunResult r = sh("exit " + std::to_string(status));
    EXPECT_EQ(r.exit_status, status);
    EXPECT_FALSE(r.signalled);
  }
  // The shell's printf turns the escapes into bytes. The CR LF must arrive untranslated, and the
  // two pieces of standard output must join in order without the "e" from the other stream.
  RunResult r = sh("printf 'a\\r\\n'; printf 'e' >&2; printf 'b'");
  EXPECT_EQ(r.out, "a\r\nb");
  EXPECT_EQ(r.err, "e");
}

TEST(E2eRunProgram, PassesArgumentsCwdAndEnvironment) {
  // The word after the script becomes $0, so "$@" starts at "a b". printf repeats its format for
  // each argument, which makes the empty one visible as nothing between two bars.
  RunResult args = run_program(
      "/bin/sh", "/", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "", "c\"d"}, std::nullopt);
  EXPECT_EQ(args.out, "a b||c\"d|");

  TempDir dir;
  char real[PATH_MAX];
  // The temporary folder may be reached through a symlink. realpath resolves it, and pwd -P prints
  // the resolved path too, so the two can be compared as strings.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(sh("pwd -P", std::nullopt, dir.path()).out, std::string(real) + "\n");

  // HOME is normally set already, so this shows that an extra entry replaces the inherited one,
  // while the probe shows that a new name is added.
  RunResult env = sh("echo \"$VESKARON_E2E_PROBE $HOME\"", std::nullopt, "/", 60,
                     {"VESKARON_E2E_PROBE=on", "HOME=/nowhere"});
  EXPECT_EQ(env.out, "on /nowhere\n");
}

TEST(E2eRunProgram, FeedsStdinOrDevNull) {
  const std::string bytes = std::string("x\0y\r\n", 5);
  // The NUL in the middle would cut the data short if any step handled it as a C string.
  EXPECT_EQ(sh("cat", bytes).out, bytes);
  EXPECT_EQ(sh("cat", "").out, "");
  // $$ is the shell's own process number, so the link shows what the shell itself got as standard
  // input. This relies on /proc.
  EXPECT_EQ(sh("readlink /proc/$$/fd/0").out, "/dev/null\n");

  // Far more than a pipe holds, both ways at once.
  std::string big(4 << 20, 'q');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = '\n';
  // cat writes back while its input is still being fed. A runner that wrote all 4 MiB before it
  // read anything would wait for cat, and cat for the runner, with both pipes full. The 3000000
  // bytes on standard error likewise need a reader that drains both streams.
  RunResult echoed = sh("cat; head -c 3000000 /dev/zero >&2", big);
  EXPECT_EQ(echoed.out.size(), big.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 4 MiB; the size
  // check before it gives the useful number.
  EXPECT_TRUE(echoed.out == big);
  EXPECT_EQ(echoed.err.size(), 3000000u);
  // A child that never reads its input is no error of ours.
  EXPECT_EQ(sh("exit 0", big).exit_status, 0);
}

TEST(E2eRunProgram, ReportsACrashAsSuch) {
  // The output comes before the signal, so the test also shows that what a child wrote before it
  // died is kept.
  RunResult r = sh("printf partial; kill -SEGV $$");
  EXPECT_TRUE(r.signalled);
  EXPECT_EQ(r.signal_number, SIGSEGV);
  EXPECT_EQ(r.exit_status, -1);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "partial");
  EXPECT_TRUE(contains(describe_status(r), "crash"));
}

TEST(E2eRunProgram, KillsAndFailsOnTimeout) {
  const auto start = std::chrono::steady_clock::now();
  RunResult r;
  // run_program raises a test failure on a timeout. The macro catches it, checks its text and lets
  // this test pass; the statement may assign to the local r because the non-fatal form allows
  // that.
  EXPECT_NONFATAL_FAILURE(r = sh("sleep 30; echo never", std::nullopt, "/", 1),
                          "ran longer than 1 s");
  // The sleep is a child of the shell and holds the output pipes open. If the shell alone were
  // killed, reading to the end would take the full 30 seconds, which this bound of 15 would catch.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(r.timed_out);
  EXPECT_TRUE(r.signalled);
  EXPECT_EQ(r.exit_status, -1);
  EXPECT_EQ(r.out, "");
}

// A missing program and a missing working folder must both show up as exceptions, not as an exit
// status that a test could take for the program's own.
TEST(E2eRunProgram, ThrowsWhenTheChildCannotStart) {
  EXPECT_THROW(run_program("/nonexistent/veskaron", "/", {}, std::nullopt), std::runtime_error);
  EXPECT_THROW(run_program("/bin/sh", "/nonexistent/dir", {"-c", "true"}, std::nullopt),
               std::runtime_error);
}

// ---- rows against the running total ----

// The console of a run as the program shows it, built from the parts the
// check reads: the echo's switches, then the lines given.
std::string console_of(bool header_lines, bool one_big_file, const std::vector<std::string>& lines,
                       const std::vector<int>& groups = {1}) {
  // Fills the label with blanks to 36 characters, so the T or F stands in column 37. resize would
  // also cut a longer label; the longest one here, for the one-big-file switch, is exactly 36.
  auto line = [](std::string label, bool v) {
    label.resize(36, ' ');
    return label + (v ? "T" : "F");
  };
  const char* const group_labels[8] = {
      " shot location, topo, flags:",       " BRX location:",
      " angle, ET, areodetic_lat, areoid:", " shot #, packet #, rev #, HXV #:",
      " solar time, phase, incidence:",     " range walk & pulse statistics:",
      " background, threshold, raw pulse:", " range window, range delay:"};
  std::string out = "   Output parameters (VESKARON.PRM): \r\n   -------------------------------- ";
  out += "\r\n" + line(" Header lines:", header_lines);
  // Groups are numbered from 1 while the label array starts at 0, hence g - 1. An empty `groups`
  // turns all eight switches off.
  for (int g = 1; g <= 8; ++g) {
    bool on = std::find(groups.begin(), groups.end(), g) != groups.end();
    out += "\r\n" + line(group_labels[g - 1], on);
  }
  out += "\r\n" + line(" template filetype or one big file :", one_big_file);
  // The CR LF goes in front of each line, not after it, so the one added at the return completes
  // the last line.
  for (const std::string& l : lines) out += "\r\n" + l;
  return out + "\r\n";
}

// Fills a name with blanks to 64 characters. It must be no longer than that: the unsigned
// subtraction would wrap and the string constructor would throw.
std::string pad(const std::string& s) { return s + std::string(64 - s.size(), ' '); }
// Right-aligns the number in 11 characters: 2 becomes ten blanks and the digit. The widest int,
// with its sign, just fits.
std::string total_line(int n) {
  std::string digits = std::to_string(n);
  return " Total shots output: " + std::string(11 - digits.size(), ' ') + digits;
}

// The two header lines and the lines from rows() are all 56 characters before their CR LF, the
// width the check expects when group 1 alone is enabled.
const std::string kNames = "long_East lat_North topography TESKrange  planet_rad c A\r\n";
const std::string kDashes = "---.-----  --.-----  ------.-- ------.-- --------.-- - -\r\n";
std::string rows(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(55, '1') + "2\r\n";
  return out;
}

// Two data files, each with its own table: a.TAB gets 2 rows, b.TAB 3.
std::string per_file_console() {
  // The totals run on over the files: 2 after a.b and 5 after b.b, so b.TAB is due 5 - 2 = 3 rows.
  // The SOFTWARE_NAME line stands between the label and "writing: " to show that extra console
  // lines do not upset the reading.
  return console_of(
      true, false,
      {"List of QUAV files", "Opening:a.b", "software is 7.13", "writing: " + pad("a.TAB"),
       "Closing: " + pad("a.TAB"), " Frames read:           1", total_line(2), "Opening:b.b",
       "software is 7.00", "SOFTWARE_NAME = \"LASER   7.00\" lacks xovers",
       "writing: " + pad("b.TAB"), "Closing: " + pad("b.TAB"), " Frames read:           1",
       total_line(5), " Done!"});
}

TEST(E2eRowCheck, AcceptsTablesThatHoldTheCountedRows) {
  TempDir dir;
  write_file(dir.path() + "/a.TAB", kNames + kDashes + rows(2));
  write_file(dir.path() + "/b.TAB", kNames + kDashes + rows(3));
  RunResult r;
  r.exit_status = 0;
  r.out = per_file_console();
  EXPECT_EQ(check_rows_match_total(r, dir.path()), "");
}

TEST(E2eRowCheck, ReportsEachWayOfLosingRows) {
  struct Case {
    const char* what;
    std::string a_tab;
    std::vector<std::string> wanted;
  };
  const std::vector<Case> cases = {
      {"a row lost",
       kNames + kDashes + rows(1),
       {"table \"a.TAB\": holds 3 lines, the console accounts for 4"}},
      {"a row too many", kNames + kDashes + rows(3), {"holds 5 lines, the console accounts for 4"}},
      {"no header", rows(4), {"line 1 is not the column names"}},
      {"last line cut",
       kNames + kDashes + rows(1) + std::string(56, '1'),
       {"its last line is not complete", "holds 3 lines"}},
      {"a short row",
       kNames + kDashes + rows(1) + "12\r\n",
       {"line 4 is not a row of 56 characters"}},
      {"a bare line feed",
       kNames + kDashes + rows(1) + std::string(55, '1') + "\n\r\n",
       {"line 4 is not a row"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.path() + "/a.TAB", c.a_tab);
    write_file(dir.path() + "/b.TAB", kNames + kDashes + rows(3));
    RunResult r;
    r.exit_status = 0;
    r.out = per_file_console();
    const std::string report = check_rows_match_total(r, dir.path());
    for (const std::string& w : c.wanted) EXPECT_TRUE(contains(report, w));
    // b.TAB is whole in each case, so damage to one table must not lead to a complaint about
    // another.
    EXPECT_FALSE(contains(report, "b.TAB"));
  }
  // Here a.TAB is never written, though the console says it was opened.
  TempDir dir;
  write_file(dir.path() + "/b.TAB", kNames + kDashes + rows(3));
  RunResult r;
  r.exit_status = 0;
  r.out = per_file_console();
  EXPECT_TRUE(
      contains(check_rows_match_total(r, dir.path()), "\"a.TAB\" was opened but is not there"));
}

TEST(E2eRowCheck, OneTableForTheRun) {
  // The header comes with the first file whose label was read; the empty
  // file before it added nothing.
  const std::string out = console_of(
      true, true,
      {"List of QUAV files", "Opening:empty.b", "Closing: " + pad("ALL.TAB"),
       " Frames read:           0", total_line(0), "Opening:a.b", "software is 7.13",
       "Closing: " + pad("ALL.TAB"), " Frames read:           2", total_line(4), " Done!"});
  RunResult r;
  r.exit_status = 0;
  r.out = out;
  struct Case {
    const char* what;
    std::string table;
    bool good;
  };
  // The total rises from 0 to 4 and one header pair is due, so 6 lines are right. The last case
  // repeats the pair and has 8.
  const std::vector<Case> cases = {
      {"whole", kNames + kDashes + rows(4), true},
      {"a row lost", kNames + kDashes + rows(3), false},
      {"header twice", kNames + kDashes + kNames + kDashes + rows(4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.path() + "/ALL.TAB", c.table);
    EXPECT_EQ(check_rows_match_total(r, dir.path()).empty(), c.good);
  }

  // Nothing reached the header step: the old content must stay.
  RunResult none;
  none.exit_status = 0;
  // There is no "software is" line, so no header was due, and the total stayed at 0.
  none.out = console_of(true, true,
                        {"Opening:empty.b", "Closing: " + pad("ALL.TAB"),
                         " Frames read:           0", total_line(0), " Done!"});
  TempDir dir;
  write_file(dir.path() + "/ALL.TAB", "old\r\n");
  EXPECT_EQ(check_rows_match_total(none, dir.path(), {{"ALL.TAB", "old\r\n"}}), "");
  EXPECT_TRUE(contains(check_rows_match_total(none, dir.path(), {{"ALL.TAB", "older\r\n"}}),
                       "no line was written to it, yet it changed"));
  // An empty map says that the folder held no such file before the run, so its presence now is a
  // change. That is not the same as leaving the argument out.
  EXPECT_TRUE(contains(check_rows_match_total(none, dir.path(), {}), "yet it changed"));
  // Without the folder's old state, an untouched table is not judged.
  EXPECT_EQ(check_rows_match_total(none, dir.path()), "");
}

TEST(E2eRowCheck, ATableOpenedAgainKeepsItsRowsWhenNothingIsWritten) {
  // Without header lines, a second opening that gets no row leaves the
  // first opening's rows in place; one that gets rows replaces them.
  auto run_of = [](int second_rows) {
    // Both data files write to a.TAB. The total is 3 after the first and 3 + second_rows after the
    // second, so the argument is the rise that belongs to the second opening.
    RunResult r;
    r.exit_status = 0;
    r.out = console_of(
        false, false,
        {"List of QUAV files", "Opening:a.b", "software is 7.13", "writing: " + pad("a.TAB"),
         "Closing: " + pad("a.TAB"), " Frames read:           1", total_line(3), "Opening:a.bin",
         "software is 7.13", "writing: " + pad("a.TAB"), "Closing: " + pad("a.TAB"),
         " Frames read:           0", total_line(3 + second_rows), " Done!"});
    return r;
  };
  TempDir dir;
  write_file(dir.path() + "/a.TAB", rows(3));
  EXPECT_EQ(check_rows_match_total(run_of(0), dir.path()), "");
  // With a rise of 2 the second opening replaces the table and 2 lines are due, so the 3 old ones
  // are reported.
  EXPECT_TRUE(contains(check_rows_match_total(run_of(2), dir.path()), "holds 3 lines"));
  write_file(dir.path() + "/a.TAB", rows(2));
  EXPECT_EQ(check_rows_match_total(run_of(2), dir.path()), "");
}

TEST(E2eRowCheck, AfterAFailedBlockWriteOnlyThatTableIsExcused) {
  // b.TAB's write failed at its close: its count lines never came.
  RunResult r;
  r.exit_status = 1;
  r.out = console_of(
      true, false,
      {"List of QUAV files", "Opening:a.b", "software is 7.13", "writing: " + pad("a.TAB"),
       "Closing: " + pad("a.TAB"), " Frames read:           1", total_line(2), "Opening:b.b",
       "software is 7.13", "writing: " + pad("b.TAB"), "Closing: " + pad("b.TAB")});
  // The error line names b.TAB, which ties the failed write to that one table.
  r.err = "\r\nrun-time error F6422: CLOSE(b.TAB)\r\n- full\r\n";
  TempDir dir;
  write_file(dir.path() + "/a.TAB", kNames + kDashes + rows(2));
  // The names line alone would be a fault in a table that is checked, so the empty result below
  // shows that b.TAB was passed over.
  write_file(dir.path() + "/b.TAB", kNames);
  EXPECT_EQ(check_rows_match_total(r, dir.path()), "");
  // a.TAB was closed and counted before the stop, so a row missing from it must still be reported.
  write_file(dir.path() + "/a.TAB", kNames + kDashes + rows(1));
  EXPECT_TRUE(contains(check_rows_match_total(r, dir.path()), "table \"a.TAB\": holds 3 lines"));
  write_file(dir.path() + "/a.TAB", kNames + kDashes + rows(2));
  // Diagnostic lines before the report change nothing.
  r.err = "veskaron: VESKARON.PRM: cannot open\n" + r.err;
  EXPECT_EQ(check_rows_match_total(r, dir.path()), "");

  // A stop that is no failed write excuses nothing.
  r.err = "\r\nrun-time error F6103: READ(internal)\r\n- bad\r\n";
  write_file(dir.path() + "/a.TAB", kNames + kDashes + rows(2));
  EXPECT_TRUE(contains(check_rows_match_total(r, dir.path()), "\"b.TAB\" has no count lines"));
}

TEST(E2eRowCheck, WidthFollowsTheEnabledGroupsAndDevicesAreNotRead) {
  // Groups 2 and 7: 32 + 21 characters; no group: empty lines.
  RunResult r;
  r.exit_status = 0;
  r.out = console_of(true, true,
                     {"Opening:a.b", "software is 7.13", "Closing: " + pad("t"),
                      " Frames read:           1", total_line(1), " Done!"},
                     {2, 7});
  TempDir dir;
  // The header pair is put together from the enabled groups: the first 32 characters belong to
  // group 2 and the other 21 to group 7, and the row is 32 + 21 = 53 wide.
  write_file(dir.path() + "/t",
             "  SC_long   SC_lat     SC_radius  bkgrd th_mV Wct Ect\r\n"
             " ---.----- ---.----- --------.--  ----- ------ -- ---\r\n" +
                 std::string(53, '9') + "\r\n");
  EXPECT_EQ(check_rows_match_total(r, dir.path()), "");
  write_file(dir.path() + "/t", "  SC_long\r\n ---.-----\r\n" + std::string(53, '9') + "\r\n");
  EXPECT_TRUE(contains(check_rows_match_total(r, dir.path()), "not the column names"));

  r.out = console_of(true, true,
                     {"Opening:a.b", "software is 7.13", "Closing: " + pad("t"),
                      " Frames read:           1", total_line(2), " Done!"},
                     {});
  // With no group enabled the header pair and the 2 rows are still due, each as an empty line: 2 +
  // 2 = 4 line ends.
  write_file(dir.path() + "/t", "\r\n\r\n\r\n\r\n");
  EXPECT_EQ(check_rows_match_total(r, dir.path()), "");

  // Reading /dev/zero would never come to an end, so the total of 2 is left unchecked for this
  // table.
  r.out = console_of(true, true,
                     {"Opening:a.b", "software is 7.13", "Closing: " + pad("/dev/zero"),
                      " Frames read:           1", total_line(2), " Done!"});
  EXPECT_EQ(check_rows_match_total(r, dir.path()), "");
}

// ---- a whole reference run, with the shell standing in for the program ----

TEST(E2eReferenceRun, ComparesEverything) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> wanted;  // empty: the run must match
  };
  // Takes the output file's name from standard input and the error message from $1, so a matching
  // run also proves that both were passed on. The message differs from the stored one, which is
  // allowed because it is free wording.
  const std::string good =
      "read name; printf 'x\\r\\n' > \"$name\"; printf ' Done!\\r\\n'; "
      "printf '\\r\\nrun-time error F1: A(b)\\r\\n- %s\\r\\n' \"$1\" >&2; exit 1";
  // In " DonE!" the changed letter is byte 4, counting the leading blank as 0. The crash comes
  // before anything is written, hence the missing out.txt, and the last script prints no error
  // report, hence the difference in stderr.
  const std::vector<Case> cases = {
      {"match", good, {}},
      {"wrong stdout byte",
       replace_first(good, "Done", "DonE"),
       {"stdout differs", "byte offset 4", "actual:   \" DonE!\\r\\n\""}},
      {"no stdout", "exec 1>/dev/null; " + good, {"stdout differs", "<end of data>"}},
      {"wrong exit",
       replace_first(good, "exit 1", "exit 0"),
       {"expected exit status 1, got: exit status 0"}},
      {"crash", "kill -SEGV $$", {"killed by signal 11", "crash", "missing file: \"out.txt\""}},
      {"extra file", "touch extra; " + good, {"extra file: \"extra\""}},
      {"changed file",
       "printf 'y\\r\\n' > out.txt; exit 1",
       {"different file: \"out.txt\"", "stderr differs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir run;
    const std::string dir = run.path();
    mkdir((dir + "/input").c_str(), 0755);
    mkdir((dir + "/expected").c_str(), 0755);
    // keep.b is in input/ and expected/ alike, since the comparison covers the whole folder and
    // not just what the run made.
    write_file(dir + "/input/keep.b", "data");
    write_file(dir + "/expected/keep.b", "data");
    write_file(dir + "/expected/out.txt", "x\r\n");
    write_file(dir + "/stdout", " Done!\r\n");
    write_file(dir + "/stderr", "\r\nrun-time error F1: A(b)\r\n- some wording\r\n");
    write_file(dir + "/exit_status", "1\n");
    // The script goes into a JSON string: escape what JSON needs.
    std::string escaped;
    // Quotes and backslashes are enough here because the scripts hold no raw control characters:
    // their \r and \n are still two characters each, and parse_case_args brings them back in that
    // form.
    for (char ch : c.script) {
      if (ch == '"' || ch == '\\') escaped += '\\';
      escaped += ch;
    }
    const std::string json = "{\"args\": [\"-c\", \"" + escaped +
                             "\", \"sh\", \"other wording\"], \"stdin\": \"out.txt\\n\"}";
    write_file(dir + "/args.json", json);

    const std::string report = check_reference_run(dir, {}, "/bin/sh", 60);
    if (c.wanted.empty()) {
      EXPECT_EQ(report, "");
    } else {
      for (const std::string& w : c.wanted) EXPECT_TRUE(contains(report, w));
    }
  }
}

TEST(E2eReferenceRun, FindsCaseFoldersAndNamesThem) {
  TempDir root;
  // Created out of order so that the sorted result means something; "not-a-case" gets no args.json
  // and must be left out.
  for (const char* name : {"b-case", "a.case", "not-a-case"}) {
    mkdir((root.path() + "/" + name).c_str(), 0755);
  }
  write_file(root.path() + "/a.case/args.json", "{}");
  write_file(root.path() + "/b-case/args.json", "{}");
  // An args.json directly under the root must not make the root itself a case.
  write_file(root.path() + "/args.json", "{}");
  EXPECT_EQ(find_reference_runs(root.path()),
            (std::vector<std::string>{root.path() + "/a.case", root.path() + "/b-case"}));
  EXPECT_TRUE(find_reference_runs(root.path() + "/missing").empty());
  // GoogleTest names may hold just letters, digits and underscores, so the dashes and the dot are
  // replaced and the digit stays.
  EXPECT_EQ(test_name_for("list-one-big-file.2"), "list_one_big_file_2");
  // "{}" lacks both keys, and the folder has none of the other parts. The fault must come back as
  // text in the report instead of as an exception.
  EXPECT_TRUE(contains(check_reference_run(root.path() + "/a.case", {}, "/bin/true"),
                       "broken reference run"));
}

}  // namespace
}  // namespace e2e
}  // namespace veskaron
