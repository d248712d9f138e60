#ifndef VESKARON_RUN_SETTINGS_H_
#define VESKARON_RUN_SETTINGS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskaron {

struct NcSetting;
struct RunParameters;

// The catalogue of the run's settings: the values of the parameter file's
// eighteen lines (line 13 holds two), in the file's order, and the options
// that set them. The file's reader and its diagnostics, the echo, the
// parameter file --print-settings writes, --help, the netCDF table's
// attributes and the benchmark's parameter files all take the settings from
// here; a new setting is one entry (and its member of RunParameters, whose
// initializer is its default).
enum class SettingKind { kLogical, kText, kReal };

struct Setting {
  int line;
  std::string_view name;  // the member's name: attribute and key
  SettingKind kind;
  // The echo's label, after the blank every echo line begins with (lines 1
  // to 13, filled to 36 characters); lines 14 to 18 are echoed two to a
  // line with texts of their own.
  std::string_view echo_label;
  // What the line means, after the value in a written parameter file.
  std::string_view meaning;
  // What the line's value must be, for a diagnostic.
  std::string_view expected;
  bool* (*logical)(RunParameters&) = nullptr;
  double* (*real)(RunParameters&) = nullptr;
  std::string* (*text)(RunParameters&) = nullptr;
};

inline constexpr std::size_t kSettingCount = 19;
extern const std::array<Setting, kSettingCount> kSettings;

// The setting of a line: the first entry of that line (line 13's logical).
const Setting& setting_of_line(int line);

// A setting's value as a parameter file writes it: T or F, a name between
// apostrophes, a real that reads back as the same double ("-360.").
std::string setting_value_text(const Setting& s, const RunParameters& p);

// The settings as a parameter file that gives them: each line its value,
// then what it means, as the example file is written.
std::string parameter_file_text(const RunParameters& p);

// The settings, each under its own name, as a netCDF table's global
// attributes.
std::vector<NcSetting> parameter_settings(const RunParameters& params);

// An option that sets one or more lines.
struct SettingOption {
  std::string_view name;   // without the leading "--"
  std::string_view value;  // what it takes, for --help: "T|F", "LIST"
  std::string_view lines;  // "1", "2-9"
  std::string_view help;
  // Sets the lines from the option's value; the reason when it cannot.
  std::optional<std::string> (*apply)(std::string_view value, RunParameters& p);
  // The value that gives p's settings, for --help's defaults; empty when
  // the option gives none of them.
  std::string (*shown)(const RunParameters& p);
};

inline constexpr std::size_t kSettingOptionCount = 8;
extern const std::array<SettingOption, kSettingOptionCount> kSettingOptions;

// A logical value as the parameter file takes it (T, F, .TRUE., f, False),
// and also yes or no.
std::optional<bool> logical_value(std::string_view text);

}  // namespace veskaron

#endif  // VESKARON_RUN_SETTINGS_H_
