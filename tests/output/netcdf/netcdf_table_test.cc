// The netCDF table writer, read back by the Python netCDF4 module (Debian's
// python3-netcdf4 under /usr/bin/python3) as the users' tools will read it.
#include "output/netcdf/netcdf_table.h"

#include <gtest/gtest.h>

#include "base/fatal.h"

#if VESKARON_HAVE_NETCDF

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace veskaron {
namespace {

// Fills the fields that the columns here share. Without a fill argument integer_fill stays unset,
// and such an integer column is expected to have no _FillValue in the file; a double column gets
// NaN all the same, as the checks on long_East show.
NcColumn column(std::string name, std::string units, std::string long_name, std::string c_format,
                NcType type, std::optional<std::int64_t> fill = std::nullopt) {
  NcColumn c;
  c.name = std::move(name);
  c.units = std::move(units);
  c.long_name = std::move(long_name);
  c.c_format = std::move(c_format);
  c.type = type;
  c.integer_fill = fill;
  return c;
}

// The order of these columns is a contract: append_rows fills the block by index 0 to 3 with the
// matching C++ types, and the expected type list in the read-back test follows the same order. The
// lambda lets single fields be set after construction while the vector itself stays const.
const std::vector<NcColumn> kColumns = [] {
  std::vector<NcColumn> columns = {
      column("long_East", "degrees_east", "longitude of the shot", "%9.5f", NcType::kDouble),
      column("shot", "", "shot number in the frame", "%4d", NcType::kInt16),
      column("c", "", "crossover flag", "%2d", NcType::kInt8),
      column("bkgrd", "counts", "background", "%7d", NcType::kUInt32, std::int64_t{4294967295}),
  };
  // Only the first two columns get optional attributes, so the others can show that an unset text
  // leaves no attribute behind. The empty units of shot and c serve the same check.
  columns[0].standard_name = "longitude";
  columns[0].grid_mapping = "crs";
  columns[1].comment = "from 1";
  columns[1].column_name = "shot*";
  columns[1].coordinates = "long_East";
  return columns;
}();

// Row r's values, the same wherever the row falls in blocks and chunks.
// With noise in the low bytes, as measured values have: the deflater stores
// those byte planes.
double long_east(std::uint64_t r) {
  // The row number is scrambled into bits that look random but can be computed again when the file
  // is checked. It starts from r + 1 because zero would pass through the shifts and products
  // unchanged, leaving row 0 without noise.
  std::uint64_t x = (r + 1) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  const double noise = static_cast<double>(x % 1000003) * 1e-12;
  // Rows 5, 1002, 1999 and so on are NaN, to carry missing values through the file. Elsewhere the
  // value climbs by 1/3000 a row with noise of at most about 1e-6 on top: row 3 is -179.999 plus
  // its noise.
  return r % 997 == 5 ? NAN : -180.0 + static_cast<double>(r) * 1e-3 / 3.0 + noise;
}
// The range is -20000 to 19999, which fits an int16 and uses both signs; the values start over
// after 40000 rows.
std::int16_t shot(std::uint64_t r) { return static_cast<std::int16_t>(static_cast<int>(r % 40000) - 20000); }
std::int8_t flag(std::uint64_t r) { return static_cast<std::int8_t>(static_cast<int>(r % 3) - 1); }
// The product is taken in 64 bits and cut to its low 32, so the values spread over the whole
// unsigned range, including those above the largest int32.
std::uint32_t background(std::uint64_t r) { return static_cast<std::uint32_t>(r * 2654435761u); }

// Appends rows [first, first + count) in blocks of at most block.capacity().
void append_rows(NetcdfTable& table, ColumnBlock& block, std::uint64_t first, std::uint64_t count) {
  // The block needs a capacity above zero, or n would be 0 and the loop would not end. With a
  // capacity of 5000, 39769 rows go out as seven full blocks and one of 4769.
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, block.capacity()));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t r = first + i;
      block.values<double>(0)[i] = long_east(r);
      block.values<std::int16_t>(1)[i] = shot(r);
      block.values<std::int8_t>(2)[i] = flag(r);
      block.values<std::uint32_t>(3)[i] = background(r);
    }
    // The row count has to be set after filling and before the append: the last block is usually
    // shorter than the capacity and still holds values of the block before it past row n.
    block.set_rows(n);
    table.append(block);
    first += n;
    count -= n;
  }
}

