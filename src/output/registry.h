#ifndef VESKARON_OUTPUT_REGISTRY_H_
#define VESKARON_OUTPUT_REGISTRY_H_

// The output formats: what the run needs to know of each (its name, its
// tables' names, whether its rows are text) and the sink it writes
// through. A new format is a folder of its own under src/output/ with its
// sink, its enumerator in TableFormat and its entry in kOutputFormats.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/netcdf/netcdf_output.h"
#include "output/sink.h"
#include "textio/text_unit.h"

namespace veskaron {

class TableLayout;

// How a table lays out its rows: fields side by side in fixed widths (the
// default), or the enabled columns separated by commas (RFC 4180) or tabs,
// each row ending with LF, for programs that read such tables; or no text
// at all: a netCDF file of typed variables, one per column. In the order
// of kOutputFormats.
enum class TableFormat { kFixed, kCsv, kTsv, kNetcdf };

// What a sink may be made from: the run's settings and options.
struct SinkSettings {
  const TableLayout* layout = nullptr;  // outlives the sink
  bool header_lines = true;             // line 1 of the parameter file
  ByteSink err;                         // the diagnostics
  bool interpreted_rows = false;        // the rows through the format interpreter
  int deflate_level = 1;
  std::string command_line;  // as a shell would take it
  // The run's settings, each under its own name, for a table that records
  // them.
  std::vector<NcSetting> settings;
  // The threads beside the walk's that the process may use, for a format
  // that compresses on threads of its own: asked only by one that does.
  int (*worker_threads)() = nullptr;
};

struct OutputFormat {
  TableFormat format;
  std::string_view name;  // as --format, --describe and --help spell it
  std::string_view kind;  // what its tables are called in messages
  // A table per data file: the data file's name up to its dot, then this;
  // empty: the suffix of line 13's name.
  std::string_view suffix;
  bool text;  // rows as text lines; else as column values
  // Why its tables cannot go to standard output; null: they can.
  const char* standard_output_refusal;
  bool compressed;  // --deflate gives its level
  // Why this build cannot write it (empty: it can), asked of the format a
  // run asks for only, before the run starts threads; null: it always can.
  std::string (*unavailable)();
  std::unique_ptr<OutputSink> (*make)(const SinkSettings& settings);
};

// Every format, in the order of TableFormat (the first is the default).
std::span<const OutputFormat> output_formats();
const OutputFormat& output_format(TableFormat format);

// The formats --deflate applies to, as its diagnostic and --help name
// them: "a netCDF table (--format=netcdf)" and "netcdf".
std::string compressed_formats_described();
std::string compressed_format_names();

// "fixed", "csv", "tsv", "netcdf", and back; nullopt for any other name.
std::string_view table_format_name(TableFormat format);
std::optional<TableFormat> table_format_named(std::string_view name);

// The sink of layout's format.
std::unique_ptr<OutputSink> make_output_sink(const SinkSettings& settings);

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_REGISTRY_H_
