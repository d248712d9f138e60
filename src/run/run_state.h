#ifndef VESKARON_RUN_RUN_STATE_H_
#define VESKARON_RUN_RUN_STATE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/netcdf/netcdf_output.h"
#include "output/sink.h"
#include "output/text/table_writer.h"
#include "record/record_file.h"
#include "record/shot.h"
#include "run/parameter_file.h"
#include "run/row_pipeline.h"
#include "textio/console_unit.h"
#include "textio/file_layer.h"
#include "textio/free_form_reader.h"
#include "textio/table_unit.h"
#include "textio/text_input.h"

namespace veskaron {

struct RunIo;

// Everything that lives for the whole run. One instance per call of run():
// nothing survives from one run to the next.
struct RunState {
  explicit RunState(const RunIo& io);

  RunParameters params;
  ConsoleUnit console;
  ConsoleInput console_in;
  bool both_terminal = false;
  bool stdout_terminal = false;
  ByteSink err;  // the diagnostics

  // Text from a file or the user as a console item: at a terminal its
  // control bytes become ?, so that they cannot drive the terminal.
  std::string shown(std::string_view text) const;

  // Input.
  std::string input_name;  // the argument whole, or the console's 64 characters
  bool list_mode = false;
  std::optional<TextInput> list_file;
  // Several arguments: the list's entries, without a list file.
  std::vector<std::string> argument_entries;
  std::size_t next_argument = 0;
  std::uint64_t list_dev = 0, list_ino = 0;
  std::string data_file_name;  // the entry as given, without trailing blanks
  int extension_pos = 0;
  RecordFile data_file;
  std::uint64_t data_dev = 0, data_ino = 0;
  RecordFile named_data;  // the data file named alone, from its tag check on
  std::uint64_t named_dev = 0, named_ino = 0;
  std::string opened_name;  // the name the data file is open under
  bool tag_diagnosed = false;  // the open data file was said to be no QUAV data
  // Every data file's tag is checked as it opens, a list's entry or not
  // (a library run, which has no named-file step).
  bool check_every_tag = false;
  int open_error = 0;  // errno of the data file's failed open; 0 when none told
  std::int64_t data_size = -1;  // bytes of the data file open; -1: not a regular file

  // Output.
  std::string output_dir;  // --output-dir: every table goes into it
  TableUnit run_table;   // one_big_file T
  std::string run_table_name;  // as opened: in output_dir, or as named
  TableUnit file_table;  // one_big_file F: the current data file's table
  std::string table_file_name;  // empty until formed
  // The tables held lines before the run opened them: one that gets no line
  // keeps them, which the diagnostics say.
  bool run_table_had_content = false;
  bool file_table_had_content = false;
  // Per-file tables opened so far, to tell when a later data file's table
  // is the same file as an earlier one's.
  // By device and inode, the data file whose table it was.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> tables_opened;
  std::int64_t rows_before_table = 0;  // total_shots when file_table was opened
  std::int16_t orbit_model_threshold = 2;
  OpenStatus last_status = OpenStatus::kOk;
  // A file the run could not use wholly but went on with (a damaged
  // parameter file, a list entry that is no QUAV data): exit status 2.
  bool unusable_input = false;

  RunCounters counters;
  CrossoverState crossover;
  ShotValues shot;
  TableFormat table_format = TableFormat::kFixed;
  std::unique_ptr<TableLayout> layout;
  int row_workers = 0;
  bool interpreted_rows = false;
  // Where the rows go, of the format the run writes. Before pipeline: it
  // writes into it.
  std::unique_ptr<OutputSink> sink;
  int deflate_level = 1;
  std::string command_line;   // as a shell would take it, for a netCDF table's history
  std::string label_version;  // the open data file's, as its label gives it
  // The version in force: the last one a label gave. A null version field
  // keeps it, so it must outlive each file's label step.
  double software_version = 0.0;
  std::unique_ptr<RowPipeline> pipeline;  // after layout: it uses it

  TableUnit& table() { return params.one_big_file ? run_table : file_table; }
  // A table on standard output: the console moves to standard error.
  void console_to_standard_error() { console.redirect(err); }
  WalkSettings walk_settings() const;
};

}  // namespace veskaron

#endif  // VESKARON_RUN_RUN_STATE_H_
