#include "run/run.h"

#include <signal.h>
#include <unistd.h>

#include "run/file_layer.h"
#include "run/frame_rows.h"
#include "run/input_files.h"
#include "run/run_state.h"
#include "record/frame_walk.h"
#include "table/describe.h"
#include "textio/fatal.h"
#include "textio/writers.h"

namespace veskaron {

RunState::RunState(const RunIo& io)
    : console(TextUnit::console(ByteSink{io.out_fd, io.out_capture})),
      console_in(io.in_fd, io.stdin_terminal),
      both_terminal(io.both_terminal),
      input_name(kNameLength, ' '),
      data_file_name(kNameLength, ' '),
      opened_name(kNameLength, ' '),
      table_file_name(kNameLength, ' '),
      row_workers(io.row_workers < 0 ? default_row_workers() : io.row_workers),
      interpreted_rows(io.interpreted_rows) {}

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
  return s;
}

namespace {

using V = Value;

struct TableRows {
  TextUnit* table;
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
  TextUnit& table = *f->rows.table;
  char* start = table.reserve(frame_rows_room(*f->rows.layout));
  char* end = format_frame_rows(start, *f->rows.layout, rec, frame, crossover, *f->settings,
                                *f->counters, *f->shot);
  if (end != start) table.end_records_at(end);
}

void write_row_interpreted(void* context, const ShotValues& shot, const FrameValues& frame) {
  auto* rows = static_cast<TableRows*>(context);
  write_table_row_interpreted(*rows->table, *rows->layout, shot, frame);
}

void walk_data_file(RunState& run) {
  if (run.row_workers > 0 && !run.interpreted_rows) {
    if (!run.pipeline) run.pipeline = std::make_unique<RowPipeline>(run.row_workers, *run.layout);
    run.pipeline->walk(run.data_file, run.walk_settings(), run.crossover, run.counters,
                       run.table());
    return;
  }
  const WalkSettings settings = run.walk_settings();
  TableRows rows{&run.table(), run.layout.get()};
  if (run.interpreted_rows) {
    walk_frames(run.data_file, settings, run.crossover, run.counters, run.shot,
                RowSink{&write_row_interpreted, &rows});
    return;
  }
  FrameRows frame_rows{rows, &settings, &run.counters, &run.shot};
  walk_frames(run.data_file, settings, run.crossover, run.counters,
              FrameSink{&write_frame_rows, &frame_rows});
}

// The end of one data file: its closing and count lines.
void end_data_file(RunState& run) {
  run.data_file.close();
  const std::string& closing_name =
      run.params.one_big_file ? run.params.output_name : run.table_file_name;
  write_edited(run.console, "(a,a)", {V::of_text(" Closing: "), V::of_text(closing_name)});
  if (!run.params.one_big_file) run.file_table.close();
  write_free_form(run.console,
                  {V::of_text(" Frames read: "), V::of_integer(run.counters.frames_in_region)});
  write_free_form(run.console,
                  {V::of_text(" Total shots output: "), V::of_integer(run.counters.total_shots)});
}

enum class Ending { kDone, kError };

// The main sequence, from the parameter file to the last data file.
Ending main_sequence(RunState& run, const std::vector<std::string>& args) {
  read_parameter_file(run.params, run.console);
  echo_parameters(run.params, run.console);
  run.layout = std::make_unique<TableLayout>(run.params.group_enabled, run.table_format);

  InputChoice choice = choose_input(run, args.empty() ? nullptr : &args[0]);
  if (choice == InputChoice::kFailed) return Ending::kError;
  if (choice == InputChoice::kFinished) return Ending::kDone;

  if (run.params.one_big_file && open_run_table(run) != kOpenOk) return Ending::kError;
  run.counters.total_shots = 0;

  bool single_taken = false;
  for (;;) {
    NextFile next = next_data_file(run, single_taken);
    if (next == NextFile::kEndOfList) break;
    if (next == NextFile::kSkipped) continue;

    if (open_data_file(run) != kOpenOk) break;
    run.counters.frames_in_region = 0;
    LabelOutcome label = read_label_version(run);
    if (label == LabelOutcome::kNoSoftwareName && run.list_mode) continue;
    if (label != LabelOutcome::kUnreadable) {
      if (!run.params.one_big_file && open_table_file(run) != kOpenOk) {
        // The run ends with " Done!" alone; the data file stays open.
        return Ending::kDone;
      }
      write_table_header(run.table(), *run.layout, run.params.header_lines, run.header_pending);
      walk_data_file(run);
    }
    end_data_file(run);
    if (!run.list_mode) break;
  }
  run.run_table.close();
  return Ending::kDone;
}

// After a fatal stop, rows already formed still reach their files.
void close_tables_quietly(RunState& run) noexcept {
  run.file_table.close_quietly();
  run.run_table.close_quietly();
}

// The options before the file name: --format=NAME and --describe, each
// an option only while no file of that name is in the working folder.
struct RunOptions {
  TableFormat format = TableFormat::kFixed;
  bool describe = false;
  std::size_t first_argument = 0;  // the first argument that is not an option
};

constexpr std::string_view kFormatOption = "--format=";

bool is_option(const std::string& arg) {
  if (arg != "--describe" && arg.rfind(kFormatOption, 0) != 0) return false;
  return ::access(arg.c_str(), F_OK) != 0;
}

// false, after the diagnostic, for an option that cannot be taken.
bool read_options(const std::vector<std::string>& args, const RunIo& io, RunOptions& options) {
  for (; options.first_argument < args.size(); ++options.first_argument) {
    const std::string& arg = args[options.first_argument];
    if (!is_option(arg)) break;
    if (arg == "--describe") {
      options.describe = true;
      continue;
    }
    const std::optional<TableFormat> format =
        table_format_named(std::string_view(arg).substr(kFormatOption.size()));
    if (!format) {
      ByteSink{io.err_fd, io.err_capture}.write(
          "veskaron: " + arg + ": no such table format (fixed, csv or tsv)\n");
      return false;
    }
    options.format = *format;
  }
  return true;
}

// --describe: the layout the parameter file gives, as JSON, without the
// echo or a run.
int describe(const RunIo& io, TableFormat format) {
  RunParameters params;
  std::string shown;
  TextUnit quiet = TextUnit::console(ByteSink{-1, &shown});
  if (!read_parameter_file(params, quiet)) {
    ByteSink{io.err_fd, io.err_capture}.write(
        "veskaron: VESKARON.PRM: not found or wrong format; the layout has the defaults of the "
        "lines not read\n");
  }
  const TableLayout layout(params.group_enabled, format);
  ByteSink{io.out_fd, io.out_capture}.write(describe_layout(layout, params.header_lines));
  return 0;
}

}  // namespace

