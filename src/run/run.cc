#include "run/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <new>

#include "run/diagnostics.h"
#include "run/file_layer.h"
#include "run/frame_rows.h"
#include "run/input_files.h"
#include "run/run_state.h"
#include "run/signals.h"
#include "record/frame_layout.h"
#include "record/frame_walk.h"
#include "table/describe.h"
#include "textio/fatal.h"
#include "textio/stop_request.h"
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
  s.areod_lat_as_text = layout->format() != TableFormat::kNetcdf;
  return s;
}

namespace {

using V = Value;

struct TableRows {
  TableUnit* table;
  const TableLayout* layout;
};

// The rows of one kept frame, formatted straight into the table's buffer.
struct FrameRows {
  TableRows rows;
  const WalkSettings* settings;
  RunCounters* counters;
  ShotValues* shot;
};

void write_frame_rows(void* context, const std::uint8_t* rec, const FrameValues& frame,
                      const CrossoverState& crossover) {
  auto* f = static_cast<FrameRows*>(context);
  TableUnit& table = *f->rows.table;
  char* start = table.reserve(frame_rows_room(*f->rows.layout));
  char* end = format_frame_rows(start, *f->rows.layout, rec, frame, crossover, *f->settings,
                                *f->counters, *f->shot);
  if (end != start) table.end_records_at(end);
}

void write_row_interpreted(void* context, const ShotValues& shot, const FrameValues& frame) {
  auto* rows = static_cast<TableRows*>(context);
  write_table_row_interpreted(*rows->table, *rows->layout, shot, frame);
}

struct FrameColumns {
  NetcdfOutput* out;
  const WalkSettings* settings;
  RunCounters* counters;
  ShotValues* shot;
};

// The rows of one kept frame as column values, gathered into blocks.
void fill_frame_block(void* context, const std::uint8_t* rec, const FrameValues& frame,
                      const CrossoverState& crossover) {
  auto* f = static_cast<FrameColumns*>(context);
  ColumnBlock& block = f->out->block();
  if (block.capacity() - block.rows() < static_cast<std::size_t>(frame::kShotsPerFrame)) {
    f->out->append_block();
  }
  fill_frame_columns(block, f->out->rows(), rec, frame, crossover, *f->settings, *f->counters,
                     *f->shot);
}

void walk_data_file_columns(RunState& run) {
  if (run.pipeline) {
    run.pipeline->walk(run.data_file, run.walk_settings(), run.crossover, run.counters,
                       *run.netcdf);
    return;
  }
  const WalkSettings settings = run.walk_settings();
  FrameColumns frame_columns{run.netcdf.get(), &settings, &run.counters, &run.shot};
  walk_frames(run.data_file, settings, run.crossover, run.counters,
              FrameSink{&fill_frame_block, &frame_columns, true, &stop_signal});
  run.netcdf->append_block();
}

void walk_data_file(RunState& run) {
  if (run.netcdf) {
    walk_data_file_columns(run);
    return;
  }
  if (run.pipeline) {
    run.pipeline->walk(run.data_file, run.walk_settings(), run.crossover, run.counters,
                       run.table());
    return;
  }
  const WalkSettings settings = run.walk_settings();
  TableRows rows{&run.table(), run.layout.get()};
  if (run.interpreted_rows) {
    walk_frames(run.data_file, settings, run.crossover, run.counters, run.shot,
                RowSink{&write_row_interpreted, &rows}, &stop_signal);
    return;
  }
  FrameRows frame_rows{rows, &settings, &run.counters, &run.shot};
  walk_frames(run.data_file, settings, run.crossover, run.counters,
              FrameSink{&write_frame_rows, &frame_rows, true, &stop_signal});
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

// The data file's rows begin: a text table's header lines when they are
// due; a netCDF table's trajectory, and the file itself where the header
// lines would be.
void begin_table_rows(RunState& run) {
  if (!run.netcdf) {
    write_table_header(run.table(), *run.layout, run.params.header_lines, run.header_pending);
    return;
  }
  run.netcdf->begin_data_file(trim_blanks(run.data_file_name), run.label_version);
  if (run.params.header_lines && run.header_pending) {
    run.netcdf->cut();
    run.header_pending = false;
  }
}

// A table that got no line keeps what it held before the run.
void diagnose_table_kept(RunState& run, const TableUnit& table, bool had_content) {
  const bool written = run.netcdf ? run.netcdf->written() : table.written();
  if (table.is_open() && had_content && !written) {
    diagnose(run.err, quoted(table.name()) +
                          ": no line written to it, so it keeps its earlier content");
  }
}

// The end of one data file: its closing and count lines.
void end_data_file(RunState& run) {
  run.data_file.close();
  const std::string closing_name =
      console_name(run.params.one_big_file ? run.params.output_name : run.table_file_name);
  write_edited(run.console, "(a,a)",
               {V::of_text(" Closing: "), V::of_text(run.shown(closing_name))});
  if (!run.params.one_big_file) {
    diagnose_table_kept(run, run.file_table, run.file_table_had_content);
    // The netCDF file is written while the table's descriptor holds it.
    if (run.netcdf) run.netcdf->close();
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

// --format=netcdf: the tables' columns and attributes, from the settings
// as the parameter file gave them.
void start_netcdf_output(RunState& run) {
  NcOptions options;
  options.deflate_level = run.deflate_level;
  options.program = "veskaron";
  options.version = VESKARON_VERSION;
  options.run_time = std::time(nullptr);
  // The CPUs the process may use, as for the row workers.
  options.deflate_threads = default_row_workers();
  // Before any thread starts: it sets the library's environment.
  NetcdfTable::prepare_library();
  run.netcdf = std::make_unique<NetcdfOutput>(run.params.group_enabled, std::move(options),
                                              parameter_settings(run.params));
}

// The main sequence, from the parameter file to the last data file.
Ending main_sequence(RunState& run, const std::vector<std::string>& args) {
  if (read_parameter_file(run.params, run.console, run.err) == ParameterFileRead::kDamaged) {
    run.unusable_input = true;
  }
  echo_parameters(run.params, run.console);
  run.layout = std::make_unique<TableLayout>(run.params.group_enabled, run.table_format);
  if (!run.layout->text()) start_netcdf_output(run);

  InputChoice choice = choose_input(run, args);
  if (choice == InputChoice::kFailed) return Ending::kError;
  if (choice == InputChoice::kFinished) return Ending::kDoneAtFailure;

  if (run.params.one_big_file && open_run_table(run) != OpenStatus::kOk) return Ending::kError;
  // The threads start before anything is written to a table, so that
  // nothing in starting them can cut one; without them the walk is
  // sequential.
  if (run.row_workers > 0 && !run.interpreted_rows) {
    run.pipeline = RowPipeline::start(run.row_workers, *run.layout);
    if (run.pipeline && run.netcdf) run.pipeline->use_columns(run.netcdf->rows());
  }
  run.counters.total_shots = 0;

  bool single_taken = false;
  Ending ending = Ending::kDone;
  for (;;) {
    throw_if_stop_requested();
    NextFile next = next_data_file(run, single_taken);
    if (next == NextFile::kEndOfList) break;
    if (next == NextFile::kSkipped) continue;

    if (open_data_file(run) != OpenStatus::kOk) {
      ending = Ending::kDoneAtFailure;
      break;
    }
    run.counters.frames_in_region = 0;
    LabelOutcome label = take_label_version(run);
    if (label == LabelOutcome::kNoSoftwareName && run.list_mode) continue;
    if (label != LabelOutcome::kUnreadable) {
      if (!run.params.one_big_file && open_table_file(run) != OpenStatus::kOk) {
        // The run ends with " Done!" alone; the data file stays open.
        return Ending::kDoneAtFailure;
      }
      begin_table_rows(run);
      walk_data_file(run);
      // A stop ends the walk between two frames; the file's closing lines
      // would claim it was done.
      throw_if_stop_requested();
    }
    diagnose_unread_records(run, label != LabelOutcome::kUnreadable);
    end_data_file(run);
    if (!run.list_mode) break;
  }
  throw_if_stop_requested();
  diagnose_table_kept(run, run.run_table, run.run_table_had_content);
  if (run.netcdf) run.netcdf->close();
  run.run_table.close();
  return ending;
}

// After a fatal stop, rows already formed still reach their files.
void close_tables_quietly(RunState& run) noexcept {
  if (run.netcdf) run.netcdf->close_quietly();
  run.file_table.close_quietly();
  run.run_table.close_quietly();
}

// The options before the file name: --format=NAME and --describe, each
// an option only while no file of that name is in the working folder.
struct RunOptions {
  TableFormat format = TableFormat::kFixed;
  bool describe = false;
  int deflate_level = 1;
  std::string deflate_option;  // as given; empty when not given
  std::size_t first_argument = 0;  // the first argument that is not an option
};

constexpr std::string_view kFormatOption = "--format=";
constexpr std::string_view kDeflateOption = "--deflate=";

bool is_option(const std::string& arg) {
  if (arg != "--describe" && arg.rfind(kFormatOption, 0) != 0 &&
      arg.rfind(kDeflateOption, 0) != 0) {
    return false;
  }
  return ::access(arg.c_str(), F_OK) != 0;
}

// --deflate=N, N from 0 to 9; false for anything else.
bool read_deflate_level(std::string_view arg, int& level) {
  const std::string_view n = arg.substr(kDeflateOption.size());
  if (n.size() != 1 || n[0] < '0' || n[0] > '9') return false;
  level = n[0] - '0';
  return true;
}

// false, after the diagnostic, for an option that cannot be taken.
bool read_options(const std::vector<std::string>& args, const RunIo& io, RunOptions& options) {
  for (; options.first_argument < args.size(); ++options.first_argument) {
    const std::string& arg = args[options.first_argument];
    if (!is_option(arg)) break;
    const ByteSink err{io.err_fd, io.err_capture};
    if (arg == "--describe") {
      options.describe = true;
      continue;
    }
    if (arg.rfind(kDeflateOption, 0) == 0) {
      if (!read_deflate_level(arg, options.deflate_level)) {
        diagnose(err, quoted(arg) + ": no such deflate level (0 to 9)");
        return false;
      }
      options.deflate_option = arg;
      continue;
    }
    const std::optional<TableFormat> format =
        table_format_named(std::string_view(arg).substr(kFormatOption.size()));
    if (!format) {
      diagnose(err, quoted(arg) + ": no such table format (fixed, csv, tsv or netcdf)");
      return false;
    }
    options.format = *format;
  }
  const ByteSink err{io.err_fd, io.err_capture};
  if (options.format == TableFormat::kNetcdf && !netcdf_available()) {
    diagnose(err, netcdf_unavailable_reason());
    return false;
  }
  if (!options.deflate_option.empty() && options.format != TableFormat::kNetcdf) {
    diagnose(err, quoted(options.deflate_option) +
                      ": not used: only a netCDF table (--format=netcdf) is compressed");
  }
  return true;
}

// --describe: the layout the parameter file gives, as JSON, without the
// echo or a run.
int describe(const RunIo& io, TableFormat format) {
  RunParameters params;
  std::string shown;
  ConsoleUnit quiet(ByteSink{-1, &shown});
  // A file that cannot be read to its end has its own line on standard
  // error; the layout is then that of the lines read and the defaults.
  const ParameterFileRead read = read_parameter_file(params, quiet, ByteSink{io.err_fd, io.err_capture});
  const TableLayout layout(params.group_enabled, format);
  ByteSink{io.out_fd, io.out_capture}.write(describe_layout(layout, params.header_lines));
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

// A stop signal: the stop came between two frames or in a wait on the
// outside, so every open table holds whole rows. It is written out and
// closed, and one line says where it ends.
int stop_by_signal(RunState& run, const RunIo& io, int signal_number) {
  std::string table;
  std::int64_t rows = 0;
  if (run.run_table.is_open()) {
    table = run.run_table.name();
    rows = run.counters.total_shots;
  } else if (run.file_table.is_open()) {
    table = run.file_table.name();
    rows = run.counters.total_shots - run.rows_before_table;
  }
  try {
    if (run.netcdf) run.netcdf->close();
    run.file_table.close();
    run.run_table.close();
  } catch (const FatalStop& stop) {
    // The rows did not all reach the table after all.
    close_tables_quietly(run);
    write_fatal_report(io, stop);
    return 1;
  }
  diagnose(run.err, stop_text(signal_number, table, rows));
  return 128 + signal_number;
}

int run_sequence(RunState& run, const RunIo& io, const std::vector<std::string>& args) {
  try {
    Ending ending = main_sequence(run, args);
    if (ending == Ending::kError) {
      write_free_form(run.console, {V::of_text("Error "), V::of_integer(static_cast<int>(run.last_status)),
                                    V::of_text(" opening files")});
    } else {
      write_free_form(run.console, {V::of_text(" Done!")});
    }
    run.console.end_of_run();
    close_tables_quietly(run);
    return ending == Ending::kDone && !run.unusable_input ? 0 : 2;
  } catch (const FatalStop& stop) {
    close_tables_quietly(run);
    write_fatal_report(io, stop);
    return 1;
  } catch (const std::bad_alloc&) {
    close_tables_quietly(run);
    write_fatal_report(io, out_of_memory());
    return 1;
  } catch (const StopRequested& stop) {
    return stop_by_signal(run, io, stop.signal_number);
  }
}

}  // namespace

int run(const RunIo& io, const std::vector<std::string>& all_args) {
  try {
    RunOptions options;
    if (!read_options(all_args, io, options)) return 2;
    if (options.describe) return describe(io, options.format);
    const std::vector<std::string> args(
        all_args.begin() + static_cast<std::ptrdiff_t>(options.first_argument), all_args.end());
    RunState state(io);
    state.table_format = options.format;
    state.deflate_level = options.deflate_level;
    return run_sequence(state, io, args);
  } catch (const std::bad_alloc&) {
    // Not even the run's own state could be had, or its tables were closed
    // on the way out.
    write_fatal_report(io, out_of_memory());
    return 1;
  }
}

namespace {

constexpr std::string_view kUsage =
    "Usage: veskaron [--format=FORMAT] [--deflate=N] [DATAFILE.b... | LISTFILE]\n"
    "       veskaron [--format=FORMAT] --describe\n"
    "       veskaron --help | -h | --version\n"
    "\n"
    "Turns the shot records of QUAV laser altimeter data files (776-byte\n"
    "records) into a fixed-width text table, one row per selected laser shot.\n"
    "\n"
    "The argument names one data file (its name holds .b or .B) or a text file\n"
    "that lists data files, one name per line. Without it the name is asked for\n"
    "on the console. Several arguments are taken in order as a list's entries.\n"
    "Names of any length are used whole.\n"
    "\n"
    "Settings: VESKARON.PRM in the working folder, 18 lines, each with its value\n"
    "first and free text after it; the defaults are on the right.\n"
    "   1  header lines                                  T\n"
    "   2  group 1: shot location, topography, flags     T\n"
    "   3  group 2: spacecraft location                  F\n"
    "   4  group 3: angle, time, areodetic lat., areoid  F\n"
    "   5  group 4: shot, packet, orbit, HXV numbers     F\n"
    "   6  group 5: solar time, phase, incidence         F\n"
    "   7  group 6: range walk, pulse statistics         F\n"
    "   8  group 7: background, threshold, raw pulse     F\n"
    "   9  group 8: range window, range delay            F\n"
    "  10  all shots (T) or the shot class of line 11    F\n"
    "  11  ground shots (T) or noise and clouds (F)      T\n"
    "  12  apply crossover corrections                   T\n"
    "  13  one table for the run (T), and its name       F 'TESK.TAB'\n"
    "  14  west bound, degrees East                      -360.\n"
    "  15  east bound                                    360.\n"
    "  16  south bound, areocentric degrees              -90.\n"
    "  17  north bound                                   90.\n"
    "  18  inverse flattening 1/f                        0.\n"
    "Logical values are T or F (also .TRUE., f, False); a name is quoted. From\n"
    "a line that cannot be read on, every setting keeps its default.\n"
    "\n"
    "Tables: with line 13 F each data file gets a table named after it, up to\n"
    "its first dot, then the three characters after the name's dot (orbit01.b\n"
    "gives orbit01.TAB); with T every row goes to the one table named there.\n"
    "\n"
    "Exit status: 0 the run did its job; 1 after the fatal report on standard\n"
    "error; 2 the run ended at a file it could not use, VESKARON.PRM is there\n"
    "but could not be read whole, or an entry was no QUAV data file; 128+n\n"
    "stopped by signal n. Each failure has one line on standard error,\n"
    "beginning \"veskaron: \".\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Table formats, given before the file name:\n"
    "  --format=FORMAT  fixed (the default), csv or tsv: comma- or tab-separated\n"
    "                   columns, one line of names, LF line ends; netcdf: a\n"
    "                   netCDF-4 file, a variable per column, a CF trajectory\n"
    "                   per data file\n"
    "  --deflate=N      netcdf only: deflate level 0 (none) to 9, default 1\n"
    "  --describe       print the layout VESKARON.PRM gives, as JSON, and exit\n"
    "\n"
    "  veskaron --format=csv orbit01.b     orbit01.TAB as CSV\n"
    "  veskaron --format=netcdf list.txt   with 'TESK.nc' on line 13: orbit01.nc\n"
    "  veskaron --describe > layout.json   the columns, their places and units\n"
    "\n"
    "The parameter file, the columns and the messages: see veskaron(1).\n";

// Both descriptors are one terminal device.
bool same_terminal(int a, int b) {
  struct stat sa, sb;
  return ::isatty(b) == 1 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
         S_ISCHR(sa.st_mode) && sa.st_rdev == sb.st_rdev;
}

// --help and --version, unless a file of that name is the user's input.
bool is_info_request(const std::vector<std::string>& args, std::string_view& text) {
  // After the table-format options too.
  std::size_t first = 0;
  while (first < args.size() && is_option(args[first])) ++first;
  if (first == args.size()) return false;
  const std::string& a = args[first];
  if (a != "--help" && a != "-h" && a != "--version") return false;
  if (::access(a.c_str(), F_OK) == 0) return false;
  text = a == "--version" ? std::string_view("veskaron " VESKARON_VERSION "\n") : kUsage;
  return true;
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
  std::string_view info;
  if (is_info_request(args, info)) {
    try {
      ByteSink{1, nullptr}.write(info);
    } catch (const FatalStop& stop) {
      write_fatal_report(io, stop);
      return 1;
    }
    return 0;
  }
  io.stdin_terminal = ::isatty(0) == 1;
  io.stdout_terminal = ::isatty(1) == 1;
  io.both_terminal = io.stdin_terminal && io.stdout_terminal;
  io.stderr_on_console = io.stdout_terminal && same_terminal(1, 2);
  return run(io, args);
}

}  // namespace veskaron
