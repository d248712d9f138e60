// The compiled row writer against the general format interpreter: the same
// bytes for every group and every kind of value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "record/shot.h"
#include "table/table_writer.h"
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
      ShotValues s;
      FrameValues f;
      for (double* x : {&s.long_East, &s.lat_North, &s.topography, &s.TESKrange, &s.planet_rad,
                        &s.SC_long, &s.SC_lat, &s.SC_radius, &s.EphemerisTime, &s.areod_lat,
                        &s.areoid_rad, &s.Rcorr, &s.PWT, &s.Sigopt, &s.Elaser, &s.PulseE,
                        &s.RefT_pct, &s.th_mV, &f.offndr, &f.hrlcl, &f.s_phas, &f.s_inc,
                        &f.emissn, &f.R_wnd, &f.R_dly}) {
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

}  // namespace
}  // namespace veskaron
