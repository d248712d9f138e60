/*
 * Reads the run's settings, one free-form read per line of the parameter file, straight into a
 * RunParameters whose presets serve as defaults, and echoes them to the console. The three readers
 * share one body, which opens the file, lets read_all fill the settings and derive
 * areodetic_switch and latitude_factor, and turns a failure into a diagnostic, a console line and
 * a result. wanted_class and template_dot come from echo_parameters, so it has to run after the
 * last change to ground_shots and output_name and before those two are used.
 */
#include "run/parameter_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <span>
#include <string_view>

#include "base/stop_request.h"
#include "columns/columns.h"
#include "run/settings.h"
#include "textio/console_unit.h"
#include "textio/diagnostics.h"
#include "textio/file_layer.h"
#include "textio/free_form_reader.h"
#include "textio/text_input.h"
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

// The target refers to the field inside p, so a read fills the setting in place and p must outlive
// the target. Text is read at kNameLength, the length the default output_name is padded to.
FreeFormTarget target_of(const Setting& s, RunParameters& p) {
  switch (s.kind) {
    case SettingKind::kLogical:
      return FreeFormTarget::of_logical(*s.logical(p));
    case SettingKind::kReal:
      return FreeFormTarget::of_real(*s.real(p));
    case SettingKind::kText:
      break;
  }
  return FreeFormTarget::of_text(*s.text(p), kNameLength);
}

// The line after which areodetic_switch follows column group 3.
constexpr int kLastGroupLine = 9;

ReadFailure read_all(TextInput& in, RunParameters& p) {
  // One free-form read a line, taking every value of that line.
  for (std::size_t i = 0; i < kSettings.size();) {
    const int line = kSettings[i].line;
    // Room for two values: no line in kSettings may carry more. Settings that share a line must
    // also be neighbours there, since the loop below gathers only a run of equal line numbers.
    std::array<FreeFormTarget, 2> targets{};
    std::size_t n = 0;
    for (; i < kSettings.size() && kSettings[i].line == line; ++i) {
      targets[n++] = target_of(kSettings[i], p);
    }
    const ReadStatus status = read_free_form(in, std::span(targets.data(), n));
    // Leaving here skips the factor below, so latitude_factor keeps its preset after a failed
    // read.
    if (status != ReadStatus::kOk) return {line, status};
    // Index 2 is column group 3. Copied as soon as its line is read, so a failure further down
    // does not undo it.
    if (line == kLastGroupLine) p.areodetic_switch = p.group_enabled[2];
  }
  // 1/f of 0 or 1 gives no finite factor; the preset stays, so that the
  // areodetic latitude remains a number.
  const double f = p.inverse_flattening;
  if (f != 0.0 && f != 1.0) {
    // For f = 200, t is 0.995 and the factor 1 / 0.990025, about 1.01008.
    const double t = 1.0 - 1.0 / f;
    p.latitude_factor = 1.0 / (t * t);
  }
  return {};
}

// Line n of the file (its content, without the line end); empty when the
// file holds no such line. Read again only for the diagnostic.
std::string line_of_file(const std::string& path, int n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  TextInput in(fd, path);
  std::string line;
  while (in.line_number() < n) {
    if (in.begin_line() != TextInput::Status::kOk) return {};
  }
  // The cap of 200 bytes keeps a file without line ends from being gathered whole.
  for (int c = in.next(); c >= 0 && line.size() < 200; c = in.next()) {
    line.push_back(static_cast<char>(c));
  }
  return line;
}

void diagnose_failure(const ByteSink& err, const std::string& path, const ReadFailure& failed,
                      int lines) {
  const std::string line = std::to_string(lines);
  const std::string setting = std::to_string(failed.setting);
  std::string where =
      failed.status != ReadStatus::kEndOfFile
          ? cat(":", line, ": ", quoted(line_of_file(path, lines), 40), ": ",
                read_status_text(failed.status))
      : lines == 0 ? std::string(": the file is empty")
                   : cat(": the file ends after line ", line);
  std::string kept = failed.setting == 18
                         ? std::string("setting 18 keeps its default")
                         : cat("settings ", setting, " to 18 keep their defaults");
  diagnose(err, cat(path, where, "; expected setting ", setting, ", ",
                    setting_of_line(failed.setting).expected, "; ", kept));
}

}  // namespace

// Missing and damaged both come back as false; the overloads with err tell them apart.
bool read_parameter_file(RunParameters& p, ConsoleUnit& console) {
  return read_parameter_file(p, console, ByteSink{}) == ParameterFileRead::kWhole;
}

ParameterFileRead read_parameter_file(RunParameters& p, ConsoleUnit& console, const ByteSink& err) {
  return read_parameter_file(p, console, err, kParameterFileName);
}

ParameterFileRead read_parameter_file(RunParameters& p, ConsoleUnit& console, const ByteSink& err,
                                      const std::string& path) {
  ReadFailure failed{0, ReadStatus::kOk};
  int lines = 0;
  // A FIFO waits for its writer: only a stop signal interrupts the wait.
  throw_if_stop_requested();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Saved at once, because the calls that follow may overwrite errno.
  int open_error = errno;
  if (fd < 0 && open_error == EINTR) throw_if_stop_requested();
  struct stat st;
  // Opening a folder read-only succeeds, so it has to be recognised here. Setting fd to -1 sends
  // it down the open-failure path, and EISDIR makes the result kDamaged, not kMissing.
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    // Its first read would fail; say why in the system's words.
    ::close(fd);
    fd = -1;
    open_error = EISDIR;
  }
  if (fd >= 0) {
    TextInput in(fd, path);
    failed = read_all(in, p);
    lines = in.line_number();
  }  // closed here in every case
  // After a successful open fd is already closed; from here on its sign only tells whether the
  // open worked.
  if (fd < 0) {
    diagnose(err, path + ": cannot open: " +
                      open_failure_reason(open_status_from_errno(open_error), open_error) +
                      "; every setting has its default");
  } else if (failed.setting != 0) {
    diagnose_failure(err, path, failed, lines);
  }
  const bool ok = fd >= 0 && failed.setting == 0;
  if (!ok) write_free_form(console, {Value::of_text(" VESKARON.PRM not found or wrong format")});
  if (ok) return ParameterFileRead::kWhole;
  return fd < 0 && open_error == ENOENT ? ParameterFileRead::kMissing : ParameterFileRead::kDamaged;
}

namespace {

// Pads to kLabelLength so that the echoed values line up; a longer text would be cut.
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
  for (const Setting& s : kSettings) {
    // An echo_label may stand only on a logical setting, since the value is fetched through
    // s.logical.
    if (!s.echo_label.empty()) echo(cat(" ", s.echo_label), *s.logical(p));
  }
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
  // find counts from 0 and template_dot from 1: "TESK.TAB" has its dot at index 4, giving 5.
  std::size_t dot = p.output_name.find('.');
  p.template_dot = dot == std::string::npos ? 0 : static_cast<int>(dot) + 1;
}

}  // namespace veskaron
