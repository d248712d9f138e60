// The built program under resource limits, signals and odd files: limits
// set by a shell in front of it (ulimit, taskset), FIFOs and devices where
// data files belong, failing or closed standard streams, two runs on one
// table, and stop signals sent while a large file is in the middle of its
// walk. A run that must be caught in its walk is frozen with SIGSTOP once
// its table has grown, so that what follows does not depend on timing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "quavgen/quavgen.h"
#include "support/child.h"
#include "support/e2e.h"
#include "support/fixtures.h"

namespace veskaron {
namespace {

using e2e::RunResult;
using fixtures::after_echo;
using fixtures::data_file;
using fixtures::pad64;
using fixtures::parameter_file;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve far more address space
#else
constexpr bool kSanitized = false;
#endif

std::string i11(long long n) {
  std::string digits = std::to_string(n);
  return std::string(11 - digits.size(), ' ') + digits;
}
std::string error_line(int status) { return "Error " + i11(status) + " opening files\r\n"; }
std::string report(int number, const std::string& verb, const std::string& name) {
  return e2e::strip_free_wording("\r\nrun-time error F" + std::to_string(number) + ": " + verb +
                                 "(" + name + ")\r\n- x\r\n");
}
// A data file of version 7.13 taken whole in per-file mode, with its counts.
std::string processed(const std::string& data, const std::string& table, int frames, int total) {
  return "Opening:" + data + "\r\nsoftware is 7.13\r\nwriting: " + pad64(table) +
         "\r\nClosing: " + pad64(table) + "\r\n Frames read: " + i11(frames) +
         "\r\n Total shots output: " + i11(total);
}

// The program behind a /bin/sh (or bash) script: "$0" is the program,
// "$@" its arguments.
RunResult run_behind(const std::string& shell, const std::string& dir, const std::string& script,
                     const std::vector<std::string>& args,
                     std::optional<std::string> in = std::nullopt) {
  std::vector<std::string> argv = {"-c", script, e2e::program()};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::run_program(shell, dir, argv, std::move(in), 30);
}

// The CPUs this process may run on, by number.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

using fixtures::big_data_file;

void sleep_a_little() {
  timespec t{0, 200 * 1000};
  ::nanosleep(&t, nullptr);
}

using Child = e2e::ChildProcess;

int open_for_output(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  return fd;
}

std::string describe_wait(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// ---- worker threads that cannot start, memory that cannot be had ----

TEST(ReliabilityLimits, ThreadsThatCannotStartLeaveTheWorkToThoseThatDid) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not fit the sanitizers";
  e2e::TempDir ref;
  e2e::write_file(ref.path() + "/VESKARON.PRM", parameter_file());
  e2e::write_file(ref.path() + "/a.b", data_file(300));
  const RunResult want = e2e::run_program(e2e::program(), ref.path(), {"a.b"}, std::nullopt);
  ASSERT_EQ(want.exit_status, 0);
  const std::string table = e2e::read_file(ref.path() + "/a.TAB");

  struct Case {
    std::string what;
    std::string shell;
    std::string limit;
  };
  std::vector<Case> cases;
  for (const char* kb : {"8000", "12000", "20000", "40000", "56000", "64000", "72000", "80000",
                         "96000", "120000"}) {
    cases.push_back({std::string("ulimit -v ") + kb, "/bin/sh", std::string("ulimit -v ") + kb});
  }
  // The process limit binds only a user without the right to pass it.
  const bool root = ::geteuid() == 0;
  if (::access("/bin/bash", X_OK) == 0 && (!root || ::access("/usr/bin/setpriv", X_OK) == 0)) {
    cases.push_back({"ulimit -u 1", "/bin/bash", "ulimit -u 1"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file());
    e2e::write_file(dir.path() + "/a.b", data_file(300));
    // The table an earlier run left: it must not be cut before the rows come.
    e2e::write_file(dir.path() + "/a.TAB", "an earlier table\r\n");
    RunResult r;
    if (c.shell == "/bin/bash" && root) {
      ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
      ASSERT_EQ(::chmod((dir.path() + "/a.TAB").c_str(), 0666), 0);
      // The checkout may lie where that user cannot go (root's home): it
      // runs a copy of the program in the folder, if it can reach that.
      const std::string copy = dir.path() + "/veskaron";
      e2e::write_file(copy, e2e::read_file(e2e::program()));
      ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
      const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534",
                                                  "--clear-groups", "/bin/bash", "-c"};
      std::vector<std::string> probe = as_nobody;
      probe.insert(probe.end(), {"test -x \"$0\" && test -w .", copy});
      if (e2e::run_program("/usr/bin/setpriv", dir.path(), probe, std::nullopt, 30).exit_status != 0) {
        std::printf("skipped %s: user 65534 cannot reach %s\n", c.what.c_str(), dir.path().c_str());
        continue;
      }
      std::vector<std::string> args = as_nobody;
      args.insert(args.end(), {c.limit + " && exec \"$0\" \"$@\"", copy, "a.b"});
      r = e2e::run_program("/usr/bin/setpriv", dir.path(), args, std::nullopt, 30);
      ::unlink(copy.c_str());
    } else {
      r = run_behind(c.shell, dir.path(), c.limit + " && exec \"$0\" \"$@\"", {"a.b"});
    }
    EXPECT_EQ(r.exit_status, 0) << e2e::describe_status(r) << "\n" << r.err;
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(e2e::read_file(dir.path() + "/a.TAB") == table);
  }
}

// The netCDF writer's libraries are loaded only for a netCDF run; where they
// cannot be, the run ends before it starts, saying why.
TEST(ReliabilityLimits, NetcdfThatCannotBeLoadedEndsTheRunAtOnce) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not fit the sanitizers";
  if (!VESKARON_HAVE_NETCDF) GTEST_SKIP() << "a build without netCDF support";
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file());
  e2e::write_file(dir.path() + "/a.b", data_file(20));
  const RunResult r = run_behind("/bin/sh", dir.path(), "ulimit -v 12000 && exec \"$0\" \"$@\"",
                                 {"--format=netcdf", "a.b"});
  EXPECT_EQ(r.exit_status, 2) << e2e::describe_status(r) << "\n" << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("veskaron: netCDF support cannot be loaded: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  // No table begun: the folder holds what the test put there.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST(ReliabilityLimits, MemoryThatCannotBeHadStopsTheRunWithTheReport) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not fit the sanitizers";
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file({{13, "T 'ALL.TAB'"}}));
  e2e::write_file(dir.path() + "/a.b", data_file(20));
  const RunResult want = e2e::run_program(e2e::program(), dir.path(), {"a.b"}, std::nullopt);
  ASSERT_EQ(want.exit_status, 0);

