#include "record/areodetic.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "record/shot.h"
#include "textio/edit.h"
#include "textio/field_editors.h"

namespace veskaron {
namespace {

// The factors of 1/f = 200 (the preset), a sphere, the ends of the range
// the series takes, and ones inside it.
const double kFactors[] = {kPresetLatitudeFactor, 1.0, 0.9, 1.1, 0.95, 1.05, 1.0 + 1e-9};

std::string csv_text(double x) {
  char text[trimmed_real_room(kAreodeticTextDecimals)];
  char* end = edit_fixed_trimmed(text, x, kAreodeticTextDecimals);
  return std::string(text, end);
}

// Both texts a table can show of the value, against the library's.
void expect_same_text(double lat, double k) {
  const double exact = areodetic_latitude(lat, k);
  const double fast = areodetic_latitude_for_text(lat, k);
  ASSERT_EQ(edit_fixed(fast, 10, kAreodeticTextDecimals), edit_fixed(exact, 10, kAreodeticTextDecimals))
      << "lat " << lat << " factor " << k;
  ASSERT_EQ(csv_text(fast), csv_text(exact)) << "lat " << lat << " factor " << k;
}

// Over the whole range, evenly and at random: the series within its bound
// of the library, and the text the library's.
TEST(AreodeticLatitude, SeriesWithinItsBoundAndTextTheLibrarys) {
  std::mt19937_64 rng(417);
  std::uniform_real_distribution<double> lat(-90.0, 90.0);
  double worst = 0.0;
  for (double k : kFactors) {
    for (double x : {0.0, -0.0, 90.0, -90.0, 45.0, 1e-300, -1e-12, 89.999999999, 1e-5}) {
      expect_same_text(x, k);
    }
    for (int n = 0; n < 200000; ++n) {
      const double x = n < 1000 ? -90.0 + 0.18 * n : lat(rng);
      double near;
      ASSERT_TRUE(areodetic_detail::near_areodetic_latitude(x, k, near)) << x;
      worst = std::fmax(worst, std::fabs(near - areodetic_latitude(x, k)));
      expect_same_text(x, k);
    }
  }
  // The tie margin is 1e-10 degrees.
  EXPECT_LE(worst, 1e-13);
}

TEST(AreodeticLatitude, TextEqualsTheLibrarysNextToTies) {
  // Latitudes whose areodetic latitude lies on a tie of the field, and
  // their neighbours: a few units in the last place, up to 1e-11 degrees,
  // and out to 3e-10 degrees, past the edges of the tie margin.
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> units(-8999999, 8999999);
  int library = 0;
  for (double k : kFactors) {
    for (int n = 0; n < 300; ++n) {
      const double tie = (units(rng) + 0.5) * 1e-5;
      const double at = std::atan(std::tan(tie * 0.017453292519943295) / k) * 57.29577951308232;
      for (int j = -40; j <= 40; ++j) {
        expect_same_text(at + j * 2.5e-13, k);
        expect_same_text(at + j * 7.3e-12, k);  // across the margin's edges
        const double ulps = std::bit_cast<double>(std::bit_cast<std::int64_t>(at) + j);
        expect_same_text(ulps, k);
        double near;
        if (areodetic_detail::near_areodetic_latitude(ulps, k, near) &&
            areodetic_latitude_for_text(ulps, k) != near) {
          ++library;
        }
      }
    }
  }
  // Most of these are close enough to a tie for the library to decide.
  EXPECT_GT(library, 300 * 81);
}

TEST(AreodeticLatitude, OutsideTheSeriesTheLibrarysOwnValue) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double lat, k;
  } cases[] = {{90.5, kPresetLatitudeFactor}, {-200.0, kPresetLatitudeFactor}, {2000.0, 1.0},
               {kNaN, kPresetLatitudeFactor}, {kInf, 1.0},  {30.0, 1.2},
               {30.0, 0.89},                 {30.0, kNaN}, {30.0, -1.0},
               {30.0, kInf}};
  for (const auto& c : cases) {
    const double exact = areodetic_latitude(c.lat, c.k);
    const double got = areodetic_latitude_for_text(c.lat, c.k);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(exact))
        << c.lat << " " << c.k;
  }
}

// The frame's latitudes side by side give each the very double it gets
// alone: random ones, ties and their neighbours, and lanes the series does
// not take (out of range, NaN) beside lanes it does, for every factor and
// an odd count too.
TEST(AreodeticLatitude, SideBySideTheSameDoublesAsOneByOne) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::mt19937_64 rng(1230);
  std::uniform_real_distribution<double> any(-90.0, 90.0);
  std::uniform_int_distribution<int> units(-8999999, 8999999);
  std::vector<double> lat;
  for (int n = 0; n < 20000; ++n) lat.push_back(any(rng));
  for (int n = 0; n < 2000; ++n) {
    const double tie = (units(rng) + 0.5) * 1e-5;
    const double at = std::atan(std::tan(tie * 0.017453292519943295) / kPresetLatitudeFactor) *
                      57.29577951308232;
    for (int j = -2; j <= 2; ++j) lat.push_back(std::bit_cast<double>(std::bit_cast<std::int64_t>(at) + j));
  }
  for (double odd : {90.5, -200.0, kNaN, 90.0, -90.0, 0.0, -0.0}) {
    lat.push_back(odd);
    lat.push_back(any(rng));
    lat.push_back(any(rng));
    lat.push_back(odd);
  }
  lat.push_back(12.5);  // an odd count: the last alone
  for (double k : {kPresetLatitudeFactor, 1.0, 0.9, 1.1, 1.2, kNaN}) {
    std::vector<double> together(lat.size());
    areodetic_latitudes_for_text(lat.data(), static_cast<int>(lat.size()), k, together.data());
    for (std::size_t i = 0; i < lat.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(together[i]),
                std::bit_cast<std::uint64_t>(areodetic_latitude_for_text(lat[i], k)))
          << "lat " << lat[i] << " factor " << k << " at " << i;
    }
  }
}

TEST(AreodeticLatitude, TypedTablesGetTheLibrarysValue) {
  // A shot step for a typed table keeps every bit; one for text may not.
  FrameValues f;
  f.frame_lat = 12.3456789;
  std::vector<std::uint8_t> rec(776, 0);
  WalkSettings settings;
  settings.areodetic_switch = true;
  ShotValues exact, text;
  compute_shot_values(rec.data(), 1, f, CrossoverState{}, settings, exact);
  settings.areod_lat_as_text = true;
  compute_shot_values(rec.data(), 1, f, CrossoverState{}, settings, text);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(exact.areod_lat),
            std::bit_cast<std::uint64_t>(areodetic_latitude(exact.lat_North, settings.latitude_factor)));
  EXPECT_EQ(edit_fixed(text.areod_lat, 10, 5), edit_fixed(exact.areod_lat, 10, 5));
}

}  // namespace
}  // namespace veskaron
