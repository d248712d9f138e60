// Whole runs of the built program on small data files whose every console
// byte and table byte is written out below, worked out by hand from the
// field values in the descriptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "quavgen/quavgen.h"
#include "support/e2e.h"

namespace veskaron {
namespace {

std::string pad(const std::string& s, std::size_t width) {
  return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}
std::string pad64(const std::string& s) { return pad(s, 64); }

std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// The parameter file: the eighteen values, each followed by free text.
std::string parameter_file(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += v + "    the rest of the line is not read\n";
  return out;
}

// The console lines of the parameter echo. `switches` holds the thirteen
// logical values in file order. A console record's leading blank is its
// carriage control and is not shown.
std::vector<std::string> echo(const std::string& switches, bool flattening) {
  const char* const kLabels[13] = {
      " Header lines:",
      " shot location, topo, flags:",
      " BRX location:",
      " angle, ET, areodetic_lat, areoid:",
      " shot #, packet #, rev #, HXV #:",
      " solar time, phase, incidence:",
      " range walk & pulse statistics:",
      " background, threshold, raw pulse:",
      " range window, range delay:",
      " selected (F) or all (T) shots:",
      " noise/clouds (F), ground shots (T):",
      " apply crossover corrections:",
      " template filetype or one big file :",
  };
  std::vector<std::string> lines = {"   Output parameters (VESKARON.PRM): ",
                                    "   -------------------------------- "};
  for (int k = 0; k < 13; ++k)
    lines.push_back(pad(kLabels[k], 36) + switches[static_cast<std::size_t>(k)]);
  lines.push_back("lon. (positive East):  -360.00 to   360.00");
  lines.push_back("lat. (areocentric):     -90.00 to    90.00");
  if (flattening) lines.push_back("Flattening (areographic):    200.00");
  return lines;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The closing lines of one data file.
std::vector<std::string> closing(const std::string& table, int frames, int total) {
  char counts[2][64];
  std::snprintf(counts[0], sizeof counts[0], " Frames read: %11d", frames);
  std::snprintf(counts[1], sizeof counts[1], " Total shots output: %11d", total);
  return {"Closing: " + pad64(table), counts[0], counts[1]};
}

struct Folder {
  e2e::TempDir dir;
  void put(const std::string& name, const std::string& bytes) {
    e2e::write_file(dir.path() + "/" + name, bytes);
  }
  std::string get(const std::string& name) { return e2e::read_file(dir.path() + "/" + name); }
  e2e::RunResult run(const std::string& arg) {
    return e2e::run_program(e2e::program(), dir.path(), {arg}, std::nullopt);
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : e2e::snapshot_tree(dir.path())) names.push_back(entry.first);
    return names;
  }
};

void expect_run(const e2e::RunResult& r, const std::vector<std::string>& console,
                int exit_status = 0) {
  EXPECT_EQ(r.exit_status, exit_status) << e2e::describe_status(r);
  // A short parameter file has its diagnostic line, tested with the others.
  EXPECT_EQ(e2e::drop_diagnostics(r.err), "");
  const std::string expected = crlf(console);
  EXPECT_EQ(r.out, expected) << e2e::describe_difference(expected, r.out);
}

void expect_table(Folder& f, const std::string& name, const std::vector<std::string>& lines) {
  SCOPED_TRACE(name);
  const std::string expected = crlf(lines);
  const std::string actual = f.get(name);
  EXPECT_EQ(actual, expected) << e2e::describe_difference(expected, actual);
}

// Two frames of one orbit. The gate is open (orbit model 3), so the
// crossover of 150 and 350 applies: primed to 150 - 200 = -50, record 11
// has crossover 1.50 and change 2.00, record 12 crossover 3.50 and change
// 2.00. Partials are 0.
constexpr char kOrbit01[] = R"(
label version 7.13
defaults
  orbit_number 1234
  frame_lat 10000000        # 10.0
  frame_lon 20000000        # 20.0
  lat_delta -1000000        # -1.0 over the frame
  lon_delta 2000000         # 2.0 over the frame
  reference_radius 339000000
  areoid_radius 339200000   # 3392000.00
  time_base 100000000
  orbit_model 3
frame
  frame_in_orbit 3
  packet_word 0x4005
  frame_flags 1
  crossover_correction 150
  shot_range[1] 40000000
  shot_class[1] 1
  shot_planet_radius[1] 339512345
  trigger_channel[1] 2
  shot_range[3] 40012345    # a noise shot
  shot_range[19] -5         # no range
  shot_class[19] 1
  shot_range[20] 39900000
  shot_class[20] 1
  shot_planet_radius[20] 339400000
  trigger_channel[20] 1
frame
  frame_in_orbit 4
  packet_word 0x4006
  crossover_correction 350
  shot_range[5] 40100000
  shot_class[5] 1
  shot_planet_radius[5] 339600000
  trigger_channel[5] 3
  shot_range[6] 40000000    # a noise shot
)";

TEST(Golden, PerFileWithHeadersAndTwoGroups) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file({"T", "T", "F", "F", "T", "F", "F", "F", "F", "F", "T", "T",
                                        "F 'TESK.TAB'", "-360.", "360.", "-90.", "90.", "200."}));
  f.put("orbit01.b", quavgen::build(kOrbit01));
  expect_run(f.run("orbit01.b"), echo("TTFFTFFFFFTTF", false) +
                                     std::vector<std::string>{
                                         "Opening:orbit01.b",
                                         "software is 7.13",
                                         "writing: " + pad64("orbit01.TAB"),
                                     } +
                                     closing("orbit01.TAB", 2, 3) +
                                     std::vector<std::string>{" Done!"});
  // Shot 1: tf -0.475; latitude 10 + 0.475, longitude 20 - 0.95; radius
  // 3395123.45 - 1.50 + 0.475 * 2.00. Shot 20: tf 0.475. Shot 5 of record
  // 12: tf -0.275, radius 3396000.00 - 3.50 + 0.55.
  expect_table(f, "orbit01.TAB",
               {"long_East lat_North topography TESKrange  planet_rad c A shot pkt  orbit hx",
                "---.-----  --.-----  ------.-- ------.-- --------.-- - - ---  ---- ----- --",
                " 19.05000  10.47500    3122.90 400000.00  3395122.90 2 1  41     5  1234  3",
                " 20.95000   9.52500    1997.55 399000.00  3393997.55 1 1  60     5  1234  3",
                " 19.45000  10.27500    3997.05 401000.00  3395997.05 3 0  65     6  1234  3"});
  EXPECT_EQ(f.files(), (std::vector<std::string>{"VESKARON.PRM", "orbit01.TAB", "orbit01.b"}));
}