  // From the smallest limit under which the program starts at all (its
  // libraries and static data), up: every run ends with the report or
  // does its whole job, and never aborts.
  auto limited = [&](int kb, const std::vector<std::string>& args) {
    return run_behind("/bin/sh", dir.path(),
                      "ulimit -v " + std::to_string(kb) + " && exec \"$0\" \"$@\"", args);
  };
  int start = 2000;
  while (start < 40000 && limited(start, {"--version"}).exit_status != 0) start += 100;
  ASSERT_LT(start, 40000) << "the program does not start under any limit tried";
  int reports = 0;
  bool done = false;
  for (int kb = start + 100; kb < start + 20000 && !done; kb += 100) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kb));
    RunResult r = limited(kb, {"a.b"});
    ASSERT_FALSE(r.signalled) << e2e::describe_status(r) << "\n" << r.err;
    if (r.exit_status == 1) {
      ++reports;
      EXPECT_EQ(e2e::strip_free_wording(r.err), report(6700, "ALLOCATE", "memory"));
      EXPECT_EQ(e2e::check_rows_match_total(r, dir.path()), "");
    } else {
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, want.out);
      done = true;
    }
  }
  EXPECT_TRUE(done);
  EXPECT_GT(reports, 0) << "no limit between starting and succeeding";
}

// A file's blocks are its bytes' and at most a few for the file system's
// index of them: no room reserved ahead is left.
bool holds_no_room_past_its_end(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return static_cast<off_t>(st.st_blocks) * 512 <= (st.st_size + 4095) / 4096 * 4096 + 16 * 4096;
}

