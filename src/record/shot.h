#ifndef VESKARON_RECORD_SHOT_H_
#define VESKARON_RECORD_SHOT_H_

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "base/check.h"
#include "record/areodetic.h"
#include "record/frame_layout.h"

namespace veskaron {

// Decoded frame-level values of the current frame.
struct FrameValues {
  double frame_time = 0.0;  // s
  std::int32_t orbit = 0;
  std::int32_t pkt = 0;     // 0 to 16383
  double frame_lat = 0.0;   // deg
  double frame_lon = 0.0;   // deg
  std::int16_t hx = 0;      // orbit model
  double time_base = 0.0;
  double sc_lat = 0.0;
  double sc_lon = 0.0;
  double sc_radius = 0.0;
  double reference_radius = 0.0;
  double R_dly = 0.0;
  double R_wnd = 0.0;
  double sc_lat_delta = 0.0;
  double sc_lon_delta = 0.0;
  double sc_radius_delta = 0.0;
  double areoid_radius = 0.0;
  double areoid_radius_delta = 0.0;
  double lat_delta = 0.0;
  double lon_delta = 0.0;
  std::int16_t frame_flags = 0;
  double hrlcl = 0.0;   // h
  double s_phas = 0.0;  // deg
  double s_inc = 0.0;   // deg
  double emissn = 0.0;  // deg
  double offndr = 0.0;  // deg
};

// What is carried from frame to frame, and from data file to data file.
struct CrossoverState {
  double lat_partial = 0.0;       // deg per m
  double lon_partial = 0.0;       // deg per m
  double crossover = 0.0;         // m
  double crossover_change = 0.0;  // m
  std::int32_t previous_crossover = 0;
};

// Derived values of one selected shot, named after the table columns.
struct ShotValues {
  std::int32_t half_frame = 0;
  std::int32_t c = 0;
  double planet_rad = 0.0;
  double time_fraction = 0.0;
  double SC_lat = 0.0;
  double SC_long = 0.0;
  double lat_North = 0.0;
  double long_East = 0.0;
  double TESKrange = 0.0;
  double areoid_rad = 0.0;
  double topography = 0.0;
  double SC_radius = 0.0;
  double EphemerisTime = 0.0;
  double areod_lat = 0.0;  // kept from an earlier shot while not computed
  double Rcorr = 0.0;
  std::int32_t shot = 0;
  double PulseE = 0.0;
  double RefT_pct = 0.0;
  std::int32_t Ect = 0;
  std::int32_t Wct = 0;
  double PWT = 0.0;
  double Sigopt = 0.0;
  double Elaser = 0.0;
  double th_mV = 0.0;
  std::int32_t bkgrd = 0;
  std::int32_t A = 0;
  // The stored counts that the scaled values above are made from, with
  // them (the text fields show their digits).
  std::int32_t TESKrange_count = 0;
  std::int32_t Rcorr_count = 0;
  std::int32_t PulseE_count = 0;
  std::int32_t RefT_count = 0;
  std::int32_t PWT_count = 0;
  std::int32_t Sigopt_count = 0;
  std::int32_t Elaser_count = 0;
};

// The latitude factor in force unless a complete parameter file gives one.
inline constexpr double kPresetLatitudeFactor = 1.0104962459263431;
static_assert(std::bit_cast<std::uint64_t>(kPresetLatitudeFactor) == 0x3FF02AFE1C8FC02Cull);

struct RunCounters {
  std::int32_t frames_in_region = 0;
  // Selected shots of the whole run. Wider than the 32 bits a count of one
  // file needs: whole archives pass two thousand million shots.
  std::int64_t total_shots = 0;
};

// Which shot values the shot step makes beyond those it always makes (the
// ground point, radii, range, channel and flags): a bit for each set of
// members that is computed together. The caller asks for what its output
// shows; a member not asked for keeps its value, which changes no byte of a
// table that does not show it and saves, for one, the tangent and arc
// tangent of areod_lat.
using ShotNeeds = std::uint32_t;
namespace shot_need {
inline constexpr ShotNeeds kSpacecraft = 1u << 0;  // SC_lat, SC_long, SC_radius
inline constexpr ShotNeeds kShotTime = 1u << 1;    // EphemerisTime
inline constexpr ShotNeeds kAreodetic = 1u << 2;   // areod_lat, while areodetic_switch is on
inline constexpr ShotNeeds kShotNumber = 1u << 3;  // shot
inline constexpr ShotNeeds kPulse = 1u << 4;       // Rcorr, PulseE, RefT_pct, PWT, Sigopt, Elaser
inline constexpr ShotNeeds kChannel = 1u << 5;     // half_frame, Ect, Wct, th_mV, bkgrd
inline constexpr ShotNeeds kAll = (1u << 6) - 1;
}  // namespace shot_need

// The settings that the frame walk and the shot step read.
struct WalkSettings {
  double lon_min = -360.0, lon_max = 360.0, lat_min = -90.0, lat_max = 90.0;
  bool apply_crossovers = true;
  std::int16_t orbit_model_threshold = 2;
  bool all_shots = false;
  std::int16_t wanted_class = 1;
  bool areodetic_switch = false;
  double latitude_factor = kPresetLatitudeFactor;
  // areod_lat is only shown as text with kAreodeticTextDecimals: any value
  // with the same digits will do.
  bool areod_lat_as_text = false;
  ShotNeeds needs = shot_need::kAll;
};

// REQUIRES: rec points at a whole frame record; 1 <= i <= 20.
inline bool shot_selected(const std::uint8_t* rec, int i, const WalkSettings& settings) {
  VESKARON_DCHECK(i >= 1 && i <= 20);
  if (frame::raw_shot_range(rec, i) <= 0) return false;
  return settings.all_shots ||
         static_cast<int>(frame::raw_shot_class(rec, i)) == static_cast<int>(settings.wanted_class);
}

// Adds 360 once to a negative value, then takes 360 once from a value of 360
// or more.
inline double wrap_longitude(double value) {
  if (value < 0.0) value = value + 360.0;
  if (value >= 360.0) value = value - 360.0;
  return value;
}

namespace shot_detail {

// (i - 10.5) / 20 for shot i, the same divisions done once.
inline constexpr std::array<double, 21> kTimeFraction = [] {
  std::array<double, 21> t{};
  for (int i = 1; i <= 20; ++i) t[static_cast<std::size_t>(i)] = (static_cast<double>(i) - 10.5) / 20.0;
  return t;
}();

// half_frame, Ect, Wct, th_mV and bkgrd of shot i, its channel s.c.
[[gnu::always_inline]] inline void channel_values(const std::uint8_t* rec, int i, ShotValues& s) {
  s.half_frame = (i - 1) / 10;
  s.Ect = frame::raw_energy_count(rec, i);
  s.Wct = frame::raw_width_count(rec, i);
  if (s.c >= 1 && s.c <= 4) {
    s.th_mV = frame::threshold_scale[s.c - 1] *
              static_cast<double>(frame::raw_threshold_setting(rec, s.half_frame, s.c));
    s.bkgrd = frame::raw_background(rec, s.half_frame, s.c);
  } else {
    // A channel outside 1 to 4 has no table entry to read.
    s.th_mV = 0.0;
    s.bkgrd = 0;
  }
}

}  // namespace shot_detail

// lat_North of shot i, as compute_shot_values makes it.
[[gnu::always_inline]] inline double shot_lat_North(const std::uint8_t* rec, int i,
                                                    const FrameValues& fv,
                                                    const CrossoverState& xs) {
  const double planet_rad = frame::shot_planet_radius(rec, i);
  const double time_fraction = shot_detail::kTimeFraction[static_cast<std::size_t>(i)];
  return ((planet_rad - fv.reference_radius) * xs.lat_partial + fv.lat_delta * time_fraction) +
         fv.frame_lat;
}

// Fills shot in place (areod_lat keeps its value while areodetic_switch is
// off). Every operation is rounded to double in the order written. Members
// that settings.needs does not ask for keep their values.
[[gnu::always_inline]] inline void compute_shot_values(const std::uint8_t* rec, int i,
                                                     const FrameValues& fv,
                                                     const CrossoverState& xs,
                                                     const WalkSettings& settings,
                                                     ShotValues& s) {
  // Each value in the order written; the values asked for together come
  // together, so that a set not asked for costs one test.
  s.c = frame::raw_trigger_channel(rec, i);
  s.planet_rad = frame::shot_planet_radius(rec, i);
  s.time_fraction = shot_detail::kTimeFraction[static_cast<std::size_t>(i)];
  s.lat_North = shot_lat_North(rec, i, fv, xs);
  s.long_East = wrap_longitude(
      ((s.planet_rad - fv.reference_radius) * xs.lon_partial + s.time_fraction * fv.lon_delta) +
      fv.frame_lon);
  s.planet_rad = (s.planet_rad - xs.crossover) - s.time_fraction * xs.crossover_change;
  // Each count read once and scaled from the count kept: a store into the
  // shot between two reads of the record (whose bytes may alias anything)
  // had the record read again.
  s.TESKrange_count = frame::raw_shot_range(rec, i);
  s.TESKrange = static_cast<double>(s.TESKrange_count) * frame::shot_range_factor;
  s.areoid_rad = fv.areoid_radius_delta * s.time_fraction + fv.areoid_radius;
  s.topography = s.planet_rad - s.areoid_rad;
  const ShotNeeds needs = settings.needs;
  if (needs & shot_need::kSpacecraft) {
    s.SC_lat = s.time_fraction * fv.sc_lat_delta + fv.sc_lat;
    s.SC_long = wrap_longitude(s.time_fraction * fv.sc_lon_delta + fv.sc_lon);
    s.SC_radius = fv.sc_radius_delta * s.time_fraction + fv.sc_radius;
  }
  if (needs & shot_need::kShotTime) {
    s.EphemerisTime = (static_cast<double>(i) - 10.5) * (0.01 / fv.time_base) + fv.frame_time;
  }
  if ((needs & shot_need::kAreodetic) && settings.areodetic_switch) {
    s.areod_lat = settings.areod_lat_as_text
                      ? areodetic_latitude_for_text(s.lat_North, settings.latitude_factor)
                      : areodetic_latitude(s.lat_North, settings.latitude_factor);
  }
  if (needs & shot_need::kShotNumber) s.shot = (static_cast<std::int32_t>(frame::raw_frame_in_orbit(rec)) - 1) * 20 + i;
  if (needs & shot_need::kPulse) {
    s.Rcorr_count = frame::raw_range_correction(rec, i);
    s.Rcorr = static_cast<double>(s.Rcorr_count) * frame::range_correction_factor;
    s.PulseE_count = frame::raw_pulse_energy(rec, i);
    s.PulseE = static_cast<double>(s.PulseE_count);
    s.RefT_count = frame::raw_reflectivity(rec, i);
    s.RefT_pct = static_cast<double>(s.RefT_count) * frame::reflectivity_factor;
    s.PWT_count = frame::raw_pulse_width(rec, i);
    s.PWT = static_cast<double>(s.PWT_count) * frame::pulse_width_factor;
    s.Sigopt_count = frame::raw_optical_width(rec, i);
    s.Sigopt = static_cast<double>(s.Sigopt_count) * frame::optical_width_factor;
    s.Elaser_count = frame::raw_laser_energy(rec, i);
    s.Elaser = static_cast<double>(s.Elaser_count) * frame::laser_energy_factor;
  }
  if (needs & shot_need::kChannel) shot_detail::channel_values(rec, i, s);
  s.A = static_cast<std::int32_t>(fv.frame_flags) + (frame::raw_shot_class(rec, i) == 0 ? 4 : 0);
}

}  // namespace veskaron

#endif  // VESKARON_RECORD_SHOT_H_
