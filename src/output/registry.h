#ifndef VESKARON_OUTPUT_REGISTRY_H_
#define VESKARON_OUTPUT_REGISTRY_H_

// The output formats: each one's sink, made for a run. A new format is a
// folder of its own under src/output/ and one entry in kOutputFormats.

#include <memory>
#include <string>
#include <vector>

#include "output/netcdf/netcdf_output.h"
#include "output/sink.h"
#include "output/text/table_writer.h"
#include "textio/text_unit.h"

namespace veskaron {

// What a sink may be made from: the run's settings and options.
struct SinkSettings {
  const TableLayout* layout = nullptr;  // outlives the sink
  bool header_lines = true;             // line 12 of the parameter file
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
  std::unique_ptr<OutputSink> (*make)(const SinkSettings& settings);
};

// The sink of layout's format.
std::unique_ptr<OutputSink> make_output_sink(const SinkSettings& settings);

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_REGISTRY_H_
