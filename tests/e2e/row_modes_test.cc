// The parallel row pipeline against the plain sequential walk on a file of
// several thousand frames with every column group on: the same console and
// the same table, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "quavgen/quavgen.h"
#include "support/e2e.h"

namespace veskaron {
namespace {

// Frames rejected by the box, closed orbit-model gates, shots of every
// class and of no range, channels out of range, and a data file of its own
// with an old version in the middle of the list.
constexpr const char* kMixedFrames = R"(
label version 7.13
defaults
  time_base 100000000
  reference_radius 339000000
  lat_partial 150
  lon_partial -80
  sc_radius 378000000
  areoid_radius 339100000
  lat_delta 2000
  lon_delta -1500
frames 6000
  seed 7
  et_seconds 600000000 step 2
  et_microseconds 0 step 37 wrap 0 1000000
  orbit_number 1200 step 0
  frame_in_orbit 1 step 1
  packet_word 0 step 7 wrap 0 65536
  frame_lat -60000000 step 20000 wrap -80000000 80000000
  frame_lon 10000000 step 60000 wrap 0 370000000
  sc_lat -60000000 step 20000 jitter 500 wrap -80000000 80000000
  sc_lon 10000000 step 60000 jitter 500 wrap 0 370000000
  orbit_model 1 step 1 wrap 1 5
  crossover_correction 0 step 13 jitter 400
  shot_planet_radius * 339000000 jitter 300000
  shot_range * 0 shotstep 97 jitter 40000000 wrap -1000000 40000000
  shot_class * 0 shotstep 1 jitter 1 wrap 0 3
  trigger_channel * 0 shotstep 1 wrap 0 6
  pulse_energy * 1000 jitter 900
  reflectivity * 30000 jitter 30000
  laser_energy * 500 jitter 400
  pulse_width * 100 jitter 90
  optical_width * 100 jitter 90
  energy_count * 120 jitter 120
  width_count * 0 jitter 127
  range_correction * 200 jitter 190
  background * 0 jitter 100000
  threshold_setting * 500 jitter 400
  solar_hour_angle 0 jitter 32000
  phase_angle 30000 jitter 30000
  incidence_angle 30000 jitter 30000
  emission_angle 30000 jitter 30000
  offnadir_angle 0 jitter 5000000
  frame_flags 0 jitter 9
  range_delay 1000000 jitter 900000
  range_window 1000000 jitter 900000
)";

constexpr const char* kAllGroups =
    "T\nT\nT\nT\nT\nT\nT\nT\nT\nT\nT\nT\nT 'all.tab'\n-10.\n350.\n-70.\n70.\n191.18\n";

TEST(RowModes, PipelineWritesTheSequentialTable) {
  e2e::TempDir seq, par;
  for (const e2e::TempDir* dir : {&seq, &par}) {
    e2e::write_file(dir->path() + "/VESKARON.PRM", kAllGroups);
    e2e::write_file(dir->path() + "/a.b", quavgen::build(kMixedFrames));
    quavgen::DataFile old;
    old.label_version("6.90");
    e2e::write_file(dir->path() + "/old.b", quavgen::build(std::string(kMixedFrames).replace(
                                                   std::string(kMixedFrames).find("7.13"), 4, "6.90")));
    e2e::write_file(dir->path() + "/L", "a.b\nold.b\na.b\n");
  }
  e2e::RunResult sequential = e2e::run_program(VESKARON_MODES_BIN, seq.path(), {"L"}, std::nullopt,
                                               300, {"VESKARON_ROW_WORKERS=0"});
  e2e::RunResult parallel = e2e::run_program(VESKARON_MODES_BIN, par.path(), {"L"}, std::nullopt,
                                             300, {"VESKARON_ROW_WORKERS=3"});
  ASSERT_EQ(sequential.exit_status, 0);
  EXPECT_EQ(parallel.exit_status, 0);
  EXPECT_EQ(parallel.out, sequential.out);
  const std::string table = e2e::read_file(seq.path() + "/all.tab");
  // Enough rows to pass many blocks and parcels.
  EXPECT_GT(table.size(), 20u * 65536u);
  EXPECT_EQ(e2e::compare_trees(seq.path(), par.path()), "");
}

}  // namespace
}  // namespace veskaron

namespace veskaron {
namespace {

// The program's row path, in the pipeline and in the sequential walk,
// against rows written field by field through the general format
// interpreter, on the first frames of the benchmark's realistic data file:
// all column groups, and group 1 alone (the default layout).
TEST(RowModes, OptimisedRowsEqualThePlainRowPath) {
  std::string data =
      quavgen::build(e2e::read_file(VESKARON_SOURCE_DIR "/bench/realistic.quav.txt"));
  data.resize(776 * (10 + 4000));
  const struct {
    const char* parameters;
    const char* table;
  } settings[] = {
      {kAllGroups, "all.tab"},
      {"T\nT\nF\nF\nF\nF\nF\nF\nF\nF\nT\nT\nT 'one.tab'\n-360.\n360.\n-90.\n90.\n200.\n",
       "one.tab"},
  };
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.table);
    e2e::TempDir plain;
    e2e::write_file(plain.path() + "/VESKARON.PRM", setting.parameters);
    e2e::write_file(plain.path() + "/r.b", data);
    e2e::RunResult reference =
        e2e::run_program(VESKARON_MODES_BIN, plain.path(), {"r.b"}, std::nullopt, 300,
                         {"VESKARON_ROW_WORKERS=0", "VESKARON_ROW_PATH=interpreted"});
    ASSERT_EQ(reference.exit_status, 0);
    EXPECT_GT(e2e::read_file(plain.path() + "/" + setting.table).size(), 10u * 65536u);
    // The shipped program as it is, and the sequential walk.
    for (const bool sequential : {false, true}) {
      SCOPED_TRACE(sequential ? "sequential" : "shipped");
      e2e::TempDir fast;
      e2e::write_file(fast.path() + "/VESKARON.PRM", setting.parameters);
      e2e::write_file(fast.path() + "/r.b", data);
      const e2e::RunResult optimised =
          sequential ? e2e::run_program(VESKARON_MODES_BIN, fast.path(), {"r.b"}, std::nullopt,
                                        300, {"VESKARON_ROW_WORKERS=0"})
                     : e2e::run_program(e2e::program(), fast.path(), {"r.b"}, std::nullopt);
      EXPECT_EQ(optimised.out, reference.out);
      EXPECT_EQ(e2e::compare_trees(plain.path(), fast.path()), "");
    }
  }
}

}  // namespace
}  // namespace veskaron
