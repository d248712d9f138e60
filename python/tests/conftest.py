"""Data files made by quavgen from descriptions, and runs of the built program."""

import os
import subprocess

import pytest

VESKARON_BIN = os.environ.get("VESKARON_BIN", "veskaron")
QUAVGEN_BIN = os.environ.get("QUAVGEN_BIN", "quavgen")

# Frames whose every field runs over its range, then frames at the fields'
# limits, then frames without a time base, whose times are not finite.
WIDE = """
label version {version}
defaults
  time_base 100000000
  reference_radius 339000000
  lat_partial 150
  lon_partial -80
  sc_radius 378000000
  areoid_radius 339100000
  lat_delta 2000
  lon_delta -1500
frames {frames}
  seed {seed}
  et_seconds 700000000 step 1
  et_microseconds 0 step 37 wrap 0 1000000
  orbit_number 1200
  frame_in_orbit 490 step 1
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
  trigger_channel * 0 shotstep 7 wrap 0 120
  pulse_energy * 1000 jitter 900
  reflectivity * 30000 jitter 30000
  laser_energy * 500 jitter 400
  pulse_width * 100 jitter 90
  optical_width * 100 jitter 90
  energy_count * 120 jitter 120
  width_count * -60 jitter 68
  range_correction * 200 jitter 190
  background * 0 jitter 100000
  threshold_setting * 500 jitter 400
  solar_hour_angle 0 jitter 32000
  phase_angle 30000 jitter 30000
  incidence_angle 30000 jitter 30000
  emission_angle 30000 jitter 30000
  offnadir_angle 0 jitter 5000000
  frame_flags 0 jitter 120
  range_delay 1000000 jitter 900000
  range_window 1000000 jitter 900000
frames 2
  orbit_model 3
  frame_in_orbit 65535
  packet_word 0xFFFF
  et_seconds 0x7FFFFFFF
  et_microseconds 0x7FFFFFFF
  orbit_number 0x7FFFFFFF
  shot_range * 0x7FFFFFFF
  shot_planet_radius * 0x7FFFFFFF
  shot_class * 1
  trigger_channel * 0x7F
  pulse_energy * 0xFFFF
  reflectivity * 0xFFFF
  laser_energy * 0xFFFF
  pulse_width * 0xFFFF
  optical_width * 0xFFFF
  energy_count * 0xFF
  width_count * 0x7F
  range_correction * 0xFFFF
  background * 0x7FFFFFFF
  threshold_setting * 0xFFFF
  solar_hour_angle 0x7FFF
  phase_angle 0xFFFF
  incidence_angle 0xFFFF
  emission_angle 0xFFFF
  offnadir_angle 0x7FFFFFFF
  frame_flags 0x7FFF
  range_delay 0x7FFFFFFF
  range_window 0x7FFFFFFF
  crossover_correction 0x7FFFFFFF
frames 2
  orbit_model 3
  frame_in_orbit 1
  et_seconds 0x80000000
  et_microseconds 0x80000000
  orbit_number 0x80000000
  shot_range * 0x80000001
  shot_planet_radius * 0x80000000
  shot_class * 1
  trigger_channel * 0x80
  width_count * 0x80
  background * 0x80000000
  solar_hour_angle 0x8000
  offnadir_angle 0x80000000
  frame_flags 0x8000
  range_delay 0x80000000
  range_window 0x80000000
  crossover_correction 0x80000000
  frame_lat 0
  frame_lon 0
frames 5
  time_base 0
  frame_in_orbit 1 step 1
  shot_range * 500000
  shot_class * 1
  trigger_channel * 1
"""


def wide_description(version="7.13", frames=300, seed=1):
    return WIDE.format(version=version, frames=frames, seed=seed)


def make_data_file(path, description):
    """Writes the data file the description gives, with quavgen."""
    text = os.fspath(path) + ".txt"
    with open(text, "w") as f:
        f.write(description)
    subprocess.run([QUAVGEN_BIN, text, os.fspath(path)], check=True)
    os.remove(text)
    return path


def run_program(args, cwd, parameters=None):
    """Runs the built program in cwd; returns the completed process."""
    if parameters is not None:
        with open(os.path.join(cwd, "VESKARON.PRM"), "w") as f:
            f.write(parameters)
    return subprocess.run([VESKARON_BIN, *args], cwd=cwd, capture_output=True, text=True)


@pytest.fixture
def data_dir(tmp_path, monkeypatch):
    """A fresh folder, the working folder of the test."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


# A build without netCDF writes no netCDF table to compare with.
needs_netcdf = pytest.mark.skipif(os.environ.get("VESKARON_NETCDF") == "0",
                                  reason="this build writes no netCDF tables")