TEST(ReliabilityLimits, TheFileSizeLimitIsAFullDisk) {
  struct Case {
    int frames;
    std::string verb;
  };
  // 58 bytes a row: 2000 rows pass the 102400-byte limit in the block that
  // the close writes, 4000 in the second full block.
  const Case cases[] = {{100, "CLOSE"}, {200, "WRITE"}};
  // bash counts the limit in KiB (sh may count 512-byte blocks).
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    e2e::TempDir dir;
    e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file());
    e2e::write_file(dir.path() + "/a.b", data_file(c.frames));
    RunResult r =
        run_behind("/bin/bash", dir.path(), "ulimit -f 100 && exec \"$0\" \"$@\"", {"a.b"});
    EXPECT_FALSE(r.signalled) << e2e::describe_status(r);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(e2e::strip_free_wording(r.err), report(6422, c.verb, "a.TAB"));
    EXPECT_EQ(e2e::check_rows_match_total(r, dir.path()), "");
    // Room reserved past the limit (which a reservation does not meet) is
    // given back with the failed block.
    EXPECT_TRUE(holds_no_room_past_its_end(dir.path() + "/a.TAB"));
  }
}

// ---- standard streams ----

TEST(ReliabilityConsole, AConsoleThatTakesNoMoreStopsTheRun) {
  struct Case {
    const char* what;
    const char* redirect;
    int number;
  };
  const Case cases[] = {
      {"a full device", ">/dev/full", 6422},
      // Held with /dev/null open for reading: no table can become the console.
      {"closed", ">&-", 6421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file());
    e2e::write_file(dir.path() + "/a.b", data_file(2));
    RunResult r =
        run_behind("/bin/sh", dir.path(), std::string("exec \"$0\" \"$@\" ") + c.redirect, {"a.b"});
    EXPECT_EQ(r.exit_status, 1) << e2e::describe_status(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e::strip_free_wording(r.err), report(c.number, "WRITE", "stdout"));
    // The first console line failed: no table was begun.
    EXPECT_EQ(e2e::snapshot_tree(dir.path()).count("a.TAB"), 0u);
  }
}

TEST(ReliabilityConsole, APipeWhoseReaderWentStopsTheRunAndKeepsTheRows) {
  // The reader goes away while a.b is walked; the line after the walk
  // fails, and the rows of a.b in the run's one table are still written out.
  e2e::TempDir dir, io;
  e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file({{13, "T 'ALL.TAB'"}}));
  e2e::make_symlink(big_data_file(), dir.path() + "/a.b");
  e2e::write_file(dir.path() + "/b.b", data_file(2));
  e2e::write_file(dir.path() + "/L", "a.b\nb.b\n");
  e2e::TempDir ref;
  e2e::write_file(ref.path() + "/VESKARON.PRM", parameter_file({{13, "T 'ALL.TAB'"}}));
  e2e::make_symlink(big_data_file(), ref.path() + "/a.b");
  ASSERT_EQ(e2e::run_program(e2e::program(), ref.path(), {"a.b"}, std::nullopt).exit_status, 0);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const int err = open_for_output(io.path() + "/err");
  Child child({e2e::program(), "L"}, dir.path(), out[1], err);
  ::close(out[1]);
  ::close(err);
  // Up to the line before a.b's walk, then the reader goes.
  std::string shown;
  char buffer[4096];
  while (shown.find("software is") == std::string::npos) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0) << shown;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  const int status = child.wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describe_wait(status);
  EXPECT_EQ(e2e::strip_free_wording(e2e::read_file(io.path() + "/err")),
            report(6421, "WRITE", "stdout"));
  // a.b's walk was done before the failed line: its rows are all there.
  EXPECT_TRUE(e2e::read_file(dir.path() + "/ALL.TAB") == e2e::read_file(ref.path() + "/ALL.TAB"));
}

TEST(ReliabilityConsole, ClosedInputAndErrorAreHeld) {
  // Standard input closed: the list file would take its number and answer
  // the blank-name question itself. Held, the question's read fails.
  {
    e2e::TempDir dir;
    e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file({{13, "T ''"}}));
    e2e::write_file(dir.path() + "/a.b", data_file(2));
    e2e::write_file(dir.path() + "/L", "a.b\n");
    RunResult r = run_behind("/bin/sh", dir.path(), "exec \"$0\" \"$@\" <&-", {"L"});
    EXPECT_EQ(r.exit_status, 1) << e2e::describe_status(r);
    EXPECT_EQ(
        after_echo(r.out),
        "List of QUAV files\r\nFile name missing or blank - please enter file name\r\nUNIT 2? ");
    EXPECT_EQ(e2e::strip_free_wording(r.err), report(6500, "READ", "stdin"));
    EXPECT_EQ(e2e::read_file(dir.path() + "/a.b"), data_file(2));
  }
  // Standard error closed: only the report is lost.
  {
    e2e::TempDir dir;
    e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file({{13, "T 'ALL.TAB'"}}));
    e2e::write_file(dir.path() + "/a.b", data_file(2));
    e2e::write_file(dir.path() + "/v.b", data_file(2, "7.1x"));
    e2e::write_file(dir.path() + "/L", "a.b\nv.b\n");
    RunResult r = run_behind("/bin/sh", dir.path(), "exec \"$0\" \"$@\" 2>&-", {"L"});
    EXPECT_EQ(r.exit_status, 1) << e2e::describe_status(r);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Opening:v.b"), std::string::npos);
    EXPECT_EQ(e2e::check_rows_match_total(r, dir.path()), "");
    EXPECT_EQ(e2e::read_file(dir.path() + "/ALL.TAB").size(), (2u + 40u) * 58u);
  }
}

