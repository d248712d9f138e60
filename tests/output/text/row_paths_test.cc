// The compiled row writer against the general format interpreter: the same
// bytes for every group and every kind of value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "output/text/table_writer.h"
#include "quavgen/quavgen.h"
#include "record/shot.h"
#include "textio/console_unit.h"

namespace veskaron {
namespace {

double random_real(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: {  // any bit pattern, NaN and infinities included
      std::uint64_t bits = rng();
      double x;
      std::memcpy(&x, &bits, sizeof x);
      return x;
    }
    case 1: return std::ldexp(static_cast<double>(rng() % 2000001) - 1e6, -(int)(rng() % 12));
    case 2: return (static_cast<double>(rng() % 100000001) - 5e7) / 1000.0;
    case 3: return (static_cast<double>(rng() % 2001) - 1000.0) * 0.0005;
    case 4: return 6e8 + static_cast<double>(rng() % 100000000) * 1e-3;
    default: return (static_cast<double>(rng() % 10000001)) * 0.01 + 3.39e6;
  }
}

std::int32_t random_integer(std::mt19937_64& rng) {
  switch (rng() % 3) {
    case 0: return static_cast<std::int32_t>(rng());
    case 1: return static_cast<std::int32_t>(rng() % 200) - 100;
    default: return static_cast<std::int32_t>(rng() % 20000) - 1000;
  }
}

// The record's 16-bit pulse counts that text fields show the digits of.
constexpr const char* kPulseFields[] = {"range_correction", "pulse_energy", "reflectivity",
                                        "pulse_width",      "optical_width", "laser_energy"};

// A shot's values from a frame whose stored counts are random (the range
// any 32-bit count): the scaled values and their counts as the shot step
// makes them, for the fields laid out from the counts.
ShotValues counted_shot(std::mt19937_64& rng) {
  quavgen::Frame fr;
  fr.set_shot("shot_range", 1, random_integer(rng));
  for (const char* field : kPulseFields) {
    fr.set_shot(field, 1, static_cast<std::int64_t>(rng() % 65536));
  }
  ShotValues s;
  compute_shot_values(fr.data(), 1, FrameValues{}, CrossoverState{}, WalkSettings{}, s);
  return s;
}

// Fixed, comma- and tab-separated rows alike; the separated ones through
// the general editor column by column.
TEST(RowPaths, CompiledRowsEqualInterpretedRows) {
  std::mt19937_64 rng(20261230);
  for (int mask = 0; mask < 3 * 256; mask += 1) {
    const TableFormat format = mask < 256 ? TableFormat::kFixed
                               : mask < 512 ? TableFormat::kCsv
                                            : TableFormat::kTsv;
    std::array<bool, 8> groups;
    for (int g = 0; g < 8; ++g) groups[static_cast<std::size_t>(g)] = (mask >> g) & 1;
    TableLayout layout(groups, format);
    std::string fast_text, slow_text;
    ConsoleUnit fast(ByteSink{-1, &fast_text});
    ConsoleUnit slow(ByteSink{-1, &slow_text});
    for (int row = 0; row < 40; ++row) {
      ShotValues s = counted_shot(rng);
      FrameValues f;
      for (double* x : {&s.long_East, &s.lat_North, &s.topography, &s.planet_rad, &s.SC_long,
                        &s.SC_lat, &s.SC_radius, &s.EphemerisTime, &s.areod_lat, &s.areoid_rad,
                        &s.th_mV, &f.offndr, &f.hrlcl, &f.s_phas, &f.s_inc, &f.emissn, &f.R_wnd,
                        &f.R_dly}) {
        *x = random_real(rng);
      }
      for (std::int32_t* n : {&s.c, &s.A, &s.shot, &s.bkgrd, &s.Wct, &s.Ect, &f.pkt, &f.orbit}) {
        *n = random_integer(rng);
      }
      f.hx = static_cast<std::int16_t>(random_integer(rng));
      // A leading character keeps the console from taking a field's first
      // character as carriage control.
      fast.append("|");
      slow.append("|");
      write_table_row(fast, layout, s, f);
      write_table_row_interpreted(slow, layout, s, f);
    }
    ASSERT_EQ(fast_text, slow_text) << "groups mask " << mask;
    std::size_t expected_width = 0;
    for (const ColumnGroup& g : kColumnGroups) {
      if (layout.enabled(g.number)) expected_width += static_cast<std::size_t>(g.width);
    }
    EXPECT_EQ(layout.row_width(), expected_width);
  }
}

// The fields laid out from stored counts show what the general editor
// shows of their scaled values: every 16-bit count of the pulse fields,
// and ranges up to and past the widths of their fields, both signs.
TEST(RowPaths, CountedFieldsShowTheirValuesText) {
  std::vector<std::int64_t> ranges = {0, 1, -1, 5, -5, 99999999, -99999999, 100000000, -100000000,
                                      999999999, 1000000000, 2147483647, -2147483648};
  std::mt19937_64 rng(65535);
  for (int n = 0; n < 65536; ++n) ranges.push_back(static_cast<std::int32_t>(rng()) >> (rng() % 31));
  for (const TableFormat format : {TableFormat::kFixed, TableFormat::kCsv, TableFormat::kTsv}) {
    TableLayout layout({true, false, false, false, false, true, false, false}, format);
    std::string fast_text, slow_text;
    ConsoleUnit fast(ByteSink{-1, &fast_text});
    ConsoleUnit slow(ByteSink{-1, &slow_text});
    for (std::size_t n = 0; n < ranges.size(); ++n) {
      quavgen::Frame fr;
      fr.set_shot("shot_range", 1, ranges[n]);
      for (const char* field : kPulseFields) {
        fr.set_shot(field, 1, static_cast<std::int64_t>(n % 65536));
      }
      ShotValues s;
      compute_shot_values(fr.data(), 1, FrameValues{}, CrossoverState{}, WalkSettings{}, s);
      fast.append("|");
      slow.append("|");
      write_table_row(fast, layout, s, FrameValues{});
      write_table_row_interpreted(slow, layout, s, FrameValues{});
    }
    const auto differ = std::mismatch(fast_text.begin(), fast_text.end(), slow_text.begin(), slow_text.end());
    if (differ.first != fast_text.end() || differ.second != slow_text.end()) {
      const std::size_t at = static_cast<std::size_t>(differ.first - fast_text.begin());
      const std::size_t from = fast_text.rfind('|', at);
      FAIL() << "format " << static_cast<int>(format) << ": " << fast_text.substr(from, 80)
             << " against " << slow_text.substr(from, 80);
    }
  }
}

}  // namespace
}  // namespace veskaron
