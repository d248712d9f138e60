#include "run/input_files.h"

#include <unistd.h>

#include "record/label.h"
#include "run/file_layer.h"
#include "run/run_state.h"
#include "textio/fatal.h"
#include "textio/writers.h"

namespace veskaron {

namespace {

using V = Value;

constexpr std::string_view kTag = "CCSD3ZF0";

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

InputChoice choose_input(RunState& run, const std::string* first_argument) {
  if (first_argument != nullptr) {
    run.input_name = fit_name(*first_argument);
  } else {
    write_free_form(run.console, {});
    write_free_form(run.console, {V::of_text(" QUAV or List of Binary QUAV Files:")});
    run.input_name = read_console_line(run.console_in);
    run.console.note_console_read(run.both_terminal);
  }
  std::string name = name_to_open(run, run.input_name, 4);
  OpenedFile opened = open_existing_for_reading(name);
  if (!opened.ok()) {
    run.last_status = opened.status;
    return InputChoice::kFailed;
  }
  TextInput named(opened.fd, name);
  if (extension_position(run.input_name) != 0) {
    run.list_mode = false;
    std::string file_tag;
    int status = read_line_text(named, file_tag, 8);
    if (status == kReadEndOfFile) return InputChoice::kFinished;
    if (status != kReadOk) named.stop_on_read_error();
    if (file_tag != kTag) {
      write_free_form(run.console, {V::of_text("Invalid QUAV header! "), V::of_text(file_tag)});
      run.last_status = 0;
      return InputChoice::kFailed;
    }
    run.data_file_name = run.input_name;
    return InputChoice::kSingle;
  }
  write_free_form(run.console, {V::of_text("List of QUAV files")});
  run.list_mode = true;
  run.list_dev = opened.dev;
  run.list_ino = opened.ino;
  run.list_open = true;
  run.list_file.emplace(std::move(named));
  return InputChoice::kList;
}

namespace {

// The run never writes into a file it is reading: an output_name that named
// the list or a data file would destroy it with the first line.
bool is_input_of_run(const RunState& run, const OpenedFile& file) {
  if (run.list_open && file.dev == run.list_dev && file.ino == run.list_ino) return true;
  if (run.data_file.is_open() && file.dev == run.data_dev && file.ino == run.data_ino) return true;
  return false;
}

int open_table(RunState& run, const std::string& name, TextUnit& unit) {
  OpenedFile opened = open_for_writing(name);
  if (opened.ok() && is_input_of_run(run, opened)) {
    ::close(opened.fd);
    opened.fd = -1;
    opened.status = kOpenAccessDenied;
  }
  run.last_status = opened.status;
  if (opened.ok()) unit = TextUnit::table(opened.fd, name, run.layout->line_end());
  return opened.status;
}

}  // namespace

int open_run_table(RunState& run) {
  std::string name = name_to_open(run, run.params.output_name, 2);
  return open_table(run, name, run.run_table);
}

NextFile next_data_file(RunState& run, bool& single_taken) {
  if (run.list_mode) {
    int status = read_line_text(*run.list_file, run.data_file_name, kNameLength);
    if (status == kReadEndOfFile) return NextFile::kEndOfList;
    if (status != kReadOk) run.list_file->stop_on_read_error();
  } else {
    if (single_taken) return NextFile::kEndOfList;
    single_taken = true;
  }
  run.extension_pos = extension_position(run.data_file_name);
  if (run.extension_pos == 0) {
    write_free_form(run.console, {V::of_text("Filename must have valid extension")});
    write_free_form(run.console, {V::of_text("skipping \""), V::of_text(run.data_file_name),
                                  V::of_text("\"")});
    run.data_file.close();
    return NextFile::kSkipped;
  }
  return NextFile::kDataFile;
}

int open_data_file(RunState& run) {
  std::string_view shown = std::string_view(run.data_file_name)
                               .substr(0, static_cast<std::size_t>(run.extension_pos) + 1);
  write_edited(run.console, "(a,a)", {V::of_text(" Opening:"), V::of_text(shown)});
  run.data_file.close();
  run.table_file_name = std::string(kNameLength, ' ');
  std::string name = trim_blanks(run.data_file_name);
  OpenedFile opened = open_existing_for_reading(name);
  if (opened.ok() && run.run_table.same_file_as(opened.dev, opened.ino)) {
    ::close(opened.fd);
    opened.status = kOpenAccessDenied;
  }
  if (!opened.ok()) return opened.status;
  run.data_file = RecordFile(opened.fd);
  run.data_dev = opened.dev;
  run.data_ino = opened.ino;
  run.opened_name = fit_name(name);
  run.data_dot = position_of(run.opened_name, ".");
  return kOpenOk;
}

LabelOutcome read_label_version(RunState& run) {
  const std::uint8_t* label = run.data_file.read_record(1);
  if (label == nullptr) return LabelOutcome::kUnreadable;
  int k = find_software_name(label);
  if (k == 0) {
    write_free_form(run.console, {V::of_text("SOFTWARE_NAME not found")});
    return LabelOutcome::kNoSoftwareName;
  }
  // The label's own bytes: the record buffer is reused by the next read.
  std::string version_field = label_chars(label, k + 25, 4);
  std::string excerpt = label_chars(label, k, 30);
  read_free_form_field(version_field, run.software_version);
  write_edited(run.console, "(a,f5.2)",
               {V::of_text(" software is"), V::of_real(run.software_version)});
  if (run.software_version < 7.125) {
    write_free_form(run.console, {V::of_text(excerpt), V::of_text(" lacks xovers")});
    run.params.apply_crossovers = false;
  }
  if (run.software_version <= 7.0) run.orbit_model_threshold = 3;
  return LabelOutcome::kVersionRead;
}

int open_table_file(RunState& run) {
  std::string name = run.opened_name.substr(0, static_cast<std::size_t>(run.data_dot));
  const std::string& output = run.params.output_name;
  for (int j = run.params.template_dot + 1; j <= run.params.template_dot + 3; ++j) {
    // Past the end of output_name the suffix is blank.
    name.push_back(j <= static_cast<int>(output.size()) ? output[static_cast<std::size_t>(j - 1)]
                                                        : ' ');
  }
  run.table_file_name = fit_name(name);
  int status = open_table(run, trim_blanks(run.table_file_name), run.file_table);
  if (status != kOpenOk) return status;
  write_free_form(run.console, {V::of_text("writing: "), V::of_text(run.table_file_name)});
  run.header_pending = true;
  return kOpenOk;
}

}  // namespace veskaron