// ---- data files that are no regular files ----

TEST(ReliabilityDataFiles, OnlyARegularFileIsADataFile) {
  struct Case {
    const char* what;
    std::string target;  // what x.b is: a FIFO when empty
    std::optional<std::string> in;
  };
  const Case cases[] = {
      {"a FIFO", "", std::nullopt},
      {"/dev/zero", "/dev/zero", std::nullopt},
      {"/dev/null", "/dev/null", std::nullopt},
      {"standard input from a pipe", "/dev/stdin", data_file(2)},
  };
  for (const Case& c : cases) {
    for (bool listed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (listed ? ", in a list" : ", named alone"));
      e2e::TempDir dir;
      e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file());
      e2e::write_file(dir.path() + "/a.b", data_file(2));
      e2e::write_file(dir.path() + "/L", "a.b\nx.b\na.b\n");
      if (c.target.empty()) {
        ASSERT_EQ(::mkfifo((dir.path() + "/x.b").c_str(), 0644), 0);
      } else {
        e2e::make_symlink(c.target, dir.path() + "/x.b");
      }
      RunResult r = e2e::run_program(e2e::program(), dir.path(), {listed ? "L" : "x.b"}, c.in, 20);
      EXPECT_EQ(r.exit_status, 2) << e2e::describe_status(r);
      EXPECT_EQ(after_echo(r.out), listed ? "List of QUAV files\r\n" +
                                                processed("a.b", "a.TAB", 2, 40) +
                                                "\r\nOpening:x.b\r\n Done!\r\n"
                                          : error_line(6414));
      EXPECT_EQ(r.err, listed ? "veskaron: \"L\":2: cannot open \"x.b\": not a regular file; the "
                                "entries after it are not processed\n"
                              : "veskaron: \"x.b\": cannot open: not a regular file\n");
    }
  }
}

TEST(ReliabilityDataFiles, AFifoRefusedLeavesItsWriterAlone) {
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file());
  const std::string fifo = dir.path() + "/x.b";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The writer waits for a reader; the run must not be one.
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ::_exit(fd >= 0 && ::write(fd, "x", 1) == 1 ? 0 : 1);
  }
  RunResult r = e2e::run_program(e2e::program(), dir.path(), {"x.b"}, std::nullopt, 20);
  EXPECT_EQ(after_echo(r.out), error_line(6414));
  // Now a reader comes: the writer, still waiting, delivers its byte.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  pollfd ready{reader, POLLIN, 0};
  char got = 0;
  EXPECT_TRUE(::poll(&ready, 1, 20000) == 1 && ::read(reader, &got, 1) == 1);
  ::close(reader);
  int status;
  if (got != 'x') ::kill(writer, SIGKILL);
  ::waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_wait(status);
}

TEST(ReliabilityDataFiles, TheListAndTheParameterFileMayBePipes) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash for <( )";
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/prm", parameter_file({{1, "F"}}));
  ASSERT_EQ(::mkfifo((dir.path() + "/VESKARON.PRM").c_str(), 0644), 0);
  e2e::write_file(dir.path() + "/a.b", data_file(2));
  e2e::write_file(dir.path() + "/b.b", data_file(3));
  RunResult r =
      run_behind("/bin/bash", dir.path(), "cat prm > VESKARON.PRM & exec \"$0\" <(ls *.b)", {});
  EXPECT_EQ(r.exit_status, 0) << e2e::describe_status(r);
  EXPECT_NE(r.out.find(" Header lines:                      F\r\n"), std::string::npos);
  EXPECT_EQ(after_echo(r.out), "List of QUAV files\r\n" + processed("a.b", "a.TAB", 2, 40) +
                                   "\r\n" + processed("b.b", "b.TAB", 3, 100) + "\r\n Done!\r\n");
  EXPECT_EQ(e2e::check_rows_match_total(r, dir.path()), "");
}

