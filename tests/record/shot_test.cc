#include "record/shot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "quavgen/quavgen.h"
#include "record/frame_walk.h"

namespace veskaron {
namespace {

using quavgen::bits;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The channel scales as single-precision numbers, widened.
constexpr double kScale[5] = {0.0, static_cast<double>(2.29f), static_cast<double>(1.32f),
                              static_cast<double>(0.763f), static_cast<double>(0.44f)};

// The longitude rule, restated: each adjustment at most once.
double wrapped(double v) {
  if (v < 0) v = v + 360;
  if (v >= 360) v = v - 360;
  return v;
}

double fraction(int i) { return (i - 10.5) / 20; }

// Frame values with no zero among them, so that every term shows.
FrameValues some_frame() {
  FrameValues f;
  f.frame_time = 656123456.987654;
  f.orbit = 10234;
  f.pkt = 291;
  f.frame_lat = -0.12345671;
  f.frame_lon = 2.3456789;
  f.hx = 3;
  f.time_base = 0.123456789;
  f.sc_lat = 12.345678;
  f.sc_lon = 359.987654;
  f.sc_radius = 3789123.45;
  f.reference_radius = 3390123.45;
  f.R_dly = -9876.54;
  f.R_wnd = 123456.78;
  f.sc_lat_delta = 0.0123457;
  f.sc_lon_delta = 0.0987653;
  f.sc_radius_delta = -20.07;
  f.areoid_radius = 3392000.01;
  f.areoid_radius_delta = 10.13;
  f.lat_delta = 1.000003;
  f.lon_delta = -0.600007;
  f.frame_flags = 6;
  return f;
}

CrossoverState some_crossover() {
  CrossoverState x;
  x.lat_partial = 3.21e-5;
  x.lon_partial = -6.54e-5;
  x.crossover = 1.37;
  x.crossover_change = -0.29;
  x.previous_crossover = 137;
  return x;
}

// A shot that every setting selects but for its range and class.
void make_shot(quavgen::Frame& fr, int i, int channel = 1) {
  fr.set_shot("shot_range", i, 40000000);
  fr.set_shot("shot_class", i, 1);
  fr.set_shot("trigger_channel", i, channel);
  fr.set_shot("shot_planet_radius", i, 339500000);
}

ShotValues compute(const quavgen::Frame& fr, int i, const FrameValues& f,
                   const CrossoverState& x = CrossoverState{},
                   const WalkSettings& settings = WalkSettings{}) {
  ShotValues s;
  compute_shot_values(fr.data(), i, f, x, settings, s);
  return s;
}

// What process_shots hands on, with the run total when each row came.
struct Rows {
  const RunCounters* counters = nullptr;
  std::vector<ShotValues> shots;
  std::vector<std::int64_t> totals;

