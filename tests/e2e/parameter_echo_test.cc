// The parameter echo of the built program, whole: what each kind of
// parameter file shows on the console before the input is taken.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"

namespace veskaron {
namespace {

// The thirteen switch lines as shown: label blank-filled to 36 (its first
// blank is the line's control character), then T or F.
std::string switches(const std::string& values) {
  // Both 35-character labels, the noise/clouds one and the template one, fill the 36 columns
  // exactly once the leading blank is added, so their T or F follows without a gap. A longer label
  // would be cut by the resize below.
  const char* labels[13] = {
      "Header lines:", "shot location, topo, flags:", "BRX location:",
      "angle, ET, areodetic_lat, areoid:", "shot #, packet #, rev #, HXV #:",
      "solar time, phase, incidence:", "range walk & pulse statistics:",
      "background, threshold, raw pulse:", "range window, range delay:",
      "selected (F) or all (T) shots:", "noise/clouds (F), ground shots (T):",
      "apply crossover corrections:", "template filetype or one big file :"};
  std::string out;
  for (int k = 0; k < 13; ++k) {
    std::string label = std::string(" ") + labels[k];
    label.resize(36, ' ');
    // values needs one character per label, thirteen in all, in the order of the parameter file's
    // lines.
    out += label + values[static_cast<std::size_t>(k)] + "\r\n";
  }
  return out;
}

const std::string kHead =
    "   Output parameters (VESKARON.PRM): \r\n"
    "   -------------------------------- \r\n";
// Expected ahead of the heading when the file is missing, ends early or has an unreadable line.
// The echo still follows, with defaults for what was not read.
const std::string kMessage = " VESKARON.PRM not found or wrong format\r\n";
// The status is right-aligned in 11 columns after "Error ". Every case ends with this line because
// its data file cannot be opened.
const std::string kTail = "Error        6416 opening files\r\n";

const std::string kExampleFile =
    "T           header lines\n"
    "T           shot location, topo, flags\n"
    "F           BRX location\n"
    "F           angle, ET, areodetic_lat, areoid\n"
    "F           shot #, packet #, rev #, HXV #\n"
    "F           solar time, phase, incidence\n"
    "F           range walk & pulse statistics\n"
    "F           background, threshold, raw pulse\n"
    "F           range window, range delay\n"
    "F           selected (F) or all (T) shots\n"
    "T           noise/clouds (F), ground shots (T)\n"
    "T           apply crossover corrections\n"
    "F 'TESK.TAB' template filetype (F) or one big file (T), and the output name\n"
    "-360.       west bound, degrees East\n"
    "360.        east bound\n"
    "-90.        south bound, areocentric degrees\n"
    "90.         north bound\n"
    "200.        1/f, used for the areodetic latitude\n";

// Returns the first n lines with their newlines. The text must hold at least n of them: a failed
// find gives npos, and adding 1 wraps to 0, so the count would start over from the top.
std::string first_lines(const std::string& text, int n) {
  std::size_t at = 0;
  for (int k = 0; k < n; ++k) at = text.find('\n', at) + 1;
  return text.substr(0, at);
}

// One parameter file and the complete standard output it must give. has_file keeps a missing file
// distinct from an empty one; what labels the case in failure messages.
struct Case {
  const char* what;
  bool has_file;
  std::string file;
  std::string console;
};

TEST(ParameterEcho, WholeConsoleOfEachKindOfFile) {
  std::string line4_then_bad_line7 = first_lines(kExampleFile, 3) + "T\nF\nF\nyes\nF\nF\n";
  std::string groups_on = kExampleFile;
  groups_on[groups_on.find("F           angle")] = 'T';
  const Case cases[] = {
      {"no parameter file", false, "",
       kMessage + kHead + switches("TTFFFFFFFFTTF") +
           "lon. (positive East):  -360.00 to   360.00\r\n"
           "lat. (areocentric):     -90.00 to    90.00\r\n" + kTail},
      {"the example file", true, kExampleFile,
       kHead + switches("TTFFFFFFFFTTF") +
           "lon. (positive East):  -360.00 to   360.00\r\n"
           "lat. (areocentric):     -90.00 to    90.00\r\n" + kTail},
      {"the example file with group 3 on", true, groups_on,
       kHead + switches("TTFTFFFFFFTTF") +
           "lon. (positive East):  -360.00 to   360.00\r\n"
           "lat. (areocentric):     -90.00 to    90.00\r\n"
           "Flattening (areographic):    200.00\r\n" + kTail},
      {"a file that ends after line 12", true,
       "T\nF\nT\nF\nF\nF\nF\nF\nF\nT\nF\nF\n",
       kMessage + kHead + switches("TFTFFFFFFTFFF") +
           "lon. (positive East):  -360.00 to   360.00\r\n"
           "lat. (areocentric):     -90.00 to    90.00\r\n" + kTail},
      // Group 3 is on, but the areodetic switch is set only once line 9 is
      // read: no flattening line.
      {"line 4 T and line 7 unreadable", true, line4_then_bad_line7,
       kMessage + kHead + switches("TTFTFFFFFFTTF") +
           "lon. (positive East):  -360.00 to   360.00\r\n"
           "lat. (areocentric):     -90.00 to    90.00\r\n" + kTail},
      {"region and free-form values", true,
       "t\n.T.\nf,\nFalse\nF\nF\nF\nF\nF\nT\nF\nF\nF \"x.y\"\n1.5D2 west\n-.5\n"
       "5.\n1,5\n2*7\n",
       kHead + switches("TTFFFFFFFTFFF") +
           "lon. (positive East):   150.00 to     -.50\r\n"
           "lat. (areocentric):       5.00 to     1.00\r\n" + kTail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so that no parameter file from the case before can be found.
    e2e::TempDir dir;
    if (c.has_file) e2e::write_file(dir.path() + "/VESKARON.PRM", c.file);
    e2e::RunResult r = e2e::run_program(e2e::program(), dir.path(), {"none.b"}, std::nullopt);
    // none.b does not exist: the run ends at the error line.
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, c.console) << e2e::describe_difference(c.console, r.out);
    // Only the end of standard error is fixed here; the console above is compared whole.
    EXPECT_TRUE(r.err.ends_with("veskaron: \"none.b\": cannot open: No such file or directory\n"))
        << r.err;
  }
}

}  // namespace
}  // namespace veskaron
