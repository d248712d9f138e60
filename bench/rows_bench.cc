// The row loop on typical values: one table row alone (write_table_row), the
// whole shot step of a frame (the frame's shared text, then selection, shot
// values, rows) row by row, and the same through format_frame_rows as the
// program runs it, each with the default group 1 only and with all eight
// groups. The
// rows go through a table unit to /dev/null, so the block writes are in the
// time but no disk is. The rows/s counter is the figure to compare.

#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "output/frame_rows.h"
#include "output/text/table_writer.h"
#include "quavgen/quavgen.h"
#include "record/frame_layout.h"
#include "record/frame_walk.h"
#include "record/shot.h"
#include "textio/table_unit.h"

namespace veskaron {
namespace {

constexpr int kFrames = 256;  // distinct frames cycled through, a power of two

// Frame j of a northbound pass, with the fields a real frame has: noise and
// empty shots left out of the selection, channels 1 to 4, jittered counts.
quavgen::Frame realistic_frame(int j, std::mt19937& rng) {
  auto jitter = [&rng](int spread) {
    return std::uniform_int_distribution<int>(-spread, spread)(rng);
  };
  quavgen::Frame f;
  f.set("et_seconds", 600000000 + 2 * j);
  f.set("et_microseconds", 250000 + jitter(1000));
  f.set("orbit_number", 10417);
  f.set("frame_in_orbit", 1 + j % 499);
  f.set("packet_word", 0x4000 + j);
  f.set("frame_lat", -60000000 + 100000 * j);
  f.set("frame_lon", 137250000 - 3000 * j);
  f.set("sc_lat", -59999500 + 100000 * j);
  f.set("sc_lon", 137250800 - 3000 * j);
  f.set("sc_radius", 377000000 + 2000 * j + jitter(20));
  f.set("reference_radius", 339000000);
  f.set("areoid_radius", 339100000 + 20 * j + jitter(10));
  f.set("lat_partial", 120);
  f.set("lon_partial", -45);
  f.set("crossover_correction", 150 + j);
  f.set("orbit_model", 3);
  f.set("time_base", 100000000);
  f.set("sc_lat_delta", 100000);
  f.set("sc_lon_delta", -3000);
  f.set("sc_radius_delta", 2000);
  f.set("lat_delta", 100000);
  f.set("lon_delta", -3000);
  f.set("areoid_radius_delta", 40);
  f.set("offnadir_angle", 250000 + jitter(20000));
  f.set("range_delay", 1200000);
  f.set("range_window", 300000);
  f.set("solar_hour_angle", -31416 + 35 * j);
  f.set("phase_angle", 3000 + 3 * j);
  f.set("incidence_angle", 2000 + 10 * j);
  f.set("emission_angle", 1200);
  for (int i = 1; i <= 20; ++i) {
    f.set_shot("shot_planet_radius", i, 338600000 + 300 * i + 60 * j + jitter(3000));
    f.set_shot("shot_range", i, 39020000 - 300 * i - 60 * j + jitter(3000));
    f.set_shot("shot_class", i, 1);
    f.set_shot("trigger_channel", i, i % 7 == 3 ? 1 + (i + j) % 4 : 1);
    f.set_shot("pulse_energy", i, 1500 + jitter(200));
    f.set_shot("reflectivity", i, 21000 + jitter(3000));
    f.set_shot("laser_energy", i, 4200 + jitter(50));
    f.set_shot("pulse_width", i, 95 + jitter(10));
    f.set_shot("optical_width", i, 88 + jitter(10));
    f.set_shot("energy_count", i, 120 + jitter(30));
    f.set_shot("width_count", i, 40 + jitter(20));
    f.set_shot("range_correction", i, 150 + jitter(40));
  }
  for (int e = 1; e <= 8; ++e) {
    f.set_element("background", e, 300 + jitter(60));
    f.set_element("threshold_setting", e, 180 + jitter(20));
  }
  // About two shots a frame left out, on shots that move from frame to frame.
  f.set_shot("shot_class", 1 + (7 * j) % 20, 0);
  f.set_shot("shot_range", 1 + (7 * j + 9) % 20, 0);
  return f;
}

struct Frames {
  std::vector<quavgen::Frame> records;
  std::vector<FrameValues> values;
};

const Frames& frames() {
  static const Frames kFramesData = [] {
    Frames fs;
    std::mt19937 rng(417);
    for (int j = 0; j < kFrames; ++j) {
      fs.records.push_back(realistic_frame(j, rng));
      FrameValues fv;
      const std::uint8_t* rec = fs.records.back().data();
      decode_frame_position(rec, fv);
      fv.hx = 3;
      decode_frame_rest(rec, fv);
      fs.values.push_back(fv);
    }
    return fs;
  }();
  return kFramesData;
}

std::array<bool, 8> groups_for(bool all_groups) {
  std::array<bool, 8> g{};
  g.fill(all_groups);
  g[0] = true;
  return g;
}

WalkSettings settings_for(bool all_groups) {
  WalkSettings s;
  s.areodetic_switch = all_groups;  // follows group 3
  s.areod_lat_as_text = true;       // as for a text table
  const double t = 1.0 - 1.0 / 200.0;
  s.latitude_factor = 1.0 / (t * t);
  return s;
}

// What the frame walk carries into the shot step of this frame; the
// correction rises by one raw unit a frame.
CrossoverState crossover_of(const std::uint8_t* rec) {
  CrossoverState xs;
  xs.lat_partial = static_cast<double>(frame::raw_lat_partial(rec)) * 1e-9;
  xs.lon_partial = static_cast<double>(frame::raw_lon_partial(rec)) * 1e-9;
  xs.previous_crossover = frame::raw_crossover_correction(rec);
  xs.crossover = static_cast<double>(xs.previous_crossover) * 0.01;
  xs.crossover_change = 0.01;
  return xs;
}

TableUnit null_table() { return TableUnit::adopt(open("/dev/null", O_WRONLY), "null"); }

struct Row {
  ShotValues shot;
  std::size_t frame;
};

// The selected shots of every frame, with their computed values.
std::vector<Row> realistic_rows(bool all_groups) {
  const Frames& fs = frames();
  const WalkSettings settings = settings_for(all_groups);
  std::vector<Row> rows;
  ShotValues shot;
  for (int j = 0; j < kFrames; ++j) {
    const std::uint8_t* rec = fs.records[static_cast<std::size_t>(j)].data();
    const CrossoverState xs = crossover_of(rec);
    for (int i = 1; i <= 20; ++i) {
      if (!shot_selected(rec, i, settings)) continue;
      compute_shot_values(rec, i, fs.values[static_cast<std::size_t>(j)], xs, settings, shot);
      rows.push_back({shot, static_cast<std::size_t>(j)});
    }
  }
  return rows;
}

void bm_write_table_row(benchmark::State& state, bool all_groups) {
  const std::vector<Row> rows = realistic_rows(all_groups);
  const TableLayout layout(groups_for(all_groups));
  // The shared text of each frame is made once a frame, as in the program.
  std::vector<FrameText> texts(kFrames);
  for (std::size_t j = 0; j < texts.size(); ++j) format_frame_text(layout, frames().values[j], texts[j]);
  TableUnit table = null_table();
  std::size_t k = 0;
  for (auto _ : state) {
    const Row& r = rows[k];
    write_table_row(table, layout, r.shot, texts[r.frame]);
    if (++k == rows.size()) k = 0;
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(layout.row_width() + 2));
}

void bm_process_shots(benchmark::State& state, bool all_groups) {
  const Frames& fs = frames();
  const WalkSettings settings = settings_for(all_groups);
  const TableLayout layout(groups_for(all_groups));
  TableUnit table = null_table();
  RunCounters counters;
  ShotValues shot;
  std::vector<CrossoverState> crossovers;
  for (const quavgen::Frame& f : fs.records) crossovers.push_back(crossover_of(f.data()));
  std::size_t j = 0;
  for (auto _ : state) {
    // As the program does it: the frame's shared text, then its rows.
    FrameText text;
    format_frame_text(layout, fs.values[j], text);
    process_shots_with(fs.records[j].data(), fs.values[j], crossovers[j], settings, counters,
                       shot, [&](const ShotValues& s, const FrameValues&) {
                         write_table_row(table, layout, s, text);
                       });
    j = (j + 1) & (kFrames - 1);
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(counters.total_shots), benchmark::Counter::kIsRate);
  state.counters["rows/frame"] =
      static_cast<double>(counters.total_shots) / static_cast<double>(state.iterations());
}

// The rows of a frame as the program makes them: the sequential walk and
// the pipeline's workers both call format_frame_rows, into the table's
// buffer or a chunk's; fixed or comma-separated.
void bm_frame_rows(benchmark::State& state, bool all_groups, TableFormat format) {
  const Frames& fs = frames();
  const TableLayout layout(groups_for(all_groups), format);
  WalkSettings settings = settings_for(all_groups);
  settings.needs = layout.shot_needs();
  TableUnit table = null_table();
  RunCounters counters;
  ShotValues shot;
  std::vector<CrossoverState> crossovers;
  for (const quavgen::Frame& f : fs.records) crossovers.push_back(crossover_of(f.data()));
  std::size_t j = 0;
  for (auto _ : state) {
    char* start = table.reserve(frame_rows_room(layout));
    char* end = format_frame_rows(start, layout, fs.records[j].data(), fs.values[j],
                                  crossovers[j], settings, counters, shot);
    table.end_records_at(end);
    j = (j + 1) & (kFrames - 1);
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(counters.total_shots), benchmark::Counter::kIsRate);
  state.counters["rows/frame"] =
      static_cast<double>(counters.total_shots) / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(bm_write_table_row, group1, false);
BENCHMARK_CAPTURE(bm_write_table_row, all_groups, true);
BENCHMARK_CAPTURE(bm_process_shots, group1, false);
BENCHMARK_CAPTURE(bm_process_shots, all_groups, true);
BENCHMARK_CAPTURE(bm_frame_rows, group1, false, TableFormat::kFixed);
BENCHMARK_CAPTURE(bm_frame_rows, all_groups, true, TableFormat::kFixed);
BENCHMARK_CAPTURE(bm_frame_rows, csv_group1, false, TableFormat::kCsv);
BENCHMARK_CAPTURE(bm_frame_rows, csv_all_groups, true, TableFormat::kCsv);

}  // namespace
}  // namespace veskaron

BENCHMARK_MAIN();