  static void write(void* context, const ShotValues& shot, const FrameValues&) {
    auto* self = static_cast<Rows*>(context);
    self->shots.push_back(shot);
    self->totals.push_back(self->counters->total_shots);
  }
  std::vector<std::int32_t> numbers() const {
    std::vector<std::int32_t> n;
    for (const ShotValues& s : shots) n.push_back(s.shot);
    return n;
  }
};

Rows process(const quavgen::Frame& fr, const FrameValues& f, const WalkSettings& settings,
             RunCounters& counters) {
  Rows rows;
  rows.counters = &counters;
  ShotValues shot;
  process_shots(fr.data(), f, CrossoverState{}, settings, counters, shot,
                RowSink{&Rows::write, &rows});
  return rows;
}

TEST(ShotSelected, ByRangeAndClass) {
  struct Case {
    const char* what;
    std::uint64_t range;  // bit pattern
    std::uint64_t shot_class;
    bool all_shots, ground_shots, selected;
  };
  constexpr Case kCases[] = {
      {"ground shot, ground shots wanted", 1, 1, false, true, true},
      {"noise shot, ground shots wanted", 1, 0, false, true, false},
      {"noise shot, noise wanted", 1, 0, false, false, true},
      {"ground shot, noise wanted", 1, 1, false, false, false},
      {"class 256, ground shots wanted", 1, 256, false, true, false},
      {"class 256, noise wanted", 1, 256, false, false, false},
      {"class 256, all shots", 1, 256, true, true, true},
      {"class 65535, all shots", 1, 0xFFFF, true, false, true},
      {"class 2, all shots", 1, 2, true, true, true},
      {"largest range", 0x7FFFFFFF, 1, false, true, true},
      {"range 0", 0, 1, false, true, false},
      {"range 0, all shots", 0, 1, true, true, false},
      {"range -1, all shots", 0xFFFFFFFF, 1, true, true, false},
      {"range -2147483648, all shots", 0x80000000, 0, true, false, false},
  };
  for (const Case& c : kCases) {
    for (int i : {1, 13, 20}) {
      SCOPED_TRACE(testing::Message() << c.what << ", shot " << i);
      quavgen::Frame fr;
      fr.set_shot("shot_range", i, bits(c.range));
      fr.set_shot("shot_class", i, bits(c.shot_class));
      WalkSettings settings;
      settings.all_shots = c.all_shots;
      settings.wanted_class = c.ground_shots ? 1 : 0;
      EXPECT_EQ(shot_selected(fr.data(), i, settings), c.selected);
    }
  }
}

TEST(ShotSelected, ClassBytesOneZeroAreNotAGroundShot) {
  quavgen::Frame fr;
  fr.set_shot("shot_range", 4, 100);
  fr.poke(0x180 + 2 * 3, std::string_view("\x01\x00", 2));
  WalkSettings settings;
  EXPECT_FALSE(shot_selected(fr.data(), 4, settings));
  settings.wanted_class = 0;
  EXPECT_FALSE(shot_selected(fr.data(), 4, settings));
  settings.all_shots = true;
  EXPECT_TRUE(shot_selected(fr.data(), 4, settings));
}

TEST(ProcessShots, CountsEachSelectedShotBeforeItsRowInShotOrder) {
  quavgen::Frame fr;
  fr.set("frame_in_orbit", 1);
  for (int i : {2, 5, 11, 20}) make_shot(fr, i);
  make_shot(fr, 7);
  fr.set_shot("shot_range", 7, 0);
  make_shot(fr, 8);
  fr.set_shot("shot_class", 8, 0);
  make_shot(fr, 9);
  fr.set_shot("shot_range", 9, -3);

  RunCounters counters;
  counters.frames_in_region = 3;
  counters.total_shots = 1000;  // from earlier frames and files
  WalkSettings settings;
  Rows rows = process(fr, some_frame(), settings, counters);
  EXPECT_EQ(rows.numbers(), (std::vector<std::int32_t>{2, 5, 11, 20}));
  EXPECT_EQ(rows.totals, (std::vector<std::int64_t>{1001, 1002, 1003, 1004}));
  EXPECT_EQ(counters.total_shots, 1004);
  EXPECT_EQ(counters.frames_in_region, 3);

  settings.all_shots = true;
  rows = process(fr, some_frame(), settings, counters);
  EXPECT_EQ(rows.numbers(), (std::vector<std::int32_t>{2, 5, 8, 11, 20}));
  EXPECT_EQ(counters.total_shots, 1009);
}

TEST(ComputeShotValues, EveryMemberInTheOrderWritten) {
  struct Raw {
    int i;
    std::int64_t planet_radius, range, channel, shot_class;
    std::int64_t range_correction, pulse_energy, reflectivity, pulse_width, optical_width,
        laser_energy;
    std::uint64_t energy_count, width_count;  // bytes
    std::int64_t background, threshold;       // of the shot's element
    std::int32_t ect, wct;                    // as read
  };
  constexpr Raw kShots[] = {
      {3, 339512377, 40012345, 2, 0, 1234, 54321, 12345, 123, 456, 4567, 200, 0xF9, -77777, 999,
       200, -7},
      {17, 338876543, 39900001, 4, 1, 65535, 65535, 65535, 65535, 65535, 65535, 0xFF, 0x80,
       2147483647, 65535, 255, -128},
  };
  const FrameValues f = some_frame();
  const CrossoverState x = some_crossover();
  WalkSettings settings;
  settings.areodetic_switch = true;
  settings.latitude_factor = 1.01007550314386;

  for (const Raw& r : kShots) {
    SCOPED_TRACE(r.i);
    quavgen::Frame fr;
    fr.set("frame_in_orbit", 7);
    fr.set_shot("shot_planet_radius", r.i, r.planet_radius);
    fr.set_shot("shot_range", r.i, r.range);
    fr.set_shot("trigger_channel", r.i, r.channel);
    fr.set_shot("shot_class", r.i, r.shot_class);
    fr.set_shot("range_correction", r.i, r.range_correction);
    fr.set_shot("pulse_energy", r.i, r.pulse_energy);
    fr.set_shot("reflectivity", r.i, r.reflectivity);
    fr.set_shot("pulse_width", r.i, r.pulse_width);
    fr.set_shot("optical_width", r.i, r.optical_width);
    fr.set_shot("laser_energy", r.i, r.laser_energy);
    fr.set_shot("energy_count", r.i, bits(r.energy_count));
    fr.set_shot("width_count", r.i, bits(r.width_count));
    const int h = (r.i - 1) / 10;
    const int c = static_cast<int>(r.channel);
    // Every other element differs, so a wrong element shows.
    fr.set_all("background", 31);
    fr.set_all("threshold_setting", 17);
    fr.set_channel("background", h, c, r.background);
    fr.set_channel("threshold_setting", h, c, r.threshold);

    const ShotValues s = compute(fr, r.i, f, x, settings);

    const double tf = (r.i - 10.5) / 20;
    double planet_rad = r.planet_radius * 0.01;
    const double lat_north =
        ((planet_rad - f.reference_radius) * x.lat_partial + f.lat_delta * tf) + f.frame_lat;
    const double long_east = wrapped(
        ((planet_rad - f.reference_radius) * x.lon_partial + tf * f.lon_delta) + f.frame_lon);
    planet_rad = (planet_rad - x.crossover) - tf * x.crossover_change;
    const double areoid_rad = f.areoid_radius_delta * tf + f.areoid_radius;

    EXPECT_EQ(s.half_frame, h);
    EXPECT_EQ(s.c, c);
    EXPECT_EQ(s.time_fraction, tf);
    EXPECT_EQ(s.SC_lat, tf * f.sc_lat_delta + f.sc_lat);
    EXPECT_EQ(s.SC_long, wrapped(tf * f.sc_lon_delta + f.sc_lon));
    EXPECT_EQ(s.lat_North, lat_north);
    EXPECT_EQ(s.long_East, long_east);
    EXPECT_EQ(s.planet_rad, planet_rad);
    EXPECT_EQ(s.TESKrange, r.range * 0.01);
    EXPECT_EQ(s.TESKrange_count, r.range);
    EXPECT_EQ(s.areoid_rad, areoid_rad);
    EXPECT_EQ(s.topography, planet_rad - areoid_rad);
    EXPECT_EQ(s.SC_radius, f.sc_radius_delta * tf + f.sc_radius);
    EXPECT_EQ(s.EphemerisTime, (r.i - 10.5) * (0.01 / f.time_base) + f.frame_time);
    EXPECT_EQ(s.areod_lat,
              std::atan(std::tan(lat_north * 0.017453292519943295) * settings.latitude_factor) *
                  57.29577951308232);
    EXPECT_EQ(s.Rcorr, r.range_correction * 0.01);
    EXPECT_EQ(s.Rcorr_count, r.range_correction);
    EXPECT_EQ(s.PulseE_count, r.pulse_energy);
    EXPECT_EQ(s.RefT_count, r.reflectivity);
    EXPECT_EQ(s.PWT_count, r.pulse_width);
    EXPECT_EQ(s.Sigopt_count, r.optical_width);
    EXPECT_EQ(s.Elaser_count, r.laser_energy);
    EXPECT_EQ(s.shot, (7 - 1) * 20 + r.i);
    EXPECT_EQ(s.PulseE, static_cast<double>(r.pulse_energy));
    EXPECT_EQ(s.RefT_pct, r.reflectivity * static_cast<double>(0.001f));
    EXPECT_EQ(s.Ect, r.ect);
    EXPECT_EQ(s.Wct, r.wct);
    EXPECT_EQ(s.PWT, r.pulse_width * static_cast<double>(0.1f));
    EXPECT_EQ(s.Sigopt, r.optical_width * static_cast<double>(0.1f));
    EXPECT_EQ(s.Elaser, r.laser_energy * static_cast<double>(0.01f));
    EXPECT_EQ(s.th_mV, kScale[c] * static_cast<double>(r.threshold));
    EXPECT_EQ(s.bkgrd, r.background);
    EXPECT_EQ(s.A, f.frame_flags + (r.shot_class == 0 ? 4 : 0));
  }
}

TEST(WrapLongitude, AddsAndSubtractsAtMostOnce) {
  struct Case {
    double in, out;
  };
  constexpr Case kCases[] = {
      {-0.5, 359.5}, {360.0, 0.0},   {-400.0, -40.0},  {720.0, 360.0},  {-360.0, 0.0},
      {0.0, 0.0},    {359.5, 359.5}, {-720.0, -360.0}, {1000.0, 640.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(wrap_longitude(c.in), c.out);
  }
}

TEST(ComputeShotValues, LongitudesFollowTheRule) {
  constexpr double kCases[][2] = {{-0.5, 359.5}, {360.0, 0.0}, {-400.0, -40.0}, {720.0, 360.0}};
  quavgen::Frame fr;
  make_shot(fr, 1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c[0]);
    FrameValues f;
    f.time_base = 0.1;
    f.sc_lon = c[0];
    f.frame_lon = c[0];
    const ShotValues s = compute(fr, 1, f);
    EXPECT_EQ(s.SC_long, c[1]);
    EXPECT_EQ(s.long_East, c[1]);
  }
}

TEST(ComputeShotValues, HalfFramesPickTheirChannelElements) {
  struct Case {
    int i, channel, half_frame, element;
    double time_fraction;
  };
  constexpr Case kCases[] = {
      {1, 1, 0, 1, -0.475}, {5, 3, 0, 3, -0.275}, {10, 2, 0, 2, -0.025},
      {11, 2, 1, 6, 0.025}, {15, 3, 1, 7, 0.225}, {20, 4, 1, 8, 0.475},
  };
  quavgen::Frame fr;
  for (int e = 1; e <= 8; ++e) {
    fr.set_element("background", e, -1000 * e);
    fr.set_element("threshold_setting", e, 10 * e + 1);
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.i);
    make_shot(fr, c.i, c.channel);
    const ShotValues s = compute(fr, c.i, some_frame());
    EXPECT_EQ(s.time_fraction, c.time_fraction);
    EXPECT_EQ(s.time_fraction, fraction(c.i));
    EXPECT_EQ(s.half_frame, c.half_frame);
    EXPECT_EQ(s.bkgrd, -1000 * c.element);
    EXPECT_EQ(s.th_mV, kScale[c.channel] * (10 * c.element + 1));
  }
}

TEST(ComputeShotValues, EphemerisTimeOfTheEndShots) {
  quavgen::Frame fr;
  make_shot(fr, 1);
  make_shot(fr, 20);
  FrameValues f;
  f.frame_time = 0.5;
  f.time_base = 0.123456789;
  // The shot spacing is formed first, then multiplied by the offset.
  EXPECT_EQ(compute(fr, 1, f).EphemerisTime, -9.5 * (0.01 / f.time_base) + f.frame_time);
  EXPECT_EQ(compute(fr, 20, f).EphemerisTime, 9.5 * (0.01 / f.time_base) + f.frame_time);
  EXPECT_NEAR(compute(fr, 1, f).EphemerisTime, 0.5 - 9.5 * 0.01 / 0.123456789, 1e-12);
  EXPECT_NEAR(compute(fr, 20, f).EphemerisTime, 0.5 + 9.5 * 0.01 / 0.123456789, 1e-12);
}

TEST(ComputeShotValues, ZeroPartialsKeepCrossoversOutOfThePosition) {
  const FrameValues f = some_frame();
  CrossoverState x;
  x.crossover = 7.5;
  x.crossover_change = -2.25;
  quavgen::Frame fr;
  for (int i : {1, 20}) {
    SCOPED_TRACE(i);
    make_shot(fr, i);
    fr.set_shot("shot_planet_radius", i, 339912345);  // well above the reference
    const ShotValues with = compute(fr, i, f, x);
    const ShotValues without = compute(fr, i, f);
    const double tf = fraction(i);
    EXPECT_EQ(with.lat_North, f.lat_delta * tf + f.frame_lat);
    EXPECT_EQ(with.long_East, wrapped(tf * f.lon_delta + f.frame_lon));
    EXPECT_EQ(with.lat_North, without.lat_North);
    EXPECT_EQ(with.long_East, without.long_East);
    EXPECT_EQ(with.planet_rad, (339912345 * 0.01 - 7.5) - tf * -2.25);
    EXPECT_NE(with.planet_rad, without.planet_rad);
    EXPECT_NE(with.topography, without.topography);
  }
}

TEST(ComputeShotValues, ShotNumberWithinTheOrbit) {
  struct Case {
    std::int64_t frame_in_orbit;
    int i;
    std::int32_t shot;
  };
  constexpr Case kCases[] = {
      {1, 1, 1}, {1, 20, 20}, {0, 1, -19}, {0, 20, 0}, {2, 1, 21}, {65535, 20, 1310700},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.frame_in_orbit << "/" << c.i);
    quavgen::Frame fr;
    fr.set("frame_in_orbit", c.frame_in_orbit);
    make_shot(fr, c.i);
    EXPECT_EQ(compute(fr, c.i, some_frame()).shot, c.shot);
  }
}