// Three one-frame files; the gate is closed (orbit model 0), so there is
// no crossover and no priming.
constexpr char kFileA[] = R"(
frame
  frame_lat -5000000
  frame_lon 100000000
  reference_radius 339000000
  areoid_radius 339000000
  time_base 100000000
  background 1000 2000 3000 4000 5000 6000 7000 8000
  threshold_setting 10 20 30 40 50 60 70 80
  shot_range[1] 30000000
  shot_class[1] 1
  shot_planet_radius[1] 339010000
  trigger_channel[1] 1
  width_count[1] -3
  energy_count[1] 17
  shot_range[2] 30000100
  shot_class[2] 1
  shot_planet_radius[2] 338990000
  trigger_channel[2] 2
  energy_count[2] 200
  shot_range[3] 30000000    # a noise shot
  shot_range[4] 30000000
  shot_class[4] 256         # bytes 01 00: neither class
)";
constexpr char kFileB[] = R"(
frame
  frame_lat 45000000
  frame_lon -30000000
  frame_flags 0xFFFF
  reference_radius 339000000
  areoid_radius 339000000
  time_base 100000000
  background[8] -1
  threshold_setting[8] 65535
  shot_range[20] 25000000
  shot_class[20] 1
  shot_planet_radius[20] 339000000
  trigger_channel[20] 4
  width_count[20] 127
)";
constexpr char kFileC[] = R"(
frame
  lon_delta 1000000
  frame_flags 4
  reference_radius 339000000
  areoid_radius 339000000
  time_base 100000000
  background[3] -123456
  threshold_setting[3] 50
  shot_range[10] 12345
  shot_class[10] 1
  shot_planet_radius[10] 339000123
  trigger_channel[10] 3
  width_count[10] -128
  energy_count[10] 255
)";

