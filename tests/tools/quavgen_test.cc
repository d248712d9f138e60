#include "quavgen/quavgen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "record/frame_layout.h"
#include "record/label.h"
#include "support/e2e.h"

namespace quavgen {
namespace {

using veskaron::kRecordSize;
namespace frame = veskaron::frame;

constexpr std::size_t kFirstFrameByte = 10 * kRecordSize;

// Record n (from 1) of a built file.
const std::uint8_t* record(const std::string& file, std::size_t n) {
  return reinterpret_cast<const std::uint8_t*>(file.data()) + (n - 1) * kRecordSize;
}

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// One field line gives exactly these bytes at the documented offset of the
// first frame record, and leaves the rest of the record zero.
TEST(QuavgenTest, FieldBytes) {
  struct Case {
    const char* line;
    std::size_t offset;
    const char* bytes;
  };
  const Case kCases[] = {
      {"sc_lat -1", 0x00C, "FF FF FF FF"},
      {"et_seconds 0x80000000", 0x000, "80 00 00 00"},
      {"et_seconds -2147483648", 0x000, "80 00 00 00"},
      {"frame_lat 45000000", 0x150, "02 AE A5 40"},
      {"frame_lon -90000000", 0x154, "FA A2 B5 80"},
      {"orbit_model -32768", 0x218, "80 00"},
      {"orbit_model 0xFFFF", 0x218, "FF FF"},
      {"frame_flags -1", 0x21A, "FF FF"},
      {"solar_hour_angle -31416", 0x21C, "85 48"},
      {"packet_word 0x4001", 0x1EE, "40 01"},
      {"frame_in_orbit 65535", 0x1EA, "FF FF"},
      {"lon_delta 0x01020304", 0x304, "01 02 03 04"},
      {"pulse_energy[1] 65535", 0x090, "FF FF"},
      {"shot_class[20] 256", 0x180 + 38, "01 00"},
      {"trigger_channel[11] -1", 0x0E0 + 10, "FF"},
      {"energy_count[2] 255", 0x230 + 1, "FF"},
      {"width_count[20] 0x80", 0x244 + 19, "80"},
      {"shot_range[20] 2147483647", 0x288 + 76, "7F FF FF FF"},
      {"threshold_setting[5] 0x1234", 0x1D0 + 8, "12 34"},
      {"background 1 2 3 4 5 6 7 -1", 0x1A8,
       "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 "
       "00 00 00 05 00 00 00 06 00 00 00 07 FF FF FF FF"},
      {"range_correction * 0x0102", 0x2D8,
       "01 02 01 02 01 02 01 02 01 02 01 02 01 02 01 02 01 02 01 02 "
       "01 02 01 02 01 02 01 02 01 02 01 02 01 02 01 02 01 02 01 02"},
      {"energy_count 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 250", 0x230,
       "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 FA"},
      {"poke 0x1F0 DE AD BEEF", 0x1F0, "DE AD BE EF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const std::string file = build(std::string("frame\n  ") + c.line + "\n");
    ASSERT_EQ(file.size(), 11 * kRecordSize);
    const std::string rec = file.substr(kFirstFrameByte);
    const std::string want = hex(rec.substr(c.offset, (std::string(c.bytes).size() + 1) / 3));
    EXPECT_EQ(want, c.bytes);
    std::string rest = rec;
    rest.replace(c.offset, (std::string(c.bytes).size() + 1) / 3,
                 (std::string(c.bytes).size() + 1) / 3, '\0');
    EXPECT_EQ(rest, std::string(kRecordSize, '\0')) << "bytes written outside the field";
  }
}

// What the tool writes, the accessors read back.
TEST(QuavgenTest, RoundTripThroughAccessors) {
  const std::string file = build(R"(
frame
  et_seconds 0xFFFFFFFF
  sc_lat -1
  frame_lat -90000000
  orbit_model 0x8000
  solar_hour_angle 0xFFFF
  pulse_energy * 65535
  reflectivity[3] 65535
  laser_energy[20] 65535
  trigger_channel[10] 3
  background[7] -5       # half-frame 1, channel 3
  threshold_setting[3] 50
  width_count[1] -128
)");
  const std::uint8_t* rec = record(file, 11);
  EXPECT_EQ(frame::raw_et_seconds(rec), -1);
  EXPECT_EQ(frame::sc_lat(rec), -0.000001);
  EXPECT_EQ(frame::frame_lat(rec), -90.0);
  EXPECT_EQ(frame::raw_orbit_model(rec), -32768);
  EXPECT_EQ(frame::raw_solar_hour_angle(rec), -1);
  EXPECT_EQ(frame::raw_pulse_energy(rec, 17), 65535);
  EXPECT_EQ(frame::reflectivity(rec, 3), 65535 * 0.0010000000474974513);
  EXPECT_EQ(frame::laser_energy(rec, 20), 65535 * 0.009999999776482582);
  EXPECT_EQ(frame::raw_trigger_channel(rec, 10), 3);
  EXPECT_EQ(frame::raw_background(rec, 1, 3), -5);
  EXPECT_EQ(frame::raw_background(rec, 0, 3), 0);
  EXPECT_EQ(frame::threshold_scale[2] * frame::raw_threshold_setting(rec, 0, 3),
            50 * 0.7630000114440918);
  EXPECT_EQ(frame::raw_width_count(rec, 1), -128);
}

// The builder API and the description give the same file.
TEST(QuavgenTest, BuilderMatchesDescription) {
  DataFile f;
  f.label_version(" 6.1");
  f.defaults().set("time_base", 100000000).set_all("shot_class", 1);
  Frame& first = f.add_frame();
  Frame& second = f.add_frame();  // first stays valid
  first.set("frame_lat", 45000000).set_shot("shot_range", 3, 500);
  first.set_channel("background", 1, 2, -7).set("orbit_model", bits(0xFFFF));
  second.set_element("threshold_setting", 8, 9).set_list("width_count", {1,  2,  3,  4,  5,  6,  7,
                                                                         8,  9,  10, 11, 12, 13, 14,
                                                                         15, 16, 17, 18, 19, -20});
  second.poke(0x1F0, "\x01\x02");
  f.append("\xAB");

  const std::string text = build(R"(
label version " 6.1"
defaults
  time_base 100000000
  shot_class * 1
frame
  frame_lat 45000000
  shot_range[3] 500
  background[6] -7
  orbit_model 0xFFFF
frame
  threshold_setting[8] 9
  width_count 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 -20
  poke 496 0102
append AB
)");
  EXPECT_EQ(f.bytes(), text);
  EXPECT_EQ(text.size(), 12 * kRecordSize + 1);
}

TEST(QuavgenTest, BuilderErrors) {
  Frame fr;
  EXPECT_THROW(fr.set("bogus", 1), Error);
  EXPECT_THROW(fr.set("shot_range", 1), Error);          // per-shot field
  EXPECT_THROW(fr.set_shot("background", 1, 1), Error);  // per-channel field
  EXPECT_THROW(fr.set_shot("shot_range", 21, 1), Error);
  EXPECT_THROW(fr.set_channel("background", 2, 1, 1), Error);
  EXPECT_THROW(fr.set("frame_in_orbit", 65536), Error);
  EXPECT_THROW(fr.set("frame_in_orbit", bits(0x10000)), Error);
  EXPECT_THROW(fr.set_list("shot_range", {1, 2}), Error);
  EXPECT_THROW(fr.poke(775, "\x01\x02"), Error);
  DataFile f;
  f.truncate(10 * kRecordSize + 1);
  EXPECT_THROW(f.bytes(), Error);
  EXPECT_THROW(f.label_tag("CCSD"), Error);
}

TEST(QuavgenTest, StandardLabel) {
  struct Case {
    const char* line;
    const char* version;
  };
  const Case kCases[] = {
      {"label version 7.13", "7.13"},
      {"label version \" 6.1\"", " 6.1"},
      {"label version 7.1x", "7.1x"},
      {"label version 7", "7   "},
      {"", "7.13"},  // the default
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const std::string file = build(c.line);
    ASSERT_EQ(file.size(), 10 * kRecordSize);
    const std::uint8_t* label = record(file, 1);
    EXPECT_EQ(file.substr(0, 8), "CCSD3ZF0");
    const std::size_t first_line_end = file.find('\n');
    ASSERT_NE(first_line_end, std::string::npos);
    EXPECT_EQ(file[first_line_end - 1], '\r');
    const int k = veskaron::find_software_name(label);
    ASSERT_GT(k, 0);
    EXPECT_EQ(veskaron::label_chars(label, k + 25, 4), c.version);
    EXPECT_EQ(veskaron::label_chars(label, k, 17), "SOFTWARE_NAME = \"");
    EXPECT_EQ(file.substr(kRecordSize), std::string(9 * kRecordSize, '\0'));
  }
}

TEST(QuavgenTest, LabelEdits) {
  {
    const std::string file = build("label text \"CCSD3ZF0\\r\\nA\\\"B\\\\C\\x01\"\n");
    EXPECT_EQ(file.substr(0, 16), "CCSD3ZF0\r\nA\"B\\C\x01");
    EXPECT_EQ(file.substr(16, kRecordSize - 16), std::string(kRecordSize - 16, ' '));
    EXPECT_EQ(veskaron::find_software_name(record(file, 1)), 0);
  }
  {
    const std::string file = build("label tag \"NOT3ZF0 \"\n");
    EXPECT_EQ(file.substr(0, 8), "NOT3ZF0 ");
    EXPECT_GT(veskaron::find_software_name(record(file, 1)), 0);
  }
  {
    const std::string file = build("label version 7.13\nlabel no-software-name\n");
    EXPECT_EQ(file.substr(0, 8), "CCSD3ZF0");
    EXPECT_EQ(veskaron::find_software_name(record(file, 1)), 0);
    EXPECT_NE(file.substr(0, kRecordSize).find("\"LASER   7.13\""), std::string::npos);
  }
  {
    // A keyword at the very end of the record: the rest is cut off.
    const std::string file =
        build("label text \"CCSD3ZF0\"\nlabel at 760 \"SOFTWARE_NAME = \\\"LASER   7.13\\\"\"\n");
    EXPECT_EQ(veskaron::find_software_name(record(file, 1)), 760);
    EXPECT_EQ(file.substr(759, 17), "SOFTWARE_NAME = \"");
    EXPECT_EQ(file[kRecordSize], '\0');
  }
}

TEST(QuavgenTest, FileShapes) {
  struct Case {
    const char* description;
    std::size_t size;
  };
  const Case kCases[] = {
      {"", 10 * kRecordSize},
      {"frame\nframe\n", 12 * kRecordSize},
      {"frames 0\n", 10 * kRecordSize},
      {"truncate 776\n", kRecordSize},
      {"frames 3\ntruncate 9000\n", 9000},
      {"frame\nappend 01 02 03\n", 11 * kRecordSize + 3},
      {"empty\n", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(build(c.description).size(), c.size);
  }
  const std::string file = build("frame\n sc_lat 1\nappend FFEE\ntruncate 8537\n");
  EXPECT_EQ(file.substr(8535), std::string("\0\xFF", 2));  // record 11 ends at 8535
}

// Defaults apply to the frames after them, and each frame starts afresh.
TEST(QuavgenTest, DefaultsAndBlocks) {
  const std::string file = build(R"(
frame
  sc_lat 5
defaults
  orbit_model 3
  sc_lon 7
frame
  sc_lon 8
frame
)");
  ASSERT_EQ(file.size(), 13 * kRecordSize);
  EXPECT_EQ(frame::raw_orbit_model(record(file, 11)), 0);
  EXPECT_EQ(frame::raw_sc_lat(record(file, 11)), 5);
  EXPECT_EQ(frame::raw_orbit_model(record(file, 12)), 3);
  EXPECT_EQ(frame::raw_sc_lon(record(file, 12)), 8);
  EXPECT_EQ(frame::raw_sc_lat(record(file, 12)), 0);
  EXPECT_EQ(frame::raw_sc_lon(record(file, 13)), 7);
}

TEST(QuavgenTest, GeneratedRuns) {
  const std::string file = build(R"(
frames 5
  frame_lat 1000 step -300
  frame_lon 359000000 step 600000 wrap 0 360000000
  shot_range * 100 shotstep 10 step 1
  background[2] 0x10 step 2
)");
  ASSERT_EQ(file.size(), 15 * kRecordSize);
  const std::int32_t lons[] = {359000000, 359600000, 200000, 800000, 1400000};
  for (int j = 0; j < 5; ++j) {
    SCOPED_TRACE(j);
    const std::uint8_t* rec = record(file, 11 + static_cast<std::size_t>(j));
    EXPECT_EQ(frame::raw_frame_lat(rec), 1000 - 300 * j);
    EXPECT_EQ(frame::raw_frame_lon(rec), lons[j]);
    EXPECT_EQ(frame::raw_shot_range(rec, 1), 100 + j);
    EXPECT_EQ(frame::raw_shot_range(rec, 20), 100 + 190 + j);
    EXPECT_EQ(frame::raw_background(rec, 0, 2), 16 + 2 * j);
  }
}

TEST(QuavgenTest, JitterIsBoundedAndRepeatable) {
  const std::string description = R"(
frames 200
  seed 42
  frame_lat 5000 jitter 3
  shot_range * 1000 jitter 100
)";
  const std::string a = build(description);
  EXPECT_EQ(build(description), a);
  std::string other = description;
  other.replace(other.find("42"), 2, "43");
  EXPECT_NE(build(other), a);

  bool lat_varies = false;
  for (std::size_t n = 11; n < 211; ++n) {
    const std::uint8_t* rec = record(a, n);
    const std::int32_t lat = frame::raw_frame_lat(rec);
    EXPECT_GE(lat, 4997);
    EXPECT_LE(lat, 5003);
    lat_varies |= lat != 5000;
    for (int i = 1; i <= 20; ++i) {
      EXPECT_GE(frame::raw_shot_range(rec, i), 900);
      EXPECT_LE(frame::raw_shot_range(rec, i), 1100);
    }
  }
  EXPECT_TRUE(lat_varies);
}

TEST(QuavgenTest, Errors) {
  struct Case {
    const char* description;
    int line;
    const char* message;  // a part of the message
  };
  const Case kCases[] = {
      {"frame\n  bogus 1\n", 2, "unknown field \"bogus\""},
      {"frame\n\n  pulse_energy[1] 65536\n", 3, "does not fit pulse_energy"},
      {"frame\n  pulse_energy[1] -1\n", 2, "does not fit"},
      {"frame\n  sc_lat 2147483648\n", 2, "-2147483648..2147483647"},
      {"frame\n  orbit_model 32768\n", 2, "does not fit orbit_model"},
      {"frame\n  orbit_model 0x10000\n", 2, "bit pattern 0x10000"},
      {"frame\n  width_count[1] 128\n", 2, "does not fit"},
      {"frame\n  shot_range 1 2 3\n", 2, "give 20 values"},
      {"frame\n  shot_range[21] 1\n", 2, "element 21"},
      {"frame\n  sc_lat[1] 1\n", 2, "scalar"},
      {"frame\n  sc_lat 12x\n", 2, "expected a number"},
      {"frame\n  sc_lat 1 step\n", 2, "step needs"},
      {"sc_lat 1\n", 1, "outside"},
      {"frobnicate\n", 1, "unknown command"},
      {"# header\nframes 3\n  frame_lat 2147483646 step 1\n", 3, "frame 3 of 3"},
      {"frame\n  poke 775 00 00\n", 2, "beyond"},
      {"frame\n  poke 0 0\n", 2, "odd number"},
      {"frames -1\n", 1, "frames"},
      {"truncate 99999999\n", 1, "beyond the content"},
      {"label tag ABC\n", 1, "eight"},
      {"label text \"abc\n", 1, "unterminated"},
      {"label text \"a\\q\"\n", 1, "escape"},
      {"frame\nempty\n", 2, "empty"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.description);
    try {
      build(c.description);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
      EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(c.line) + ": ", 0), 0u)
          << e.what();
    }
  }
}

// The 100000-frame files the benchmarks need stay cheap to make.
TEST(QuavgenTest, LargeRun) {
  const auto start = std::chrono::steady_clock::now();
  const std::string file = build(R"(
defaults
  time_base 100000000
frames 100000
  seed 7
  frame_lat -45000000 step 900 jitter 50
  frame_lon 350000000 step 300 wrap 0 360000000
  shot_range * 40000000 shotstep 10 jitter 500
  shot_planet_radius * 339000000 jitter 20000
  shot_class * 1
)");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(file.size(), (10 + 100000) * kRecordSize);
  EXPECT_EQ(frame::raw_time_base(record(file, 10 + 100000)), 100000000);
  // Generous, for sanitizer builds; an optimised build takes a fraction.
  EXPECT_LT(seconds, 10.0);
}

// The command: a description file in, a data file out; errors on standard
// error with the line number and exit status 1.
TEST(QuavgenTest, Command) {
  veskaron::e2e::TempDir dir;
  veskaron::e2e::write_file(dir.path() + "/ok.txt", "frame\n  sc_lat 1\n");
  veskaron::e2e::write_file(dir.path() + "/bad.txt", "frame\n  sc_lat 1\n  nope 2\n");

  auto ok = veskaron::e2e::run_program(QUAVGEN_BIN, dir.path(), {"ok.txt", "ok.b"}, std::nullopt);
  EXPECT_EQ(ok.exit_status, 0) << ok.err;
  EXPECT_EQ(veskaron::e2e::read_file(dir.path() + "/ok.b"), build("frame\n  sc_lat 1\n"));

  auto bad =
      veskaron::e2e::run_program(QUAVGEN_BIN, dir.path(), {"bad.txt", "bad.b"}, std::nullopt);
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(bad.err.find("bad.txt:3:"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("nope"), std::string::npos) << bad.err;

  auto usage = veskaron::e2e::run_program(QUAVGEN_BIN, dir.path(), {"ok.txt"}, std::nullopt);
  EXPECT_EQ(usage.exit_status, 1);
  EXPECT_NE(usage.err.find("usage"), std::string::npos);
}

// --help names every field a description may set, with its type and its
// elements, each on a line of its own, and every command of the format.
TEST(QuavgenTest, HelpListsEveryField) {
  veskaron::e2e::TempDir dir;
  auto help = veskaron::e2e::run_program(QUAVGEN_BIN, dir.path(), {"--help"}, std::nullopt);
  ASSERT_EQ(help.exit_status, 0) << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("usage: quavgen ")) << help.out;
  for (const veskaron::frame::FieldInfo& f : veskaron::frame::kFields) {
    const std::string name(f.name);
    const std::size_t at = help.out.find("\n  " + name + " ");
    ASSERT_NE(at, std::string::npos) << name << " is not listed";
    const std::string line = help.out.substr(at + 1, help.out.find('\n', at + 1) - at - 1);
    const std::string kind = (veskaron::frame::kind_is_signed(f.kind) ? "i" : "u") +
                             std::to_string(8 * f.width());
    EXPECT_NE(line.find(" " + kind + " "), std::string::npos) << line;
    EXPECT_EQ(line.find("[20]") != std::string::npos, f.count() == 20) << line;
    EXPECT_EQ(line.find("[8]") != std::string::npos, f.count() == 8) << line;
  }
  for (const char* command : {"label version", "label text", "label at", "label tag",
                              "label no-software-name", "defaults", "frames N", "poke", "seed",
                              "step", "shotstep", "jitter", "wrap", "truncate", "append", "empty"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
  std::size_t start = 0;
  while (start < help.out.size()) {
    const std::size_t end = help.out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(end - start, 80u) << help.out.substr(start, end - start);
    start = end + 1;
  }
  // Written nowhere else: no file in the folder.
  EXPECT_TRUE(veskaron::e2e::snapshot_tree(dir.path()).empty());
}

}  // namespace
}  // namespace quavgen