TEST(ComputeShotValues, EnergyCountUnsignedWidthCountSigned) {
  struct Case {
    std::uint64_t byte;
    std::int32_t ect, wct;
  };
  constexpr Case kCases[] = {{0xFF, 255, -1}, {0x80, 128, -128}, {0x7F, 127, 127}, {0, 0, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.byte);
    quavgen::Frame fr;
    make_shot(fr, 12);
    fr.set_shot("energy_count", 12, bits(c.byte));
    fr.set_shot("width_count", 12, bits(c.byte));
    const ShotValues s = compute(fr, 12, some_frame());
    EXPECT_EQ(s.Ect, c.ect);
    EXPECT_EQ(s.Wct, c.wct);
  }
}

TEST(ComputeShotValues, SinglePrecisionFactors) {
  quavgen::Frame fr;
  make_shot(fr, 6, 3);
  fr.set_shot("reflectivity", 6, 65535);
  fr.set_shot("pulse_width", 6, 65535);
  fr.set_shot("optical_width", 6, 3);
  fr.set_shot("laser_energy", 6, 65535);
  fr.set_shot("pulse_energy", 6, 65535);
  fr.set_shot("range_correction", 6, 65535);
  fr.set_channel("threshold_setting", 0, 3, 50);
  const ShotValues s = compute(fr, 6, some_frame());
  EXPECT_EQ(s.RefT_pct, 65.53500311274547);
  EXPECT_NE(s.RefT_pct, 65.535);
  EXPECT_EQ(s.th_mV, 38.15000057220459);
  EXPECT_GT(s.th_mV, 38.15);
  EXPECT_EQ(s.PWT, 65535 * 0.10000000149011612);
  EXPECT_EQ(s.Sigopt, 3 * 0.10000000149011612);
  EXPECT_EQ(s.Elaser, 65535 * 0.009999999776482582);
  EXPECT_EQ(s.PulseE, 65535.0);
  EXPECT_EQ(s.Rcorr, 65535 * 0.01);

  // The four channel scales at the largest setting.
  constexpr double kScales[] = {2.2899999618530273, 1.3200000524520874, 0.7630000114440918,
                                0.4399999976158142};
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    quavgen::Frame g;
    make_shot(g, 16, c);
    g.set_channel("threshold_setting", 1, c, 65535);
    EXPECT_EQ(compute(g, 16, some_frame()).th_mV, kScales[c - 1] * 65535);
  }
}