// ---- runs caught in the middle of a walk ----

// A run of the big data file, frozen once its table holds two blocks: the
// table's path, the child, and the complete run to compare with.
struct CaughtRun {
  e2e::TempDir dir, io, ref;
  std::optional<Child> child;
  std::string table;       // the table's name in the folder
  std::string want_out;    // the complete run's console
  std::string want_table;  // and its table
};

// The data file that a list run takes before the big one: 380 frames of
// 20 rows.
constexpr int kFirstFileRows = 7600;

// Starts `prefix` + program + a.b in a folder with the parameter file given
// and freezes it in its walk; false when every try ended too soon. With
// `after_first_file` the argument is a list of first.b and a.b.
bool catch_in_walk(CaughtRun& run, const std::string& prm, const std::string& table,
                   const std::vector<std::string>& prefix, bool after_first_file = false) {
  run.table = table;
  for (e2e::TempDir* d : {&run.dir, &run.ref}) {
    e2e::write_file(d->path() + "/VESKARON.PRM", prm);
    e2e::make_symlink(big_data_file(), d->path() + "/a.b");
    if (after_first_file) {
      e2e::write_file(d->path() + "/first.b", data_file(kFirstFileRows / 20));
      e2e::write_file(d->path() + "/files.lis", "first.b\na.b\n");
    }
  }
  const std::string arg = after_first_file ? "files.lis" : "a.b";
  RunResult want = e2e::run_program(e2e::program(), run.ref.path(), {arg}, std::nullopt);
  if (want.exit_status != 0) return false;
  run.want_out = want.out;
  run.want_table = e2e::read_file(run.ref.path() + "/" + table);
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::vector<std::string> argv = prefix;
    argv.push_back(e2e::program());
    argv.push_back(arg);
    const int out = open_for_output(run.io.path() + "/out");
    const int err = open_for_output(run.io.path() + "/err");
    run.child.emplace(argv, run.dir.path(), out, err);
    ::close(out);
    ::close(err);
    const off_t whole = static_cast<off_t>(run.want_table.size());
    if (run.child->stop_when_grown(run.dir.path() + "/" + table, 2 * 65536) &&
        e2e::read_file(run.dir.path() + "/" + table).size() + 3 * 65536 <
            static_cast<std::size_t>(whole)) {
      return true;
    }
    run.child.reset();  // ended, or too near its end: once more
  }
  return false;
}

// The prefix that runs the program on the first n CPUs it may use.
std::vector<std::string> on_cpus(std::size_t n) {
  const std::vector<int> cpus = allowed_cpus();
  std::string list;
  for (std::size_t k = 0; k < n && k < cpus.size(); ++k) {
    list += (k ? "," : "") + std::to_string(cpus[k]);
  }
  return {"/usr/bin/taskset", "-c", list};
}

// The thread sanitizer's runtime starts a thread of its own with the
// program's first.
#if defined(__SANITIZE_THREAD__)
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif

