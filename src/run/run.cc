#include "run/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <new>

#include "base/fatal.h"
#include "base/stop_request.h"
#include "output/describe.h"
#include "output/netcdf/netcdf_sink.h"
#include "output/registry.h"
#include "record/frame_layout.h"
#include "record/frame_walk.h"
#include "run/column_run.h"
#include "run/input_files.h"
#include "run/options.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "run/signals.h"
#include "textio/diagnostics.h"
#include "textio/file_layer.h"
#include "textio/writers.h"

namespace veskaron {

RunState::RunState(const RunIo& io)
    : console(ByteSink{io.out_fd, io.out_capture}),
      console_in(io.in_fd, io.stdin_terminal),
      both_terminal(io.both_terminal),
      stdout_terminal(io.stdout_terminal),
      err{io.err_fd, io.err_capture},
      row_workers(io.row_workers < 0 ? default_row_workers() : io.row_workers),
      interpreted_rows(io.interpreted_rows) {
  if (io.stderr_on_console) err.console_line_open = console.line_open_flag();
}

std::string RunState::shown(std::string_view text) const {
  std::string s(text);
  if (stdout_terminal) {
    for (char& c : s) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
  }
  return s;
}

WalkSettings RunState::walk_settings() const {
  WalkSettings s;
  s.lon_min = params.lon_min;
  s.lon_max = params.lon_max;
  s.lat_min = params.lat_min;
  s.lat_max = params.lat_max;
  s.apply_crossovers = params.apply_crossovers;
  s.orbit_model_threshold = orbit_model_threshold;
  s.all_shots = params.all_shots;
  s.wanted_class = params.wanted_class;
  s.areodetic_switch = params.areodetic_switch;
  s.latitude_factor = params.latitude_factor;
  s.needs = layout->shot_needs();
  s.areod_lat_as_text = layout->text();
  return s;
}

namespace {

using V = Value;

FileWalk file_walk(RunState& run, const WalkSettings& settings, const std::atomic<int>* stop) {
  return {&run.data_file, &settings, &run.crossover, &run.counters, &run.shot, stop};
}

void walk_data_file(RunState& run) {
  const WalkSettings settings = run.walk_settings();
  const FileWalk walk = file_walk(run, settings, &stop_signal);
  if (!run.pipeline) {
    run.sink->walk(walk);
    return;
  }
  const OutputSink::ParcelTarget target = run.sink->parcel_target();
  if (target.columns != nullptr) {
    run.pipeline->walk(run.data_file, settings, run.crossover, run.counters, *target.columns);
  } else {
    run.pipeline->walk(run.data_file, settings, run.crossover, run.counters, *target.text);
  }
}

// A data file that another program cut while it was read: its rows end
// early, which the console's counts would not tell.
bool data_file_shrank(RunState& run) {
  struct stat st;
  if (run.data_size < 0 || ::fstat(run.data_file.fd(), &st) != 0 || st.st_size >= run.data_size) {
    return false;
  }
  diagnose(run.err, quoted(trim_blanks(run.data_file_name)) + ": ends before its length when opened (" +
                        std::to_string(st.st_size) + " of " + std::to_string(run.data_size) +
                        " bytes): its rows end early");
  return true;
}

// What a data file held that the walk did not read, once it is done.
void diagnose_unread_records(RunState& run, bool label_read) {
  if (run.data_size < 0) return;
  const std::string name = quoted(trim_blanks(run.data_file_name));
  const auto record = static_cast<std::int64_t>(kRecordSize);
  if (!label_read) {
    if (run.data_size >= record) return;  // a read error, which the walk never meets
    if (run.tag_diagnosed) return;         // said already: no QUAV data at all
    diagnose(run.err, name + ": no label record: the file holds " + std::to_string(run.data_size) +
                          " bytes, fewer than one record of 776");
    return;
  }
  const std::int64_t frames = run.data_size / record - (kFirstFrameRecord - 1);
  if (frames <= 0) {
    diagnose(run.err, name + ": no frame record: the file holds " +
                          std::to_string(run.data_size / record) + " whole records of 776, and " +
                          "its frames begin at record " + std::to_string(kFirstFrameRecord));
  }
  if (frames > kFrameLimit) {
    diagnose(run.err, name + ": " + std::to_string(frames - kFrameLimit) +
                          " frame records after the " + std::to_string(kFrameLimit) +
                          "th are not read");
  }
  if (run.data_size % record != 0) {
    diagnose(run.err, name + ": the last " + std::to_string(run.data_size % record) +
                          " bytes are not a whole record of 776 and are not read");
  }
  if (frames == 1) {
    const std::uint8_t* rec = run.data_file.read_record(kFirstFrameRecord);
    if (rec != nullptr && frame::raw_orbit_model(rec) >= run.orbit_model_threshold) {
      diagnose(run.err, name + ": one frame record only: its crossover state needs record " +
                            std::to_string(kFirstFrameRecord + 1) +
                            ", which is missing, so no frame of it is processed");
    }
  }
}

// The run's tables as a stop finds them.
OpenTables open_tables(RunState& run) {
  return {&run.run_table, run.run_table_had_content, run.counters.total_shots,
          &run.file_table, run.file_table_had_content,
          run.counters.total_shots - run.rows_before_table};
}

// The end of one data file: its closing and count lines.
void end_data_file(RunState& run) {
  run.data_file.close();
  // The run's table as line 13 names it, or in the output folder.
  const std::string closing_name = console_name(
      !run.params.one_big_file          ? run.table_file_name
      : run.output_dir.empty() ? run.params.output_name
                                        : run.run_table_name);
  write_edited(run.console, "(a,a)",
               {V::of_text(" Closing: "), V::of_text(run.shown(closing_name))});
  if (!run.params.one_big_file) {
    run.sink->close(run.file_table, run.file_table_had_content);
    run.file_table.close();
  }
  write_free_form(run.console,
                  {V::of_text(" Frames read: "), V::of_integer(run.counters.frames_in_region)});
  write_free_form(run.console,
                  {V::of_text(" Total shots output: "), V::of_integer(run.counters.total_shots)});
}

// kDone: the run did its job; kDoneAtFailure: " Done!" after a file that
// could not be used; kError: the error line.
enum class Ending { kDone, kDoneAtFailure, kError };

// The run's one sink, of the format it writes.
std::unique_ptr<OutputSink> output_sink(const RunState& run) {
  SinkSettings settings;
  settings.layout = run.layout.get();
  settings.header_lines = run.params.header_lines;
  settings.err = run.err;
  settings.interpreted_rows = run.interpreted_rows;
  settings.deflate_level = run.deflate_level;
  settings.command_line = run.command_line;
  settings.settings = parameter_settings(run.params);
  settings.worker_threads = &default_row_workers;
  return make_output_sink(settings);
}

// The settings, the echo, the layout and the sink: everything before the
// input is chosen.
void set_up_run(RunState& run, const RunOptions& options) {
  if (read_parameter_file(run.params, run.console, run.err) == ParameterFileRead::kDamaged) {
    run.unusable_input = true;
  }
  apply_setting_options(options, run.params);
  // A run whose one table is standard output shows its console on standard
  // error from the start.
  if (run.params.one_big_file &&
      output_format(run.table_format).standard_output_refusal == nullptr) {
    const std::string name = trim_blanks(run.params.output_name);
    if (name == "-" || (!name.empty() && is_standard_output(name))) run.console_to_standard_error();
  }
  echo_parameters(run.params, run.console);
  run.layout = std::make_unique<TableLayout>(run.params.group_enabled, run.table_format);
  run.sink = output_sink(run);
}

// kNext: on to the next data file; kSkip: a list's file without
// SOFTWARE_NAME, passed over; kLast: no file after this one, the run's
// table closed as usual; kEndNow: the run ends where it is, its tables as
// they are.
enum class FileStep { kNext, kSkip, kLast, kEndNow };

// One data file opened, walked and closed.
FileStep process_data_file(RunState& run, Ending& ending) {
  if (open_data_file(run) != OpenStatus::kOk) {
    ending = Ending::kDoneAtFailure;
    return FileStep::kLast;
  }
  run.counters.frames_in_region = 0;
  LabelOutcome label = take_label_version(run);
  if (label == LabelOutcome::kNoSoftwareName && run.list_mode) return FileStep::kSkip;
  if (label != LabelOutcome::kUnreadable) {
    if (!run.params.one_big_file && open_table_file(run) != OpenStatus::kOk) {
      // The run ends with " Done!" alone; the data file stays open.
      ending = Ending::kDoneAtFailure;
      return FileStep::kEndNow;
    }
    run.sink->begin_data_file(run.table(), trim_blanks(run.data_file_name), run.label_version);
    walk_data_file(run);
    if (data_file_shrank(run)) ending = Ending::kDoneAtFailure;
    // A stop ends the walk between two frames; the file's closing lines
    // would claim it was done.
    throw_if_stop_requested();
  }
  diagnose_unread_records(run, label != LabelOutcome::kUnreadable);
  end_data_file(run);
  return FileStep::kNext;
}

// The main sequence, from the parameter file to the last data file.
Ending main_sequence(RunState& run, const RunOptions& options) {
  set_up_run(run, options);
  InputChoice choice = choose_input(run, options.files);
  if (choice == InputChoice::kFailed) return Ending::kError;
  if (choice == InputChoice::kFinished) return Ending::kDoneAtFailure;

  if (run.params.one_big_file && open_run_table(run) != OpenStatus::kOk) return Ending::kError;
  // The threads start before anything is written to a table, so that
  // nothing in starting them can cut one; without them the walk is
  // sequential.
  if (run.row_workers > 0 && run.sink->threaded()) {
    run.pipeline = RowPipeline::start(run.row_workers, *run.layout);
    const ColumnRows* columns = run.sink->column_rows();
    if (run.pipeline && columns != nullptr) run.pipeline->use_columns(*columns);
  }
  run.counters.total_shots = 0;

  bool single_taken = false;
  Ending ending = Ending::kDone;
  for (;;) {
    throw_if_stop_requested();
    NextFile next = next_data_file(run, single_taken);
    if (next == NextFile::kEndOfList) break;
    if (next == NextFile::kSkipped) continue;
    const FileStep step = process_data_file(run, ending);
    if (step == FileStep::kSkip) continue;
    if (step == FileStep::kEndNow) return ending;
    if (step == FileStep::kLast || !run.list_mode) break;
  }
  throw_if_stop_requested();
  run.sink->close(run.run_table, run.run_table_had_content);
  run.run_table.close();
  return ending;
}

// After a fatal stop, rows already formed still reach their files; a
// netCDF table says why it ends early.
OutputSink::EarlyEnd close_tables_quietly(RunState& run, std::string_view why) noexcept {
  if (run.sink) return run.sink->close_quietly(why, open_tables(run));
  // Before the format's sink: no table was opened.
  run.file_table.close_quietly();
  run.run_table.close_quietly();
  return {};
}

// What became of a netCDF table that a run ended early.
std::string early_end_text(const OutputSink::EarlyEnd& end) {
  if (end.kept) {
    return quoted(end.name) + ": ends early, after " + std::to_string(end.rows) +
           (end.rows == 1 ? " row" : " rows") + " (its global attribute ends_early says why)";
  }
  return quoted(end.name) + ": no valid table could be closed, so " +
         (end.had_file ? "it keeps its earlier content" : "no table is left at the name") +
         "; the partial table is removed";
}

// The settings the parameter file gives, the options over them. A
// parameter file that is this run's standard output is being written by
// it (--print-settings > VESKARON.PRM) and is not read.
ParameterFileRead read_settings(const RunIo& io, const RunOptions& options, RunParameters& params) {
  std::string shown;
  ConsoleUnit quiet(ByteSink{-1, &shown});
  struct stat prm, out;
  const bool written_now = io.out_capture == nullptr && ::stat("VESKARON.PRM", &prm) == 0 &&
                           ::fstat(io.out_fd, &out) == 0 && prm.st_dev == out.st_dev &&
                           prm.st_ino == out.st_ino;
  // A file that cannot be read to its end has its own line on standard
  // error; the settings are then those of the lines read and the defaults.
  const ParameterFileRead read =
      written_now ? ParameterFileRead::kMissing
                  : read_parameter_file(params, quiet, ByteSink{io.err_fd, io.err_capture});
  apply_setting_options(options, params);
  return read;
}

// --describe: the layout the settings give, as JSON, without the echo or a
// run; --print-settings: the settings as a parameter file.
int describe(const RunIo& io, const RunOptions& options) {
  RunParameters params;
  const ParameterFileRead read = read_settings(io, options, params);
  const ByteSink out{io.out_fd, io.out_capture};
  if (options.print_settings) {
    out.write(parameter_file_text(params));
    return 0;
  }
  const TableLayout layout(params.group_enabled, options.format);
  out.write(describe_layout(layout, params.header_lines));
  return read == ParameterFileRead::kDamaged ? 2 : 0;
}

void write_fatal_report(const RunIo& io, const FatalStop& stop) {
  const ByteSink err{io.err_fd, io.err_capture};
  try {
    err.write_quietly(fatal_report_text(stop));
  } catch (const std::bad_alloc&) {
    // No memory even for the report's text.
    err.write_quietly("\r\nrun-time error F6700: ALLOCATE(memory)\r\n- out of memory\r\n");
  }
}

// The fatal report, after the open tables are closed, and what became of
// a netCDF table.
int fatal_end(RunState& run, const RunIo& io, const FatalStop& stop) {
  std::string why;
  try {
    why = "run-time error F" + std::to_string(stop.number) + ": " + stop.verb + "(" + stop.name +
          "): " + stop.message;
  } catch (const std::bad_alloc&) {
    // The attribute is then left empty; the report below says it all.
  }
  const OutputSink::EarlyEnd end = close_tables_quietly(run, why.empty() ? "fatal error" : why);
  write_fatal_report(io, stop);
  if (!end.name.empty()) {
    try {
      diagnose(run.err, early_end_text(end));
    } catch (...) {
      // Standard error takes no more.
    }
  }
  return 1;
}

// A stop signal: the stop came between two frames or in a wait on the
// outside, so every open table holds whole rows. It is written out and
// closed, and one line says where it ends.
int stop_by_signal(RunState& run, const RunIo& io, int signal_number) {
  StoppedTable stopped;
  try {
    if (run.sink) {
      stopped = run.sink->close_at_stop("stopped by " + signal_name(signal_number), open_tables(run));
    } else {
      run.file_table.close();
      run.run_table.close();
    }
  } catch (const FatalStop& stop) {
    // The rows did not all reach the table after all.
    return fatal_end(run, io, stop);
  }
  diagnose(run.err, stop_text(signal_number, stopped.name, stopped.end));
  return 128 + signal_number;
}

int run_sequence(RunState& run, const RunIo& io, const RunOptions& options) {
  try {
    Ending ending = main_sequence(run, options);
    if (ending == Ending::kError) {
      write_free_form(run.console, {V::of_text("Error "), V::of_integer(static_cast<int>(run.last_status)),
                                    V::of_text(" opening files")});
    } else {
      write_free_form(run.console, {V::of_text(" Done!")});
    }
    run.console.end_of_run();
    close_tables_quietly(run, "the run ended");
    return ending == Ending::kDone && !run.unusable_input ? 0 : 2;
  } catch (const FatalStop& stop) {
    return fatal_end(run, io, stop);
  } catch (const std::bad_alloc&) {
    return fatal_end(run, io, out_of_memory());
  } catch (const StopRequested& stop) {
    return stop_by_signal(run, io, stop.signal_number);
  }
}

}  // namespace

void prepare_parameters(RunParameters& params) {
  std::string shown;
  ConsoleUnit quiet(ByteSink{-1, &shown});
  echo_parameters(params, quiet);
}

namespace {

// A library walk of the open data file: its rows to sink as column blocks.
void walk_columns_to(RunState& run, const ColumnRows& rows, ColumnBlock& block, ColumnSink& sink,
                     const std::atomic<int>* stop) {
  const WalkSettings settings = run.walk_settings();
  if (run.pipeline) {
    run.pipeline->walk(run.data_file, settings, run.crossover, run.counters, sink);
    return;
  }
  walk_columns(file_walk(run, settings, stop), rows, block, sink);
}

// The diagnostic lines written so far that the sink has not had.
class DiagnosticFeed {
 public:
  explicit DiagnosticFeed(std::string& captured) : captured_(captured) {}