TEST(ComputeShotValues, FlagsColumnAddsFourForClassZero) {
  struct Case {
    std::int16_t frame_flags;
    std::int64_t shot_class;
    std::int32_t a;
  };
  constexpr Case kCases[] = {
      {0, 0, 4},           {0, 1, 0},   {4, 0, 8},  // the 4 bit carries
      {4, 1, 4},           {-1, 0, 3},  {32767, 0, 32771}, {-32768, 0, -32764},
      {-32768, 1, -32768}, {3, 256, 3}, {3, 2, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.frame_flags << " class " << c.shot_class);
    quavgen::Frame fr;
    make_shot(fr, 9);
    fr.set_shot("shot_class", 9, c.shot_class);
    FrameValues f = some_frame();
    f.frame_flags = c.frame_flags;
    EXPECT_EQ(compute(fr, 9, f).A, c.a);
  }
}

TEST(ComputeShotValues, AreodeticLatitudeOnlyWhileSwitchedOn) {
  quavgen::Frame fr;
  make_shot(fr, 4);
  FrameValues f = some_frame();
  WalkSettings off;
  ShotValues s;
  for (double lat : {45.0, -30.0}) {
    f.frame_lat = lat;
    compute_shot_values(fr.data(), 4, f, CrossoverState{}, off, s);
    EXPECT_EQ(s.areod_lat, 0.0);
    EXPECT_EQ(s.lat_North, f.lat_delta * fraction(4) + lat);
  }

  WalkSettings on;
  on.areodetic_switch = true;
  on.latitude_factor = 1.01007550314386;
  for (double lat : {45.0, -30.0, 0.0, 89.9}) {
    SCOPED_TRACE(lat);
    f.frame_lat = lat;
    compute_shot_values(fr.data(), 4, f, CrossoverState{}, on, s);
    EXPECT_EQ(s.areod_lat,
              std::atan(std::tan(s.lat_North * 0.017453292519943295) * 1.01007550314386) *
                  57.29577951308232);
  }
  // Filled in place: with the switch off the member keeps what it holds.
  const double kept = s.areod_lat;
  f.frame_lat = 10.0;
  compute_shot_values(fr.data(), 4, f, CrossoverState{}, off, s);
  EXPECT_EQ(s.areod_lat, kept);
}