TEST(ReliabilitySignals, AStopWritesOutWholeRowsAndSaysWhere) {
  if (::access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no taskset";
  struct Case {
    const char* what;
    int signal_number;
    std::string name;
    std::string prm;
    std::string table;
    std::size_t cpus;  // 0: all it may use
    int threads;       // while frozen; 0: not checked
    bool after_first_file = false;  // a list of two, stopped in the second
  };
  const std::size_t header = 2 * 58;
  const Case cases[] = {
      // One CPU: the sequential walk, one thread.
      {"sequential, a table per data file", SIGTERM, "SIGTERM", parameter_file(), "a.TAB", 1, 1},
      // Two CPUs: one worker beside the walk, which formats parcels too
      // (text rows need no writer thread); three CPUs: two workers.
      {"one worker and the walk", SIGTERM, "SIGTERM", parameter_file(), "a.TAB", 2, 2},
      {"two workers, one table for the run", SIGINT, "SIGINT",
       parameter_file({{13, "T 'ALL.TAB'"}}), "ALL.TAB", 3, 3},
      {"every worker", SIGHUP, "SIGHUP", parameter_file(), "a.TAB", 0, 0},
      // The stop line counts the rows of the second file's own table.
      {"a table per data file, the second of a list", SIGTERM, "SIGTERM", parameter_file(),
       "a.TAB", 0, 0, true},
      {"a table per data file, the second of a list, sequential", SIGINT, "SIGINT",
       parameter_file(), "a.TAB", 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.cpus > allowed_cpus().size()) continue;
    CaughtRun run;
    ASSERT_TRUE(catch_in_walk(run, c.prm, c.table,
                              c.cpus ? on_cpus(c.cpus) : std::vector<std::string>{},
                              c.after_first_file))
        << "the run could not be caught in its walk";
    if (c.threads != 0) {
      EXPECT_EQ(run.child->threads(), c.threads + (c.threads > 1 ? kRuntimeThreads : 0));
    }
    run.child->send(c.signal_number);
    run.child->send(SIGCONT);
    const int status = run.child->wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal_number)
        << describe_wait(status);

    const std::string got = e2e::read_file(run.dir.path() + "/" + c.table);
    ASSERT_GT(got.size(), header);
    EXPECT_LT(got.size(), run.want_table.size());
    // Whole rows: a prefix of the complete table that ends at a row's end.
    EXPECT_TRUE(run.want_table.compare(0, got.size(), got) == 0);
    EXPECT_EQ((got.size() - header) % 58, 0u);
    EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
    const std::size_t rows = (got.size() - header) / 58;
    // Nor any disk room reserved past its end.
    EXPECT_TRUE(holds_no_room_past_its_end(run.dir.path() + "/" + c.table));
    EXPECT_EQ(e2e::read_file(run.io.path() + "/err"), "veskaron: stopped by " + c.name + "; " +
                                                          c.table + " ends after " +
                                                          std::to_string(rows) + " rows\n");
    // The console stops where the walk began: nothing claims the file done.
    const std::string out = e2e::read_file(run.io.path() + "/out");
    const std::size_t walk = run.want_out.rfind("Closing:");
    ASSERT_NE(walk, std::string::npos);
    EXPECT_EQ(out, run.want_out.substr(0, walk - 2));
    if (c.after_first_file) {
      // The first file's table is whole, and its rows are not the second's.
      const std::string first = e2e::read_file(run.dir.path() + "/first.TAB");
      EXPECT_TRUE(first == e2e::read_file(run.ref.path() + "/first.TAB"));
      EXPECT_EQ(first.size(), header + 58u * kFirstFileRows);
      EXPECT_NE(out.find(" Total shots output: " + i11(kFirstFileRows)), std::string::npos) << out;
    }
  }
}

TEST(ReliabilitySignals, AStopEndsAWaitOnTheOutside) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "system call numbers of x86-64";
#endif
  struct Case {
    const char* what;
    bool fifo_parameters;  // else the console question
    int call;              // the call it waits in
    int signal_number;
    std::string name;
  };
  const Case cases[] = {
      {"a parameter file that is a FIFO without writer", true, 257 /* openat */, SIGTERM,
       "SIGTERM"},
      {"the console question", false, 271 /* ppoll, before its read */, SIGINT, "SIGINT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir, io;
    if (c.fifo_parameters) {
      ASSERT_EQ(::mkfifo((dir.path() + "/VESKARON.PRM").c_str(), 0644), 0);
    } else {
      e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file());
    }
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);  // never written
    const int out = open_for_output(io.path() + "/out");
    const int err = open_for_output(io.path() + "/err");
    Child child({e2e::program()}, dir.path(), out, err, in[0]);
    ::close(out);
    ::close(err);
    ::close(in[0]);
    // Seen twice in the call, and for the console after its question, so
    // that the wait is the one meant.
    const std::string question = "QUAV or List of Binary QUAV Files:";
    for (int seen = 0; seen < 2; ++seen) {
      ASSERT_TRUE(child.wait_in_call(c.call));
      if (!c.fifo_parameters &&
          e2e::read_file(io.path() + "/out").find(question) == std::string::npos) {
        seen = -1;
      }
      timespec t{0, 20 * 1000 * 1000};
      ::nanosleep(&t, nullptr);
    }
    child.send(c.signal_number);
    const int status = child.wait_status();
    ::close(in[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal_number)
        << describe_wait(status);
    EXPECT_EQ(e2e::read_file(io.path() + "/err"), "veskaron: stopped by " + c.name + "\n");
  }
}

