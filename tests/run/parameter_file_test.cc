#include "run/parameter_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/e2e.h"
#include "textio/console_unit.h"

namespace veskaron {
namespace {

// Works in another folder until the object goes away.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& path) {
    char* old = ::getcwd(nullptr, 0);
    if (old == nullptr) throw std::runtime_error("getcwd failed");
    old_ = old;
    std::free(old);
    if (::chdir(path.c_str()) != 0) throw std::runtime_error("chdir failed: " + path);
  }
  ~ScopedCwd() { (void)::chdir(old_.c_str()); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

int open_descriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

std::string padded(std::string_view s, std::size_t n) {
  std::string t(s);
  t.resize(n, ' ');
  return t;
}

// The example file: every value at the start of its line, free text after.
std::vector<std::string> example_lines() {
  return {
      "T           header lines",
      "T           shot location, topo, flags",
      "F           BRX location",
      "F           angle, ET, areodetic_lat, areoid",
      "F           shot #, packet #, rev #, HXV #",
      "F           solar time, phase, incidence",
      "F           range walk & pulse statistics",
      "F           background, threshold, raw pulse",
      "F           range window, range delay",
      "F           selected (F) or all (T) shots",
      "T           noise/clouds (F), ground shots (T)",
      "T           apply crossover corrections",
      "F 'TESK.TAB' template filetype (F) or one big file (T), and the output name",
      "-360.       west bound, degrees East",
      "360.        east bound",
      "-90.        south bound, areocentric degrees",
      "90.         north bound",
      "200.        1/f, used for the areodetic latitude",
  };
}

std::string joined(const std::vector<std::string>& lines, std::string_view eol = "\n",
                   bool final_eol = true) {
  std::string s;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    s += lines[i];
    if (i + 1 < lines.size() || final_eol) s += eol;
  }
  return s;
}

// Console records as the program forms them, and what the console shows of
// them: each without its first character, with the line end in front of
// every record but the first.
std::string shown(const std::vector<std::string>& records) {
  std::string s;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) s += "\r\n";
    s += records[i].substr(1);
  }
  return s;
}

const std::string kMessage = "  VESKARON.PRM not found or wrong format";
const std::string kLonDefault = " lon. (positive East):  -360.00 to   360.00";
const std::string kLatDefault = " lat. (areocentric):     -90.00 to    90.00";
constexpr std::array<bool, 13> kDefaultSwitches = {true,  true,  false, false, false, false, false,
                                                   false, false, false, true,  true,  false};