// Prints a file as "key<TAB>value" lines: dimensions, attributes with their
// types, variables with their types, compression and chunks, and every value.
constexpr const char* kReader = R"(
import sys, netCDF4, numpy
def fmt(x):
    if isinstance(x, str): return 'str:' + x.replace('\n', '\\n')
    if isinstance(x, (float, numpy.floating)): return type(x).__name__ + ':' + repr(float(x))
    return type(x).__name__ + ':' + str(int(x))
def val(x):
    if isinstance(x, str): return x
    if isinstance(x, (float, numpy.floating)): return repr(float(x))
    return str(int(x))
ds = netCDF4.Dataset(sys.argv[1])
ds.set_auto_maskandscale(False)
print('format\t' + ds.data_model)
for name, d in ds.dimensions.items():
    print('dim %s\t%d %s' % (name, len(d), 'unlimited' if d.isunlimited() else 'fixed'))
for a in ds.ncattrs():
    print('global %s\t%s' % (a, fmt(ds.getncattr(a))))
for name, v in ds.variables.items():
    print('var %s\t%s %s' % (name, 'string' if v.dtype is str else v.dtype, ' '.join(v.dimensions)))
    for a in v.ncattrs():
        print('att %s %s\t%s' % (name, a, fmt(v.getncattr(a))))
    if not v.dimensions:
        continue
    f = v.filters()
    print('filters %s\tzlib=%s shuffle=%s level=%d chunks=%s' % (name, f['zlib'], f['shuffle'], f['complevel'], v.chunking()))
    values = netCDF4.chartostring(v[:], encoding='ascii') if v.dtype == 'S1' else v[:]
    print('values %s\t%s' % (name, ' '.join(val(x) for x in values)))
)";

// The static keeps the answer, so the Python interpreter is started for this question once per
// process, however many tests ask.
bool python_netcdf4() {
  static const bool present = e2e::debian_python_has("netCDF4");
  return present;
}

