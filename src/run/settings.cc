#include "run/settings.h"

#include <charconv>
#include <cmath>

#include "columns/columns.h"
#include "output/netcdf/netcdf_output.h"
#include "run/parameter_file.h"
#include "textio/file_layer.h"
#include "textio/free_form_reader.h"

namespace veskaron {

namespace {

using K = SettingKind;

template <int G>
bool* group(RunParameters& p) {
  return &p.group_enabled[G - 1];
}

constexpr Setting logical_setting(int line, std::string_view name, std::string_view echo,
                                  std::string_view meaning, std::string_view expected,
                                  bool* (*member)(RunParameters&)) {
  return {line, name, K::kLogical, echo, meaning, expected, member, nullptr, nullptr};
}
// A column group's switch: its label and meaning are the group's own.
template <int G>
constexpr Setting group_setting(std::string_view name, std::string_view expected) {
  constexpr std::string_view label = kColumnGroups[G - 1].switch_label;
  return logical_setting(G + 1, name, label, label.substr(0, label.size() - 1), expected,
                         &group<G>);
}
constexpr Setting real_setting(int line, std::string_view name, std::string_view meaning,
                               std::string_view expected, double* (*member)(RunParameters&)) {
  return {line, name, K::kReal, {}, meaning, expected, nullptr, member, nullptr};
}

}  // namespace

const std::array<Setting, kSettingCount> kSettings = {{
    logical_setting(1, "header_lines", "Header lines:", "header lines", "header lines: T or F",
                    [](RunParameters& p) { return &p.header_lines; }),
    group_setting<1>("group_enabled_1", "column group 1: T or F"),
    group_setting<2>("group_enabled_2", "column group 2: T or F"),
    group_setting<3>("group_enabled_3", "column group 3: T or F"),
    group_setting<4>("group_enabled_4", "column group 4: T or F"),
    group_setting<5>("group_enabled_5", "column group 5: T or F"),
    group_setting<6>("group_enabled_6", "column group 6: T or F"),
    group_setting<7>("group_enabled_7", "column group 7: T or F"),
    group_setting<8>("group_enabled_8", "column group 8: T or F"),
    logical_setting(10, "all_shots", "selected (F) or all (T) shots:",
                    "selected (F) or all (T) shots", "all shots: T or F",
                    [](RunParameters& p) { return &p.all_shots; }),
    logical_setting(11, "ground_shots", "noise/clouds (F), ground shots (T):",
                    "noise/clouds (F), ground shots (T)", "ground shots: T or F",
                    [](RunParameters& p) { return &p.ground_shots; }),
    logical_setting(12, "apply_crossovers", "apply crossover corrections:",
                    "apply crossover corrections", "crossover corrections: T or F",
                    [](RunParameters& p) { return &p.apply_crossovers; }),
    logical_setting(13, "one_big_file", "template filetype or one big file :",
                    "template filetype (F) or one big file (T), and the output name",
                    "one table for the run: T or F, then the output name in quotes",
                    [](RunParameters& p) { return &p.one_big_file; }),
    {13, "output_name", K::kText, {}, {}, {}, nullptr, nullptr,
     [](RunParameters& p) { return &p.output_name; }},
    real_setting(14, "lon_min", "west bound, degrees East", "west bound: a number",
                 [](RunParameters& p) { return &p.lon_min; }),
    real_setting(15, "lon_max", "east bound", "east bound: a number",
                 [](RunParameters& p) { return &p.lon_max; }),
    real_setting(16, "lat_min", "south bound, areocentric degrees", "south bound: a number",
                 [](RunParameters& p) { return &p.lat_min; }),
    real_setting(17, "lat_max", "north bound", "north bound: a number",
                 [](RunParameters& p) { return &p.lat_max; }),
    real_setting(18, "inverse_flattening", "1/f, used for the areodetic latitude",
                 "inverse flattening: a number",
                 [](RunParameters& p) { return &p.inverse_flattening; }),
}};

const Setting& setting_of_line(int line) {
  for (const Setting& s : kSettings) {
    if (s.line == line) return s;
  }
  return kSettings.front();
}

namespace {

// The shortest text that reads back as x, with a point so that it reads as
// the parameter file's reals are written.
std::string real_text(double x) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text += '.';
  return text;
}

// A name between apostrophes, an apostrophe in it doubled.
std::string quoted_name(std::string_view name) {
  std::string text = "'";
  for (char c : trim_blanks(name)) {
    text += c;
    if (c == '\'') text += '\'';
  }
  return text + "'";
}

}  // namespace

