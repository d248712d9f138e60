#include "record/frame_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quavgen/quavgen.h"
#include "record/record_file.h"
#include "record/shot.h"
#include "support/e2e.h"

namespace veskaron {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

// Shot 1 of every test frame: its planet radius, raw, and its time fraction.
constexpr std::int32_t kPlanetRadius = 339100000;
constexpr double kShot1Fraction = (1 - 10.5) / 20;

// What the sink was given for one selected shot, with the crossover state
// as it stood when the row was written.
struct Row {
  std::int32_t record;  // the test frames carry their record number as orbit
  ShotValues values;
  FrameValues frame;
  CrossoverState state;
};

struct Capture {
  const CrossoverState* state = nullptr;
  std::vector<Row> rows;

  static void write(void* context, const ShotValues& shot, const FrameValues& frame) {
    auto* self = static_cast<Capture*>(context);
    self->rows.push_back({frame.orbit, shot, frame, *self->state});
  }
  RowSink sink() { return RowSink{&Capture::write, this}; }
};

// Appends a frame that the default box keeps, carrying its record number in
// orbit_number, whose only selected shot is shot 1.
quavgen::Frame& add_frame(quavgen::DataFile& file, std::int64_t orbit_model = 0) {
  quavgen::Frame& fr = file.add_frame();
  fr.set("orbit_number", static_cast<std::int64_t>(10 + file.frame_count()));
  fr.set("orbit_model", orbit_model);
  fr.set("time_base", 100000000);
  fr.set("frame_in_orbit", 1);
  fr.set("reference_radius", 339000000);
  fr.set_shot("shot_range", 1, 40000000);
  fr.set_shot("shot_class", 1, 1);
  fr.set_shot("trigger_channel", 1, 1);
  fr.set_shot("shot_planet_radius", 1, kPlanetRadius);
  return fr;
}

// A frame whose crossover raw value is `raw`, with the gate open at the
// default threshold.
quavgen::Frame& add_crossover_frame(quavgen::DataFile& file, std::int64_t raw) {
  quavgen::Frame& fr = add_frame(file, 2);
  fr.set("crossover_correction", raw);
  return fr;
}

class FrameWalkTest : public testing::Test {
 protected:
  // Walks one data file with the test's settings and run state.
  void walk(const std::string& bytes) {
    const std::string path = dir_.path() + "/f" + std::to_string(++files_) + ".b";
    e2e::write_file(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    RecordFile file(fd);
    capture_.state = &state_;
    walk_frames(file, settings_, state_, counters_, shot_, capture_.sink());
  }
  void walk(const quavgen::DataFile& file) { walk(file.bytes()); }

  // The records whose rows were written, in order.
  std::vector<std::int32_t> records() const {
    std::vector<std::int32_t> r;
    for (const Row& row : capture_.rows) r.push_back(row.record);
    return r;
  }

  // The crossover values that were in force for a row, seen both in the
  // state and in the corrected planet radius of its shot 1.
  static void expect_crossover(const Row& row, double crossover, double change) {
    SCOPED_TRACE("record " + std::to_string(row.record));
    EXPECT_EQ(row.state.crossover, crossover);
    EXPECT_EQ(row.state.crossover_change, change);
    const double radius = static_cast<double>(kPlanetRadius) * 0.01;
    EXPECT_EQ(row.values.planet_rad, (radius - crossover) - kShot1Fraction * change);
  }

  e2e::TempDir dir_;
  int files_ = 0;
  WalkSettings settings_;
  CrossoverState state_;
  RunCounters counters_;
  ShotValues shot_;
  Capture capture_;
};

TEST_F(FrameWalkTest, PrimingSetsPreviousCrossoverFromRecordsElevenAndTwelve) {
  quavgen::DataFile file;
  add_crossover_frame(file, 100);
  add_crossover_frame(file, 130);
  walk(file);

  ASSERT_EQ(records(), (std::vector<std::int32_t>{11, 12}));
  // 100 - (130 - 100) = 70, so record 11 already shows a change of 30.
  expect_crossover(capture_.rows[0], 1.0, 0.3);
  expect_crossover(capture_.rows[1], 1.3, 0.3);
  EXPECT_EQ(state_.previous_crossover, 130);
  EXPECT_EQ(counters_.frames_in_region, 2);
}

TEST_F(FrameWalkTest, PrimingIgnoresTheRegionBox) {
  struct Case {
    std::int32_t r11, r12, primed;
  };
  constexpr Case kCases[] = {
      {100, 130, 70},
      // r12 - r11 wraps to 1.
      {2147483647, -2147483648, 2147483646},
      // r12 - r11 wraps to -1.
      {-2147483648, 2147483647, -2147483647},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.r11);
    state_ = CrossoverState{};
    quavgen::DataFile file;
    add_crossover_frame(file, c.r11).set("frame_lat", 50000000);
    add_crossover_frame(file, c.r12).set("frame_lat", 50000000);
    settings_.lat_max = 40.0;
    walk(file);
    EXPECT_TRUE(capture_.rows.empty());
    EXPECT_EQ(counters_.frames_in_region, 0);
    EXPECT_EQ(state_.previous_crossover, c.primed);
    EXPECT_EQ(state_.crossover, 0.0);
    EXPECT_EQ(state_.crossover_change, 0.0);
  }
}

TEST_F(FrameWalkTest, CrossoverChangeWrapsIn32Bits) {
  quavgen::DataFile file;
  add_crossover_frame(file, 2147483647);
  add_crossover_frame(file, -2147483648);
  walk(file);
  ASSERT_EQ(capture_.rows.size(), 2u);
  // Primed to 2147483646: each frame is one step on from the one before.
  expect_crossover(capture_.rows[0], 2147483647 * 0.01, 0.01);
  expect_crossover(capture_.rows[1], -2147483648.0 * 0.01, 0.01);
  EXPECT_EQ(state_.previous_crossover, -2147483647 - 1);
}

TEST_F(FrameWalkTest, CrossoverChangeMeasuresAgainstTheLastKeptFrame) {
  quavgen::DataFile file;
  for (int record = 11; record <= 20; ++record) add_crossover_frame(file, 1000 + 10 * record);
  // Outside the box, with values that would show if they were taken.
  for (int record = 21; record <= 30; ++record) {
    add_crossover_frame(file, 99999).set("frame_lat", -80000000).set("lat_partial", 5000);
  }
  add_crossover_frame(file, 777);
  settings_.lat_min = -70.0;
  walk(file);

  ASSERT_EQ(capture_.rows.size(), 11u);
  EXPECT_EQ(counters_.frames_in_region, 11);
  const Row& last = capture_.rows.back();
  EXPECT_EQ(last.record, 31);
  expect_crossover(last, 777 * 0.01, (777 - 1200) * 0.01);
  EXPECT_EQ(last.state.lat_partial, 0.0);
  // Records 12 to 20 each step by 10.
  for (int k = 1; k < 10; ++k) {
    expect_crossover(capture_.rows[static_cast<std::size_t>(k)], (1000 + 10 * (11 + k)) * 0.01,
                     10 * 0.01);
  }
}

TEST_F(FrameWalkTest, OrbitModelGateIsASignedComparisonWithTheThreshold) {
  struct Case {
    std::uint64_t orbit_model;  // bit pattern
    std::int16_t threshold;
    bool open;
  };
  constexpr Case kCases[] = {
      {2, 2, true},  {1, 2, false}, {0xFFFF, 2, false}, {0x8000, 2, false},
      {2, 3, false}, {3, 3, true},  {0x7FFF, 3, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "orbit_model " << c.orbit_model << " threshold " << c.threshold);
    state_ = CrossoverState{};
    capture_.rows.clear();
    quavgen::DataFile file;
    add_frame(file)
        .set("orbit_model", quavgen::bits(c.orbit_model))
        .set("crossover_correction", 100)
        .set("lat_partial", 1000)
        .set("lon_partial", -2000);
    add_frame(file, 0).set("crossover_correction", 130);
    settings_.orbit_model_threshold = c.threshold;
    walk(file);

    // A closed gate still keeps and counts the frame.
    EXPECT_EQ(counters_.frames_in_region, 2);
    ASSERT_EQ(capture_.rows.size(), 2u);
    EXPECT_EQ(capture_.rows[0].frame.hx, static_cast<std::int16_t>(c.orbit_model));
    const Row& row = capture_.rows[0];
    EXPECT_EQ(row.state.lat_partial, c.open ? 1000 * 1e-9 : 0.0);
    EXPECT_EQ(row.state.lon_partial, c.open ? -2000 * 1e-9 : 0.0);
    expect_crossover(row, c.open ? 1.0 : 0.0, c.open ? 0.3 : 0.0);
    // Record 12 is read for the priming only when record 11 passes.
    EXPECT_EQ(state_.previous_crossover, c.open ? 100 : 0);
  }
}

TEST_F(FrameWalkTest, ClosedGateUsesTheValuesOfAnEarlierFrame) {
  quavgen::DataFile file;
  add_crossover_frame(file, 400).set("lat_partial", 1000).set("lon_partial", -2000);
  add_frame(file)
      .set("orbit_model", quavgen::bits(0xFFFF))
      .set("crossover_correction", 9000)
      .set("lat_partial", 5555)
      .set("lon_partial", 6666);
  add_crossover_frame(file, 450).set("lat_partial", 3000).set("lon_partial", 4000);
  walk(file);

  ASSERT_EQ(records(), (std::vector<std::int32_t>{11, 12, 13}));
  EXPECT_EQ(counters_.frames_in_region, 3);
  // Primed from record 12 although its own gate is closed: 400 - 8600.
  const double change11 = (400 - (-8200)) * 0.01;
  expect_crossover(capture_.rows[0], 400 * 0.01, change11);
  expect_crossover(capture_.rows[1], 400 * 0.01, change11);
  expect_crossover(capture_.rows[2], 450 * 0.01, (450 - 400) * 0.01);

  const Row& closed = capture_.rows[1];
  EXPECT_EQ(closed.state.lat_partial, 1000 * 1e-9);
  EXPECT_EQ(closed.state.lon_partial, -2000 * 1e-9);
  // The shot lies 1000 m above the reference radius, so the partials show.
  const double above = static_cast<double>(kPlanetRadius) * 0.01 - 339000000 * 0.01;
  EXPECT_EQ(closed.values.lat_North, (above * (1000 * 1e-9) + 0.0 * kShot1Fraction) + 0.0);
  // West of 0, so the longitude rule adds 360.
  EXPECT_EQ(closed.values.long_East, ((above * (-2000 * 1e-9) + kShot1Fraction * 0.0) + 0.0) + 360);
  EXPECT_EQ(capture_.rows[2].state.lat_partial, 3000 * 1e-9);
  EXPECT_EQ(state_.previous_crossover, 450);
}

TEST_F(FrameWalkTest, FirstOpenGateMeasuresAgainstTheValueLeftBefore) {
  // Record 11 fails the gate: no priming, the earlier value stays.
  state_.previous_crossover = 500;
  state_.crossover = 3.0;
  state_.crossover_change = 0.25;
  quavgen::DataFile file;
  add_frame(file, 1).set("crossover_correction", 100);
  add_crossover_frame(file, 800);
  walk(file);
  ASSERT_EQ(capture_.rows.size(), 2u);
  expect_crossover(capture_.rows[0], 3.0, 0.25);
  expect_crossover(capture_.rows[1], 800 * 0.01, (800 - 500) * 0.01);
  EXPECT_EQ(state_.previous_crossover, 800);
}

TEST_F(FrameWalkTest, WithoutCrossoversOnlyThePartialsAreLoaded) {
  // Left by an earlier file.
  state_.crossover = 5.0;
  state_.crossover_change = 1.5;
  settings_.apply_crossovers = false;
  quavgen::DataFile file;
  add_crossover_frame(file, 100).set("lat_partial", 1000);
  add_crossover_frame(file, 130).set("lat_partial", 2000);
  walk(file);

  ASSERT_EQ(capture_.rows.size(), 2u);
  expect_crossover(capture_.rows[0], 0.0, 0.0);
  expect_crossover(capture_.rows[1], 0.0, 0.0);
  EXPECT_EQ(capture_.rows[0].state.lat_partial, 1000 * 1e-9);
  EXPECT_EQ(capture_.rows[1].state.lat_partial, 2000 * 1e-9);
  // The priming does not depend on the switch.
  EXPECT_EQ(state_.previous_crossover, 70);
}

TEST_F(FrameWalkTest, SecondFileWithoutCrossoversKeepsTheFirstFilesPartials) {
  quavgen::DataFile first;
  add_crossover_frame(first, 100).set("lat_partial", 1000).set("lon_partial", 1500);
  add_crossover_frame(first, 130).set("lat_partial", 2000).set("lon_partial", 2500);
  walk(first);
  EXPECT_EQ(state_.crossover, 1.3);
  EXPECT_EQ(state_.crossover_change, 0.3);
  EXPECT_EQ(counters_.frames_in_region, 2);
  EXPECT_EQ(counters_.total_shots, 2);

  // A label has switched the corrections off for the rest of the run.
  settings_.apply_crossovers = false;
  capture_.rows.clear();
  quavgen::DataFile second;
  add_frame(second, 1).set("crossover_correction", 5000).set("lat_partial", 7000);
  add_crossover_frame(second, 6000).set("lat_partial", 8000).set("lon_partial", 8500);
  walk(second);

  ASSERT_EQ(capture_.rows.size(), 2u);
  expect_crossover(capture_.rows[0], 0.0, 0.0);
  expect_crossover(capture_.rows[1], 0.0, 0.0);
  const Row& carried = capture_.rows[0];
  EXPECT_EQ(carried.state.lat_partial, 2000 * 1e-9);
  EXPECT_EQ(carried.state.lon_partial, 2500 * 1e-9);
  const double above = static_cast<double>(kPlanetRadius) * 0.01 - 339000000 * 0.01;
  EXPECT_EQ(carried.values.lat_North, above * (2000 * 1e-9) + 0.0 * kShot1Fraction + 0.0);
  EXPECT_EQ(capture_.rows[1].state.lat_partial, 8000 * 1e-9);
  EXPECT_EQ(capture_.rows[1].state.lon_partial, 8500 * 1e-9);
  // Record 11 failed the gate, so nothing was primed.
  EXPECT_EQ(state_.previous_crossover, 130);
  EXPECT_EQ(counters_.frames_in_region, 2);
  EXPECT_EQ(counters_.total_shots, 4);
}

TEST_F(FrameWalkTest, FilesWithoutFrameRecordsYieldNothing) {
  struct Case {
    const char* what;
    int frames;
    std::int64_t length;  // -1: as built
  };
  constexpr Case kCases[] = {
      {"empty", 0, 0},
      {"label only", 0, 776},
      {"ten records", 0, -1},
      {"ten records and part of the eleventh", 1, 10 * 776 + 775},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CrossoverState before;
    before.lat_partial = 1e-6;
    before.crossover = 2.0;
    before.crossover_change = 0.5;
    before.previous_crossover = 55;
    state_ = before;
    counters_.frames_in_region = 7;  // from an earlier file
    counters_.total_shots = 40;
    capture_.rows.clear();

    quavgen::DataFile file;
    for (int k = 0; k < c.frames; ++k) add_crossover_frame(file, 100);
    if (c.length == 0) {
      file.make_empty();
    } else if (c.length > 0) {
      file.truncate(static_cast<std::uint64_t>(c.length));
    }
    walk(file);
    EXPECT_TRUE(capture_.rows.empty());
    EXPECT_EQ(counters_.frames_in_region, 0);
    EXPECT_EQ(counters_.total_shots, 40);
    EXPECT_EQ(state_.lat_partial, before.lat_partial);
    EXPECT_EQ(state_.crossover, before.crossover);
    EXPECT_EQ(state_.crossover_change, before.crossover_change);
    EXPECT_EQ(state_.previous_crossover, before.previous_crossover);
  }
}

TEST_F(FrameWalkTest, ElevenRecordsDependOnTheGateOfRecordEleven) {
  struct Case {
    const char* what;
    std::int64_t orbit_model;
    bool apply_crossovers;
    std::int64_t part_of_twelve;  // bytes of record 12 present
    bool processed;
  };
  constexpr Case kCases[] = {
      {"gate open: record 12 is needed", 2, true, 0, false},
      {"gate open, corrections off: still needed", 2, false, 0, false},
      {"gate open, record 12 cut short", 2, true, 500, false},
      {"gate closed: record 11 is a frame", 1, true, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    state_ = CrossoverState{};
    state_.previous_crossover = 55;
    capture_.rows.clear();
    settings_.apply_crossovers = c.apply_crossovers;

    quavgen::DataFile file;
    add_frame(file, c.orbit_model).set("crossover_correction", 100).set("lat_partial", 1000);
    if (c.part_of_twelve > 0) {
      add_frame(file, 2);
      file.truncate(static_cast<std::uint64_t>(11 * 776 + c.part_of_twelve));
    }
    walk(file);
    if (c.processed) {
      EXPECT_EQ(records(), std::vector<std::int32_t>{11});
      EXPECT_EQ(counters_.frames_in_region, 1);
      EXPECT_EQ(counters_.total_shots, 1);
    } else {
      EXPECT_TRUE(capture_.rows.empty());
      EXPECT_EQ(counters_.frames_in_region, 0);
      EXPECT_EQ(state_.lat_partial, 0.0);
    }
    EXPECT_EQ(state_.previous_crossover, 55);
    counters_ = RunCounters{};
  }
}

TEST_F(FrameWalkTest, EndsAtAPartialLastRecord) {
  quavgen::DataFile file;
  for (int k = 0; k < 4; ++k) add_crossover_frame(file, 100 + k);
  file.truncate(13 * 776 + 400);
  walk(file);
  EXPECT_EQ(records(), (std::vector<std::int32_t>{11, 12, 13}));
  EXPECT_EQ(counters_.frames_in_region, 3);
  EXPECT_EQ(state_.previous_crossover, 102);
}

TEST_F(FrameWalkTest, RegionBoxIsInclusiveAndUnreduced) {
  struct Case {
    const char* what;
    std::int32_t lat, lon;  // raw, micro-degrees
    double lat_min, lat_max, lon_min, lon_max;
    bool kept;
  };
  constexpr Case kCases[] = {
      {"on lat_min", 45000000, 0, 45.0, 50.0, -10.0, 10.0, true},
      {"on lat_max", 45000000, 0, 40.0, 45.0, -10.0, 10.0, true},
      {"below lat_min", 44999999, 0, 45.0, 50.0, -10.0, 10.0, false},
      {"above lat_max", 45000001, 0, 40.0, 45.0, -10.0, 10.0, false},
      {"on lon_min", 0, -10000000, -1.0, 1.0, -10.0, 10.0, true},
      {"on lon_max", 0, 10000000, -1.0, 1.0, -10.0, 10.0, true},
      {"west of lon_min", 0, -10000001, -1.0, 1.0, -10.0, 10.0, false},
      {"east of lon_max", 0, 10000001, -1.0, 1.0, -10.0, 10.0, false},
      {"south pole, whole sphere", -90000000, 0, -90.0, 90.0, -360.0, 360.0, true},
      {"355 is not -5", 0, 355000000, -1.0, 1.0, -10.0, 10.0, false},
      {"-5 is not 355", 0, -5000000, -1.0, 1.0, 350.0, 370.0, false},
      {"lat_min above lat_max", 0, 0, 10.0, -10.0, -10.0, 10.0, false},
      {"lon_min above lon_max", 0, 0, -1.0, 1.0, 10.0, -10.0, false},
      {"NaN lat_min", 0, 0, kNaN, 1.0, -10.0, 10.0, false},
      {"NaN lat_max", 0, 0, -1.0, kNaN, -10.0, 10.0, false},
      {"NaN lon_min", 0, 0, -1.0, 1.0, kNaN, 10.0, false},
      {"NaN lon_max", 0, 0, -1.0, 1.0, -10.0, kNaN, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    capture_.rows.clear();
    settings_.lat_min = c.lat_min;
    settings_.lat_max = c.lat_max;
    settings_.lon_min = c.lon_min;
    settings_.lon_max = c.lon_max;
    quavgen::DataFile file;
    add_frame(file).set("frame_lat", c.lat).set("frame_lon", c.lon);
    walk(file);
    EXPECT_EQ(counters_.frames_in_region, c.kept ? 1 : 0);
    EXPECT_EQ(capture_.rows.size(), c.kept ? 1u : 0u);
  }
}

TEST_F(FrameWalkTest, DecodesTheFrameValues) {
  quavgen::DataFile file;
  add_frame(file)
      .set("et_seconds", 656123456)
      .set("et_microseconds", 987654)
      .set("orbit_number", -5)
      .set("packet_word", quavgen::bits(0xFFFF))
      .set("frame_lat", -90000000)
      .set("frame_lon", quavgen::bits(0xFFFFFFFF))
      .set("orbit_model", quavgen::bits(0x8000))
      .set("time_base", 123456789)
      .set("sc_lat", 12345678)
      .set("sc_lon", -359999999)
      .set("sc_radius", 378912345)
      .set("reference_radius", 339012345)
      .set("range_delay", -987654)
      .set("range_window", 12345678)
      .set("sc_lat_delta", 1000001)
      .set("sc_lon_delta", -400003)
      .set("sc_radius_delta", -2007)
      .set("areoid_radius", 339200001)
      .set("areoid_radius_delta", 1013)
      .set("lat_delta", 1000003)
      .set("lon_delta", -600007)
      .set("frame_flags", quavgen::bits(0xFFFF))
      .set("solar_hour_angle", quavgen::bits(0x8000))
      .set("phase_angle", quavgen::bits(0xFFFF))
      .set("incidence_angle", 1000)
      .set("emission_angle", 31416)
      .set("offnadir_angle", 1234567);
  add_frame(file).set("packet_word", quavgen::bits(0x4001)).set("solar_hour_angle", -31416);
  settings_.lat_min = -90.0;
  settings_.lon_min = -1.0;
  settings_.orbit_model_threshold = 3;
  walk(file);
  ASSERT_EQ(capture_.rows.size(), 2u);

  const FrameValues& f = capture_.rows[0].frame;
  EXPECT_EQ(f.frame_time, 987654 * 1e-6 + 656123456);
  EXPECT_EQ(f.orbit, -5);
  EXPECT_EQ(f.pkt, 16383);
  EXPECT_EQ(f.frame_lat, -90.0);
  EXPECT_EQ(f.frame_lon, -1 * 1e-6);
  EXPECT_EQ(f.hx, -32768);
  EXPECT_EQ(f.time_base, 123456789 * 1e-9);
  EXPECT_EQ(f.sc_lat, 12345678 * 1e-6);
  EXPECT_EQ(f.sc_lon, -359999999 * 1e-6);
  EXPECT_EQ(f.sc_radius, 378912345 * 0.01);
  EXPECT_EQ(f.reference_radius, 339012345 * 0.01);
  EXPECT_EQ(f.R_dly, -987654 * 0.01);
  EXPECT_EQ(f.R_wnd, 12345678 * 0.01);
  EXPECT_EQ(f.sc_lat_delta, 1000001 * 1e-6);
  EXPECT_EQ(f.sc_lon_delta, -400003 * 1e-6);
  EXPECT_EQ(f.sc_radius_delta, -2007 * 0.01);
  EXPECT_EQ(f.areoid_radius, 339200001 * 0.01);
  EXPECT_EQ(f.areoid_radius_delta, 1013 * 0.01);
  EXPECT_EQ(f.lat_delta, 1000003 * 1e-6);
  EXPECT_EQ(f.lon_delta, -600007 * 1e-6);
  EXPECT_EQ(f.frame_flags, -1);
  // The hour angle is read signed.
  EXPECT_EQ(f.hrlcl, ((-32768 * 0.0012) / kPi) + 12);
  EXPECT_EQ(f.s_phas, (65535 * 0.018) / kPi);
  EXPECT_EQ(f.s_inc, (1000 * 0.018) / kPi);
  EXPECT_EQ(f.emissn, (31416 * 0.018) / kPi);
  EXPECT_EQ(f.offndr, 1234567 * 1e-6);

  const FrameValues& g = capture_.rows[1].frame;
  EXPECT_EQ(g.pkt, 1);
  EXPECT_EQ(g.hrlcl, ((-31416 * 0.0012) / kPi) + 12);
}

TEST_F(FrameWalkTest, StopsAfter99999Frames) {
  // Records 11 to 100011; each frame's orbit is its record number.
  const std::string bytes = quavgen::build(
      "defaults\n"
      "  time_base 100000000\n"
      "  frame_in_orbit 1\n"
      "  shot_range[1] 1000\n"
      "  shot_class[1] 1\n"
      "  trigger_channel[1] 1\n"
      "frames 100001\n"
      "  orbit_number 11 step 1\n");
  ASSERT_EQ(bytes.size(), (10u + 100001u) * 776u);
  int last = 0, first = 0;
  struct Ends {
    int* first;
    int* last;
  } ends{&first, &last};
  RowSink sink{[](void* context, const ShotValues&, const FrameValues& frame) {
                 auto* e = static_cast<Ends*>(context);
                 if (*e->first == 0) *e->first = frame.orbit;
                 *e->last = frame.orbit;
               },
               &ends};
  const std::string path = dir_.path() + "/long.b";
  e2e::write_file(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  RecordFile file(fd);
  walk_frames(file, settings_, state_, counters_, shot_, sink);
  EXPECT_EQ(counters_.frames_in_region, 99999);
  EXPECT_EQ(counters_.total_shots, 99999);
  EXPECT_EQ(first, 11);
  EXPECT_EQ(last, 100009);
}

}  // namespace
}  // namespace veskaron