TEST(ReliabilitySignals, ASecondSignalEndsAtOnce) {
  CaughtRun run;
  ASSERT_TRUE(catch_in_walk(run, parameter_file(), "a.TAB", {}));
  run.child->send(SIGTERM);
  run.child->send(SIGINT);
  run.child->send(SIGCONT);
  const int status = run.child->wait_status();
  EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGINT))
      << describe_wait(status);
}

TEST(ReliabilitySignals, ASignalIgnoredAtTheStartStaysIgnored) {
  struct Case {
    const char* what;
    int signal_number;
    const char* trap;
  };
  // A background job's SIGINT, nohup's SIGHUP.
  const Case cases[] = {{"SIGINT", SIGINT, "trap '' INT"}, {"SIGHUP", SIGHUP, "trap '' HUP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaughtRun run;
    ASSERT_TRUE(catch_in_walk(run, parameter_file(), "a.TAB",
                              {"/bin/sh", "-c", std::string(c.trap) + "; exec \"$0\" \"$@\""}));
    run.child->send(c.signal_number);
    run.child->send(SIGCONT);
    const int status = run.child->wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_wait(status);
    EXPECT_EQ(e2e::read_file(run.io.path() + "/out"), run.want_out);
    EXPECT_TRUE(e2e::read_file(run.dir.path() + "/a.TAB") == run.want_table);
  }
}

// The signals a thread of the child keeps blocked (SigBlk in its status),
// by thread id.
std::vector<std::pair<long, std::uint64_t>> blocked_signals(pid_t pid) {
  std::vector<std::pair<long, std::uint64_t>> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
    const std::string status = e2e::read_file(entry.path().string() + "/status");
    const std::size_t at = status.find("\nSigBlk:");
    if (at == std::string::npos) continue;
    threads.emplace_back(std::stol(entry.path().filename().string()),
                         std::strtoull(status.c_str() + at + 8, nullptr, 16));
  }
  return threads;
}

// A run frozen while it waits for the list's next entry (a FIFO that got
// one): a stop signal taken by any thread but the main one would leave that
// wait going on, so every other thread (the row workers, their writer, the
// netCDF encoder's deflaters) has the three stop signals blocked. Then the
// signal stops the run there.
TEST(ReliabilitySignals, EveryThreadButTheMainOneBlocksTheStopSignals) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "system call numbers of x86-64";
#endif
  if (allowed_cpus().size() < 2) GTEST_SKIP() << "one CPU: the run starts no thread";
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string table;
  };
  std::vector<Case> cases = {{"text rows through the row pipeline", {}, "ALL.TAB"}};
  if (VESKARON_HAVE_NETCDF) cases.push_back({"netCDF, one table for the run", {"--format=netcdf"}, "ALL.nc"});
  const std::uint64_t stop_signals =
      (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir, io;
    e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file({{13, "T '" + c.table + "'"}}));
    e2e::write_file(dir.path() + "/a.b", data_file(300));
    const std::string list = dir.path() + "/files.lis";
    ASSERT_EQ(::mkfifo(list.c_str(), 0644), 0);
    // Read and write, so that opening it waits for nobody.
    const int entries = ::open(list.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(entries, 0);
    ASSERT_EQ(::write(entries, "a.b\n", 4), 4);
    std::vector<std::string> argv = {e2e::program()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("files.lis");
    const int out = open_for_output(io.path() + "/out");
    const int err = open_for_output(io.path() + "/err");
    Child child(argv, dir.path(), out, err);
    ::close(out);
    ::close(err);
    // a.b done, and then the main thread reading the list again: nothing
    // else is read after its rows.
    while (e2e::read_file(io.path() + "/out").find(" Total shots output:") == std::string::npos) {
      int st;
      ASSERT_NE(::waitpid(child.pid(), &st, WNOHANG), child.pid()) << "the run ended: " << describe_wait(st);
      sleep_a_little();
    }
    ASSERT_TRUE(child.wait_in_call(271 /* ppoll, before its read */)) << describe_wait(child.wait_status());
    const auto threads = blocked_signals(child.pid());
    ASSERT_GT(threads.size(), 1u) << "the run started no thread";
    for (const auto& [tid, blocked] : threads) {
      SCOPED_TRACE("thread " + std::to_string(tid));
      if (tid == child.pid()) {
        EXPECT_EQ(blocked & stop_signals, 0u);
      } else {
        EXPECT_EQ(blocked & stop_signals, stop_signals) << std::hex << blocked;
      }
    }

    child.send(SIGTERM);
    // A run that waits on would wait for good: its list is let go at last.
    bool ended = false;
    for (int k = 0; k < 300000 && !ended; ++k) {
      siginfo_t info{};
      ended = ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid == child.pid();
      if (!ended) sleep_a_little();
    }
    ::close(entries);
    EXPECT_TRUE(ended) << "the run waited on after SIGTERM";
    const int status = child.wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << describe_wait(status);
    EXPECT_EQ(e2e::read_file(io.path() + "/err"),
              "veskaron: stopped by SIGTERM; " + c.table + " ends after 6000 rows\n");
    if (c.table.ends_with(".nc") && e2e::debian_python_has("h5py")) {
      // The stopped run's file has the rows it says, as HDF5 reads them.
      const RunResult extent = e2e::run_program(
          e2e::kDebianPython, dir.path(),
          {"-c", "import h5py; n = h5py.File('ALL.nc', 'r')['obs'].shape; assert n == (6000,), n"},
          std::nullopt);
      EXPECT_EQ(extent.exit_status, 0) << extent.err;
    }
  }
}