TEST(ComputeShotValues, ChannelOutsideOneToFourHasNoThresholdOrBackground) {
  constexpr std::uint64_t kChannels[] = {0, 5, 0xFF, 0x7F, 0x80};
  quavgen::Frame fr;
  fr.set("frame_in_orbit", 1);
  fr.set_all("background", 1234);
  fr.set_all("threshold_setting", 100);
  for (int k = 0; k < 5; ++k) {
    const int i = 2 * k + 3;
    make_shot(fr, i);
    fr.set_shot("trigger_channel", i, bits(kChannels[k]));
    fr.set_shot("shot_range", i, 12345 + k);
  }
  make_shot(fr, 1, 1);
  const FrameValues f = some_frame();
  for (int k = 0; k < 5; ++k) {
    const int i = 2 * k + 3;
    SCOPED_TRACE(i);
    // After a shot that had both, in the same record.
    ShotValues s;
    compute_shot_values(fr.data(), 1, f, CrossoverState{}, WalkSettings{}, s);
    ASSERT_NE(s.bkgrd, 0);
    compute_shot_values(fr.data(), i, f, CrossoverState{}, WalkSettings{}, s);
    EXPECT_EQ(s.c, static_cast<std::int8_t>(kChannels[k]));
    EXPECT_EQ(s.th_mV, 0.0);
    EXPECT_EQ(s.bkgrd, 0);
    EXPECT_EQ(s.TESKrange, (12345 + k) * 0.01);
    EXPECT_EQ(s.shot, i);
    EXPECT_EQ(s.A, f.frame_flags);
  }
  // Such shots are counted and written like any other.
  RunCounters counters;
  Rows rows = process(fr, f, WalkSettings{}, counters);
  EXPECT_EQ(rows.numbers(), (std::vector<std::int32_t>{1, 3, 5, 7, 9, 11}));
  EXPECT_EQ(counters.total_shots, 6);
  EXPECT_EQ(rows.shots[1].bkgrd, 0);
  EXPECT_EQ(rows.shots[1].th_mV, 0.0);
}