// Groups 1 and 7. a.b: two ground shots, channels 1 and 2 of the first
// half-frame (2.29 x 10, 1.32 x 20). b.b: shot 20 on channel 4 of the
// second half-frame, frame_flags -1, longitude -30 shown as 330. c.b: shot
// 10 at -0.025 degrees East shown as 359.975; 0.763 x 50 is just above
// 38.15; a width count of -128 does not fit I3.
const std::vector<std::string> kNames17 = {
    "long_East lat_North topography TESKrange  planet_rad c A  bkgrd th_mV Wct Ect",
    "---.-----  --.-----  ------.-- ------.-- --------.-- - -  ----- ------ -- ---"};
const std::vector<std::string> kRowsA = {
    "100.00000  -5.00000     100.00 300000.00  3390100.00 1 0   1000   22.9 -3  17",
    "100.00000  -5.00000    -100.00 300001.00  3389900.00 2 0   2000   26.4  0 200"};
const std::vector<std::string> kRowsB = {
    "330.00000  45.00000        .00 250000.00  3390000.00 4-1     -128835.4127   0"};
const std::vector<std::string> kRowsC = {
    "359.97500    .00000       1.23    123.45  3390001.23 3 4-123456   38.2*** 255"};

void put_list(Folder& f) {
  f.put("a.b", quavgen::build(kFileA));
  f.put("b.b", quavgen::build(kFileB));
  f.put("c.b", quavgen::build(kFileC));
  f.put("runs", "a.b\nb.b\nc.b\n");
}

std::vector<std::string> opening(const std::string& name) {
  return {"Opening:" + name, "software is 7.13"};
}

TEST(Golden, OneBigFileOverAList) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file({"T", "T", "F", "F", "F", "F", "F", "T", "F", "F", "T", "T",
                                        "T 'ALL.TAB'", "-360.", "360.", "-90.", "90.", "200."}));
  put_list(f);
  // " Closing: " names the run's table file in this mode.
  expect_run(f.run("runs"), echo("TTFFFFFTFFTTT", false) +
                                std::vector<std::string>{"List of QUAV files"} + opening("a.b") +
                                closing("ALL.TAB", 1, 2) + opening("b.b") +
                                closing("ALL.TAB", 1, 3) + opening("c.b") +
                                closing("ALL.TAB", 1, 4) + std::vector<std::string>{" Done!"});
  expect_table(f, "ALL.TAB", kNames17 + kRowsA + kRowsB + kRowsC);
  EXPECT_EQ(f.files(),
            (std::vector<std::string>{"ALL.TAB", "VESKARON.PRM", "a.b", "b.b", "c.b", "runs"}));
}

