#ifndef VESKARON_RUN_RUN_STATE_H_
#define VESKARON_RUN_RUN_STATE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "record/record_file.h"
#include "record/shot.h"
#include "run/parameter_file.h"
#include "run/row_pipeline.h"
#include "table/table_writer.h"
#include "textio/free_form_reader.h"
#include "textio/text_input.h"
#include "textio/text_unit.h"

namespace veskaron {

struct RunIo;

// Everything that lives for the whole run. One instance per call of run():
// nothing survives from one run to the next.
struct RunState {
  explicit RunState(const RunIo& io);

  RunParameters params;
  TextUnit console;
  ConsoleInput console_in;
  bool both_terminal = false;

  // Input.
  std::string input_name;  // 64 characters
  bool list_mode = false;
  std::optional<TextInput> list_file;
  std::uint64_t list_dev = 0, list_ino = 0;
  bool list_open = false;
  std::string data_file_name;  // 64 characters
  int extension_pos = 0;
  RecordFile data_file;
  std::uint64_t data_dev = 0, data_ino = 0;
  std::string opened_name;  // 64 characters
  int data_dot = 0;
  double software_version = 0.0;

  // Output.
  TextUnit run_table;   // one_big_file T
  TextUnit file_table;  // one_big_file F: the current data file's table
  std::string table_file_name;  // 64 characters; blank until formed
  bool header_pending = true;
  std::int16_t orbit_model_threshold = 2;
  int last_status = 0;

  RunCounters counters;
  CrossoverState crossover;
  ShotValues shot;
  TableFormat table_format = TableFormat::kFixed;
  std::unique_ptr<TableLayout> layout;
  int row_workers = 0;
  bool interpreted_rows = false;
  std::unique_ptr<RowPipeline> pipeline;  // after layout: it uses it

  TextUnit& table() { return params.one_big_file ? run_table : file_table; }
  WalkSettings walk_settings() const;
};

}  // namespace veskaron

#endif  // VESKARON_RUN_RUN_STATE_H_