TEST(ComputeShotValues, ZeroTimeBaseGivesInfiniteTimes) {
  quavgen::Frame fr;
  fr.set("frame_in_orbit", 1);
  for (int i = 1; i <= 20; ++i) make_shot(fr, i);
  FrameValues f = some_frame();
  f.time_base = 0 * 1e-9;
  for (int i : {1, 10, 11, 20}) {
    SCOPED_TRACE(i);
    const ShotValues s = compute(fr, i, f);
    EXPECT_EQ(s.EphemerisTime, i <= 10 ? -kInf : kInf);
    EXPECT_EQ(s.TESKrange, 40000000 * 0.01);
    EXPECT_EQ(s.SC_lat, fraction(i) * f.sc_lat_delta + f.sc_lat);
  }
  RunCounters counters;
  Rows rows = process(fr, f, WalkSettings{}, counters);
  EXPECT_EQ(rows.shots.size(), 20u);
  EXPECT_EQ(counters.total_shots, 20);
}

// The builds that check the stated invariants stop at a broken one, naming
// it; the others do not evaluate it.
TEST(ShotSelectedDeathTest, ABrokenPromiseStopsTheCheckedBuilds) {
  if (!kChecksOn) GTEST_SKIP() << "this build does not check its invariants";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::uint8_t> rec(776, 0);
  const WalkSettings settings;
  EXPECT_DEATH(shot_selected(rec.data(), 21, settings), "check failed: i >= 1 && i <= 20");
}

}  // namespace
}  // namespace veskaron
