#include "run/parameter_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "run/diagnostics.h"
#include "run/file_layer.h"
#include "table/columns.h"
#include "textio/free_form_reader.h"
#include "textio/stop_request.h"
#include "textio/text_input.h"
#include "textio/console_unit.h"
#include "textio/writers.h"

namespace veskaron {

namespace {

constexpr char kParameterFileName[] = "VESKARON.PRM";
constexpr std::size_t kLabelLength = 36;

// The read that failed (its setting, 1 to 18, and its status), or 0.
struct ReadFailure {
  int setting = 0;
  ReadStatus status = ReadStatus::kOk;
};

ReadStatus read_one(TextInput& in, FreeFormTarget target) {
  const FreeFormTarget targets[] = {target};
  return read_free_form(in, targets);
}

ReadFailure read_all(TextInput& in, RunParameters& p) {
  int setting = 1;
  ReadStatus status = read_one(in, FreeFormTarget::of_logical(p.header_lines));
  if (status != ReadStatus::kOk) return {setting, status};
  for (bool& enabled : p.group_enabled) {
    ++setting;
    if ((status = read_one(in, FreeFormTarget::of_logical(enabled))) != ReadStatus::kOk) {
      return {setting, status};
    }
  }
  p.areodetic_switch = p.group_enabled[2];
  for (bool* b : {&p.all_shots, &p.ground_shots, &p.apply_crossovers}) {
    ++setting;
    if ((status = read_one(in, FreeFormTarget::of_logical(*b))) != ReadStatus::kOk) return {setting, status};
  }
  ++setting;
  const FreeFormTarget output[] = {FreeFormTarget::of_logical(p.one_big_file),
                                   FreeFormTarget::of_text(p.output_name, kNameLength)};
  if ((status = read_free_form(in, output)) != ReadStatus::kOk) return {setting, status};
  for (double* x : {&p.lon_min, &p.lon_max, &p.lat_min, &p.lat_max, &p.inverse_flattening}) {
    ++setting;
    if ((status = read_one(in, FreeFormTarget::of_real(*x))) != ReadStatus::kOk) return {setting, status};
  }
  // 1/f of 0 or 1 gives no finite factor; the preset stays, so that the
  // areodetic latitude remains a number.
  const double f = p.inverse_flattening;
  if (f != 0.0 && f != 1.0) {
    const double t = 1.0 - 1.0 / f;
    p.latitude_factor = 1.0 / (t * t);
  }
  return {};
}

// What each setting is, and what its line must begin with.
const char* setting_text(int setting) {
  static const char* const kTexts[] = {
      "header lines: T or F",
      "column group 1: T or F",
      "column group 2: T or F",
      "column group 3: T or F",
      "column group 4: T or F",
      "column group 5: T or F",
      "column group 6: T or F",
      "column group 7: T or F",
      "column group 8: T or F",
      "all shots: T or F",
      "ground shots: T or F",
      "crossover corrections: T or F",
      "one table for the run: T or F, then the output name in quotes",
      "west bound: a number",
      "east bound: a number",
      "south bound: a number",
      "north bound: a number",
      "inverse flattening: a number",
  };
  return kTexts[setting - 1];
}

// Line n of the file (its content, without the line end); empty when the
// file holds no such line. Read again only for the diagnostic.
std::string line_of_file(const char* path, int n) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  TextInput in(fd, path);
  std::string line;
  while (in.line_number() < n) {
    if (in.begin_line() != TextInput::Status::kOk) return {};
  }
  for (int c = in.next(); c >= 0 && line.size() < 200; c = in.next()) {
    line.push_back(static_cast<char>(c));
  }
  return line;
}

void diagnose_failure(const ByteSink& err, const ReadFailure& failed, int lines) {
  const std::string line = std::to_string(lines);
  const std::string setting = std::to_string(failed.setting);
  std::string where =
      failed.status != ReadStatus::kEndOfFile
          ? cat(":", line, ": ", quoted(line_of_file(kParameterFileName, lines), 40), ": ",
                read_status_text(failed.status))
      : lines == 0 ? std::string(": the file is empty")
                   : cat(": the file ends after line ", line);
  std::string kept = failed.setting == 18
                         ? std::string("setting 18 keeps its default")
                         : cat("settings ", setting, " to 18 keep their defaults");
  diagnose(err, cat(kParameterFileName, where, "; expected setting ", setting, ", ",
                    setting_text(failed.setting), "; ", kept));
}

}  // namespace