// ---- two runs, one table ----

TEST(ReliabilityLocks, ATableThatAnotherRunHoldsFailsToOpen) {
  // Two working folders with different settings write one table, named by
  // its full path. The first run is frozen while it holds the table.
  e2e::TempDir shared, first, second, ref, io;
  const std::string table = shared.path() + "/ALL.TAB";
  ASSERT_LT(table.size(), 60u);
  e2e::write_file(ref.path() + "/VESKARON.PRM", parameter_file({{13, "T 'ALL.TAB'"}}));
  e2e::write_file(first.path() + "/VESKARON.PRM", parameter_file({{13, "T '" + table + "'"}}));
  e2e::write_file(second.path() + "/VESKARON.PRM",
                  parameter_file({{1, "F"}, {3, "T"}, {13, "T '" + table + "'"}}));
  for (e2e::TempDir* d : {&first, &second, &ref}) {
    e2e::make_symlink(big_data_file(), d->path() + "/a.b");
  }
  ASSERT_EQ(e2e::run_program(e2e::program(), ref.path(), {"a.b"}, std::nullopt).exit_status, 0);
  const std::string want = e2e::read_file(ref.path() + "/ALL.TAB");

  std::optional<Child> holder;
  for (int attempt = 0; attempt < 5 && !holder; ++attempt) {
    const int out = open_for_output(io.path() + "/out");
    holder.emplace(std::vector<std::string>{e2e::program(), "a.b"}, first.path(), out, out);
    ::close(out);
    if (!holder->stop_when_grown(table, 2 * 65536) ||
        e2e::read_file(table).size() + 3 * 65536 >= want.size()) {
      holder.reset();
    }
  }
  ASSERT_TRUE(holder) << "the first run could not be caught in its walk";

  RunResult r = e2e::run_program(e2e::program(), second.path(), {"a.b"}, std::nullopt, 30);
  EXPECT_EQ(r.exit_status, 2) << e2e::describe_status(r);
  EXPECT_EQ(after_echo(r.out), error_line(6414));
  EXPECT_NE(r.err.find(": cannot open the table for writing: another run is writing it\n"),
            std::string::npos)
      << r.err;

  holder->send(SIGCONT);
  const int status = holder->wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_wait(status);
  EXPECT_TRUE(e2e::read_file(table) == want) << "the table is not the first run's";
}

// A device is shared, not held: one named as the table (the null device,
// made here under the table's name) that another process holds with flock
// takes the rows as any device does.
TEST(ReliabilityLocks, ADeviceNamedAsTheTableIsNotHeld) {
  e2e::TempDir dir;
  const std::string device = dir.path() + "/ALL.TAB";
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
  }
  const int held = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file({{13, "T 'ALL.TAB'"}}));
  e2e::write_file(dir.path() + "/a.b", data_file(3));
  const RunResult r = e2e::run_program(e2e::program(), dir.path(), {"a.b"}, std::nullopt, 30);
  ::close(held);
  EXPECT_EQ(r.exit_status, 0) << e2e::describe_status(r);
  EXPECT_EQ(r.err.find("another run is writing it"), std::string::npos) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" Total shots output:          60\r\n Done!\r\n"), std::string::npos) << r.out;
  struct stat st;
  ASSERT_EQ(::stat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
}

}  // namespace
}  // namespace veskaron