TEST(Golden, PerFileOverAList) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file({"T", "T", "F", "F", "F", "F", "F", "T", "F", "F", "T", "T",
                                        "F 'TESK.TAB'", "-360.", "360.", "-90.", "90.", "200."}));
  put_list(f);
  std::vector<std::string> console = echo("TTFFFFFTFFTTF", false);
  console.push_back("List of QUAV files");
  int total = 0;
  for (const auto& [name, rows] : {std::pair{"a", 2}, std::pair{"b", 1}, std::pair{"c", 1}}) {
    total += rows;
    console = console + opening(std::string(name) + ".b") +
              std::vector<std::string>{"writing: " + pad64(std::string(name) + ".TAB")} +
              closing(std::string(name) + ".TAB", 1, total);
  }
  console.push_back(" Done!");
  expect_run(f.run("runs"), console);
  expect_table(f, "a.TAB", kNames17 + kRowsA);
  expect_table(f, "b.TAB", kNames17 + kRowsB);
  expect_table(f, "c.TAB", kNames17 + kRowsC);
}

// One frame with every field the eight groups show; shots 1 (a ground shot
// on channel 1) and 20 (a noise shot on channel 4, taken because all shots
// are wanted: A = 2 + 4). Time fractions -0.475 and +0.475; the shot
// spacing is 0.01 / 0.1 s.
constexpr char kPass07[] = R"(
frame
  et_seconds 656123456
  et_microseconds 500000      # frame time 656123456.5
  orbit_number 10234
  packet_word 0xC123          # pkt 0x123 = 291
  frame_in_orbit 7            # shots 121 and 140
  orbit_model 1               # below the threshold: no crossover
  frame_flags 2
  time_base 100000000
  frame_lat 12000000
  frame_lon 359800000
  lat_delta 1000000
  lon_delta 600000            # shot 20 at 360.085 is shown as .085
  sc_lat 12345678
  sc_lon 359900000
  sc_radius 378912345
  sc_lat_delta 1000000
  sc_lon_delta 400000
  sc_radius_delta -2000
  reference_radius 339000000
  areoid_radius 339200000
  areoid_radius_delta 1000
  range_delay -987654         # -9876.54
  range_window 12345678       # 123456.78
  solar_hour_angle -13090     # 12 - 15.708 / pi
  phase_angle 5236            # 94.248 / pi
  incidence_angle 1000        # 18 / pi
  emission_angle 2000         # 36 / pi
  offnadir_angle 1234567
  background 12345 0 0 0 0 0 0 -77
  threshold_setting 100 0 0 0 0 0 0 300
  shot_range[1] 40012345
  shot_class[1] 1
  shot_planet_radius[1] 339512345
  trigger_channel[1] 1
  range_correction[1] 1234
  pulse_energy[1] 1234
  reflectivity[1] 12345
  energy_count[1] 255
  width_count[1] -5
  pulse_width[1] 123
  optical_width[1] 456
  laser_energy[1] 4567
  shot_range[20] 39987655
  shot_planet_radius[20] 339487655
  trigger_channel[20] 4
  width_count[20] 127
)";

