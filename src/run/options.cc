#include "run/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "output/registry.h"
#include "run/parameter_file.h"
#include "textio/diagnostics.h"

namespace veskaron {

namespace {

// "a, b, c or d".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) text += k + 1 == items.size() ? " or " : ", ";
    text += items[k];
  }
  return text;
}

// The formats' names, as --format takes them.
std::string format_names() {
  std::vector<std::string> names;
  for (const OutputFormat& f : output_formats()) names.emplace_back(f.name);
  return listed(names);
}

enum class Id { kFormat, kDeflate, kOutputDir, kDescribe, kPrintSettings, kHelp, kVersion, kSetting };

struct LongOption {
  std::string_view name;
  bool takes_value;
  Id id;
  const SettingOption* setting = nullptr;
};

std::vector<LongOption> long_options() {
  std::vector<LongOption> options;
  for (const SettingOption& s : kSettingOptions) options.push_back({s.name, true, Id::kSetting, &s});
  options.push_back({"print-settings", false, Id::kPrintSettings});
  options.push_back({"format", true, Id::kFormat});
  options.push_back({"deflate", true, Id::kDeflate});
  options.push_back({"output-dir", true, Id::kOutputDir});
  options.push_back({"describe", false, Id::kDescribe});
  options.push_back({"help", false, Id::kHelp});
  options.push_back({"version", false, Id::kVersion});
  return options;
}

bool exists(const std::string& name) { return ::access(name.c_str(), F_OK) == 0; }

// The option a name stands for: itself, or the one option it begins.
const LongOption* find_option(const std::vector<LongOption>& options, std::string_view name) {
  const LongOption* found = nullptr;
  for (const LongOption& o : options) {
    if (o.name == name) return &o;
    if (!name.empty() && o.name.starts_with(name)) {
      if (found != nullptr) return nullptr;  // ambiguous
      found = &o;
    }
  }
  return found;
}

void unknown(const ByteSink& err, const std::string& arg) {
  diagnose(err, quoted(arg) + ": unknown option; see veskaron --help");
}

// An output folder the run can write its tables into; its reason otherwise.
std::optional<std::string> unusable_folder(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return std::nullopt;
}

bool take_value(const LongOption& o, const std::string& value, const ByteSink& err,
                RunOptions& options) {
  const std::string shown = "--" + std::string(o.name);
  switch (o.id) {
    case Id::kFormat: {
      const std::optional<TableFormat> format = table_format_named(value);
      if (!format) {
        diagnose(err, quoted(shown + "=" + value) + ": no such table format (" +
                          format_names() + ")");
        return false;
      }
      options.format = *format;
      return true;
    }
    case Id::kDeflate:
      if (value.size() != 1 || value[0] < '0' || value[0] > '9') {
        diagnose(err, quoted(shown + "=" + value) + ": no such deflate level (0 to 9)");
        return false;
      }
      options.deflate_level = value[0] - '0';
      options.deflate_option = shown + "=" + value;
      return true;
    case Id::kOutputDir:
      if (std::optional<std::string> why = unusable_folder(value)) {
        diagnose(err, quoted(value) + ": cannot write tables into it (--output-dir): " + *why);
        return false;
      }
      options.output_dir = value;
      return true;
    case Id::kSetting: {
      RunParameters scratch;
      if (std::optional<std::string> why = o.setting->apply(value, scratch)) {
        diagnose(err, quoted(shown + "=" + value) + ": " + shown + " takes " + *why);
        return false;
      }
      options.settings.emplace_back(o.setting, value);
      return true;
    }
    default:
      return true;
  }
}

void take_flag(Id id, RunOptions& options) {
  switch (id) {
    case Id::kDescribe:
      options.describe = true;
      break;
    case Id::kPrintSettings:
      options.print_settings = true;
      break;
    case Id::kHelp:
      options.help = true;
      break;
    case Id::kVersion:
      options.version = true;
      break;
    default:
      break;
  }
}

// Whether this build writes the format the options ask for (a diagnostic
// when not), and a diagnostic for a --deflate that does not apply to it.
bool format_usable(const RunOptions& options, const ByteSink& err) {
  const OutputFormat& format = output_format(options.format);
  if (format.unavailable != nullptr) {
    if (const std::string why = format.unavailable(); !why.empty()) {
      diagnose(err, why);
      return false;
    }
  }
  if (!options.deflate_option.empty() && !format.compressed) {
    diagnose(err, quoted(options.deflate_option) + ": not used: only " + compressed_formats_described() +
                      " is compressed");
  }
  return true;
}

}  // namespace