  void pass(ColumnRunSink& sink) {
    for (std::size_t end; (end = captured_.find('\n', taken_)) != std::string::npos;
         taken_ = end + 1) {
      sink.diagnostic(text(taken_, end));
    }
  }
  // The last line, which tells the failure the run ends at: the lines
  // before it are passed on.
  std::string take_last(ColumnRunSink& sink) {
    const std::size_t end = captured_.rfind('\n');
    if (end == std::string::npos || end < taken_) return {};
    const std::size_t begin = end == 0 ? std::string::npos : captured_.rfind('\n', end - 1);
    const std::size_t first = begin == std::string::npos || begin < taken_ ? taken_ : begin + 1;
    std::string last = text(first, end);
    captured_.resize(first);
    pass(sink);
    return last;
  }

 private:
  std::string text(std::size_t begin, std::size_t end) const {
    std::string_view line(captured_.data() + begin, end - begin);
    if (line.starts_with("veskaron: ")) line.remove_prefix(10);
    return std::string(line);
  }
  std::string& captured_;
  std::size_t taken_ = 0;
};

}  // namespace

namespace {

RunIo column_run_io(const ColumnRunRequest& request, std::string& console_text, std::string& err_text) {
  RunIo io;
  io.in_fd = -1;
  io.out_fd = -1;
  io.err_fd = -1;
  io.out_capture = &console_text;
  io.err_capture = &err_text;
  io.row_workers = request.row_workers;
  return io;
}

// A library's run over its files, each failure ending it as the outcome
// it is told apart by.
class ColumnRunner {
 public:
  ColumnRunner(const ColumnRunRequest& request, ColumnRunSink& sink)
      : request_(request),
        sink_(sink),
        run_(column_run_io(request, console_text_, err_text_)),
        rows_(request.params.group_enabled),
        block_(rows_.columns(), NetcdfOutput::kBlockRows),
        feed_(err_text_) {
    run_.params = request.params;
    run_.table_format = TableFormat::kNetcdf;
    run_.layout = std::make_unique<TableLayout>(run_.params.group_enabled, run_.table_format);
    run_.list_mode = request.list;
    run_.check_every_tag = true;
    run_.argument_entries = request.files;
    if (run_.row_workers > 0) {
      run_.pipeline = RowPipeline::start(run_.row_workers, *run_.layout);
      if (run_.pipeline) {
        run_.pipeline->use_columns(rows_);
        run_.pipeline->set_stop(request.stop);
      }
    }
    run_.counters.total_shots = 0;
  }