TEST(Golden, AllEightGroups) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file({"T", "T", "T", "T", "T", "T", "T", "T", "T", "T", "T", "T",
                                        "F 'TESK.TAB'", "-360.", "360.", "-90.", "90.", "200."}));
  f.put("pass07.b", quavgen::build(kPass07));
  expect_run(f.run("pass07.b"), echo("TTTTTTTTTTTTF", true) +
                                    std::vector<std::string>{"Opening:pass07.b", "software is 7.13",
                                                             "writing: " + pad64("pass07.TAB")} +
                                    closing("pass07.TAB", 1, 2) +
                                    std::vector<std::string>{" Done!"});
  // Group by group, then joined. The areodetic latitudes use the factor
  // 1 / (1 - 1/200)^2 = 1.01007550314386: atan(tan(11.525 deg) x factor)
  // is 11.63797 deg, for 12.475 deg it is 12.59670 deg.
  const std::vector<std::string> shot1 = {
      "359.51500  11.52500    3128.20 400123.45  3395123.45 1 2",
      " 359.71000  11.87068  3789132.95",
      "  1.235 656123455.55000  11.63797 3391995.25",
      " 121   291 10234  1",
      "  7.000  30.00   5.73",
      "  11.46  12.34    12.3    45.6   45.67  1234. 12.345",
      "  12345  229.0 -5 255",
      "123457.  -9877.",
  };
  const std::vector<std::string> shot20 = {
      "   .08500  12.47500    2871.80 399876.55  3394876.55 4 6",
      "    .09000  12.82068  3789113.95",
      "  1.235 656123457.45000  12.59670 3392004.75",
      " 140   291 10234  1",
      "  7.000  30.00   5.73",
      "  11.46    .00      .0      .0     .00     0.   .000",
      "    -77  132.0127   0",
      "123457.  -9877.",
  };
  const std::vector<std::string> names = {
      "long_East lat_North topography TESKrange  planet_rad c A",
      "  SC_long   SC_lat     SC_radius",
      " offndr  EphemerisTime  areod_lat areoid_rad",
      " shot pkt  orbit hx",
      " hrlcl  s_phas s_inc ",
      " emissn  Rcorr     PWT  Sigopt  Elaser PulseE Ref*T%",
      "  bkgrd th_mV Wct Ect",
      " R_wnd   R_dly ",
  };
  const std::vector<std::string> dashes = {
      "---.-----  --.-----  ------.-- ------.-- --------.-- - -",
      " ---.----- ---.----- --------.--",
      " --.--- ---------------  --.-----  ------.--",
      " ---  ---- ----- --",
      " --.--- ---.-- ---.--",
      " ---.--  -----   ---.-  ------   ----- ------ --.---",
      "  ----- ------ -- ---",
      " ------ -------",
  };
  auto join = [](const std::vector<std::string>& parts) {
    std::string line;
    for (const std::string& p : parts) line += p;
    EXPECT_EQ(line.size(), 260u);
    return line;
  };
  expect_table(f, "pass07.TAB", {join(names), join(dashes), join(shot1), join(shot20)});
}

// Group 3 switched on by a parameter file that ends before the line that
// would set the areodetic switch: the column is written, always as zero.
constexpr char kShort[] = R"(
frame
  et_seconds 1000
  time_base 200000000         # shots 0.05 s apart
  frame_lat 30000000
  frame_lon 40000000
  reference_radius 339000000
  areoid_radius 339000000
  shot_range[2] 38000000
  shot_class[2] 1
  shot_planet_radius[2] 339250000
  trigger_channel[2] 1
  shot_range[19] 38000100
  shot_class[19] 1
  shot_planet_radius[19] 338900000
  trigger_channel[19] 1
)";

TEST(Golden, AreodeticLatitudeOffWithGroupThreeOn) {
  Folder f;
  f.put("VESKARON.PRM", parameter_file({"T", "T", "F", "T", "F", "F"}));
  f.put("short.b", quavgen::build(kShort));
  expect_run(f.run("short.b"),
             // The message text begins with a blank of its own.
             std::vector<std::string>{" VESKARON.PRM not found or wrong format"} +
                 echo("TTFTFFFFFFTTF", false) +
                 std::vector<std::string>{"Opening:short.b", "software is 7.13",
                                          "writing: " + pad64("short.TAB")} +
                 closing("short.TAB", 1, 2) + std::vector<std::string>{" Done!"},
             // The file ends after line 6.
             2);
  // Times 1000 -/+ 8.5 x 0.05.
  expect_table(
      f, "short.TAB",
      {"long_East lat_North topography TESKrange  planet_rad c A offndr  EphemerisTime  "
       "areod_lat areoid_rad",
       "---.-----  --.-----  ------.-- ------.-- --------.-- - - --.--- ---------------  "
       "--.-----  ------.--",
       " 40.00000  30.00000    2500.00 380000.00  3392500.00 1 0   .000       999.57500    "
       ".00000 3390000.00",
       " 40.00000  30.00000   -1000.00 380001.00  3389000.00 1 0   .000      1000.42500    "
       ".00000 3390000.00"});
}

}  // namespace
}  // namespace veskaron