// The echo records with the switches given, then the region and
// flattening records given.
std::vector<std::string> echo_records(const std::array<bool, 13>& switches,
                                      const std::vector<std::string>& edited) {
  static const char* const kLabels[13] = {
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
  std::vector<std::string> r = {"    Output parameters (VESKARON.PRM): ",
                                "    -------------------------------- "};
  for (int i = 0; i < 13; ++i)
    r.push_back(std::string(" ").append(padded(kLabels[i], 36)).append(switches[i] ? "T" : "F"));
  r.insert(r.end(), edited.begin(), edited.end());
  return r;
}

std::vector<std::string> with_message(std::vector<std::string> records) {
  records.insert(records.begin(), kMessage);
  return records;
}

class ParameterFile : public testing::Test {
 protected:
  void write_parameters(const std::string& bytes) { e2e::write_file("VESKARON.PRM", bytes); }

  // Reads and echoes; the console's text is in captured_.
  bool read_and_echo() {
    int before = open_descriptors();
    bool ok = read_parameter_file(p_, console_);
    EXPECT_EQ(open_descriptors(), before) << "the parameter file was left open";
    echo_parameters(p_, console_);
    return ok;
  }

  e2e::TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  std::string captured_;
  ConsoleUnit console_{ByteSink{-1, &captured_}};
  RunParameters p_;
};

// Lines first to last of the file left their members at the defaults.
void expect_defaults(const RunParameters& p, int first, int last = 18) {
  const RunParameters d;
  auto in = [&](int line) { return first <= line && line <= last; };
  if (in(1)) {
    EXPECT_EQ(p.header_lines, d.header_lines);
  }
  for (int g = 1; g <= 8; ++g) {
    if (in(g + 1)) {
      EXPECT_EQ(p.group_enabled[g - 1], d.group_enabled[g - 1]);
    }
  }
  if (in(10)) {
    EXPECT_EQ(p.all_shots, d.all_shots);
  }
  if (in(11)) {
    EXPECT_EQ(p.ground_shots, d.ground_shots);
  }
  if (in(12)) {
    EXPECT_EQ(p.apply_crossovers, d.apply_crossovers);
  }
  if (in(13)) {
    EXPECT_EQ(p.one_big_file, d.one_big_file);
    EXPECT_EQ(p.output_name, d.output_name);
  }
  if (in(14)) {
    EXPECT_EQ(p.lon_min, d.lon_min);
  }
  if (in(15)) {
    EXPECT_EQ(p.lon_max, d.lon_max);
  }
  if (in(16)) {
    EXPECT_EQ(p.lat_min, d.lat_min);
  }
  if (in(17)) {
    EXPECT_EQ(p.lat_max, d.lat_max);
  }
  if (in(18)) {
    EXPECT_EQ(p.inverse_flattening, d.inverse_flattening);
  }
}

TEST(RunParametersTest, Defaults) {
  const RunParameters p;
  EXPECT_TRUE(p.header_lines);
  EXPECT_EQ(p.group_enabled,
            (std::array<bool, 8>{true, false, false, false, false, false, false, false}));
  EXPECT_FALSE(p.all_shots);
  EXPECT_TRUE(p.ground_shots);
  EXPECT_TRUE(p.apply_crossovers);
  EXPECT_FALSE(p.one_big_file);
  EXPECT_EQ(p.output_name, "TESK.TAB" + std::string(56, ' '));
  EXPECT_EQ(p.lon_min, -360.0);
  EXPECT_EQ(p.lon_max, 360.0);
  EXPECT_EQ(p.lat_min, -90.0);
  EXPECT_EQ(p.lat_max, 90.0);
  EXPECT_EQ(p.inverse_flattening, 0.0);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(p.latitude_factor), 0x3FF02AFE1C8FC02Cu);
  EXPECT_FALSE(p.areodetic_switch);
  EXPECT_EQ(p.wanted_class, 1);
  EXPECT_EQ(p.template_dot, 0);
}

TEST_F(ParameterFile, NoFile) {
  EXPECT_FALSE(read_and_echo());
  EXPECT_EQ(captured_,
            shown(with_message(echo_records(kDefaultSwitches, {kLonDefault, kLatDefault}))));
  expect_defaults(p_, 1);
  EXPECT_EQ(p_.latitude_factor, kPresetLatitudeFactor);
  EXPECT_FALSE(p_.areodetic_switch);
  EXPECT_EQ(p_.wanted_class, 1);
  EXPECT_EQ(p_.template_dot, 5);
}

TEST_F(ParameterFile, FolderInsteadOfAFile) {
  ASSERT_EQ(::mkdir("VESKARON.PRM", 0755), 0);
  EXPECT_FALSE(read_and_echo());
  EXPECT_EQ(captured_,
            shown(with_message(echo_records(kDefaultSwitches, {kLonDefault, kLatDefault}))));
}

TEST_F(ParameterFile, ExampleFile) {
  write_parameters(joined(example_lines()));
  EXPECT_TRUE(read_and_echo());
  // Group 3 is off: no flattening line.
  EXPECT_EQ(captured_, shown(echo_records(kDefaultSwitches, {kLonDefault, kLatDefault})));
  expect_defaults(p_, 1, 17);
  EXPECT_EQ(p_.inverse_flattening, 200.0);
  EXPECT_NEAR(p_.latitude_factor, 1.01007550314386, 1e-14 * 1.01007550314386);
  const double t = 1.0 - 1.0 / 200.0;
  EXPECT_EQ(p_.latitude_factor, 1.0 / (t * t));
  EXPECT_FALSE(p_.areodetic_switch);
}

TEST_F(ParameterFile, ExampleFileWithAreodeticLatitude) {
  std::vector<std::string> lines = example_lines();
  lines[3] = "T           angle, ET, areodetic_lat, areoid";
  write_parameters(joined(lines));
  EXPECT_TRUE(read_and_echo());
  std::array<bool, 13> switches = kDefaultSwitches;
  switches[3] = true;
  EXPECT_EQ(captured_, shown(echo_records(switches, {kLonDefault, kLatDefault,
                                                     " Flattening (areographic):    200.00"})));
  EXPECT_TRUE(p_.areodetic_switch);
  EXPECT_NEAR(p_.latitude_factor, 1.01007550314386, 1e-14 * 1.01007550314386);
}

