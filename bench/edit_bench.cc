// The field editors against the standard library on typical table values.
// One call per iteration: the time shown is the time per field.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "textio/edit.h"
#include "textio/field_editors.h"

namespace veskaron {
namespace {

// Times several ways of writing a number into a fixed-width text field, each on the same columns
// of pseudo-random values. The column tables give width, decimals and value range; the value
// makers turn a row of them into a vector before timing starts, and the two benchmark bodies walk
// that vector, formatting one value an iteration into a stack buffer. Registration crosses every
// column with every editor at run time, so it has to come before the benchmarks are run.
constexpr std::size_t kCount = 4096;  // a power of two: the index wraps with a mask

struct RealColumn {
  const char* name;
  int w;
  int d;
  double lo;
  double hi;
};

// Each range fits its width with the sign and point counted: 610000000.00000 takes 15 of 16
// characters, and 360.00000 fills all 9.
constexpr RealColumn kRealColumns[] = {
    {"longitude_F9.5", 9, 5, 0.0, 360.0},
    {"radius_F12.2", 12, 2, 3.38e6, 3.40e6},
    {"time_F16.5", 16, 5, 5.9e8, 6.1e8},
    {"small_F7.3", 7, 3, -5.0, 5.0},
};

struct IntegerColumn {
  const char* name;
  int w;
  std::int64_t lo;
  std::int64_t hi;
};

constexpr IntegerColumn kIntegerColumns[] = {
    {"count_I11", 11, 0, 2000000},
    {"signed_I12", 12, -2147483648LL, 2147483647LL},
};

// The fixed seed gives every editor the same sequence for a column, so their times differ by the
// work and not by the data.
std::vector<double> real_values(const RealColumn& c) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> dist(c.lo, c.hi);
  std::vector<double> v(kCount);
  for (double& x : v) x = dist(rng);
  return v;
}

std::vector<std::int64_t> integer_values(const IntegerColumn& c) {
  std::mt19937_64 rng(42);
  // Both ends are included here, unlike the real distribution, whose upper end is left out.
  std::uniform_int_distribution<std::int64_t> dist(c.lo, c.hi);
  std::vector<std::int64_t> v(kCount);
  for (std::int64_t& n : v) n = dist(rng);
  return v;
}

// F w.d by each editor. The widths come from a table at run time, as they
// come from a parsed format in the program.
enum class RealMethod { kEditFixed, kColumnEditor, kEditFixedSlow, kSnprintf, kToChars };

void bm_real(benchmark::State& state, const RealColumn& c, RealMethod editor) {
  const std::vector<double> v = real_values(c);
  // Built once outside the loop, so its setup is not timed; edit_fixed gets width and decimals
  // anew on each call.
  const veskaron::RealEditor column = real_editor(c.w, c.d);
  char buf[80];
  std::size_t i = 0;
  for (auto _ : state) {
    // With 4096 values the mask is 4095, so i = 4096 reads element 0 again.
    const double x = v[i++ & (kCount - 1)];
    switch (editor) {
      case RealMethod::kEditFixed:
        edit_fixed(buf, x, c.w, c.d);
        break;
      case RealMethod::kColumnEditor:
        column(buf, x);
        break;
      case RealMethod::kEditFixedSlow:
        detail::edit_fixed_slow(buf, x, c.w, c.d);
        break;
      case RealMethod::kSnprintf:
        std::snprintf(buf, sizeof buf, "%*.*f", c.w, c.d, x);
        break;
      case RealMethod::kToChars:
        // Takes no width, so it writes neither padding nor a terminating null: its time covers the
        // conversion alone.
        std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, c.d);
        break;
    }
    // Together these two make the compiler treat the buffer as read, or it could drop the
    // formatting.
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

enum class IntegerEditor { kEditInteger, kSnprintf };

void bm_integer(benchmark::State& state, const IntegerColumn& c, IntegerEditor editor) {
  const std::vector<std::int64_t> v = integer_values(c);
  char buf[32];
  std::size_t i = 0;
  for (auto _ : state) {
    const std::int64_t n = v[i++ & (kCount - 1)];
    if (editor == IntegerEditor::kEditInteger) {
      edit_integer(buf, n, c.w);
    } else {
      std::snprintf(buf, sizeof buf, "%*" PRId64, c.w, n);
    }
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void register_all() {
  const std::pair<const char*, RealMethod> kReal[] = {
      {"edit_fixed", RealMethod::kEditFixed},
      {"column_editor", RealMethod::kColumnEditor},
      {"snprintf", RealMethod::kSnprintf},
      {"to_chars", RealMethod::kToChars},
      {"edit_fixed_slow", RealMethod::kEditFixedSlow},
  };
  for (const RealColumn& c : kRealColumns) {
    for (const auto& [name, editor] : kReal) {
      // Names come out as editor/column, such as edit_fixed/radius_F12.2, so a filter can pick
      // either part.
      benchmark::RegisterBenchmark((std::string(name) + "/" + c.name).c_str(), bm_real, c, editor);
    }
  }
  const std::pair<const char*, IntegerEditor> kInteger[] = {
      {"edit_integer", IntegerEditor::kEditInteger},
      {"snprintf", IntegerEditor::kSnprintf},
  };
  for (const IntegerColumn& c : kIntegerColumns) {
    for (const auto& [name, editor] : kInteger) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + c.name).c_str(), bm_integer, c,
                                   editor);
    }
  }
}

}  // namespace
}  // namespace veskaron

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken out the flags it knows, so whatever is left is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  veskaron::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