int run(const RunIo& io, const std::vector<std::string>& all_args) {
  RunOptions options;
  if (!read_options(all_args, io, options)) return 2;
  if (options.describe) return describe(io, options.format);
  const std::vector<std::string> args(
      all_args.begin() + static_cast<std::ptrdiff_t>(options.first_argument), all_args.end());
  RunState run(io);
  run.table_format = options.format;
  try {
    Ending ending = main_sequence(run, args);
    if (ending == Ending::kDone) {
      write_free_form(run.console, {V::of_text(" Done!")});
    } else {
      write_free_form(run.console, {V::of_text("Error "), V::of_integer(run.last_status),
                                    V::of_text(" opening files")});
    }
    run.console.end_of_run();
    close_tables_quietly(run);
    return 0;
  } catch (const FatalStop& stop) {
    close_tables_quietly(run);
    ByteSink{io.err_fd, io.err_capture}.write(fatal_report_text(stop));
    return 1;
  }
}

namespace {

constexpr std::string_view kUsage =
    "Usage: veskaron [--format=FORMAT] [--describe] [DATAFILE.b | LISTFILE]\n"
    "\n"
    "Turns the shot records of QUAV data files into a fixed-width text table,\n"
    "one row per laser shot. The settings come from VESKARON.PRM in the working\n"
    "directory. The argument names one data file (its name holds .b or .B) or a\n"
    "text file listing data files one per line; without it the name is asked\n"
    "for on the console. See veskaron(1).\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Table formats (before the file name):\n"
    "  --format=FORMAT  fixed (the default), csv or tsv: comma- or tab-separated\n"
    "                   columns, one line of names, LF line ends\n"
    "  --describe       print the layout VESKARON.PRM gives, as JSON, and exit\n"
    "\n"
    "  veskaron --format=csv orbit01.b     orbit01.TAB as CSV\n"
    "  veskaron --describe > layout.json   the columns, their places and units\n";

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
  // A closed pipe on standard output must not kill the conversion.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string_view info;
  if (is_info_request(args, info)) {
    ByteSink{1, nullptr}.write(info);
    return 0;
  }
  RunIo io;
  io.stdin_terminal = ::isatty(0) == 1;
  io.both_terminal = io.stdin_terminal && ::isatty(1) == 1;
  return run(io, args);
}

}  // namespace veskaron