TEST_F(ParameterFile, LineEndsOfTheFile) {
  struct Case {
    const char* name;
    std::string eol;
    bool final_eol;
  };
  const Case kCases[] = {
      {"LF", "\n", true},
      {"CR LF", "\r\n", true},
      {"no final LF", "\n", false},
      {"CR LF, no final CR LF", "\r\n", false},
      {"CR and junk before LF", "\r junk\n", true},
  };
  std::vector<std::string> lines = example_lines();
  lines[3] = "T";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write_parameters(joined(lines, c.eol, c.final_eol));
    RunParameters p;
    EXPECT_TRUE(read_parameter_file(p, console_));
    EXPECT_TRUE(p.group_enabled[2]);
    EXPECT_EQ(p.output_name, padded("TESK.TAB", 64));
    EXPECT_EQ(p.inverse_flattening, 200.0);
  }
  EXPECT_EQ(captured_, "");
}

TEST_F(ParameterFile, CrAloneMakesOneLine) {
  // A CR ends only the content: the rest up to an LF is the same line, so the
  // first read takes the whole file.
  write_parameters(joined(example_lines(), "\r"));
  EXPECT_FALSE(read_parameter_file(p_, console_));
  EXPECT_EQ(captured_, kMessage.substr(1));
  expect_defaults(p_, 1);
}

TEST_F(ParameterFile, EndsAfterLine12) {
  write_parameters("F\nF\nT\nT\nT\nT\nT\nT\nT\nT\nF\nF   apply crossover corrections\n");
  EXPECT_FALSE(read_and_echo());
  const std::array<bool, 13> switches = {false, false, true, true,  true,  true, true,
                                         true,  true,  true, false, false, false};
  // Group 3 was read and so was line 9: the flattening line shows the default.
  EXPECT_EQ(captured_,
            shown(with_message(echo_records(
                switches, {kLonDefault, kLatDefault, " Flattening (areographic):       .00"}))));
  expect_defaults(p_, 13);
  EXPECT_TRUE(p_.areodetic_switch);
  EXPECT_EQ(p_.latitude_factor, kPresetLatitudeFactor);
  EXPECT_EQ(p_.wanted_class, 0);
  EXPECT_EQ(p_.template_dot, 5);
}

TEST_F(ParameterFile, Line7UnreadableAfterGroup3On) {
  std::vector<std::string> lines = example_lines();
  lines[3] = "T           angle, ET, areodetic_lat, areoid";
  lines[4] = "T           shot #, packet #, rev #, HXV #";
  lines[6] = "yes         range walk & pulse statistics";
  lines[7] = "T           background, threshold, raw pulse";
  write_parameters(joined(lines));
  EXPECT_FALSE(read_and_echo());
  std::array<bool, 13> switches = kDefaultSwitches;
  switches[3] = switches[4] = true;
  EXPECT_EQ(captured_, shown(with_message(echo_records(switches, {kLonDefault, kLatDefault}))));
  EXPECT_TRUE(p_.group_enabled[2]);
  EXPECT_FALSE(p_.areodetic_switch);
  expect_defaults(p_, 7);
  EXPECT_EQ(p_.latitude_factor, kPresetLatitudeFactor);
}

TEST_F(ParameterFile, EmptyThirdLineMakesLaterReadsLate) {
  std::vector<std::string> lines = example_lines();
  lines[2] = "";
  lines[3] = "T           angle, ET, areodetic_lat, areoid";
  write_parameters(joined(lines));
  EXPECT_FALSE(read_and_echo());
  // Read 3 takes line 4, and so on: read 12 takes the F of line 13 and
  // read 13 fails on the "-360." of line 14.
  EXPECT_TRUE(p_.group_enabled[1]);
  EXPECT_FALSE(p_.group_enabled[2]);
  EXPECT_FALSE(p_.areodetic_switch);
  EXPECT_TRUE(p_.all_shots);          // line 11's T
  EXPECT_TRUE(p_.ground_shots);       // line 12's T
  EXPECT_FALSE(p_.apply_crossovers);  // line 13's F
  expect_defaults(p_, 13);
  std::array<bool, 13> switches = kDefaultSwitches;
  switches[2] = true;
  switches[9] = true;
  switches[11] = false;
  EXPECT_EQ(captured_, shown(with_message(echo_records(switches, {kLonDefault, kLatDefault}))));
}

