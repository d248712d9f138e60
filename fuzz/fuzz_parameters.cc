// Bytes as the parameter file: read and echoed into a captured console.
// Checks the echo's shape line by line, its F9.2 fields against a model of
// the field editor built on printf's exact digits, the derived values, and
// the list file's line reader on the same bytes against a model of it.

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "run/parameter_file.h"
#include "textio/free_form_reader.h"
#include "textio/text_input.h"
#include "textio/console_unit.h"

namespace veskaron {
namespace fuzz {
namespace {

// F w.d as the rules give it: |x| rounded half up to 17 significant digits
// from its exact decimal expansion, then half up to e + d digits (at most
// 16), no leading zero, no minus sign on a field of zeros.
std::string model_fixed(double x, int w, int d) {
  if (!std::isfinite(x)) return std::string(static_cast<std::size_t>(w), '*');
  std::string digits = "0";
  int e = 0;  // |x| = 0.digits * 10^e
  if (x != 0.0) {
    static char buffer[1000];
    std::snprintf(buffer, sizeof buffer, "%.780e", std::fabs(x));  // exact for any double
    // "D.DDD...e+XX": the first 18 digits of the exact expansion.
    std::string all = std::string(1, buffer[0]) + std::string(buffer + 2, 17);
    e = std::atoi(std::strchr(buffer, 'e') + 1) + 1;
    digits = all.substr(0, 17);
    if (all[17] >= '5') {  // half up, whatever follows
      int i = 16;
      while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9')
        digits[static_cast<std::size_t>(i--)] = '0';
      if (i < 0) {
        digits = "1" + digits.substr(0, 16);
        ++e;
      } else {
        ++digits[static_cast<std::size_t>(i)];
      }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  }
  std::string text;
  if (e < -d) {
    text = "." + std::string(static_cast<std::size_t>(d), '0');
  } else {
    int n = std::min(e + d, 16);
    std::string kept = digits.substr(
        0, static_cast<std::size_t>(std::min<int>(n, static_cast<int>(digits.size()))));
    if (static_cast<int>(digits.size()) > n && digits[static_cast<std::size_t>(n)] >= '5') {
      int i = n - 1;
      while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
        kept[static_cast<std::size_t>(i--)] = '0';
      if (i < 0) {
        kept = "1" + kept;
        ++e;
      } else {
        ++kept[static_cast<std::size_t>(i)];
      }
    }
    auto digit_at = [&](int place) {  // place: power of ten
      int i = (e - 1) - place;
      return i >= 0 && i < static_cast<int>(kept.size()) ? kept[static_cast<std::size_t>(i)] : '0';
    };
    std::string integer, fraction;
    for (int place = e - 1; place >= 0; --place) integer += digit_at(place);
    for (int place = -1; place >= -d; --place) fraction += digit_at(place);
    bool nonzero = (integer + fraction).find_first_not_of('0') != std::string::npos;
    if (std::signbit(x) && nonzero) text = "-";
    if (integer.empty() && d == 0) integer = "0";
    text += integer + "." + fraction;
  }
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

std::string label36(const char* text) {
  std::string s(text);
  s.resize(36, ' ');
  return s;
}

void check_echo(const std::string& bytes, bool complete, const RunParameters& p,
                const std::string& console) {
  const std::vector<std::string> lines = console_lines(console);
  std::size_t i = 0;
  auto expect_line = [&](const std::string& want, const char* what) {
    FUZZ_CHECK(i < lines.size(), what, "missing line; console: " + escape(console));
    FUZZ_CHECK(lines[i] == want, what,
               "line " + std::to_string(i) + ": \"" + escape(lines[i]) + "\" wanted \"" +
                   escape(want) + "\"\ninput: " + escape(bytes));
    ++i;
  };
  if (!complete) expect_line(" VESKARON.PRM not found or wrong format", "failure line");
  expect_line("   Output parameters (VESKARON.PRM): ", "title line");
  expect_line("   -------------------------------- ", "dashes line");
  const struct {
    const char* label;
    bool value;
  } switches[] = {
      {" Header lines:", p.header_lines},
      {" shot location, topo, flags:", p.group_enabled[0]},
      {" BRX location:", p.group_enabled[1]},
      {" angle, ET, areodetic_lat, areoid:", p.group_enabled[2]},
      {" shot #, packet #, rev #, HXV #:", p.group_enabled[3]},
      {" solar time, phase, incidence:", p.group_enabled[4]},
      {" range walk & pulse statistics:", p.group_enabled[5]},
      {" background, threshold, raw pulse:", p.group_enabled[6]},
      {" range window, range delay:", p.group_enabled[7]},
      {" selected (F) or all (T) shots:", p.all_shots},
      {" noise/clouds (F), ground shots (T):", p.ground_shots},
      {" apply crossover corrections:", p.apply_crossovers},
      {" template filetype or one big file :", p.one_big_file},
  };
  for (const auto& s : switches)
    expect_line(label36(s.label) + (s.value ? "T" : "F"), "switch line");
  expect_line(
      "lon. (positive East):" + model_fixed(p.lon_min, 9, 2) + " to" + model_fixed(p.lon_max, 9, 2),
      "longitude line");
  expect_line(
      "lat. (areocentric):  " + model_fixed(p.lat_min, 9, 2) + " to" + model_fixed(p.lat_max, 9, 2),
      "latitude line");
  if (p.areodetic_switch) {
    expect_line("Flattening (areographic): " + model_fixed(p.inverse_flattening, 9, 2),
                "flattening line");
  }
  FUZZ_CHECK(i == lines.size(), "lines after the echo", escape(console));
}

void check_parameters(bool complete, const RunParameters& p) {
  const RunParameters defaults;
  FUZZ_CHECK(p.output_name.size() == kNameLength, "output_name is not 64 characters");
  // The flattening switch follows group 3 once line 9 has been read, and
  // the factor changes only with a complete file.
  FUZZ_CHECK(!p.areodetic_switch || p.group_enabled[2], "areodetic_switch without group 3");
  if (!complete) {
    FUZZ_CHECK(p.latitude_factor == kPresetLatitudeFactor, "factor changed by an incomplete file");
  } else {
    FUZZ_CHECK(p.areodetic_switch == p.group_enabled[2], "complete file, switch not group 3");
  }
  FUZZ_CHECK(!std::isnan(p.latitude_factor), "latitude factor is NaN");
  FUZZ_CHECK(p.wanted_class == (p.ground_shots ? 1 : 0), "wanted_class");
  const std::size_t dot = p.output_name.find('.');
  FUZZ_CHECK(p.template_dot == (dot == std::string::npos ? 0 : static_cast<int>(dot) + 1),
             "template_dot");
  for (double x : {p.lon_min, p.lon_max, p.lat_min, p.lat_max, p.inverse_flattening}) {
    FUZZ_CHECK(std::isfinite(x), "a parameter read as infinite or NaN");
  }
  (void)defaults;
}

// The "(a)" line read over the same bytes, against a model: lines end at
// LF, content at CR or LF, a last line without LF still counts, and a line
// that fills the target with no LF after it gives end of file.
void check_line_reads(const std::string& bytes, std::size_t length) {
  TextInput in(memory_file(bytes), "list");
  std::size_t start = 0;
  for (int guard = 0;; ++guard) {
    std::string target = "unchanged";
    const ReadStatus status = read_line_text(in, target, length);
    if (start >= bytes.size()) {
      FUZZ_CHECK(status == ReadStatus::kEndOfFile, "line read past the last line", escape(bytes));
      return;
    }
    std::size_t lf = bytes.find('\n', start);
    const bool has_lf = lf != std::string::npos;
    const std::size_t end = has_lf ? lf : bytes.size();
    std::string content = bytes.substr(start, end - start);
    content = content.substr(0, content.find('\r'));
    std::string want = content.substr(0, length);
    const bool filled = want.size() == length;
    want.resize(length, ' ');
    FUZZ_CHECK(target == want, "line read text",
               "got \"" + escape(target) + "\" wanted \"" + escape(want) + "\"");
    FUZZ_CHECK(status == (!has_lf && filled ? ReadStatus::kEndOfFile : ReadStatus::kOk), "line read status",
               std::to_string(static_cast<int>(status)) + " for line at " + std::to_string(start));
    if (!has_lf) {
      std::string again;
      FUZZ_CHECK(read_line_text(in, again, length) == ReadStatus::kEndOfFile, "read after the last line");
      return;
    }
    start = lf + 1;
    (void)guard;
  }
}

std::string scratch;  // this process's folder for VESKARON.PRM
std::string home;     // where libFuzzer was started; its logs go there

}  // namespace
}  // namespace fuzz
}  // namespace veskaron

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace veskaron::fuzz;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) fail("getcwd failed");
  home = cwd;
  scratch = make_temp_dir("fuzz-parameters");
  std::atexit([] { remove_tree(scratch); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veskaron;
  using namespace veskaron::fuzz;
  if (size > (1u << 16)) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!write_whole_file(scratch + "/VESKARON.PRM", bytes)) fail("cannot write VESKARON.PRM");
  // The file is read from the working folder.
  if (::chdir(scratch.c_str()) != 0) fail("cannot enter the scratch folder", scratch);

  const int descriptors = open_descriptor_count();
  std::string console;
  ConsoleUnit unit(ByteSink{-1, &console});
  RunParameters p;
  const bool complete = read_parameter_file(p, unit);
  echo_parameters(p, unit);
  if (::chdir(home.c_str()) != 0) fail("cannot go back", home);
  FUZZ_CHECK(open_descriptor_count() == descriptors, "the parameter file was left open");

  check_parameters(complete, p);
  check_echo(bytes, complete, p, console);
  check_line_reads(bytes, 64);
  check_line_reads(bytes.substr(0, 200), 8);
  return 0;
}