std::string setting_value_text(const Setting& s, const RunParameters& p) {
  auto& q = const_cast<RunParameters&>(p);  // the accessors only read here
  switch (s.kind) {
    case K::kLogical:
      return *s.logical(q) ? "T" : "F";
    case K::kReal:
      return real_text(*s.real(q));
    case K::kText:
      return quoted_name(*s.text(q));
  }
  return {};
}

std::string parameter_file_text(const RunParameters& p) {
  std::string out;
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    const Setting& s = kSettings[i];
    std::string value = setting_value_text(s, p);
    // Line 13's two values share it.
    if (i + 1 < kSettings.size() && kSettings[i + 1].line == s.line) {
      value += ' ' + setting_value_text(kSettings[++i], p);
    }
    value.resize(std::max<std::size_t>(value.size() + 1, 12), ' ');
    out += value;
    out += s.meaning;
    out += '\n';
  }
  return out;
}

std::optional<bool> logical_value(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "yes") return true;
  if (lower == "no") return false;
  bool value = false;
  if (read_free_form_value(text, FreeFormTarget::of_logical(value)) != ReadStatus::kOk) {
    return std::nullopt;
  }
  return value;
}

namespace {

using Reason = std::optional<std::string>;

std::optional<double> real_value(std::string_view text) {
  double value = 0.0;
  if (read_free_form_value(text, FreeFormTarget::of_real(value)) != ReadStatus::kOk) {
    return std::nullopt;
  }
  return value;
}

Reason set_logical(std::string_view text, bool& target) {
  const std::optional<bool> value = logical_value(text);
  if (!value) return "T or F (also .TRUE., f, False, yes or no)";
  target = *value;
  return std::nullopt;
}

Reason set_groups(std::string_view text, RunParameters& p) {
  GroupSwitches groups{};
  if (text == "all") {
    groups.fill(true);
  } else if (text != "none") {
    std::size_t at = 0;
    for (;;) {
      const std::size_t comma = text.find(',', at);
      const std::string_view item = text.substr(at, comma - at);
      if (item.size() != 1 || item[0] < '1' || item[0] > '8') {
        return "column group numbers from 1 to 8 with commas (1,3,6), all or none";
      }
      groups[static_cast<std::size_t>(item[0] - '1')] = true;
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
  }
  p.group_enabled = groups;
  // As a file that gives line 9 sets it.
  p.areodetic_switch = p.group_enabled[2];
  return std::nullopt;
}

std::string shown_groups(const RunParameters& p) {
  std::string text;
  for (std::size_t g = 0; g < p.group_enabled.size(); ++g) {
    if (!p.group_enabled[g]) continue;
    if (!text.empty()) text += ',';
    text += static_cast<char>('1' + g);
  }
  return text.empty() ? "none" : text;
}

Reason set_shots(std::string_view text, RunParameters& p) {
  if (text == "all") {
    p.all_shots = true;  // line 11 stays as it is
  } else if (text == "ground" || text == "noise") {
    p.all_shots = false;
    p.ground_shots = text == "ground";
  } else {
    return "ground, noise or all";
  }
  return std::nullopt;
}

Reason set_table_name(std::string_view text, RunParameters& p, bool one_table) {
  if (text.empty()) return "a table name";
  if (text.size() > kNameLength) {
    return "a name of at most 64 characters (--output-dir names the folder)";
  }
  p.one_big_file = one_table;
  p.output_name = fit_name(text);
  return std::nullopt;
}

Reason set_region(std::string_view text, RunParameters& p) {
  double bounds[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t slash = text.find('/', at);
    if ((i < 3) == (slash == std::string_view::npos)) {
      return "four numbers W/E/S/N: degrees East, then areocentric degrees";
    }
    const std::optional<double> value = real_value(text.substr(at, slash - at));
    if (!value) return "four numbers W/E/S/N: degrees East, then areocentric degrees";
    bounds[i] = *value;
    at = slash + 1;
  }
  p.lon_min = bounds[0];
  p.lon_max = bounds[1];
  p.lat_min = bounds[2];
  p.lat_max = bounds[3];
  return std::nullopt;
}

Reason set_flattening(std::string_view text, RunParameters& p) {
  const std::optional<double> value = real_value(text);
  if (!value) return "a number, the inverse flattening 1/f";
  p.inverse_flattening = *value;
  // As a file read to its end derives it; 1/f of 0 or 1 keeps the preset.
  if (*value != 0.0 && *value != 1.0) {
    const double t = 1.0 - 1.0 / *value;
    p.latitude_factor = 1.0 / (t * t);
  }
  return std::nullopt;
}

std::string shown_region(const RunParameters& p) {
  auto number = [](double x) {
    std::string t = real_text(x);
    if (t.back() == '.') t.pop_back();
    return t;
  };
  return number(p.lon_min) + "/" + number(p.lon_max) + "/" + number(p.lat_min) + "/" +
         number(p.lat_max);
}

std::string shown_logical(bool value) { return value ? "T" : "F"; }

}  // namespace

const std::array<SettingOption, kSettingOptionCount> kSettingOptions = {{
    {"header-lines", "T|F", "1", "the column-name and dashes lines",
     [](std::string_view v, RunParameters& p) { return set_logical(v, p.header_lines); },
     [](const RunParameters& p) { return shown_logical(p.header_lines); }},
    {"groups", "LIST", "2-9", "column groups: 1,3,6, all or none", &set_groups, &shown_groups},
    {"shots", "CLASS", "10-11", "ground, noise (and clouds) or all", &set_shots,
     [](const RunParameters& p) -> std::string {
       return p.all_shots ? "all" : p.ground_shots ? "ground" : "noise";
     }},
    {"crossovers", "T|F", "12", "apply the crossover corrections",
     [](std::string_view v, RunParameters& p) { return set_logical(v, p.apply_crossovers); },
     [](const RunParameters& p) { return shown_logical(p.apply_crossovers); }},
    {"one-table", "NAME", "13", "every row into the one table NAME",
     [](std::string_view v, RunParameters& p) { return set_table_name(v, p, true); },
     [](const RunParameters& p) { return p.one_big_file ? trim_blanks(p.output_name) : ""; }},
    {"per-file", "NAME", "13", "a table per data file",
     [](std::string_view v, RunParameters& p) { return set_table_name(v, p, false); },
     [](const RunParameters& p) { return p.one_big_file ? "" : trim_blanks(p.output_name); }},
    {"region", "W/E/S/N", "14-17", "the box, degrees E and N", &set_region,
     &shown_region},
    {"flattening", "F", "18", "inverse flattening 1/f", &set_flattening,
     [](const RunParameters& p) {
       std::string t = real_text(p.inverse_flattening);
       if (t.back() == '.') t.pop_back();
       return t;
     }},
}};

std::vector<NcSetting> parameter_settings(const RunParameters& p) {
  std::vector<NcSetting> settings;
  auto& q = const_cast<RunParameters&>(p);  // the accessors only read here
  for (const Setting& s : kSettings) {
    const std::string name(s.name);
    switch (s.kind) {
      case SettingKind::kLogical:
        settings.push_back({name, *s.logical(q) ? "T" : "F", 0, false});
        break;
      case SettingKind::kReal:
        settings.push_back({name, {}, *s.real(q), true});
        break;
      case SettingKind::kText:
        settings.push_back({name, trim_blanks(*s.text(q)), 0, false});
        break;
    }
  }
  return settings;
}

}  // namespace veskaron