TEST_F(ParameterFile, EmptyAndBlankLinesBetweenValuesArePassedOver) {
  std::vector<std::string> lines = example_lines();
  lines.insert(lines.begin() + 2, "");
  lines.insert(lines.begin() + 10, "   \t ");
  write_parameters(joined(lines));
  EXPECT_TRUE(read_parameter_file(p_, console_));
  expect_defaults(p_, 1, 17);
  EXPECT_EQ(p_.inverse_flattening, 200.0);
}

TEST_F(ParameterFile, Line13) {
  struct Case {
    const char* line13;  // may run on into further lines
    bool ok;
    bool one_big_file;
    std::string_view name;
    int template_dot;
    double lon_min;
  };
  const std::string seventy(70, 'x');
  const std::string quoted70 = "T '" + seventy + "'";
  const Case kCases[] = {
      {"F 'TESK.TAB' template filetype", true, false, "TESK.TAB", 5, -360.0},
      {"T 'ALL.TAB'", true, true, "ALL.TAB", 4, -360.0},
      {"T 'out/run 1.tab' one file", true, true, "out/run 1.tab", 10, -360.0},
      {"F out/TESK.TAB", true, false, "out", 0, -360.0},
      {"F\n'NEXT.TAB' the name on a line of its own", true, false, "NEXT.TAB", 5, -360.0},
      // F alone: the name is taken from line 14, and every later read is late.
      {"F", false, false, "-360.", 5, 360.0},
      {"T ''", true, true, "", 0, -360.0},
      {"T,\"my out.tab\"", true, true, "my out.tab", 7, -360.0},
      {"T 'RESULTS'", true, true, "RESULTS", 0, -360.0},
      {"F '.hidden'", true, false, ".hidden", 1, -360.0},
      {"T /", true, true, "TESK.TAB", 5, -360.0},
      {quoted70.c_str(), true, true, std::string_view(seventy).substr(0, 64), 0, -360.0},
      {"yes 'A.TAB'", false, false, "TESK.TAB", 5, -360.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line13);
    std::vector<std::string> lines = example_lines();
    lines[12] = c.line13;
    lines[13] = "-360.";
    write_parameters(joined(lines));
    RunParameters p;
    EXPECT_EQ(read_parameter_file(p, console_), c.ok);
    echo_parameters(p, console_);
    EXPECT_EQ(p.one_big_file, c.one_big_file);
    EXPECT_EQ(p.output_name, padded(c.name, 64));
    EXPECT_EQ(p.template_dot, c.template_dot);
    EXPECT_EQ(p.lon_min, c.lon_min);
  }
}

TEST_F(ParameterFile, FileEndsInsideLine13) {
  std::vector<std::string> lines = example_lines();
  lines.resize(13);
  lines[12] = "T";
  write_parameters(joined(lines));
  EXPECT_FALSE(read_parameter_file(p_, console_));
  EXPECT_TRUE(p_.one_big_file);  // taken before the text was missing
  expect_defaults(p_, 14);
  EXPECT_EQ(p_.output_name, padded("TESK.TAB", 64));
}

