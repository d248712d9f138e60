#include "run/input_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fatal.h"
#include "record/label.h"
#include "run/run_state.h"
#include "textio/diagnostics.h"
#include "textio/file_layer.h"
#include "textio/writers.h"

namespace veskaron {

namespace {

using V = Value;

// extension_pos: the first ".b", or else the first ".B"; 0 for neither.
int extension_position(std::string_view name) {
  int pos = position_of(name, ".b");
  return pos != 0 ? pos : position_of(name, ".B");
}

}  // namespace

std::string name_to_open(RunState& run, std::string_view name, int unit) {
  std::string trimmed = trim_blanks(name);
  while (trimmed.empty()) {
    run.console.show_raw("File name missing or blank - please enter file name\r\nUNIT " +
                         std::to_string(unit) + "? ");
    trimmed = read_console_name(run.console_in);
    run.console.note_console_read(run.both_terminal);
  }
  return trimmed;
}

namespace {

// The named file is one data file: its tag line is checked.
InputChoice take_named_data_file(RunState& run, const std::string& name, const OpenedFile& opened) {
  run.list_mode = false;
  // The tag line is read from the descriptor that later gives the records:
  // they are read by position, wherever the line read stopped.
  RecordFile records(opened.fd);
  TextInput named = TextInput::borrowed(opened.fd, name);
  std::string file_tag;
  ReadStatus status = read_line_text(named, file_tag, kLabelTag.size());
  if (status == ReadStatus::kEndOfFile) {
    diagnose(run.err, quoted(name) +
                          ": no line to check: the file is empty, or no line end follows its "
                          "first characters");
    return InputChoice::kFinished;
  }
  if (status != ReadStatus::kOk) named.stop_on_read_error();
  if (file_tag != kLabelTag) {
    write_free_form(run.console,
                    {V::of_text("Invalid QUAV header! "), V::of_text(run.shown(file_tag))});
    diagnose(run.err, quoted(name) + ": not a QUAV data file: its first characters are " +
                          quoted(file_tag, kLabelTag.size(), true) + ", expected \"" +
                          std::string(kLabelTag) + "\"");
    run.last_status = OpenStatus::kOk;  // shown as 0
    return InputChoice::kFailed;
  }
  run.data_file_name = run.input_name;
  run.data_file_name.erase(run.data_file_name.find_last_not_of(' ') + 1);
  run.named_data = std::move(records);
  run.named_dev = opened.dev;
  run.named_ino = opened.ino;
  return InputChoice::kSingle;
}

// The named file is a list of data files.
InputChoice take_list_file(RunState& run, const std::string& name, const OpenedFile& opened) {
  // A data file given where a list belongs would be read as lines of its
  // binary bytes; the run does so all the same, but says why. A pipe has no
  // position to read from, and is no data file.
  char head[kLabelTag.size()];
  if (::pread(opened.fd, head, sizeof head, 0) == sizeof head &&
      std::string_view(head, sizeof head) == kLabelTag) {
    diagnose(run.err, quoted(name) +
                          ": a QUAV data file, read as a list of data files: a data file's "
                          "name must hold .b or .B");
  }
  TextInput named(opened.fd, name);
  write_free_form(run.console, {V::of_text("List of QUAV files")});
  run.list_mode = true;
  run.list_dev = opened.dev;
  run.list_ino = opened.ino;
  run.list_file.emplace(std::move(named));
  return InputChoice::kList;
}

}  // namespace

InputChoice choose_input(RunState& run, const std::vector<std::string>& args) {
  if (args.size() > 1) {
    // Several names (a shell's *.b): taken in order as a list's entries.
    run.list_mode = true;
    run.argument_entries = args;
    return InputChoice::kList;
  }
  if (!args.empty()) {
    run.input_name = args[0];
  } else {
    write_free_form(run.console, {});
    write_free_form(run.console, {V::of_text(" QUAV or List of Binary QUAV Files:")});
    run.input_name = read_console_line(run.console_in);
    run.console.note_console_read(run.both_terminal);
  }
  std::string name = name_to_open(run, run.input_name, 4);
  const bool single = extension_position(run.input_name) != 0;
  // A data file is opened once, as a regular file; a list may be a pipe.
  OpenedFile opened = single ? open_data_for_reading(name) : open_existing_for_reading(name);
  if (!opened.ok()) {
    diagnose(run.err, quoted(name) + ": cannot open: " + open_failure_reason(opened));
    run.last_status = opened.status;
    return InputChoice::kFailed;
  }
  return single ? take_named_data_file(run, name, opened) : take_list_file(run, name, opened);
}

namespace {

// The run never writes into a file it is reading: an output_name that named
// the list or a data file would destroy it with the first line (a netCDF
// table with its rename).
bool is_input_of_run(const RunState& run, std::uint64_t dev, std::uint64_t ino) {
  if (run.list_file.has_value() && dev == run.list_dev && ino == run.list_ino) return true;
  if (run.data_file.is_open() && dev == run.data_dev && ino == run.data_ino) return true;
  if (run.named_data.is_open() && dev == run.named_dev && ino == run.named_ino) return true;
  return false;
}

bool is_input_of_run(const RunState& run, const OpenedFile& file) {
  if (is_input_of_run(run, file.dev, file.ino)) return true;
  return file.target_exists && is_input_of_run(run, file.target_dev, file.target_ino);
}

// The table's file: standard output itself for "-" or the file standard
// output is (the console then goes to standard error, so that the two
// never interleave), where the sink takes it; or as the sink opens it.
OpenedFile open_table_file_named(RunState& run, const std::string& name, bool& to_standard_output) {
  to_standard_output = name == "-" || is_standard_output(name);
  if (to_standard_output) {
    if (const char* refusal = output_format(run.table_format).standard_output_refusal) {
      return {OpenStatus::kAccessDenied, -1, 0, 0, 0, refusal};
    }
    OpenedFile file;
    file.fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (file.fd < 0) {
      file.error = errno;
      file.status = open_status_from_errno(errno);
    }
    return file;
  }
  return run.sink->open_table_file(name);
}

// Opens a table; had_content tells whether it held lines already.
OpenedFile open_table(RunState& run, const std::string& name, TableUnit& unit, bool& had_content) {
  bool to_standard_output = false;
  // Looked at before the open: the run's own shared hold on a data file
  // would otherwise read as another run's.
  struct stat named;
  const bool read_by_run = ::stat(name.c_str(), &named) == 0 &&
                           is_input_of_run(run, static_cast<std::uint64_t>(named.st_dev),
                                           static_cast<std::uint64_t>(named.st_ino));
  OpenedFile opened = read_by_run ? OpenedFile{OpenStatus::kAccessDenied, -1, 0, 0}
                                  : open_table_file_named(run, name, to_standard_output);
  std::string reason;
  if (read_by_run) {
    reason = "it is a file the run reads";
  } else if (opened.ok() && is_input_of_run(run, opened)) {
    ::close(opened.fd);
    opened.fd = -1;
    opened.status = OpenStatus::kAccessDenied;
    reason = "it is a file the run reads";
  } else if (!opened.ok()) {
    reason = open_failure_reason(opened);
  }
  run.last_status = opened.status;
  if (!opened.ok()) {
    diagnose(run.err, quoted(name) + ": cannot open the table for writing: " + reason);
    return opened;
  }
  try {
    struct stat st;
    had_content = !to_standard_output && ::fstat(opened.fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  st.st_size > 0;
    unit = TableUnit::adopt(opened.fd, name, run.layout->line_end(), to_standard_output);
    unit.set_open_error(opened.fallback_error);
    if (to_standard_output) run.console_to_standard_error();
    run.sink->begin_table_file(name, opened);
  } catch (...) {
    run.sink->abandon_table_file();
    throw;
  }
  return opened;
}

}  // namespace

std::string in_output_dir(const RunState& run, const std::string& name) {
  if (run.output_dir.empty()) return name;
  const std::size_t slash = name.rfind('/');
  std::string dir = run.output_dir;
  if (!dir.ends_with('/')) dir += '/';
  return dir + (slash == std::string::npos ? name : name.substr(slash + 1));
}

OpenStatus open_run_table(RunState& run) {
  std::string name = in_output_dir(run, name_to_open(run, run.params.output_name, 2));
  run.run_table_name = name;
  return open_table(run, name, run.run_table, run.run_table_had_content).status;
}

std::string console_name(std::string_view name) {
  std::string shown(name.substr(0, name.find_last_not_of(' ') + 1));
  if (shown.size() < kNameLength) shown.resize(kNameLength, ' ');
  return shown;
}

NextFile next_data_file(RunState& run, bool& single_taken) {
  if (run.list_file.has_value()) {
    ReadStatus status = read_whole_line(*run.list_file, run.data_file_name);
    if (status == ReadStatus::kEndOfFile) return NextFile::kEndOfList;
    if (status != ReadStatus::kOk) run.list_file->stop_on_read_error();
    run.data_file_name.erase(run.data_file_name.find_last_not_of(' ') + 1);
  } else if (run.list_mode) {
    if (run.next_argument == run.argument_entries.size()) return NextFile::kEndOfList;
    run.data_file_name = run.argument_entries[run.next_argument++];
  } else {
    if (single_taken) return NextFile::kEndOfList;
    single_taken = true;
  }
  run.extension_pos = extension_position(run.data_file_name);
  if (run.extension_pos == 0) {
    write_free_form(run.console, {V::of_text("Filename must have valid extension")});
    write_text_record(run.console,
                      {"skipping \"", run.shown(console_name(run.data_file_name)), "\""});
    run.data_file.close();
    return NextFile::kSkipped;
  }
  return NextFile::kDataFile;
}

namespace {

// Where a data file came from, for a diagnostic: the list's line, or the
// argument.
std::string entry_origin(const RunState& run) {
  if (run.list_file.has_value()) {
    return quoted(run.list_file->name()) + ":" + std::to_string(run.list_file->line_number()) + ": ";
  }
  return run.list_mode ? "argument " + std::to_string(run.next_argument) + ": " : std::string();
}

// A list's entries get no tag check before they are read, so a file that is
// no QUAV data (a text file, an empty one) is only said to be so: the run
// goes on with it, and ends with exit status 2.
void check_entry_tag(RunState& run, int fd, const std::string& name) {
  char head[kLabelTag.size()];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got == static_cast<ssize_t>(sizeof head) && std::string_view(head, sizeof head) == kLabelTag) {
    return;
  }
  run.unusable_input = true;
  const std::string why =
      got < static_cast<ssize_t>(sizeof head)
          ? "it holds " + std::to_string(got < 0 ? 0 : got) + " bytes, fewer than its tag"
          : "its first characters are " + quoted(std::string_view(head, sizeof head), 8, true);
  diagnose(run.err, entry_origin(run) + quoted(name) + ": not a QUAV data file: " + why +
                        ", expected \"" + std::string(kLabelTag) + "\"");
  run.tag_diagnosed = true;
}

// The data file named, as opened: the one named alone is open since its tag
// was read; the run's own table is refused.
struct DataOpening {
  RecordFile file;
  std::uint64_t dev = 0, ino = 0;
  OpenStatus status = OpenStatus::kOk;
  std::string reason;
};

DataOpening open_named_data(RunState& run, const std::string& name) {
  DataOpening o;
  if (run.named_data.is_open()) {
    o.file = std::move(run.named_data);
    o.dev = run.named_dev;
    o.ino = run.named_ino;
  } else {
    OpenedFile opened = open_data_for_reading(name);
    o.dev = opened.dev;
    o.ino = opened.ino;
    if (opened.ok()) {
      o.file = RecordFile(opened.fd);
    } else {
      o.status = opened.status;
      o.reason = open_failure_reason(opened);
      run.open_error = opened.error;
    }
  }
  if (o.status != OpenStatus::kOk && o.dev != 0 && run.run_table.same_file_as(o.dev, o.ino)) {
    o.reason = "it is the run's table";
  }
  if (o.status == OpenStatus::kOk &&
      (run.run_table.same_file_as(o.dev, o.ino) || (run.sink && run.sink->replaces(o.dev, o.ino)))) {
    o.file.close();
    if (run.sink) run.sink->abandon();
    o.status = OpenStatus::kAccessDenied;
    o.reason = "it is the run's table";
  }
  return o;
}

void diagnose_open_failure(RunState& run, const std::string& name, const std::string& reason) {
  if (run.list_mode) {
    diagnose(run.err, entry_origin(run) + "cannot open " + quoted(name) + ": " + reason + "; the " +
                          (run.list_file.has_value() ? "entries" : "arguments") +
                          " after it are not processed");
  } else {
    diagnose(run.err, quoted(name) + ": cannot open: " + reason);
  }
}

}  // namespace

OpenStatus open_data_file(RunState& run) {
  std::string_view shown = std::string_view(run.data_file_name)
                               .substr(0, static_cast<std::size_t>(run.extension_pos) + 1);
  write_edited(run.console, "(a,a)", {V::of_text(" Opening:"), V::of_text(run.shown(shown))});
  run.data_file.close();
  run.table_file_name.clear();
  run.tag_diagnosed = false;
  run.open_error = 0;
  std::string name = trim_blanks(run.data_file_name);
  DataOpening opened = open_named_data(run, name);
  if (opened.status != OpenStatus::kOk) {
    diagnose_open_failure(run, name, opened.reason);
    return opened.status;
  }
  struct stat st;
  run.data_size = ::fstat(opened.file.fd(), &st) == 0 && S_ISREG(st.st_mode)
                      ? static_cast<std::int64_t>(st.st_size)
                      : -1;
  if (run.list_mode || run.check_every_tag) check_entry_tag(run, opened.file.fd(), name);
  run.data_file = std::move(opened.file);
  run.data_dev = opened.dev;
  run.data_ino = opened.ino;
  run.opened_name = name;
  return OpenStatus::kOk;
}

LabelVersion read_label_version(RecordFile& file, double version_in_force) {
  LabelVersion found;
  found.version = version_in_force;
  const std::uint8_t* label = file.read_record(1);
  if (label == nullptr) return found;
  const int k = find_software_name(label);
  if (k == 0) {
    found.outcome = LabelOutcome::kNoSoftwareName;
    return found;
  }
  // The label's own bytes: the record buffer is reused by the next read.
  const std::string version_field = label_version_chars(label, k);
  found.excerpt = label_excerpt(label, k);
  found.text = trim_blanks(version_field);
  read_free_form_field(version_field, found.version);
  found.outcome = LabelOutcome::kVersionRead;
  return found;
}

VersionPolicy version_policy(double version) {
  return {version < 7.125, version <= 7.0};
}

LabelOutcome take_label_version(RunState& run) {
  const LabelVersion found = read_label_version(run.data_file, run.software_version);
  run.label_version = found.text;
  if (found.outcome == LabelOutcome::kNoSoftwareName) {
    write_free_form(run.console, {V::of_text("SOFTWARE_NAME not found")});
  }
  if (found.outcome != LabelOutcome::kVersionRead) return found.outcome;
  run.software_version = found.version;
  write_edited(run.console, "(a,f5.2)", {V::of_text(" software is"), V::of_real(found.version)});
  // Both last for the rest of the run: a later, newer file does not undo them.
  const VersionPolicy policy = version_policy(found.version);
  if (policy.lacks_crossovers) {
    write_free_form(run.console,
                    {V::of_text(run.shown(found.excerpt)), V::of_text(" lacks xovers")});
    run.params.apply_crossovers = false;
  }
  if (policy.old_orbit_model) run.orbit_model_threshold = 3;
  return found.outcome;
}

std::string table_name_for(std::string_view opened_name, std::string_view output_name,
                           TableFormat format) {
  const int data_dot = position_of(opened_name, ".");
  const int output_dot = position_of(output_name, ".");
  std::string name(opened_name.substr(0, static_cast<std::size_t>(data_dot)));
  // output_name's suffix names fixed tables; the others name their own.
  if (const std::string_view suffix = output_format(format).suffix; !suffix.empty()) {
    return name.append(suffix);
  }
  for (int j = output_dot + 1; j <= output_dot + 3; ++j) {
    // Past the end of output_name the suffix is blank.
    name.push_back(j <= static_cast<int>(output_name.size())
                       ? output_name[static_cast<std::size_t>(j - 1)]
                       : ' ');
  }
  return name;
}

OpenStatus open_table_file(RunState& run) {
  run.table_file_name =
      in_output_dir(run, table_name_for(run.opened_name, run.params.output_name, run.table_format));
  const std::string table_name = trim_blanks(run.table_file_name);
  OpenedFile opened = open_table(run, table_name, run.file_table, run.file_table_had_content);
  if (!opened.ok()) return opened.status;
  run.rows_before_table = run.counters.total_shots;
  const std::string data_name = trim_blanks(run.data_file_name);
  // A table that is a new file each time, renamed at its close: an
  // earlier one is the file now at the name, which this one replaces.
  if (opened.target_exists) {
    const auto earlier = run.tables_opened.find({opened.target_dev, opened.target_ino});
    if (earlier != run.tables_opened.end()) {
      run.tables_opened.emplace(std::pair{opened.dev, opened.ino}, earlier->second);
      run.tables_opened.erase(earlier);
    }
  }
  auto [earlier, first] = run.tables_opened.try_emplace({opened.dev, opened.ino}, data_name);
  if (!first) {
    diagnose(run.err, quoted(table_name) + ": the table of " + quoted(data_name) +
                          " writes over the table of " + quoted(earlier->second) +
                          " (both data files give this name)");
    earlier->second = data_name;
  }
  write_text_record(run.console, {"writing: ", run.shown(console_name(run.table_file_name))});
  return OpenStatus::kOk;
}

}  // namespace veskaron
