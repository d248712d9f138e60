/*
 * Walks the frame records of a data file in order and hands those inside a latitude/longitude box
 * to a callback. Each record's position is decoded and tested first; a frame that stays may update
 * the crossover state, depending on its orbit model, before its remaining values are decoded. That
 * state belongs to the caller and carries over from frame to frame, so the result depends on file
 * order. The second walk_frames runs the shot step as such a callback.
 */
#include "record/frame_walk.h"

#include "record/frame_layout.h"
#include "record/record_file.h"

namespace veskaron {

namespace {

constexpr double kPi = 3.141592653589793;

// Differences of raw crossover corrections wrap in 32 bits.
std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  // Subtracting as unsigned avoids signed overflow, which is undefined: INT32_MIN minus 1 comes
  // out as 2147483647.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

void decode_frame_position(const std::uint8_t* rec, FrameValues& f) {
  f.frame_time = frame::et_microseconds(rec) + static_cast<double>(frame::raw_et_seconds(rec));
  f.orbit = frame::raw_orbit_number(rec);
  // The mask drops the top two bits of the word: 0xC005 becomes 5.
  f.pkt = static_cast<std::int32_t>(frame::raw_packet_word(rec) & frame::kPacketMask);
  f.frame_lat = frame::frame_lat(rec);
  f.frame_lon = frame::frame_lon(rec);
}

void decode_frame_rest(const std::uint8_t* rec, FrameValues& f) {
  f.time_base = frame::time_base(rec);
  f.sc_lat = frame::sc_lat(rec);
  f.sc_lon = frame::sc_lon(rec);
  f.sc_radius = frame::sc_radius(rec);
  f.reference_radius = frame::reference_radius(rec);
  f.R_dly = frame::range_delay(rec);
  f.R_wnd = frame::range_window(rec);
  f.sc_lat_delta = frame::sc_lat_delta(rec);
  f.sc_lon_delta = frame::sc_lon_delta(rec);
  f.sc_radius_delta = frame::sc_radius_delta(rec);
  f.areoid_radius = frame::areoid_radius(rec);
  f.areoid_radius_delta = frame::areoid_radius_delta(rec);
  f.lat_delta = frame::lat_delta(rec);
  f.lon_delta = frame::lon_delta(rec);
  f.frame_flags = frame::raw_frame_flags(rec);
  // Raw 15708 gives 15708 * 0.0012 / kPi, about 6, so hrlcl is about 18; raw 0 gives 12.
  f.hrlcl = (static_cast<double>(frame::raw_solar_hour_angle(rec)) * 0.0012) / kPi + 12.0;
  // 0.018 / kPi equals 180 / kPi times 1e-4, so raw 15708 becomes about 90 degrees.
  f.s_phas = (static_cast<double>(frame::raw_phase_angle(rec)) * 0.018) / kPi;
  f.s_inc = (static_cast<double>(frame::raw_incidence_angle(rec)) * 0.018) / kPi;
  f.emissn = (static_cast<double>(frame::raw_emission_angle(rec)) * 0.018) / kPi;
  f.offndr = frame::offnadir_angle(rec);
}

void decode_kept_frame(const std::uint8_t* rec, FrameValues& f) {
  decode_frame_position(rec, f);
  f.hx = frame::raw_orbit_model(rec);
  decode_frame_rest(rec, f);
}

bool in_region(const FrameValues& f, const WalkSettings& s) {
  // Each test asks whether the frame stays, so that a NaN bound rejects.
  if (!(f.frame_lat >= s.lat_min)) return false;
  if (!(s.lat_max >= f.frame_lat)) return false;
  // Nothing wraps at 360: a box from 350 to 10 keeps no frame.
  if (!(f.frame_lon >= s.lon_min)) return false;
  if (!(s.lon_max >= f.frame_lon)) return false;
  return true;
}

void process_shots(const std::uint8_t* rec, const FrameValues& frame,
                   const CrossoverState& crossover, const WalkSettings& settings,
                   RunCounters& counters, ShotValues& shot, const RowSink& rows) {
  process_shots_with(rec, frame, crossover, settings, counters, shot,
                     [&rows](const ShotValues& s, const FrameValues& f) {
                       rows.write_row(rows.context, s, f);
                     });
}

void walk_frames(RecordFile& file, const WalkSettings& settings, CrossoverState& xs,
                 RunCounters& counters, const FrameSink& frames) {
  counters.frames_in_region = 0;
  // With corrections off these zeros last the whole walk, since the loop writes both members only
  // under the same flag.
  if (!settings.apply_crossovers) {
    xs.crossover = 0.0;
    xs.crossover_change = 0.0;
  }

  const std::uint8_t* rec = file.read_record(kFirstFrameRecord);
  if (rec == nullptr) return;
  std::int32_t r11 = frame::raw_crossover_correction(rec);
  if (frame::raw_orbit_model(rec) >= settings.orbit_model_threshold) {
    rec = file.read_record(kFirstFrameRecord + 1);
    if (rec == nullptr) return;
    std::int32_t r12 = frame::raw_crossover_correction(rec);
    // Extrapolates one step back, 2 * r11 - r12: 100 and 130 yield 70, so record 11, if kept with
    // corrections on, gets a change of 30 raw, or 0.3.
    xs.previous_crossover = wrapping_sub(r11, wrapping_sub(r12, r11));
  }

  FrameValues fv;
  for (std::int32_t p = 1; p <= kFrameLimit; ++p) {
    if (frames.stop != nullptr && frames.stop->load(std::memory_order_relaxed) != 0) return;
    rec = file.read_record(kFirstFrameRecord - 1 + p);
    if (rec == nullptr) return;
    decode_frame_position(rec, fv);
    // A skipped frame leaves xs alone, so the next change is measured from the last frame that
    // passed both tests.
    if (!in_region(fv, settings)) continue;
    ++counters.frames_in_region;
    fv.hx = frame::raw_orbit_model(rec);
    // Below the threshold xs still goes to the receiver, with whatever it held before.
    if (fv.hx >= settings.orbit_model_threshold) {
      xs.lat_partial = frame::lat_partial(rec);
      xs.lon_partial = frame::lon_partial(rec);
      if (settings.apply_crossovers) {
        std::int32_t raw = frame::raw_crossover_correction(rec);
        xs.crossover = frame::crossover_correction(rec);
        // The integers are subtracted before scaling, and previous_crossover is replaced only
        // after this use.
        xs.crossover_change = static_cast<double>(wrapping_sub(raw, xs.previous_crossover)) * 0.01;
        xs.previous_crossover = raw;
      }
    }
    if (frames.decode_rest) decode_frame_rest(rec, fv);
    frames.kept_frame(frames.context, rec, fv, xs);
  }
}

namespace {

struct ShotStep {
  const WalkSettings* settings;
  RunCounters* counters;
  ShotValues* shot;
  const RowSink* rows;
};

void run_shot_step(void* context, const std::uint8_t* rec, const FrameValues& frame,
                   const CrossoverState& crossover) {
  auto* step = static_cast<ShotStep*>(context);
  process_shots(rec, frame, crossover, *step->settings, *step->counters, *step->shot, *step->rows);
}

}  // namespace

void walk_frames(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
                 RunCounters& counters, ShotValues& shot, const RowSink& rows,
                 const std::atomic<int>* stop) {
  // The sink holds a pointer to this local, which outlives every callback because the walk calls
  // them before it returns.
  ShotStep step{&settings, &counters, &shot, &rows};
  walk_frames(file, settings, crossover, counters, FrameSink{&run_shot_step, &step, true, stop});
}

}  // namespace veskaron