TEST_F(ParameterFile, OneLineChanged) {
  struct Case {
    int line;
    const char* text;
    bool ok;
    void (*check)(const RunParameters&);
  };
  const Case kCases[] = {
      {11, "F           noise/clouds (F), ground shots (T)", true,
       [](const RunParameters& p) {
         EXPECT_FALSE(p.ground_shots);
         EXPECT_EQ(p.wanted_class, 0);
       }},
      {1, ",F", true, [](const RunParameters& p) { EXPECT_TRUE(p.header_lines); }},
      {3, " , T", true, [](const RunParameters& p) { EXPECT_FALSE(p.group_enabled[1]); }},
      {2, "/F", true, [](const RunParameters& p) { EXPECT_TRUE(p.group_enabled[0]); }},
      {4, ".T.", true, [](const RunParameters& p) { EXPECT_TRUE(p.areodetic_switch); }},
      {10, "Tuesday", true, [](const RunParameters& p) { EXPECT_TRUE(p.all_shots); }},
      {12, "F", true, [](const RunParameters& p) { EXPECT_FALSE(p.apply_crossovers); }},
      {14, "-100x west", false,
       [](const RunParameters& p) {
         EXPECT_EQ(p.lon_min, -360.0);
         EXPECT_EQ(p.output_name, padded("TESK.TAB", 64));
       }},
      {15, "1,5", true, [](const RunParameters& p) { EXPECT_EQ(p.lon_max, 1.0); }},
      {16, "2*-45.5", true, [](const RunParameters& p) { EXPECT_EQ(p.lat_min, -45.5); }},
      {17, "4.5D1", true, [](const RunParameters& p) { EXPECT_EQ(p.lat_max, 45.0); }},
      {18, "1e400", false,
       [](const RunParameters& p) {
         EXPECT_EQ(p.inverse_flattening, 0.0);
         EXPECT_EQ(p.latitude_factor, kPresetLatitudeFactor);
         EXPECT_EQ(p.lat_max, 90.0);
       }},
      {18, "1.5D2", true,
       [](const RunParameters& p) {
         const double t = 1.0 - 1.0 / 150.0;
         EXPECT_EQ(p.latitude_factor, 1.0 / (t * t));
       }},
      {18, "-200.", true,
       [](const RunParameters& p) {
         const double t = 1.0 - 1.0 / -200.0;
         EXPECT_EQ(p.latitude_factor, 1.0 / (t * t));
       }},
      // No finite factor from these: the preset stays.
      {18, "0", true,
       [](const RunParameters& p) { EXPECT_EQ(p.latitude_factor, kPresetLatitudeFactor); }},
      {18, "-0.", true,
       [](const RunParameters& p) { EXPECT_EQ(p.latitude_factor, kPresetLatitudeFactor); }},
      {18, "1.", true,
       [](const RunParameters& p) { EXPECT_EQ(p.latitude_factor, kPresetLatitudeFactor); }},
      {18, "1.0000000000000002", true,
       [](const RunParameters& p) {
         EXPECT_TRUE(std::isfinite(p.latitude_factor));
         EXPECT_NE(p.latitude_factor, kPresetLatitudeFactor);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.text);
    std::vector<std::string> lines = example_lines();
    lines[static_cast<std::size_t>(c.line - 1)] = c.text;
    write_parameters(joined(lines));
    RunParameters p;
    captured_.clear();
    EXPECT_EQ(read_parameter_file(p, console_), c.ok);
    echo_parameters(p, console_);
    c.check(p);
  }
}

TEST_F(ParameterFile, FlatteningEcho) {
  struct Case {
    const char* value;
    const char* record;
  };
  const Case kCases[] = {
      {"0.", " Flattening (areographic):       .00"},
      {"-0.", " Flattening (areographic):       .00"},
      {"1.", " Flattening (areographic):      1.00"},
      {"169.8", " Flattening (areographic):    169.80"},
      {"-200.", " Flattening (areographic):   -200.00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> lines = example_lines();
    lines[3] = "T";
    lines[13] = "170.244048           west bound, degrees East";
    lines[14] = "170.294048";
    lines[15] = "-56.662833";
    lines[16] = "-53.662833";
    lines[17] = c.value;
    write_parameters(joined(lines));
    std::string captured;
    ConsoleUnit console(ByteSink{-1, &captured});
    RunParameters p;
    EXPECT_TRUE(read_parameter_file(p, console));
    echo_parameters(p, console);
    std::array<bool, 13> switches = kDefaultSwitches;
    switches[3] = true;
    EXPECT_EQ(captured, shown(echo_records(
                            switches, {" lon. (positive East):   170.24 to   170.29",
                                       " lat. (areocentric):     -56.66 to   -53.66", c.record})));
  }
}

TEST_F(ParameterFile, EchoDerivesWantedClassAndTemplateDot) {
  struct Case {
    bool ground_shots;
    const char* output_name;
    int wanted_class;
    int template_dot;
  };
  constexpr Case kCases[] = {
      {true, "TESK.TAB", 1, 5}, {false, "TESK.TAB", 0, 5}, {true, "RESULTS", 1, 0},
      {true, "OUT.TEXT", 1, 4}, {true, ".hidden", 1, 1},   {true, "a.b.c", 1, 2},
      {true, "", 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.output_name);
    RunParameters p;
    p.ground_shots = c.ground_shots;
    p.output_name = padded(c.output_name, 64);
    echo_parameters(p, console_);
    EXPECT_EQ(p.wanted_class, c.wanted_class);
    EXPECT_EQ(p.template_dot, c.template_dot);
  }
}

}  // namespace
}  // namespace veskaron