  ColumnRunOutcome run() {
    try {
      for (std::size_t i = 0; i < request_.files.size(); ++i) {
        if (stopped()) {
          outcome_.end = ColumnRunEnd::kStopped;
          break;
        }
        if (!read_file(i)) break;
      }
    } catch (const FatalStop& stop) {
      outcome_.end = ColumnRunEnd::kFatal;
      outcome_.name = stop.name;
      outcome_.message = stop.message;
      outcome_.error = stop.number;
    } catch (const StopRequested&) {
      outcome_.end = ColumnRunEnd::kStopped;
    }
    feed_.pass(sink_);
    outcome_.rows = run_.counters.total_shots;
    return outcome_;
  }

 private:
  bool stopped() const {
    return request_.stop != nullptr && request_.stop->load(std::memory_order_relaxed) != 0;
  }

  void end_at(ColumnRunEnd end) {
    outcome_.end = end;
    outcome_.name = trim_blanks(run_.data_file_name);
    outcome_.message = feed_.take_last(sink_);
  }

  // File i of the request; false once the run ends with it.
  bool read_file(std::size_t i) {
    // Names as given: a library's caller names no list files, so a name
    // needs no .b to be a data file's.
    run_.data_file_name = request_.files[i];
    run_.extension_pos = static_cast<int>(run_.data_file_name.size());
    run_.next_argument = i + 1;
    if (open_data_file(run_) != OpenStatus::kOk) {
      end_at(ColumnRunEnd::kCannotOpen);
      outcome_.error = run_.open_error;
      return false;
    }
    if (run_.tag_diagnosed) {
      end_at(ColumnRunEnd::kNotData);
      return false;
    }
    run_.counters.frames_in_region = 0;
    const LabelOutcome label = take_label_version(run_);
    // The console's "SOFTWARE_NAME not found", which a library's caller
    // does not see.
    if (label == LabelOutcome::kNoSoftwareName) {
      sink_.diagnostic(quoted(trim_blanks(run_.data_file_name)) + ": no SOFTWARE_NAME in its label: " +
                       (run_.list_mode ? "a list run skips the file"
                                       : "its frames are read with the label version in force"));
      if (run_.list_mode) {
        run_.data_file.close();
        return true;
      }
    }
    if (label != LabelOutcome::kUnreadable) {
      sink_.begin_file(trim_blanks(run_.data_file_name), run_.label_version, run_.data_size);
      walk_columns_to(run_, rows_, block_, sink_, request_.stop);
      if (stopped()) {
        outcome_.end = ColumnRunEnd::kStopped;
        return false;
      }
      if (data_file_shrank(run_)) {
        end_at(ColumnRunEnd::kCutShort);
        return false;
      }
    }
    diagnose_unread_records(run_, label != LabelOutcome::kUnreadable);
    run_.data_file.close();
    feed_.pass(sink_);
    console_text_.clear();
    return true;
  }

