// veskaron_bench_netcdf OUTDIR [ROUNDS] [--only text|nc0|nc1] [--keep]
//
// What writing a whole table as netCDF costs beside writing it as text: the
// shots of the realistic benchmark file (1,793,656 rows, all groups: 27 reals
// and 7 integers of 8, 16 and 32 bits) go through NetcdfTable uncompressed
// and with deflate 1, in blocks the size of the row pipeline's chunks, and
// the same number of text bytes (262 a row) goes out by write(2) in 1 MiB
// calls. The rounds interleave the three, each on a fresh file; the times
// cover only the writing (for netCDF: create, appends and close; the values
// are made between the timed calls), the medians count. Prints the file sizes
// and the process's peak memory (use --only for one kind's own peak);
// --keep leaves the files for the readers to check.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal.h"
#include "output/netcdf/netcdf_table.h"

namespace {

using veskaron::ColumnBlock;
using veskaron::NcColumn;
using veskaron::NcType;
using veskaron::NetcdfTable;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kRows = 1793656;
constexpr std::size_t kBlockRows = 1148;  // the pipeline's rows a chunk on that file
constexpr std::uint64_t kTextBytes = kRows * 262;
constexpr int kShotsPerFrame = 20;

std::vector<NcColumn> columns() {
  std::vector<NcColumn> c;
  const char* reals[] = {"long_East", "lat_North", "topography", "TESKrange", "planet_rad",
                         "SC_long", "SC_lat", "SC_radius", "offndr", "EphemerisTime",
                         "areod_lat", "areoid_rad", "hrlcl", "s_phas", "s_inc",
                         "emissn", "Rcorr", "PWT", "Sigopt", "Elaser",
                         "PulseE", "RefT_pct", "th_mV", "R_wnd", "R_dly",
                         "crossover", "crossover_change"};
  for (const char* name : reals) c.push_back({name, "m", "a real column", "%10.5f", NcType::kDouble, {}});
  c.push_back({"c", "", "flag", "%2d", NcType::kInt8, {}});
  c.push_back({"A", "", "flag", "%2d", NcType::kInt8, {}});
  c.push_back({"shot", "", "shot", "%4d", NcType::kInt16, {}});
  c.push_back({"hx", "", "counter", "%3d", NcType::kInt16, {}});
  c.push_back({"Wct", "", "count", "%3d", NcType::kInt16, {}});
  c.push_back({"orbit", "", "orbit", "%6d", NcType::kInt32, {}});
  c.push_back({"bkgrd", "", "background", "%7d", NcType::kInt32, {}});
  return c;
}

// A cheap, fixed random sequence, so that every round writes the same values.
struct Random {
  std::uint64_t s = 0x9e3779b97f4a7c15u;
  double next() {  // in [0, 1)
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<double>(s >> 11) * 0x1.0p-53;
  }
};

// Values shaped like the program's: some change smoothly shot by shot, some
// are noisy, some are shared by the shots of a frame, some rarely change; a
// few reals have no value.
struct ValueMaker {
  Random random;
  std::uint64_t row = 0;
  double frame[8] = {};
  double walk[7] = {};

  void fill(ColumnBlock& block, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++row) {
      const double t = static_cast<double>(row);
      if (row % kShotsPerFrame == 0) {
        for (double& f : frame) f = 1000.0 * random.next();
      }
      for (int k = 0; k < 8; ++k) block.values<double>(static_cast<std::size_t>(k))[i] = 0.1 * k + t * 1.3e-5 * (k + 1);
      for (int k = 0; k < 7; ++k) {
        walk[k] += random.next() - 0.5;
        block.values<double>(static_cast<std::size_t>(8 + k))[i] = 3.39e6 * (k == 2) + walk[k] + 0.01 * random.next();
      }
      for (int k = 0; k < 8; ++k) block.values<double>(static_cast<std::size_t>(15 + k))[i] = frame[k];
      for (int k = 0; k < 4; ++k) block.values<double>(static_cast<std::size_t>(23 + k))[i] = 1000.0 * k + static_cast<double>(row / 100000);
      if (row % 5000 == 7) block.values<double>(2)[i] = NAN;
      block.values<std::int8_t>(27)[i] = static_cast<std::int8_t>(row % 1000 == 0);
      block.values<std::int8_t>(28)[i] = static_cast<std::int8_t>(random.next() < 0.01);
      block.values<std::int16_t>(29)[i] = static_cast<std::int16_t>(row % kShotsPerFrame + 1);
      block.values<std::int16_t>(30)[i] = static_cast<std::int16_t>((row / kShotsPerFrame) % 256);
      block.values<std::int16_t>(31)[i] = static_cast<std::int16_t>(-128 + 256 * random.next());
      block.values<std::int32_t>(32)[i] = 10123;
      block.values<std::int32_t>(33)[i] = static_cast<std::int32_t>(100000 * random.next());
    }
    block.set_rows(n);
  }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long long file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Making the values alone, for the wall times below.
double make_values(const std::vector<NcColumn>& cols) {
  ColumnBlock block(cols, kBlockRows);
  ValueMaker values;
  const auto t0 = Clock::now();
  double sink = 0;
  for (std::uint64_t done = 0; done < kRows;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockRows, kRows - done));
    values.fill(block, n);
    sink += block.values<double>(0)[0];
    done += n;
  }
  const double s = seconds(Clock::now() - t0);
  return s + (sink == 12345.678 ? 1e-9 : 0.0);  // keeps the loop
}

