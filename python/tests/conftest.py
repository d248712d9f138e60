"""Data files made by quavgen from descriptions, and runs of the built program."""

import os
import pathlib
import re
import subprocess
import tempfile

import pytest

VESKARON_BIN = os.environ.get("VESKARON_BIN", "veskaron")
QUAVGEN_BIN = os.environ.get("QUAVGEN_BIN", "quavgen")

SOURCE = os.environ.get("VESKARON_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
WIDE_FRAMES = os.path.join(SOURCE, "tests", "support", "wide_frames.quav.txt")


def fill_placeholders(text, **values):
    """text with every {name=default} filled with values[name], or else with
    the default; {name} alone needs a value, and every value a placeholder."""
    used = set()

    def fill(match):
        name, default = match.group(1), match.group(2)
        if name in values:
            used.add(name)
            return str(values[name])
        if default is None:
            raise KeyError(f"no value for {{{name}}}")
        return default

    placeholder = r"\{([^}=]*)(?:=([^}]*))?\}"
    if "{" in re.sub(placeholder, "", text):
        raise ValueError("a { without its }")
    out = re.sub(placeholder, fill, text)
    unknown = sorted(set(values) - used)
    if unknown:
        raise ValueError(f"nothing to fill with {unknown}")
    return out


# After the frames whose every field runs over its range (wide_frames.quav.txt),
# frames at the fields' limits, then frames without a time base, whose times
# are not finite.
LIMITS = """frames 2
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
    with open(WIDE_FRAMES) as f:
        text = f.read()
    return fill_placeholders(text, version=version, frames=frames, seed=seed) + LIMITS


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
def tmp_path():
    """A fresh folder under $TMPDIR, removed with all it holds after the test
    (pytest's own keeps the folders of its last runs there)."""
    with tempfile.TemporaryDirectory(prefix="veskaron-py-") as path:
        yield pathlib.Path(path)


@pytest.fixture
def data_dir(tmp_path, monkeypatch):
    """A fresh folder, the working folder of the test."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


# A build without netCDF writes no netCDF table to compare with.
needs_netcdf = pytest.mark.skipif(os.environ.get("VESKARON_NETCDF") == "0",
                                  reason="this build writes no netCDF tables")
