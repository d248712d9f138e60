#ifndef VESKARON_RUN_PARAMETER_FILE_H_
#define VESKARON_RUN_PARAMETER_FILE_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "columns/columns.h"
#include "record/shot.h"
#include "textio/free_form_reader.h"

namespace veskaron {

class ConsoleUnit;
struct ByteSink;

// The settings of the run: the eighteen lines of "VESKARON.PRM" with their
// defaults, and the values derived from them.
struct RunParameters {
  bool header_lines = true;
  // Column group g at index g - 1.
  GroupSwitches group_enabled = {true, false, false, false, false, false, false, false};
  bool all_shots = false;
  bool ground_shots = true;
  bool apply_crossovers = true;
  bool one_big_file = false;
  std::string output_name = std::string("TESK.TAB").append(kNameLength - 8, ' ');
  double lon_min = -360.0;
  double lon_max = 360.0;
  double lat_min = -90.0;
  double lat_max = 90.0;
  double inverse_flattening = 0.0;

  // Derived.
  double latitude_factor = kPresetLatitudeFactor;
  bool areodetic_switch = false;
  std::int16_t wanted_class = 1;
  int template_dot = 0;  // position (from 1) of the first "." in output_name, 0 when none
};

// Reads "VESKARON.PRM" from the working directory into p, one free-form read
// per line. Returns true when all eighteen reads succeeded. On a missing file
// or a failed read, writes the failure line to the console and returns false;
// p keeps what was read before the failure and the defaults for the rest.
bool read_parameter_file(RunParameters& p, ConsoleUnit& console);
// How the parameter file was read: whole; missing, so that the defaults are
// the settings meant; or there but not readable to its 18th setting (a
// value of the wrong kind, a line too few, a folder, an open refused), which
// the run does not take for the user's intent.
enum class ParameterFileRead { kWhole, kMissing, kDamaged };
// The same, with one diagnostic line on `err` that names the file, the line
// that failed and the settings that keep their defaults.
ParameterFileRead read_parameter_file(RunParameters& p, ConsoleUnit& console, const ByteSink& err);
// The same for the parameter file at path (a library's caller names it).
ParameterFileRead read_parameter_file(RunParameters& p, ConsoleUnit& console, const ByteSink& err,
                                      const std::string& path);

// Writes the settings to the console and derives wanted_class and
// template_dot.
void echo_parameters(RunParameters& p, ConsoleUnit& console);

}  // namespace veskaron

#endif  // VESKARON_RUN_PARAMETER_FILE_H_