// The time in the writer's calls; *wall gets the whole, values made
// included (the encoder's threads go on while the values are made).
double write_netcdf(const std::string& path, int deflate, const std::vector<NcColumn>& cols, double* wall) {
  ::unlink(path.c_str());
  ColumnBlock block(cols, kBlockRows);
  ValueMaker values;
  veskaron::NcOptions options;
  options.deflate_level = deflate;
  options.program = "veskaron";
  options.version = "bench";
  options.run_time = std::time(nullptr);
  Clock::duration spent{};
  NetcdfTable table;
  const auto start = Clock::now();
  auto t0 = start;
  table.create(path, path, cols, options);
  table.begin_trajectory("realistic.dat", "7.13");
  spent += Clock::now() - t0;
  for (std::uint64_t done = 0; done < kRows;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockRows, kRows - done));
    values.fill(block, n);
    t0 = Clock::now();
    table.append(block);
    spent += Clock::now() - t0;
    done += n;
  }
  t0 = Clock::now();
  table.close();
  spent += Clock::now() - t0;
  *wall = seconds(Clock::now() - start);
  return seconds(spent);
}

double write_text(const std::string& path) {
  ::unlink(path.c_str());
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<char> buf(kChunk);
  constexpr std::string_view kRow = "137.24850 -59.99750    -503.12  390198.27   3385998.61 1 0\r\n";
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = kRow[i % kRow.size()];
  const auto t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  for (std::uint64_t left = kTextBytes; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
    std::size_t done = 0;
    while (done < want) {
      const ssize_t n = ::write(fd, buf.data() + done, want - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::perror(path.c_str());
        std::exit(1);
      }
      done += static_cast<std::size_t>(n);
    }
    left -= want;
  }
  ::close(fd);
  return seconds(Clock::now() - t0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: veskaron_bench_netcdf OUTDIR [ROUNDS] [--only text|nc0|nc1] [--keep]\n");
    return 2;
  }
  const std::string dir = argv[1];
  int rounds = 5;
  std::string only;
  bool keep = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      rounds = std::max(1, std::atoi(argv[i]));
    }
  }
  const std::vector<NcColumn> cols = columns();
  struct Kind {
    const char* name;
    int deflate;  // -1: text
    std::string path;
    std::vector<double> times;
    std::vector<double> walls;
  };
  std::vector<Kind> kinds = {{"text", -1, dir + "/bench.txt", {}, {}},
                             {"nc0", 0, dir + "/bench0.nc", {}, {}},
                             {"nc1", 1, dir + "/bench1.nc", {}, {}}};
  std::erase_if(kinds, [&](const Kind& k) { return !only.empty() && only != k.name; });
  if (kinds.empty()) {
    std::fprintf(stderr, "veskaron_bench_netcdf: --only takes text, nc0 or nc1\n");
    return 2;
  }
  const bool any_netcdf = std::any_of(kinds.begin(), kinds.end(), [](const Kind& k) { return k.deflate >= 0; });
  std::vector<double> making;
  try {
    for (int r = 0; r < rounds; ++r) {
      if (any_netcdf) making.push_back(make_values(cols));
      for (Kind& k : kinds) {
        double wall = 0;
        k.times.push_back(k.deflate < 0 ? write_text(k.path) : write_netcdf(k.path, k.deflate, cols, &wall));
        k.walls.push_back(wall);
      }
    }
  } catch (const veskaron::FatalStop& stop) {
    std::fprintf(stderr, "%s", veskaron::fatal_report_text(stop).c_str());
    return 1;
  }
  std::printf("%llu rows x %zu columns, blocks of %zu rows, %d rounds (median, min)\n",
              static_cast<unsigned long long>(kRows), cols.size(), kBlockRows, rounds);
  double text_median = 0;
  for (const Kind& k : kinds) {
    if (k.deflate < 0) text_median = median(k.times);
  }
  for (const Kind& k : kinds) {
    const double m = median(k.times);
    std::printf("%-5s %7.3f s  %7.3f s  %11lld bytes", k.name, m,
                *std::min_element(k.times.begin(), k.times.end()), file_size(k.path));
    if (text_median > 0 && k.deflate >= 0) std::printf("  %.2fx text", m / text_median);
    std::printf("\n");
  }
  // The writer's threads may work while the values are made, out of the
  // times above: the wall time beyond making the values shows the rest.
  if (any_netcdf) {
    const double make = median(making);
    std::printf("values made alone %.3f s; wall times beyond it:", make);
    for (const Kind& k : kinds) {
      if (k.deflate >= 0) std::printf("  %s %.3f s", k.name, median(k.walls) - make);
    }
    std::printf("\n");
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory %ld KB\n", usage.ru_maxrss);
  if (!keep) {
    for (const Kind& k : kinds) ::unlink(k.path.c_str());
  }
  return 0;
}
