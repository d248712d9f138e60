/*
 * Gathers the rows of a walk into column blocks and fits NetcdfOutput to the program's sink
 * interface. Rows pass from walk_frames through fill_frame_block into one reused block, and from
 * there to ColumnSink::append. For a table file, open_table_file must come before
 * begin_table_file, because it leaves the paths that the latter hands on. A normal end goes
 * through close, an early one through close_quietly, whose result close_at_stop puts into words.
 */
#include "output/netcdf/netcdf_sink.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <utility>

#include "output/frame_rows.h"
#include "output/registry.h"
#include "record/frame_layout.h"

namespace veskaron {

namespace {

// Borrowed pointers for the callback, which receives them as a void*. The object lives on
// walk_columns' stack, so it must not be kept after the walk.
struct FrameColumns {
  const ColumnRows* rows;
  ColumnBlock* block;
  ColumnSink* sink;
  const WalkSettings* settings;
  RunCounters* counters;
  ShotValues* shot;
};

// The rows of one kept frame as column values, gathered into blocks.
void fill_frame_block(void* context, const std::uint8_t* rec, const FrameValues& frame,
                      const CrossoverState& crossover) {
  auto* f = static_cast<FrameColumns*>(context);
  ColumnBlock& block = *f->block;
  // A frame's rows go into one block, so the room is checked before filling. The unsigned
  // subtraction cannot wrap, since set_rows() refuses more rows than the capacity.
  if (block.capacity() - block.rows() < static_cast<std::size_t>(frame::kShotsPerFrame)) {
    f->sink->append(block);
    block.clear();
  }
  fill_frame_columns(block, *f->rows, rec, frame, crossover, *f->settings, *f->counters, *f->shot);
}

OutputSink::EarlyEnd early_end_of(NetcdfOutput::EarlyEnd&& end) noexcept {
  OutputSink::EarlyEnd early;
  early.name = std::move(end.name);
  early.kept = end.kept;
  early.had_file = end.had_file;
  early.rows = end.rows;
  return early;
}

// Where a netCDF table goes: a symbolic link's file (renamed onto, so that
// the link stays), or the name itself.
std::string netcdf_path_of(const std::string& name) {
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. A name that does not exist yet
  // fails here and is used as it is.
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  // Given no buffer, realpath allocates the result, hence the free below. It fails for a link
  // whose target is missing, and then the name itself is used.
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) return name;
  std::string path(real);
  std::free(real);
  return path;
}

}  // namespace

void walk_columns(const FileWalk& w, const ColumnRows& rows, ColumnBlock& block,
                  ColumnSink& sink) {
  FrameColumns frame_columns{&rows, &block, &sink, w.settings, w.counters, w.shot};
  walk_frames(*w.file, *w.settings, *w.crossover, *w.counters,
              FrameSink{&fill_frame_block, &frame_columns, true, w.stop});
  // The last rows must leave the block before the next data file begins, or they would be counted
  // in that file's trajectory.
  if (block.rows() > 0) {
    sink.append(block);
    block.clear();
  }
}

OpenedFile NetcdfSink::open_table_file(const std::string& name) {
  // Cleared first, so that a throw while the path is worked out does not leave the previous
  // table's temporary name for abandon_table_file() to remove.
  part_.clear();
  path_ = netcdf_path_of(name);
  part_ = part_name_of(path_);
  return open_for_replacing(path_, part_);
}

void NetcdfSink::begin_table_file(const std::string& name, const OpenedFile& opened) {
  output_->set_replaced(opened.target_exists, opened.target_dev, opened.target_ino);
  output_->start(name, path_, part_, opened.fd);
}

// Memory that could not be had before the table was begun: its temporary
// file goes (one begun is removed by its early close).
void NetcdfSink::abandon_table_file() noexcept {
  if (!output_->started() && !part_.empty()) (void)::unlink(part_.c_str());
}

void NetcdfSink::begin_data_file(TableUnit& /*table*/, std::string_view name,
                                 std::string_view label_version) {
  output_->begin_data_file(name, label_version);
}

void NetcdfSink::walk(const FileWalk& w) {
  walk_columns(w, output_->rows(), output_->block(), *output_);
}

void NetcdfSink::close(const TableUnit& /*table*/, bool /*had_content*/) { output_->close(); }

OutputSink::EarlyEnd NetcdfSink::close_quietly(std::string_view why,
                                               const OpenTables& tables) noexcept {
  // The netCDF table goes first: it is written through a descriptor that must stay open until it
  // is closed.
  const EarlyEnd end = early_end_of(output_->close_early(why));
  tables.file_table->close_quietly();
  tables.run_table->close_quietly();
  return end;
}

StoppedTable NetcdfSink::close_at_stop(std::string_view why, const OpenTables& tables) {
  const EarlyEnd early = close_quietly(why, tables);
  StoppedTable stopped;
  if (early.name.empty()) return stopped;
  stopped.name = early.name;
  // One row gives " ends after 1 row", none gives " ends after 0 rows". The text in brackets
  // belongs to both outcomes of a table that was not kept.
  stopped.end = early.kept ? " ends after " + std::to_string(early.rows) +
                                 (early.rows == 1 ? " row" : " rows")
                           : std::string(early.had_file ? " keeps its earlier content"
                                                        : " is not made") +
                                 " (no valid table could be closed; the partial one is removed)";
  return stopped;
}

std::string netcdf_unavailable() {
  return netcdf_available() ? std::string() : netcdf_unavailable_reason();
}

// A module that cannot be loaded does not stop the run here: prepare_library() then does nothing,
// and NetcdfTable::create() makes the fatal stop.
std::unique_ptr<OutputSink> make_netcdf_sink(const SinkSettings& settings) {
  NcOptions options;
  options.deflate_level = settings.deflate_level;
  options.program = "veskaron";
  options.version = VESKARON_VERSION;
  options.run_time = std::time(nullptr);
  options.command_line = settings.command_line;
  // The CPUs the process may use, as for the row workers.
  options.deflate_threads = settings.worker_threads();
  // Before any thread starts: it sets the library's environment.
  NetcdfTable::prepare_library();
  return std::make_unique<NetcdfSink>(std::make_unique<NetcdfOutput>(
      settings.layout->groups(), std::move(options), settings.settings));
}

}  // namespace veskaron