// Runs kReader on the file and turns its output into a map. A failed run is recorded but does not
// end the test; the keys it did not print are then absent. Callers look values up with operator[],
// which inserts an empty text for an absent key, so a check that an attribute is missing must use
// count() before anything indexes that key.
std::map<std::string, std::string> read_back(const e2e::TempDir& dir, const std::string& file) {
  const std::string script = dir.path() + "/read.py";
  e2e::write_file(script, kReader);
  e2e::RunResult r = e2e::run_program(e2e::kDebianPython, dir.path(), {script, file}, std::nullopt);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::map<std::string, std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // The split is at the first tab, since keys hold spaces ("att shot comment"). Newlines within
    // text attributes do not break the lines, because the script prints them as a backslash and an
    // n.
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) lines[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return lines;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The last member of each attribute tells which of the two values counts: false takes the text,
// true the number. So title is read back as str:shots and scale as float64:0.5. The container crs
// becomes a variable without dimensions that carries its attributes.
NcOptions options(int deflate) {
  NcOptions o;
  o.deflate_level = deflate;
  o.program = "veskaron";
  o.version = "9.8.7";
  o.run_time = 1767225600;  // 2026-01-01T00:00:00Z
  o.command_line = "veskaron --format=netcdf 'a b.lis'";
  o.attributes = {{"title", "shots", 0, false}, {"scale", "", 0.5, true}};
  o.containers = {{"crs", {{"grid_mapping_name", "latitude_longitude", 0, false}, {"earth_radius", "", 3.5e6, true}}}};
  return o;
}

// Three data files as trajectories: 3 rows in two blocks, none, and enough
// to fill chunks both from whole blocks and from gathered pieces.
constexpr std::uint64_t kRows[] = {3, 0, 2 * NetcdfTable::kRawChunkRows + 7001};

// Goes through the three ways a trajectory can end: by the next begin_trajectory, by
// end_trajectory, and by close. The table must have been created with kColumns. The row numbers
// run on across trajectories (0 to 2, then from 3), so that row r of the file holds the values
// made for r, which the read-back relies on.
void write_three_trajectories(NetcdfTable& table, std::size_t block_rows) {
  ColumnBlock block(kColumns, block_rows);
  table.set_text_attribute("output_name", "TESK.nc");
  table.set_real_attribute("orbit_model_threshold", 0.25);
  table.set_integer_attribute("header_lines", 2);
  table.begin_trajectory("orbit01.dat", "7.12");
  append_rows(table, block, 0, 2);
  append_rows(table, block, 2, 1);
  table.begin_trajectory("orbit02.dat", "7.00");  // ends the first
  table.end_trajectory();
  table.begin_trajectory("orbit03.dat", "7.13");
  append_rows(table, block, 3, kRows[2]);
  // The counts are read before close, since a closed table reports no rows; they cover the rows of
  // the trajectory still open.
  EXPECT_EQ(table.rows(), kRows[0] + kRows[1] + kRows[2]);
  EXPECT_EQ(table.trajectories(), 3u);
  table.close();  // ends the last trajectory
  EXPECT_FALSE(table.is_open());
}

TEST(NetcdfTable, WritesColumnsTrajectoriesAndAttributes) {
  if (!python_netcdf4()) GTEST_SKIP() << "python3-netcdf4 is not installed";
  struct Case {
    int deflate;
    std::size_t block_rows;
    const char* filters;
  };
  // The block sizes are chosen against the chunk sizes. The long trajectory starts at row 3, so
  // blocks of 8192 straddle each chunk boundary of 8192. A block of 24577 rows covers rows 3 to
  // 24579: it completes the first chunk, holds the next two whole and leaves 4 rows over.
  const Case cases[] = {
      {0, 5000, "zlib=False shuffle=False level=0 chunks=[16384]"},
      // After the first 3 rows, a block that ends a chunk and holds a whole one.
      {0, 2 * NetcdfTable::kRawChunkRows - 3, "zlib=False shuffle=False level=0 chunks=[16384]"},
      {1, NetcdfTable::kChunkRows, "zlib=True shuffle=True level=1 chunks=[8192]"},
      {9, 3 * NetcdfTable::kChunkRows + 1, "zlib=True shuffle=True level=9 chunks=[8192]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("deflate " + std::to_string(c.deflate) + ", blocks of " + std::to_string(c.block_rows));
    e2e::TempDir dir;
    const std::string path = dir.path() + "/orbit01.nc";
    NetcdfTable table;
    table.create(path, "orbit01.nc", kColumns, options(c.deflate));
    EXPECT_TRUE(table.is_open());
    write_three_trajectories(table, c.block_rows);

    std::map<std::string, std::string> got = read_back(dir, path);
    // With raw chunks of 16384 rows the third trajectory has 39769 rows and the file 39772, which
    // is no multiple of either chunk size, so the last chunk is always a partial one.
    const std::uint64_t total = kRows[0] + kRows[1] + kRows[2];
    EXPECT_EQ(got["format"], "NETCDF4");
    EXPECT_EQ(got["dim obs"], std::to_string(total) + " unlimited");
    EXPECT_EQ(got["dim trajectory"], "3 unlimited");

    const std::map<std::string, std::string> globals = {
        {"Conventions", "str:CF-1.8"},
        {"featureType", "str:trajectory"},
        {"program", "str:veskaron"},
        {"program_version", "str:9.8.7"},
        {"history", "str:2026-01-01T00:00:00Z: veskaron --format=netcdf 'a b.lis' (veskaron 9.8.7)"},
        {"title", "str:shots"},
        {"scale", "float64:0.5"},
        {"output_name", "str:TESK.nc"},
        {"orbit_model_threshold", "float64:0.25"},
        {"header_lines", "int64:2"},
        {"data_files",
         "str:orbit01.dat (label version 7.12)\\norbit02.dat (label version 7.00)\\n"
         "orbit03.dat (label version 7.13)"},
    };
    for (const auto& [name, value] : globals) EXPECT_EQ(got["global " + name], value) << name;

    // Fixed-length texts, as long as the longest.
    EXPECT_EQ(got["var trajectory_name"], "|S1 trajectory name_strlen");
    // The text dimensions are sized by the data: "orbit01.dat" has 11 characters and "7.12" has 4.
    // Their lengths are known only once the trajectories are, while the dimension printed here is
    // a fixed one.
    EXPECT_EQ(got["dim name_strlen"], "11 fixed");
    EXPECT_EQ(got["var label_version"], "|S1 trajectory version_strlen");
    EXPECT_EQ(got["dim version_strlen"], "4 fixed");
    EXPECT_EQ(got["att trajectory_name cf_role"], "str:trajectory_id");
    EXPECT_EQ(got["values trajectory_name"], "orbit01.dat orbit02.dat orbit03.dat");
    EXPECT_EQ(got["values label_version"], "7.12 7.00 7.13");
    EXPECT_EQ(got["var rowSize"], "int32 trajectory");
    EXPECT_EQ(got["att rowSize sample_dimension"], "str:obs");
    // The row sizes in order let a reader cut obs into trajectories. The empty one keeps its entry
    // as 0, so names, versions and sizes stay aligned.
    EXPECT_EQ(got["values rowSize"], "3 0 " + std::to_string(kRows[2]));

    const char* types[] = {"float64 obs", "int16 obs", "int8 obs", "uint32 obs"};
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
      const NcColumn& col = kColumns[i];
      SCOPED_TRACE(col.name);
      EXPECT_EQ(got["var " + col.name], types[i]);
      EXPECT_EQ(got["att " + col.name + " long_name"], "str:" + col.long_name);
      EXPECT_EQ(got["att " + col.name + " C_format"], "str:" + col.c_format);
      EXPECT_EQ(got.count("att " + col.name + " units"), col.units.empty() ? 0u : 1u);
      EXPECT_EQ(got["filters " + col.name], c.filters);
    }
    EXPECT_EQ(got["att long_East units"], "str:degrees_east");
    EXPECT_EQ(got["att long_East standard_name"], "str:longitude");
    EXPECT_EQ(got["att long_East grid_mapping"], "str:crs");
    EXPECT_EQ(got["att shot comment"], "str:from 1");
    EXPECT_EQ(got["att shot column_name"], "str:shot*");
    EXPECT_EQ(got["att shot coordinates"], "str:long_East");
    EXPECT_EQ(got.count("att c coordinates") + got.count("att c comment"), 0u);
    // The trailing space is the reader's: it prints the type, a space and the dimension names, and
    // crs has none.
    EXPECT_EQ(got["var crs"], "int32 ");
    EXPECT_EQ(got["att crs grid_mapping_name"], "str:latitude_longitude");
    EXPECT_EQ(got["att crs earth_radius"], "float64:3500000.0");
    EXPECT_EQ(got["att long_East _FillValue"], "float64:nan");
    EXPECT_EQ(got["att bkgrd _FillValue"], "uint32:4294967295");
    EXPECT_EQ(got.count("att shot _FillValue"), 0u);

    const std::vector<std::string> lon = words(got["values long_East"]);
    const std::vector<std::string> sh = words(got["values shot"]);
    const std::vector<std::string> fl = words(got["values c"]);
    const std::vector<std::string> bg = words(got["values bkgrd"]);
    // These sizes are asserted, not just expected, because the loop below indexes all four lists
    // up to total.
    ASSERT_EQ(lon.size(), total);
    ASSERT_EQ(sh.size(), total);
    ASSERT_EQ(fl.size(), total);
    ASSERT_EQ(bg.size(), total);
    int wrong = 0;
    for (std::uint64_t r = 0; r < total && wrong < 5; ++r) {
      const double v = std::strtod(lon[r].c_str(), nullptr);
      const double want = long_east(r);
      // NaN does not equal itself, so it needs its own test. The other values can be compared
      // exactly: Python's repr prints a double with enough digits for strtod to return the same
      // one.
      const bool same_real = std::isnan(want) ? std::isnan(v) : v == want;
      if (!same_real || sh[r] != std::to_string(shot(r)) || fl[r] != std::to_string(flag(r)) ||
          bg[r] != std::to_string(background(r))) {
        ADD_FAILURE() << "row " << r << ": " << lon[r] << " " << sh[r] << " " << fl[r] << " " << bg[r];
        // Five bad rows are enough to show a pattern; the loop then stops instead of printing tens
        // of thousands of failures.
        ++wrong;
      }
    }
  }
}

// A text table's file is opened (and locked) before its first line; the
// netCDF file must then take the same inode, under the lock the run holds.
TEST(NetcdfTable, ReplacesALockedFileInPlace) {
  if (!python_netcdf4()) GTEST_SKIP() << "python3-netcdf4 is not installed";
  e2e::TempDir dir;
  const std::string path = dir.path() + "/orbit01.nc";
  e2e::write_file(path, std::string(100000, 'x') + "\r\n");
  // This descriptor stands for the run's own and must stay open to the end of the test, as closing
  // it would release the lock checked below.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  struct stat before{};
  ASSERT_EQ(::fstat(fd, &before), 0);

  for (int pass = 0; pass < 2; ++pass) {  // twice: the library keeps no lock of its own
    NetcdfTable table;
    table.create(path, "orbit01.nc", kColumns, options(1));
    ColumnBlock block(kColumns, 10);
    table.begin_trajectory("orbit01.dat", "7.13");
    append_rows(table, block, 0, 10);
    table.close();
  }

  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // Writing a new file and renaming it over the old one would change the inode, and the lock would
  // stay behind on the file that was replaced.
  EXPECT_EQ(after.st_ino, before.st_ino);
  const int other = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  // A flock lock belongs to the open file, not to the process, so a second open here competes for
  // it as another program would. The attempt has to fail, and LOCK_NB makes it fail at once
  // instead of waiting forever.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the run's lock was lost";
  ::close(other);
  std::map<std::string, std::string> got = read_back(dir, path);
  EXPECT_EQ(got["values rowSize"], "10");
  EXPECT_EQ(got["dim obs"], "10 unlimited");
  ::close(fd);
}

// The name expected is the one given to create as its second argument, not the path, so messages
// show the file as the user knows it.
void expect_stop(const FatalStop& stop, int number, const char* verb, const char* name) {
  EXPECT_EQ(stop.number, number) << stop.message;
  EXPECT_EQ(stop.verb, verb) << stop.message;
  EXPECT_EQ(stop.name, name);
  EXPECT_FALSE(stop.message.empty());
}

TEST(NetcdfTable, FailedCreateStopsTheRun) {
  e2e::TempDir dir;
  NetcdfTable table;
  try {
    // The folder "none" does not exist, so the file cannot be created.
    table.create(dir.path() + "/none/t.nc", "t.nc", kColumns, options(1));
    ADD_FAILURE() << "no stop";
  } catch (const FatalStop& stop) {
    expect_stop(stop, kErrorAccessDenied, "WRITE", "t.nc");
  }
  EXPECT_FALSE(table.is_open());
  table.close();  // harmless after the stop
}

// The end of a death test's child: it re-ran the test and made a folder of
// its own, which no destructor removes after _Exit.
[[noreturn]] void exit_child(const std::string& path, int code) {
  // Cutting the path at its last slash gives the temporary folder, so path must name a file
  // directly inside it.
  e2e::remove_folder(path.substr(0, path.rfind('/')));
  std::_Exit(code);
}

// Writes under a file size limit (EFBIG), which stands for a disk that fills
// up; for a child process, which keeps the limit to itself (and the few
// bytes the library loses when a create on a full device fails). Reports the
// stop on standard error and exits 0 when the table is closed after it.
[[noreturn]] void write_under_size_limit(const std::string& path, std::uint64_t rows, int deflate) {
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit returns an error that the table can report; by
  // default the signal would kill the child.
  const rlimit limit{100000, 100000};  // the new file's metadata fits
  ::setrlimit(RLIMIT_FSIZE, &limit);
  NetcdfTable table;
  try {
    table.create(path, "t.nc", kColumns, options(deflate));
    ColumnBlock block(kColumns, 4096);
    table.begin_trajectory("orbit01.dat", "7.13");
    append_rows(table, block, 0, rows);
    table.close();
    std::fprintf(stderr, "no stop\n");
    exit_child(path, 3);
  } catch (const FatalStop& stop) {
    // The parent matches this line against its pattern. It goes to stderr, which is not buffered,
    // so _Exit does not lose it.
    std::fprintf(stderr, "%d %s %s: %s\n", stop.number, stop.verb.c_str(), stop.name.c_str(),
                 stop.message.c_str());
    // Closing after a stop must neither throw nor leave the table open; exit code 4 tells the
    // second case from 3, where no stop came.
    table.close();
    exit_child(path, table.is_open() ? 4 : 0);
  }
}

TEST(NetcdfTableDeathTest, FileSizeLimitStopsTheRun) {
  // In this style the child starts the program anew and runs the test from its beginning up to its
  // own EXPECT_EXIT, passing over the earlier ones. The limits set in the child never reach the
  // parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    bool full_device;  // the table's name a link to /dev/full
    std::uint64_t rows;
    int deflate;
    const char* verb;
  };
  // The row counts decide where the limit is hit. Twenty chunks overrun 100000 bytes while rows
  // are still being appended. A thousand rows do not fill a chunk and wait for the close, where
  // one raw chunk of doubles alone takes 16384 * 8 = 131072 bytes.
  const Case cases[] = {
      {"the create, on a full device", true, 10, 0, "WRITE"},
      {"while rows are written", false, 20 * NetcdfTable::kRawChunkRows, 0, "WRITE"},
      {"while deflated rows are written", false, 20 * NetcdfTable::kChunkRows, 1, "WRITE"},
      {"at the close", false, 1000, 0, "CLOSE"},
  };
  const bool have_full = ::access("/dev/full", W_OK) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    std::string path = dir.path() + "/t.nc";
    if (c.full_device) {
      if (!have_full) continue;
      e2e::make_symlink("/dev/full", path);
    }
    const std::string expected = std::string("6422 ") + c.verb + " t.nc: ";
    EXPECT_EXIT(write_under_size_limit(path, c.rows, c.deflate), ::testing::ExitedWithCode(0), expected);
  }
}

