#include "record/shot.h"

#include <cmath>

#include "record/frame_layout.h"

namespace veskaron {

double wrap_longitude(double value) {
  if (value < 0.0) value = value + 360.0;
  if (value >= 360.0) value = value - 360.0;
  return value;
}

namespace {

// (i - 10.5) / 20 for shot i, the same divisions done once.
constexpr std::array<double, 21> kTimeFraction = [] {
  std::array<double, 21> t{};
  for (int i = 1; i <= 20; ++i) t[static_cast<std::size_t>(i)] = (static_cast<double>(i) - 10.5) / 20.0;
  return t;
}();

}  // namespace

void compute_shot_values(const std::uint8_t* rec, int i, const FrameValues& fv,
                         const CrossoverState& xs, const WalkSettings& settings,
                         ShotValues& s) {
  s.half_frame = (i - 1) / 10;
  s.c = frame::raw_trigger_channel(rec, i);
  s.planet_rad = static_cast<double>(frame::raw_shot_planet_radius(rec, i)) * 0.01;
  s.time_fraction = kTimeFraction[static_cast<std::size_t>(i)];
  const auto& shown = settings.groups_shown;
  if (shown[1]) {
    s.SC_lat = s.time_fraction * fv.sc_lat_delta + fv.sc_lat;
    s.SC_long = wrap_longitude(s.time_fraction * fv.sc_lon_delta + fv.sc_lon);
  }
  s.lat_North =
      ((s.planet_rad - fv.reference_radius) * xs.lat_partial + fv.lat_delta * s.time_fraction) +
      fv.frame_lat;
  s.long_East = wrap_longitude(
      ((s.planet_rad - fv.reference_radius) * xs.lon_partial + s.time_fraction * fv.lon_delta) +
      fv.frame_lon);
  s.planet_rad = (s.planet_rad - xs.crossover) - s.time_fraction * xs.crossover_change;
  s.TESKrange = static_cast<double>(frame::raw_shot_range(rec, i)) * 0.01;
  s.areoid_rad = fv.areoid_radius_delta * s.time_fraction + fv.areoid_radius;
  s.topography = s.planet_rad - s.areoid_rad;
  if (shown[1]) s.SC_radius = fv.sc_radius_delta * s.time_fraction + fv.sc_radius;
  if (shown[2]) {
    s.EphemerisTime = (static_cast<double>(i) - 10.5) * (0.01 / fv.time_base) + fv.frame_time;
    if (settings.areodetic_switch) {
      s.areod_lat = std::atan(std::tan(s.lat_North * 0.017453292519943295) *
                              settings.latitude_factor) *
                    57.29577951308232;
    }
  }
  if (shown[5]) s.Rcorr = static_cast<double>(frame::raw_range_correction(rec, i)) * 0.01;
  if (shown[3]) s.shot = (static_cast<std::int32_t>(frame::raw_frame_in_orbit(rec)) - 1) * 20 + i;
  if (shown[5]) {
    s.PulseE = static_cast<double>(frame::raw_pulse_energy(rec, i));
    s.RefT_pct = static_cast<double>(frame::raw_reflectivity(rec, i)) * frame::kSingle0_001;
  }
  if (shown[6]) {
    s.Ect = frame::raw_energy_count(rec, i);
    s.Wct = frame::raw_width_count(rec, i);
  }
  if (shown[5]) {
    s.PWT = static_cast<double>(frame::raw_pulse_width(rec, i)) * frame::kSingle0_1;
    s.Sigopt = static_cast<double>(frame::raw_optical_width(rec, i)) * frame::kSingle0_1;
    s.Elaser = static_cast<double>(frame::raw_laser_energy(rec, i)) * frame::kSingle0_01;
  }
  if (shown[6]) {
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
  s.A = static_cast<std::int32_t>(fv.frame_flags) + (frame::raw_shot_class(rec, i) == 0 ? 4 : 0);
}

}  // namespace veskaron