bool read_parameter_file(RunParameters& p, ConsoleUnit& console) {
  return read_parameter_file(p, console, ByteSink{}) == ParameterFileRead::kWhole;
}

ParameterFileRead read_parameter_file(RunParameters& p, ConsoleUnit& console, const ByteSink& err) {
  ReadFailure failed{0, ReadStatus::kOk};
  int lines = 0;
  // A FIFO waits for its writer: only a stop signal interrupts the wait.
  throw_if_stop_requested();
  int fd = ::open(kParameterFileName, O_RDONLY | O_CLOEXEC);
  int open_error = errno;
  if (fd < 0 && open_error == EINTR) throw_if_stop_requested();
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    // Its first read would fail; say why in the system's words.
    ::close(fd);
    fd = -1;
    open_error = EISDIR;
  }
  if (fd >= 0) {
    TextInput in(fd, kParameterFileName);
    failed = read_all(in, p);
    lines = in.line_number();
  }  // closed here in every case
  if (fd < 0) {
    diagnose(err, std::string(kParameterFileName) + ": cannot open: " +
                      open_failure_reason(open_status_from_errno(open_error), open_error) +
                      "; every setting has its default");
  } else if (failed.setting != 0) {
    diagnose_failure(err, failed, lines);
  }
  const bool ok = fd >= 0 && failed.setting == 0;
  if (!ok) write_free_form(console, {Value::of_text(" VESKARON.PRM not found or wrong format")});
  if (ok) return ParameterFileRead::kWhole;
  return fd < 0 && open_error == ENOENT ? ParameterFileRead::kMissing : ParameterFileRead::kDamaged;
}

namespace {

std::string label(std::string_view text) {
  std::string s(text);
  s.resize(kLabelLength, ' ');
  return s;
}

}  // namespace

void echo_parameters(RunParameters& p, ConsoleUnit& console) {
  write_free_form(console, {Value::of_text("   Output parameters (VESKARON.PRM): ")});
  write_free_form(console, {Value::of_text("   -------------------------------- ")});
  auto echo = [&console](std::string_view text, bool value) {
    write_free_form(console, {Value::of_text(label(text)), Value::of_logical(value)});
  };
  echo(" Header lines:", p.header_lines);
  for (const ColumnGroup& group : kColumnGroups) {
    std::string text(1, ' ');
    text += group.switch_label;
    echo(text, p.group_enabled[static_cast<std::size_t>(group.number - 1)]);
  }
  echo(" selected (F) or all (T) shots:", p.all_shots);
  echo(" noise/clouds (F), ground shots (T):", p.ground_shots);
  echo(" apply crossover corrections:", p.apply_crossovers);
  echo(" template filetype or one big file :", p.one_big_file);
  write_edited(console, "(2(A,F9.2))",
               {Value::of_text(" lon. (positive East):"), Value::of_real(p.lon_min),
                Value::of_text(" to"), Value::of_real(p.lon_max)});
  write_edited(console, "(2(A,F9.2))",
               {Value::of_text(" lat. (areocentric):  "), Value::of_real(p.lat_min),
                Value::of_text(" to"), Value::of_real(p.lat_max)});
  if (p.areodetic_switch) {
    write_edited(
        console, "(2(A,F9.2))",
        {Value::of_text(" Flattening (areographic): "), Value::of_real(p.inverse_flattening)});
  }

  p.wanted_class = p.ground_shots ? 1 : 0;
  std::size_t dot = p.output_name.find('.');
  p.template_dot = dot == std::string::npos ? 0 : static_cast<int>(dot) + 1;
}

}  // namespace veskaron