// Deflating threads that cannot start (an address-space limit leaving room
// for the buffers but not for six threads' stacks) leave the work to the
// writer: the file is still written whole.
[[noreturn]] void write_with_little_address_space(const std::string& path, std::uint64_t rows) {
  if (!netcdf_available()) exit_child(path, 5);  // the libraries mapped first
  long vm_kb = 0;
  std::FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %ld kB", &vm_kb) == 1) break;
  }
  if (status != nullptr) std::fclose(status);
  // The limit is what the process has mapped now plus 40 MB. If VmSize is 100000 kB, that makes
  // 140960 * 1024 = 144343040 bytes. Six stacks of the usual 8 MB would need 48 MB.
  const rlim_t bytes = static_cast<rlim_t>(vm_kb + 40 * 1024) * 1024;
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_AS, &limit);
  NetcdfTable table;
  NcOptions o = options(1);
  o.deflate_threads = 8;
  table.create(path, "t.nc", kColumns, o);
  ColumnBlock block(kColumns, 4096);
  table.begin_trajectory("orbit01.dat", "7.13");
  append_rows(table, block, 0, rows);
  table.close();
  // A closed table is back to zero rows. A FatalStop is not caught here, so exit code 0 also means
  // that neither the appends nor the close stopped.
  exit_child(path, table.rows() == 0 && !table.is_open() ? 0 : 6);
}

TEST(NetcdfTableDeathTest, DeflatingThreadsThatCannotStartLeaveTheWorkToTheWriter) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address-space limits do not fit the sanitizers";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  e2e::TempDir dir;
  const std::string path = dir.path() + "/t.nc";
  // Five chunks of rows give the deflater several chunks to share out. The empty pattern accepts
  // whatever the child prints; only its exit code counts.
  EXPECT_EXIT(write_with_little_address_space(path, 5 * NetcdfTable::kChunkRows), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veskaron

#else  // a build without the library

namespace veskaron {
namespace {

TEST(NetcdfTable, BuildWithoutTheLibraryRefuses) {
  EXPECT_FALSE(netcdf_available());
  NetcdfTable table;
  try {
    table.create("t.nc", "t.nc", {}, NcOptions{});
    ADD_FAILURE() << "no stop";
  } catch (const FatalStop& stop) {
    // The whole message is compared, so this stop cannot be mistaken for another failure to create
    // the file.
    EXPECT_EQ(stop.message, kNoNetcdfSupport);
  }
  EXPECT_FALSE(table.is_open());
}

}  // namespace
}  // namespace veskaron

#endif
