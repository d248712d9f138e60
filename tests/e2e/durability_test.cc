// What a table holds after the faults that end a run early: a full disk
// (a small tmpfs mounted for the test, where the machine lets it), a file
// size limit, too little memory, a stop signal, SIGKILL, a table moved or
// replaced during the run, two runs on one name, a run that reads what
// another would write, FIFOs and standard output as tables, and a
// read-only file system. netCDF tables are read back with ncdump.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "quavgen/quavgen.h"
#include "support/child.h"
#include "support/e2e.h"
#include "support/fixtures.h"

namespace veskaron {
namespace {

using e2e::RunResult;
using fixtures::parameter_file;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr const char* kNcdump = "/usr/bin/ncdump";

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

using fixtures::big_data_file;
constexpr long kBigRows = 800000;

// A tmpfs of the size given, or an ext4 image of it on a loop device,
// mounted in a fresh folder; mounted() is false where the machine does not
// let the test mount one.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size, bool ext4 = false) : path_(dir_.path() + "/disk") {
    if (::mkdir(path_.c_str(), 0755) != 0) return;
    if (!ext4) {
      mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
      return;
    }
    const std::string image = dir_.path() + "/disk.img";
    if (::access("/usr/sbin/mkfs.ext4", X_OK) != 0 || ::access("/bin/mount", X_OK) != 0) return;
    if (e2e::run_program("/usr/bin/truncate", "/", {"-s", size, image}, std::nullopt).exit_status !=
            0 ||
        e2e::run_program("/usr/sbin/mkfs.ext4", "/", {"-q", "-F", image}, std::nullopt)
                .exit_status != 0) {
      return;
    }
    mounted_ = e2e::run_program("/bin/mount", "/", {"-o", "loop", image, path_}, std::nullopt)
                   .exit_status == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  bool make_read_only() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  e2e::TempDir dir_;
  std::string path_;
  bool mounted_ = false;
};

#define REQUIRE_DISK(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno)

struct DiskKind {
  const char* what;
  const char* size;  // room for a few groups of the rows, not for all
  bool ext4;
  const char* deflate;
};
// A tmpfs, and ext4 on a loop device (where it can be mounted; skipped with
// a message where not), each with and without compression.
constexpr DiskKind kDisks[] = {{"tmpfs", "3m", false, "--deflate=0"},
                               {"tmpfs", "2m", false, "--deflate=1"},
                               {"ext4", "5M", true, "--deflate=0"},
                               {"ext4", "4M", true, "--deflate=1"}};

// What ncdump -h says of a netCDF file: whether it reads it, its rows and
// the early end its global attributes record.
struct NcFacts {
  bool valid = false;
  long rows = -1;
  std::string ends_early;  // empty: none
  long ends_after_rows = -1;
  std::string header;
};

// The text between the first `before` and the next `after` on its line.
std::optional<std::string> text_between(const std::string& text, std::string_view before,
                                        std::string_view after) {
  const std::size_t from = text.find(before);
  if (from == std::string::npos) return std::nullopt;
  const std::size_t start = from + before.size();
  const std::size_t end = text.find(after, start);
  if (end == std::string::npos || text.find('\n', start) < end) return std::nullopt;
  return text.substr(start, end - start);
}

NcFacts netcdf_facts(const std::string& path) {
  NcFacts f;
  const RunResult r = e2e::run_program(kNcdump, "/", {"-h", path}, std::nullopt, 60);
  f.header = r.out + r.err;
  if (r.exit_status != 0) return f;
  auto count = [](const std::optional<std::string>& digits) {
    const bool whole = digits && !digits->empty() &&
                       digits->find_first_not_of("0123456789") == std::string::npos;
    return whole ? std::stol(*digits) : -1L;
  };
  f.rows = count(text_between(r.out, "obs = UNLIMITED ; // (", " currently)"));
  if (const auto why = text_between(r.out, ":ends_early = \"", "\" ;")) f.ends_early = *why;
  f.ends_after_rows = count(text_between(r.out, ":ends_after_rows = ", "LL ;"));
  // Every value of a column reads, not only the header.
  const RunResult data =
      e2e::run_program(kNcdump, "/", {"-v", "lat_North", path}, std::nullopt, 120);
  f.valid = data.exit_status == 0 && f.rows >= 0;
  return f;
}

// Whether every row of a table of the big data file holds what its rows
// were written with: c is 2 in every one of them (a chunk never written
// would read 0), and no value of long_East is the fill value ("_").
bool holds_the_rows_written(const std::string& path) {
  const RunResult r =
      e2e::run_program(kNcdump, "/", {"-v", "c,long_East", path}, std::nullopt, 120);
  if (r.exit_status != 0) return false;
  const std::size_t data = r.out.find("\ndata:\n");
  if (data == std::string::npos) return false;
  const std::size_t east = r.out.find(" long_East =", data);
  const std::size_t c = r.out.find(" c =", data);
  if (east == std::string::npos && c == std::string::npos) return true;  // no row
  if (east == std::string::npos || c == std::string::npos) return false;
  // The c values: digits and separators only, every number 2.
  const std::size_t c_end = r.out.find(';', c);
  for (std::size_t at = c + 4; at < c_end; ++at) {
    const char ch = r.out[at];
    if (ch >= '0' && ch <= '9' && ch != '2') return false;
    if (ch == '_') return false;
  }
  const std::size_t values = east + std::strlen(" long_East =");
  return r.out.find(" _", values) == std::string::npos;
}

#define REQUIRE_NCDUMP()                                                       \
  if (!VESKARON_HAVE_NETCDF) GTEST_SKIP() << "a build without netCDF support"; \
  if (::access(kNcdump, X_OK) != 0) GTEST_SKIP() << "no ncdump (netcdf-bin)"

// A child's output and error: files of io, or the output descriptor given.
struct ChildFiles {
  ChildFiles(const std::string& io, int out_fd)
      : out(out_fd >= 0 ? out_fd : ::open((io + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)),
        err(::open((io + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)),
        own_out(out_fd < 0) {}
  ~ChildFiles() { close_files(); }
  void close_files() {
    if (own_out && out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    out = err = -1;
  }
  int out, err;
  bool own_out;
};

std::vector<std::string> program_with(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {e2e::program()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The program as a child with its output and error in files of io; killed
// and reaped when left running.
class Child : private ChildFiles, public e2e::ChildProcess {
 public:
  Child(const std::vector<std::string>& args, const std::string& cwd, const std::string& io,
        int out_fd = -1)
      : ChildFiles(io, out_fd), ChildProcess(program_with(args), cwd, out, err) {
    close_files();
  }
};

off_t size_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A folder with the parameter file and a.b linked to the big data file.
struct Folder {
  explicit Folder(const std::string& prm = parameter_file()) {
    e2e::write_file(dir.path() + "/VESKARON.PRM", prm);
    e2e::make_symlink(big_data_file(), dir.path() + "/a.b");
  }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  e2e::TempDir dir, io;
};

// A netCDF run over the big file frozen while its temporary file grows;
// false when every try ended too soon.
bool catch_netcdf_run(Folder& f, std::optional<Child>& child) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    child.emplace(std::vector<std::string>{"--format=netcdf", "a.b"}, f.dir.path(), f.io.path());
    if (child->freeze_when([&] { return size_of(f.path(".a.nc.part")) >= 300000; })) return true;
    child.reset();
  }
  return false;
}

// ---- netCDF: full disks, size limits, memory ----

TEST(DurableNetcdf, AFullDiskKeepsTheStoredRowsInAValidFile) {
  REQUIRE_NCDUMP();
  for (const DiskKind& kind : kDisks) {
    const char* deflate = kind.deflate;
    SCOPED_TRACE(std::string(kind.what) + " " + deflate);
    SmallDisk disk(kind.size, kind.ext4);
    if (!disk.mounted()) {
      std::printf("[ SKIPPED  ] %s: no %s can be mounted here\n", deflate, kind.what);
      continue;
    }
    e2e::write_file(disk.path() + "/VESKARON.PRM", parameter_file());
    e2e::make_symlink(big_data_file(), disk.path() + "/a.b");
    const RunResult r = e2e::run_program(e2e::program(), disk.path(),
                                         {"--format=netcdf", deflate, "a.b"}, std::nullopt);
    ASSERT_FALSE(r.signalled) << e2e::describe_status(r);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("\r\nrun-time error F6422: WRITE(a.nc)\r\n- write failed: No space left "
                         "on device\r\n"),
              std::string::npos)
        << r.err;
    const NcFacts f = netcdf_facts(disk.path() + "/a.nc");
    ASSERT_TRUE(f.valid) << f.header;
    EXPECT_TRUE(holds_the_rows_written(disk.path() + "/a.nc"));
    EXPECT_GT(f.rows, 0);
    EXPECT_LT(f.rows, kBigRows);
    EXPECT_EQ(f.ends_after_rows, f.rows);
    EXPECT_EQ(f.ends_early.rfind("run-time error F6422: WRITE(a.nc): write failed: No space", 0),
              0u)
        << f.ends_early;
    EXPECT_NE(
        r.err.find("veskaron: \"a.nc\": ends early, after " + std::to_string(f.rows) + " rows"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(disk.path() + "/.a.nc.part"));
  }
}

// Under a file size limit the same, and under address-space limits no
// crash: the report, with the rows kept, or the whole table.
TEST(DurableNetcdf, LimitsEndTheRunWithTheReportAndAValidFile) {
  REQUIRE_NCDUMP();
  if (kSanitized) GTEST_SKIP() << "address-space limits do not fit the sanitizers";
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  std::vector<std::string> limits = {"ulimit -f 3000", "ulimit -f 900"};
  // Where the run's threads, the libraries and the chunks meet the limit:
  // every 2 MB, the deflate levels in turn.
  for (int kb = 84000; kb <= 200000; kb += 2000)
    limits.push_back("ulimit -v " + std::to_string(kb));
  int reports = 0;
  for (std::size_t k = 0; k < limits.size(); ++k) {
    const std::string& limit = limits[k];
    const char* deflate = k % 2 == 0 ? "--deflate=0" : "--deflate=1";
    SCOPED_TRACE(limit + " " + deflate);
    Folder f;
    const RunResult r = e2e::run_program(
        "/bin/bash", f.dir.path(),
        {"-c", limit + " && exec \"$0\" \"$@\"", e2e::program(), "--format=netcdf", deflate, "a.b"},
        std::nullopt, 120);
    ASSERT_FALSE(r.signalled) << e2e::describe_status(r) << "\n" << r.err;
    const NcFacts nc = netcdf_facts(f.path("a.nc"));
    EXPECT_FALSE(exists(f.path(".a.nc.part")));
    if (r.exit_status == 0) {
      EXPECT_TRUE(nc.valid && nc.rows == kBigRows && nc.ends_early.empty()) << nc.header;
      continue;
    }
    ++reports;
    ASSERT_EQ(r.exit_status, 1) << r.err;
    const bool memory = limit.find("-v") != std::string::npos;
    EXPECT_NE(r.err.find(memory ? "\r\nrun-time error F6700: ALLOCATE(memory)\r\n"
                                : "\r\nrun-time error F6422: WRITE(a.nc)\r\n"),
              std::string::npos)
        << r.err;
    if (exists(f.path("a.nc"))) {
      ASSERT_TRUE(nc.valid) << nc.header;
      EXPECT_TRUE(holds_the_rows_written(f.path("a.nc")));
      EXPECT_FALSE(nc.ends_early.empty());
      EXPECT_EQ(nc.ends_after_rows, nc.rows);
      EXPECT_NE(r.err.find("veskaron: \"a.nc\": ends early, after " + std::to_string(nc.rows)),
                std::string::npos)
          << r.err;
    } else if (r.err.find("\"a.nc\"") != std::string::npos) {
      EXPECT_NE(
          r.err.find("veskaron: \"a.nc\": no valid table could be closed, so no table is left "
                     "at the name; the partial table is removed\n"),
          std::string::npos)
          << r.err;
    }
  }
  EXPECT_GT(reports, 2);
}

// A previous file that a full disk leaves no room to replace stays.
TEST(DurableNetcdf, WhereNoValidFileCanBeClosedThePreviousOneStays) {
  REQUIRE_NCDUMP();
  SmallDisk disk("2m");
  REQUIRE_DISK(disk);
  e2e::write_file(disk.path() + "/VESKARON.PRM", parameter_file());
  e2e::make_symlink(big_data_file(), disk.path() + "/a.b");
  // Most of the disk: a file that is no table.
  e2e::write_file(disk.path() + "/a.nc", std::string(2048 * 1024 - 12288, 'x'));
  const RunResult r =
      e2e::run_program(e2e::program(), disk.path(), {"--format=netcdf", "a.b"}, std::nullopt);
  ASSERT_FALSE(r.signalled) << e2e::describe_status(r);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("run-time error F6422: WRITE(a.nc)"), std::string::npos) << r.err;
  EXPECT_NE(
      r.err.find("veskaron: \"a.nc\": no valid table could be closed, so it keeps its earlier "
                 "content; the partial table is removed\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(size_of(disk.path() + "/a.nc"), 2048 * 1024 - 12288);
  EXPECT_FALSE(exists(disk.path() + "/.a.nc.part"));
}

// ---- netCDF: signals, a crash, other runs ----

TEST(DurableNetcdf, AStopKeepsTheRowsAndSIGKILLTheEarlierFile) {
  REQUIRE_NCDUMP();
  {
    SCOPED_TRACE("SIGTERM");
    Folder f;
    std::optional<Child> child;
    ASSERT_TRUE(catch_netcdf_run(f, child));
    EXPECT_FALSE(exists(f.path("a.nc")));  // nothing at the name before the close
    child->send(SIGTERM);
    child->send(SIGCONT);
    EXPECT_EQ(child->wait(), 128 + SIGTERM);
    const NcFacts nc = netcdf_facts(f.path("a.nc"));
    ASSERT_TRUE(nc.valid) << nc.header;
    EXPECT_TRUE(holds_the_rows_written(f.path("a.nc")));
    EXPECT_GT(nc.rows, 0);
    EXPECT_LT(nc.rows, kBigRows);
    EXPECT_EQ(nc.ends_early, "stopped by SIGTERM");
    EXPECT_EQ(nc.ends_after_rows, nc.rows);
    EXPECT_EQ(
        e2e::read_file(f.io.path() + "/err"),
        "veskaron: stopped by SIGTERM; a.nc ends after " + std::to_string(nc.rows) + " rows\n");
    EXPECT_FALSE(exists(f.path(".a.nc.part")));
  }
  {
    SCOPED_TRACE("SIGKILL, then a run that takes the partial file over");
    Folder f;
    e2e::write_file(f.path("a.nc"), "an earlier table\r\n");
    std::optional<Child> child;
    ASSERT_TRUE(catch_netcdf_run(f, child));
    child->send(SIGKILL);
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
    EXPECT_EQ(e2e::read_file(f.path("a.nc")), "an earlier table\r\n");
    EXPECT_TRUE(exists(f.path(".a.nc.part")));
    const RunResult r =
        e2e::run_program(e2e::program(), f.dir.path(), {"--format=netcdf", "a.b"}, std::nullopt);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const NcFacts nc = netcdf_facts(f.path("a.nc"));
    EXPECT_TRUE(nc.valid && nc.rows == kBigRows && nc.ends_early.empty()) << nc.header;
    EXPECT_FALSE(exists(f.path(".a.nc.part")));
  }
}

TEST(DurableNetcdf, OtherRunsAndMovedFilesAreNeverWrittenInto) {
  REQUIRE_NCDUMP();
  {
    SCOPED_TRACE("a second run on the name");
    Folder f;
    std::optional<Child> child;
    ASSERT_TRUE(catch_netcdf_run(f, child));
    const RunResult r = e2e::run_program(e2e::program(), f.dir.path(), {"--format=netcdf", "a.b"},
                                         std::nullopt, 30);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(
        r.err.find("\"a.nc\": cannot open the table for writing: another run is writing it\n"),
        std::string::npos)
        << r.err;
    child->send(SIGCONT);
    EXPECT_EQ(child->wait(), 0);
    const NcFacts nc = netcdf_facts(f.path("a.nc"));
    EXPECT_TRUE(nc.valid && nc.rows == kBigRows) << nc.header;
  }
  {
    SCOPED_TRACE("the partial file moved away");
    Folder f;
    std::optional<Child> child;
    ASSERT_TRUE(catch_netcdf_run(f, child));
    ASSERT_EQ(::rename(f.path(".a.nc.part").c_str(), f.path("moved").c_str()), 0);
    child->send(SIGCONT);
    EXPECT_EQ(child->wait(), 1);
    const std::string err = e2e::read_file(f.io.path() + "/err");
    EXPECT_NE(err.find("run-time error F6421: CLOSE(a.nc)\r\n- rename failed: the temporary file "
                       ".a.nc.part was moved or replaced"),
              std::string::npos)
        << err;
    EXPECT_FALSE(exists(f.path("a.nc")));
    // The run wrote its own file to its end, wherever it went.
    const NcFacts nc = netcdf_facts(f.path("moved"));
    EXPECT_TRUE(nc.valid && nc.rows == kBigRows) << nc.header;
  }
  {
    SCOPED_TRACE("another file written at the name meanwhile");
    Folder f;
    std::optional<Child> child;
    ASSERT_TRUE(catch_netcdf_run(f, child));
    e2e::write_file(f.path("a.nc"), "another run's table\r\n");
    const std::string other = f.path("other");
    ASSERT_EQ(::link(f.path("a.nc").c_str(), other.c_str()), 0);
    child->send(SIGCONT);
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(e2e::read_file(other), "another run's table\r\n");
    const NcFacts nc = netcdf_facts(f.path("a.nc"));
    EXPECT_TRUE(nc.valid && nc.rows == kBigRows) << nc.header;
  }
}

// A second data file of the same table name replaces the first one's file,
// and says so, as with a text table.
TEST(DurableNetcdf, ASecondDataFileOfOneTableNameSaysItReplacesTheFirst) {
  REQUIRE_NCDUMP();
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file());
  for (const char* folder : {"/a.x", "/a.y"})
    ASSERT_EQ(::mkdir((dir.path() + folder).c_str(), 0755), 0);
  e2e::write_file(dir.path() + "/a.x/1.b", fixtures::data_file(30));
  e2e::write_file(dir.path() + "/a.y/2.b", fixtures::data_file(20));
  e2e::write_file(dir.path() + "/list", "a.x/1.b\na.y/2.b\n");
  const RunResult r =
      e2e::run_program(e2e::program(), dir.path(), {"--format=netcdf", "list"}, std::nullopt);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(
      r.err,
      "veskaron: \"a.nc\": the table of \"a.y/2.b\" writes over the table of \"a.x/1.b\" (both "
      "data files give this name)\n");
  const NcFacts nc = netcdf_facts(dir.path() + "/a.nc");
  EXPECT_TRUE(nc.valid) << nc.header;
  EXPECT_NE(nc.header.find("a.y/2.b"), std::string::npos);
  EXPECT_EQ(nc.header.find("a.x/1.b"), std::string::npos);
}

// Header lines off and no row: still a valid file, of 0 rows; too few
// descriptors: the report says so, not what the library guessed.
TEST(DurableNetcdf, NoRowsIsAValidFileAndTooFewDescriptorsAreSaid) {
  REQUIRE_NCDUMP();
  {
    SCOPED_TRACE("no header lines, no row");
    e2e::TempDir dir;
    e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file({{1, "F"}, {16, "89.9"}}));
    e2e::write_file(dir.path() + "/a.b", fixtures::data_file(30));
    const RunResult r =
        e2e::run_program(e2e::program(), dir.path(), {"--format=netcdf", "a.b"}, std::nullopt);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const NcFacts nc = netcdf_facts(dir.path() + "/a.nc");
    EXPECT_TRUE(nc.valid && nc.rows == 0 && nc.ends_early.empty()) << nc.header;
  }
  // The undefined-behaviour checker's runtime needs descriptors of its own
  // to check a virtual call, and reports a sound one as broken without.
  if (::access("/bin/bash", X_OK) == 0 && !kSanitized) {
    SCOPED_TRACE("ulimit -n 6");
    e2e::TempDir dir;
    e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file());
    e2e::write_file(dir.path() + "/a.b", fixtures::data_file(30));
    const RunResult r = e2e::run_program(
        "/bin/bash", dir.path(),
        {"-c", "ulimit -n 6 && exec \"$0\" --format=netcdf a.b", e2e::program()}, std::nullopt);
    ASSERT_FALSE(r.signalled) << e2e::describe_status(r);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("Too many open files"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.path() + "/.a.nc.part"));
  }
}

// The library reads no configuration or credentials files.
TEST(DurableNetcdf, TheLibraryReadsNoRcOrCredentialFiles) {
  REQUIRE_NCDUMP();
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  if (kSanitized) GTEST_SKIP() << "the leak checker does not run under strace";
  e2e::TempDir dir, home;
  e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file());
  e2e::write_file(dir.path() + "/a.b", fixtures::data_file(30));
  e2e::write_file(home.path() + "/.ncrc", "HTTP.VERBOSE=1\n");
  const RunResult r = e2e::run_program(
      "/usr/bin/strace", dir.path(),
      {"-f", "-qq", "-e", "trace=open,openat,stat,newfstatat,access,faccessat,statx", "-o",
       dir.path() + "/trace", e2e::program(), "--format=netcdf", "a.b"},
      std::nullopt, 60, {"HOME=" + home.path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string trace = e2e::read_file(dir.path() + "/trace");
  ASSERT_NE(trace.find("a.nc"), std::string::npos) << "strace saw nothing";
  for (const char* file : {".ncrc", ".daprc", ".dodsrc", ".aws/"}) {
    std::string opened;
    for (std::size_t at = trace.find(file); at != std::string::npos;
         at = trace.find(file, at + 1)) {
      const std::size_t start = trace.rfind('\n', at) + 1;
      const std::string line = trace.substr(start, trace.find('\n', at) - start);
      if (line.find("/dev/null/") == std::string::npos) opened += line + "\n";
    }
    EXPECT_EQ(opened, "") << file;
  }
}

// ---- data files, FIFOs, standard output ----

TEST(DurableInputs, ADataFileBeingReadIsNoTableAndOneCutShortIsSaid) {
  {
    SCOPED_TRACE("a table named as the data file another run reads");
    Folder reader(parameter_file({{1, "F"}}));
    // The reader's own copy, which the other run would cut.
    e2e::TempDir data;
    const std::string file = data.path() + "/d.b";
    ASSERT_LT(file.size(), 60u);
    std::filesystem::copy_file(big_data_file(), file);
    std::filesystem::remove(reader.path("a.b"));
    e2e::make_symlink(file, reader.path("a.b"));
    std::optional<Child> child;
    child.emplace(std::vector<std::string>{"a.b"}, reader.dir.path(), reader.io.path());
    ASSERT_TRUE(child->freeze_when([&] { return size_of(reader.path("a.TAB")) >= 2 * 65536; }));
    Folder writer(parameter_file({{13, "T '" + file + "'"}}));
    const RunResult r =
        e2e::run_program(e2e::program(), writer.dir.path(), {"a.b"}, std::nullopt, 30);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find(": cannot open the table for writing: another run is reading it\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(size_of(file), size_of(big_data_file()));
    if (VESKARON_HAVE_NETCDF) {
      // A netCDF table is renamed into place, but the name is checked all the same.
      const RunResult nc = e2e::run_program(e2e::program(), writer.dir.path(),
                                            {"--format=netcdf", "a.b"}, std::nullopt, 30);
      EXPECT_EQ(nc.exit_status, 2);
      EXPECT_NE(nc.err.find(": cannot open the table for writing: another run is reading it\n"),
                std::string::npos)
          << nc.err;
      EXPECT_FALSE(exists(data.path() + "/.d.b.part"));
    }
    // Cut by a program that takes no locks: the reader says so, exit 2.
    ASSERT_EQ(::truncate(file.c_str(), size_of(file) / 2), 0);
    child->send(SIGCONT);
    EXPECT_EQ(child->wait(), 2);
    const std::string err = e2e::read_file(reader.io.path() + "/err");
    EXPECT_NE(err.find("veskaron: \"a.b\": ends before its length when opened ("),
              std::string::npos)
        << err;
    EXPECT_NE(e2e::read_file(reader.io.path() + "/out").find(" Done!"), std::string::npos);
  }
}

TEST(DurableTables, AFifoTableNeverWaitsForAReader) {
  struct Case {
    const char* what;
    bool reader;        // a reader is there at the start
    bool leaves;        // it goes after the first bytes
    int signal_number;  // sent once the pipe is full; 0: none
    int status;
  };
  const Case cases[] = {
      {"no reader", false, false, 0, 2},
      {"a reader that leaves", true, true, 0, 1},
      {"a reader that reads nothing, then SIGTERM", true, false, SIGTERM, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f(parameter_file({{13, "T 'fifo'"}}));
    ASSERT_EQ(::mkfifo(f.path("fifo").c_str(), 0644), 0);
    int reader = -1;
    if (c.reader) reader = ::open(f.path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Child child({"a.b"}, f.dir.path(), f.io.path());
    if (c.reader) {
      ASSERT_GE(reader, 0);
      // Until the pipe is full: the run then waits in a write.
      int waiting = 0;
      for (int tenths = 0; tenths < 3000 && waiting < 60000; ++tenths) {
        ::ioctl(reader, FIONREAD, &waiting);
        timespec t{0, 10 * 1000 * 1000};
        ::nanosleep(&t, nullptr);
      }
      ASSERT_GE(waiting, 60000) << "the run never filled the pipe";
      if (c.leaves) {
        ::close(reader);
        reader = -1;
      }
      if (c.signal_number != 0) child.send(c.signal_number);
    }
    EXPECT_EQ(child.wait(30), c.status);
    if (reader >= 0) ::close(reader);
    const std::string err = e2e::read_file(f.io.path() + "/err");
    if (!c.reader) {
      EXPECT_EQ(err,
                "veskaron: \"fifo\": cannot open the table for writing: it is a FIFO that no "
                "process reads\n");
      EXPECT_NE(e2e::read_file(f.io.path() + "/out").find("Error        6414 opening files"),
                std::string::npos);
    } else if (c.leaves) {
      EXPECT_EQ(e2e::strip_free_wording(err),
                "\r\nrun-time error F6421: WRITE(fifo)\r\n- <free wording>\r\n")
          << err;
      EXPECT_NE(err.find("Broken pipe"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err,
                "veskaron: stopped by SIGTERM; fifo ends in a write that the stop cut short\n");
    }
  }
}

TEST(DurableTables, StandardOutputAsTheTableMovesTheConsoleToStandardError) {
  e2e::TempDir ref;
  e2e::write_file(ref.path() + "/VESKARON.PRM", parameter_file({{13, "T 'ALL.TAB'"}}));
  e2e::write_file(ref.path() + "/a.b", fixtures::data_file(300));
  ASSERT_EQ(e2e::run_program(e2e::program(), ref.path(), {"a.b"}, std::nullopt).exit_status, 0);
  const std::string table = e2e::read_file(ref.path() + "/ALL.TAB");
  for (const char* name : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(name);
    {
      SCOPED_TRACE("standard output a pipe");
      e2e::TempDir dir;
      e2e::write_file(dir.path() + "/VESKARON.PRM",
                      parameter_file({{13, std::string("T '") + name + "'"}}));
      e2e::write_file(dir.path() + "/a.b", fixtures::data_file(300));
      const RunResult r = e2e::run_program(e2e::program(), dir.path(), {"a.b"}, std::nullopt, 30);
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_TRUE(r.out == table) << e2e::describe_difference(table, r.out);
      EXPECT_NE(r.err.find(" Done!"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Opening:a.b"), std::string::npos) << r.err;
    }
    {
      SCOPED_TRACE("standard output a file");
      e2e::TempDir dir, io;
      e2e::write_file(dir.path() + "/VESKARON.PRM",
                      parameter_file({{13, std::string("T '") + name + "'"}}));
      e2e::write_file(dir.path() + "/a.b", fixtures::data_file(300));
      const int out =
          ::open((io.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(out, 0);
      Child child({"a.b"}, dir.path(), io.path(), out);
      ::close(out);
      EXPECT_EQ(child.wait(), 0);
      const std::string got = e2e::read_file(io.path() + "/out");
      EXPECT_TRUE(got == table) << e2e::describe_difference(table, got);
      EXPECT_NE(e2e::read_file(io.path() + "/err").find(" Done!"), std::string::npos);
    }
  }
}

// ---- text tables: a failed write, a stop before the first row ----

TEST(DurableTables, AFailedWriteCutsATextTableBackToItsLastWholeRow) {
  struct Case {
    const char* what;
    std::string disk_size;  // empty: a file size limit instead
    const char* reason;
  };
  const Case cases[] = {{"a full tmpfs", "1m", "No space left on device"},
                        {"a full ext4", "4M", "No space left on device"},
                        {"ulimit -f 300", "", "File too large"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<SmallDisk> disk;
    e2e::TempDir plain;
    std::string dir = plain.path();
    if (!c.disk_size.empty()) {
      disk.emplace(c.disk_size, c.disk_size == "4M");
      if (!disk->mounted()) {
        std::printf("[ SKIPPED  ] %s: cannot be mounted here\n", c.what);
        continue;
      }
      dir = disk->path();
    }
    e2e::write_file(dir + "/VESKARON.PRM", parameter_file());
    e2e::make_symlink(big_data_file(), dir + "/a.b");
    const RunResult r =
        c.disk_size.empty()
            ? e2e::run_program("/bin/bash", dir,
                               {"-c", "ulimit -f 300 && exec \"$0\" a.b", e2e::program()},
                               std::nullopt)
            : e2e::run_program(e2e::program(), dir, {"a.b"}, std::nullopt);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    const std::string got = e2e::read_file(dir + "/a.TAB");
    const std::size_t header = 2 * 58;
    ASSERT_GT(got.size(), header);
    EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
    EXPECT_EQ((got.size() - header) % 58, 0u);
    const std::size_t rows = (got.size() - header) / 58;
    EXPECT_EQ(r.err,
              "\r\nrun-time error F6422: WRITE(a.TAB)\r\n- write failed: " + std::string(c.reason) +
                  "; a.TAB keeps " + std::to_string(rows) + " whole rows\r\n");
  }
}

TEST(DurableTables, AStopBeforeTheFirstRowSaysTheTableKeepsItsEarlierContent) {
  // Header lines off, a region that keeps no shot, and a list of the big
  // file many times over: the walk goes on without a row.
  Folder f(parameter_file({{1, "F"}, {13, "T 'ALL.TAB'"}, {16, "89.9"}}));
  std::string list;
  for (int i = 0; i < 40; ++i) list += "a.b\n";
  e2e::write_file(f.path("list"), list);
  e2e::write_file(f.path("ALL.TAB"), "row 1\r\nrow 2\r\nrow 3\r\n");
  Child child({"list"}, f.dir.path(), f.io.path());
  ASSERT_TRUE(child.freeze_when([&] {
    if (!exists(f.io.path() + "/out")) return false;
    const std::string out = e2e::read_file(f.io.path() + "/out");
    return out.find("Opening:a.b") != out.rfind("Opening:a.b");
  })) << "the run ended before its second data file";
  child.send(SIGTERM);
  child.send(SIGCONT);
  EXPECT_EQ(child.wait(), 128 + SIGTERM);
  EXPECT_EQ(e2e::read_file(f.io.path() + "/err"),
            "veskaron: stopped by SIGTERM; ALL.TAB keeps its earlier content\n");
  EXPECT_EQ(e2e::read_file(f.path("ALL.TAB")), "row 1\r\nrow 2\r\nrow 3\r\n");
}

// ---- the system's own reasons ----

TEST(DurableTables, ATableOnAReadOnlyFileSystemSaysSo) {
  SmallDisk disk("1m");
  REQUIRE_DISK(disk);
  const std::string table = disk.path() + "/ALL.TAB";
  ASSERT_LT(table.size(), 60u);
  e2e::write_file(table, "old\r\n");
  ASSERT_TRUE(disk.make_read_only());
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file({{13, "T '" + table + "'"}}));
  e2e::write_file(dir.path() + "/a.b", fixtures::data_file(30));
  {
    SCOPED_TRACE("fixed");
    const RunResult r = e2e::run_program(e2e::program(), dir.path(), {"a.b"}, std::nullopt);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("- write failed: Read-only file system"), std::string::npos) << r.err;
  }
  if (VESKARON_HAVE_NETCDF) {
    SCOPED_TRACE("netCDF");
    const RunResult r =
        e2e::run_program(e2e::program(), dir.path(), {"--format=netcdf", "a.b"}, std::nullopt);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find(": cannot open the table for writing: Read-only file system\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(e2e::read_file(table), "old\r\n");
}

}  // namespace
}  // namespace veskaron
