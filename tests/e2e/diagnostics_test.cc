// Standard error and the exit status on the built program: one line per
// failure, naming the file (and the line) and the reason, while the console
// stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/fixtures.h"

namespace veskaron {
namespace {

using e2e::RunResult;

using fixtures::data_file;
using fixtures::parameter_file;

using e2e::Folder;

TEST(Diagnostics, OneLinePerFailureAndAnHonestExitStatus) {
  const std::string no_file = "No such file or directory";
  struct Case {
    const char* what;
    std::function<void(Folder&)> setup;  // besides a.b, two frames
    std::vector<std::string> args;
    std::string err;
    int status;
    std::optional<std::string> prm = parameter_file();
  };
  const Case cases[] = {
      {"no parameter file", nullptr, {"a.b"},
       "veskaron: VESKARON.PRM: cannot open: " + no_file + "; every setting has its default\n", 0,
       std::nullopt},
      {"a word where a logical belongs", nullptr, {"a.b"},
       "veskaron: VESKARON.PRM:7: \"yes   free text\": a value is not a logical (T or F); "
       "expected setting 7, column group 6: T or F; settings 7 to 18 keep their defaults\n",
       2, parameter_file({{7, "yes"}})},
      // An empty line puts every later value one line late, and the last
      // one finds no line.
      {"a file one line short", nullptr, {"a.b"},
       "veskaron: VESKARON.PRM: the file ends after line 18; expected setting 18, inverse "
       "flattening: a number; setting 18 keeps its default\n",
       2, "\n" + parameter_file().substr(0, parameter_file().rfind("200."))},
      {"a number that is none", nullptr, {"a.b"},
       "veskaron: VESKARON.PRM:15: \"3x0   free text\": a value is not a number; expected "
       "setting 15, east bound: a number; settings 15 to 18 keep their defaults\n",
       2, parameter_file({{15, "3x0"}})},
      // A deleted line puts every later value one line early: line 13's
      // value is taken as the crossover switch, and the bound on line 14
      // is no logical.
      {"a deleted line", nullptr, {"a.b"},
       "veskaron: VESKARON.PRM:13: \"-360.   free text\": a value is not a logical (T or F); "
       "expected setting 13, one table for the run: T or F, then the output name in quotes; "
       "settings 13 to 18 keep their defaults\n",
       2, [] {
         std::string prm = parameter_file();
         const std::size_t line3 = prm.find('\n', prm.find('\n') + 1) + 1;
         return prm.erase(line3, prm.find('\n', line3) + 1 - line3);
       }()},
      {"a folder as the parameter file",
       [](Folder& f) { ::mkdir(f.path("VESKARON.PRM").c_str(), 0755); }, {"a.b"},
       "veskaron: VESKARON.PRM: cannot open: Is a directory; every setting has its default\n",
       2, std::nullopt},
      // Taken in order as a list's entries: the text file is read all the
      // same, and the run ends at the one that is missing.
      {"several arguments", [](Folder& f) { f.put("t.b", "just some text\n"); },
       {"a.b", "notes", "t.b", "missing.b", "a.b"},
       "veskaron: argument 3: \"t.b\": not a QUAV data file: its first characters are "
       "\"just som\", expected \"CCSD3ZF0\"\n"
       "veskaron: argument 4: cannot open \"missing.b\": " + no_file +
           "; the arguments after it are not processed\n",
       2},
      {"a list entry that is no QUAV data",
       [](Folder& f) {
         f.put("e.b", "");
         f.put("L", "e.b\na.b\n");
       },
       {"L"},
       "veskaron: \"L\":1: \"e.b\": not a QUAV data file: it holds 0 bytes, fewer than its "
       "tag, expected \"CCSD3ZF0\"\n",
       2},
      {"a label and no frame record",
       [](Folder& f) { f.put("l.b", data_file(0)); }, {"l.b"},
       "veskaron: \"l.b\": no frame record: the file holds 10 whole records of 776, and its "
       "frames begin at record 11\n",
       0},
      {"no such named file", nullptr, {"nosuch.b"},
       "veskaron: \"nosuch.b\": cannot open: " + no_file + "\n", 2},
      {"a folder as the named file", [](Folder& f) { ::mkdir(f.path("d.b").c_str(), 0755); },
       {"d.b"}, "veskaron: \"d.b\": cannot open: Is a directory\n", 2},
      {"an invalid header",
       [](Folder& f) { f.put("bad.b", std::string("CCSD\x1b[2J\n", 9)); }, {"bad.b"},
       "veskaron: \"bad.b\": not a QUAV data file: its first characters are "
       "\"CCSD\\x1b[2J\", expected \"CCSD3ZF0\"\n",
       2},
      {"a named data file with no line", [](Folder& f) { f.put("e.b", ""); }, {"e.b"},
       "veskaron: \"e.b\": no line to check: the file is empty, or no line end follows its "
       "first characters\n",
       2},
      {"a list entry that cannot be opened",
       [](Folder& f) { f.put("L", "a.b\nmissing.b\na.b\n"); }, {"L"},
       "veskaron: \"L\":2: cannot open \"missing.b\": " + no_file +
           "; the entries after it are not processed\n",
       2},
      {"a data file named as a list",
       [](Folder& f) { f.put("orbit1", data_file(1)); }, {"orbit1"},
       "veskaron: \"orbit1\": a QUAV data file, read as a list of data files: a data file's "
       "name must hold .b or .B\n",
       0},
      {"a per-file table that cannot be opened",
       [](Folder& f) { ::mkdir(f.path("a.TAB").c_str(), 0755); }, {"a.b"},
       "veskaron: \"a.TAB\": cannot open the table for writing: Is a directory\n", 2},
      {"the run's table that cannot be opened",
       [](Folder& f) { ::mkdir(f.path("out").c_str(), 0755); }, {"a.b"},
       "veskaron: \"out\": cannot open the table for writing: Is a directory\n", 2,
       parameter_file({{13, "T 'out'"}})},
      // No header lines and a box that holds no frame: nothing is written.
      {"a table that gets no line",
       [](Folder& f) { f.put("a.TAB", "old rows\r\n"); }, {"a.b"},
       "veskaron: \"a.TAB\": no line written to it, so it keeps its earlier content\n", 0,
       parameter_file({{1, "F"}, {16, "80."}})},
      {"two data files, one table name",
       [](Folder& f) {
         f.put("a.bin", data_file(2));
         f.put("L", "a.b\na.bin\n");
       },
       {"L"},
       "veskaron: \"a.TAB\": the table of \"a.bin\" writes over the table of \"a.b\" (both data "
       "files give this name)\n",
       0},
      {"more frame records than the walk reads",
       [](Folder& f) {
         f.put("big.b", data_file(1));
         ASSERT_EQ(::truncate(f.path("big.b").c_str(), (10 + 99999 + 3) * 776), 0);
       },
       {"big.b"}, "veskaron: \"big.b\": 3 frame records after the 99999th are not read\n", 0},
      {"a partial last record", [](Folder& f) { f.put("p.b", data_file(3) + "partial"); },
       {"p.b"},
       "veskaron: \"p.b\": the last 7 bytes are not a whole record of 776 and are not read\n",
       0},
      {"a label record cut short", [](Folder& f) { f.put("p.b", data_file(3).substr(0, 500)); },
       {"p.b"},
       "veskaron: \"p.b\": no label record: the file holds 500 bytes, fewer than one record of "
       "776\n",
       0},
      {"one frame record that needs a second",
       [](Folder& f) { f.put("one.b", data_file(1)); }, {"one.b"},
       "veskaron: \"one.b\": one frame record only: its crossover state needs record 12, which "
       "is missing, so no frame of it is processed\n",
       0},
      {"a run without a fault", nullptr, {"a.b"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    if (c.prm) f.put("VESKARON.PRM", *c.prm);
    f.put("a.b", data_file(2));
    if (c.setup) c.setup(f);
    RunResult r = e2e::run_program(e2e::program(), f.dir.path(), c.args, std::nullopt);
    EXPECT_EQ(r.exit_status, c.status) << e2e::describe_status(r);
    EXPECT_EQ(r.err, c.err) << e2e::describe_difference(c.err, r.err);
    // The console has nothing of them.
    EXPECT_EQ(r.out.find("veskaron:"), std::string::npos);
  }
}

// Everything the program writes to a terminal that is both its standard
// output and standard error, as that terminal shows it.
std::string run_at_terminal(const std::string& dir, const std::vector<std::string>& args) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "<no terminal>";
  const std::string slave = ::ptsname(master);
  std::vector<std::string> argv_text = {e2e::program()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int tty = ::open(slave.c_str(), O_RDWR);
    const int null = ::open("/dev/null", O_RDONLY);
    if (tty < 0 || null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      shown.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed the terminal
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return shown;
}

// Standard output and error on one terminal: a diagnostic written while
// the console's line is open starts on a line of its own; redirected, the
// bytes stay as they were.
TEST(Diagnostics, AtATerminalADiagnosticStartsOnALineOfItsOwn) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file());
  f.put("a.b", data_file(2));
  f.put("L", "a.b\nmissing.b\n");
  const std::string shown = run_at_terminal(f.dir.path(), {"L"});
  EXPECT_NE(shown.find("Opening:missing.b\r\nveskaron: \"L\":2: cannot open"), std::string::npos)
      << e2e::escape(shown);
  const RunResult redirected = e2e::run_program(e2e::program(), f.dir.path(), {"L"}, std::nullopt);
  EXPECT_TRUE(redirected.err.starts_with("veskaron: \"L\":2: cannot open")) << redirected.err;
  EXPECT_TRUE(redirected.out.ends_with("Opening:missing.b\r\n Done!\r\n"));
}

}  // namespace
}  // namespace veskaron