bool read_options(const std::vector<std::string>& args, const ByteSink& err, RunOptions& options) {
  const std::vector<LongOption> known = long_options();
  bool only_files = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool option_like = arg.size() > 1 && arg[0] == '-';
    if (only_files || !option_like || exists(arg)) {
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    if (arg == "-h") {
      options.help = true;
      return true;
    }
    if (arg[1] != '-') {
      unknown(err, arg);
      return false;
    }
    const std::size_t eq = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(2, eq == std::string::npos ? eq : eq - 2);
    const LongOption* o = find_option(known, name);
    if (o == nullptr) {
      unknown(err, arg);
      return false;
    }
    if (!o->takes_value) {
      if (eq != std::string::npos) {
        diagnose(err, quoted(arg) + ": --" + std::string(o->name) + " takes no value");
        return false;
      }
      take_flag(o->id, options);
      if (options.help || options.version) return true;
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      diagnose(err, quoted(arg) + ": --" + std::string(o->name) + " needs a value; see veskaron --help");
      return false;
    }
    if (!take_value(*o, value, err, options)) return false;
  }
  return format_usable(options, err);
}

void apply_setting_options(const RunOptions& options, RunParameters& p) {
  for (const auto& [setting, value] : options.settings) setting->apply(value, p);
}

namespace {

constexpr std::size_t kHelpColumn = 26;
constexpr std::size_t kHelpWidth = 75;

// One option's line: the name at column 7, its text at kHelpColumn; what
// does not fit goes on a line of its own there.
void option_line(std::string& out, std::string_view first, std::string_view text,
                 std::string_view more = {}) {
  std::string line = std::string(first);
  line.resize(std::max(line.size() + 2, kHelpColumn), ' ');
  line += text;
  if (!more.empty() && line.size() + 1 + more.size() > kHelpWidth) {
    out += line + "\n" + std::string(kHelpColumn, ' ') + std::string(more) + "\n";
  } else {
    out += line + (more.empty() ? "" : " " + std::string(more)) + "\n";
  }
}

// An option whose text takes more than one line: its words filled up to
// kHelpWidth, each further line from kHelpColumn.
void wrapped_option_lines(std::string& out, std::string_view first, std::string_view text) {
  std::string line(first);
  line.resize(std::max(line.size() + 2, kHelpColumn), ' ');
  bool line_empty = true;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    if (!line_empty && line.size() + 1 + word.size() > kHelpWidth) {
      out += line + "\n";
      line.assign(kHelpColumn, ' ');
      line_empty = true;
    }
    if (!line_empty) line += ' ';
    line += word;
    line_empty = false;
    at = end + 1;
  }
  out += line + "\n";
}

// The formats, the first the default, and the names of their tables per
// data file (a fixed table's suffix is line 13's, TAB by default).
std::string format_help() {
  std::vector<std::string> names, tables;
  for (const OutputFormat& f : output_formats()) {
    names.push_back(std::string(f.name) + (tables.empty() ? " (the default)" : ""));
    tables.push_back((tables.empty() ? "NAME." : ".") +
                     (f.suffix.empty() ? std::string("TAB") : std::string(f.suffix)));
  }
  return listed(names) + "; a table per data file is then " + listed(tables);
}

}  // namespace

std::string usage_text() {
  const RunParameters defaults;
  std::string out =
      "Usage: veskaron [OPTION]... [DATAFILE.b... | LISTFILE]\n"
      "Turns the shot records of QUAV laser altimeter data files into tables,\n"
      "one row per laser shot. Settings come from VESKARON.PRM in the working\n"
      "folder; each option below replaces its lines for this run.\n"
      "\n"
      "Settings (the parameter file's lines; the default):\n";
  for (const SettingOption& s : kSettingOptions) {
    const std::string shown = s.shown(defaults);
    option_line(out, "      --" + std::string(s.name) + "=" + std::string(s.value), s.help,
                "(" + std::string(s.lines) + (shown.empty() ? "" : "; " + shown) + ")");
  }
  option_line(out, "      --print-settings", "write the settings in force as a parameter file");
  out += "\nTables:\n";
  wrapped_option_lines(out, "      --format=FORMAT", format_help());
  option_line(out, "      --deflate=N", compressed_format_names() + " only: deflate level 0 to 9 (1)");
  option_line(out, "      --output-dir=DIR", "write every table into the folder DIR");
  option_line(out, "      --describe", "print the table layout as JSON and exit");
  option_line(out, "  -h, --help", "show this text and exit");
  option_line(out, "      --version", "show the version and exit");
  out +=
      "\n"
      "Options may stand anywhere; -- ends them. A name of an existing file is a\n"
      "file. Logical values: T or F (also .TRUE., f, False, yes, no). Exit\n"
      "status: 0 done; 1 after the fatal report; 2 a file or setting that could\n"
      "not be used; 128+n stopped by signal n.\n"
      "\n"
      "  veskaron --region=0/10/-5/5 --groups=1,3 orbit01.b\n"
      "  veskaron --format=csv --output-dir=tables *.b\n"
      "  veskaron --groups=all --print-settings > VESKARON.PRM\n"
      "\n"
      "The parameter file, the columns and the messages: see veskaron(1).\n";
  return out;
}

}  // namespace veskaron
