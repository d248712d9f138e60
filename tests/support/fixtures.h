// Small fixtures shared by the tests: parameter files, data files, console
// texts and text inputs made from bytes.
#ifndef VESKARON_TESTS_SUPPORT_FIXTURES_H_
#define VESKARON_TESTS_SUPPORT_FIXTURES_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textio/text_input.h"

namespace veskaron {
namespace fixtures {

// A parameter file with the defaults but for the lines given (1-based),
// each value followed by free text; inverse flattening 200.
std::string parameter_file(std::vector<std::pair<int, std::string>> changes = {});

// A data file of `frames` frames inside the default box whose every shot is
// a class-1 ground shot on channel 1: 20 rows a frame.
std::string data_file(int frames, const char* version = "7.13");

// text with every {name=default} filled with values[name], or else with the
// default; {name} alone needs a value. Throws std::invalid_argument for a
// placeholder without a value and for a name in values that text lacks.
std::string fill_placeholders(std::string_view text,
                              const std::map<std::string, std::string>& values);

// The description support/wide_frames.quav.txt, filled from values: frames
// whose values are too wide for their fixed fields. version, frames and seed
// are needed; its header names the others.
std::string wide_frames(const std::map<std::string, std::string>& values);

// A data file of 40000 frames of 20 ground shots (800000 rows: a 46 MB
// fixed table), made once a test run and removed when it ends: for runs
// that take long enough to be stopped, limited or cut in the middle.
const std::string& big_data_file();

// The console after the parameter echo, which ends with the latitude line.
std::string after_echo(const std::string& out);

// s filled with blanks to 64 characters.
std::string pad64(const std::string& s);

// A descriptor reading a scratch file that holds `bytes`, and a text input
// over one.
int fd_of(std::string_view bytes);
TextInput input_of(std::string_view bytes);

}  // namespace fixtures
}  // namespace veskaron

#endif  // VESKARON_TESTS_SUPPORT_FIXTURES_H_