  const ColumnRunRequest& request_;
  ColumnRunSink& sink_;
  std::string console_text_, err_text_;  // before the run, which writes to them
  RunState run_;
  const ColumnRows rows_;
  ColumnBlock block_;
  DiagnosticFeed feed_;
  ColumnRunOutcome outcome_;
};

}  // namespace

ColumnRunOutcome run_columns(const ColumnRunRequest& request, ColumnRunSink& sink) {
  return ColumnRunner(request, sink).run();
}

int run(const RunIo& io, const std::vector<std::string>& args) {
  try {
    RunOptions options;
    if (!read_options(args, ByteSink{io.err_fd, io.err_capture}, options)) return 2;
    if (options.help || options.version) {
      ByteSink{io.out_fd, io.out_capture}.write(
          options.help ? usage_text() : std::string("veskaron " VESKARON_VERSION "\n"));
      return 0;
    }
    if (options.describe || options.print_settings) return describe(io, options);
    RunState state(io);
    state.table_format = options.format;
    state.deflate_level = options.deflate_level;
    state.output_dir = options.output_dir;
    state.command_line = shell_command_line("veskaron", args);
    return run_sequence(state, io, options);
  } catch (const std::bad_alloc&) {
    // Not even the run's own state could be had, or its tables were closed
    // on the way out.
    write_fatal_report(io, out_of_memory());
    return 1;
  } catch (const FatalStop& stop) {
    // Standard output refused --help's or --describe's text.
    write_fatal_report(io, stop);
    return 1;
  }
}

namespace {

// Both descriptors are one terminal device.
bool same_terminal(int a, int b) {
  struct stat sa, sb;
  return ::isatty(b) == 1 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
         S_ISCHR(sa.st_mode) && sa.st_rdev == sb.st_rdev;
}

}  // namespace

int run_main(int argc, char** argv) {
  hold_standard_descriptors();
  install_signal_handlers();
  RunIo io;
  std::vector<std::string> args;
  try {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  } catch (const std::bad_alloc&) {
    write_fatal_report(io, out_of_memory());
    return 1;
  }
  io.stdin_terminal = ::isatty(0) == 1;
  io.stdout_terminal = ::isatty(1) == 1;
  io.both_terminal = io.stdin_terminal && io.stdout_terminal;
  io.stderr_on_console = io.stdout_terminal && same_terminal(1, 2);
  return run(io, args);
}

}  // namespace veskaron
