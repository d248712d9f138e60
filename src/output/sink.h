#ifndef VESKARON_OUTPUT_SINK_H_
#define VESKARON_OUTPUT_SINK_H_

// Where a run's rows go: one sink a run, of the format the run writes. The
// run opens the table files and walks the data files; what a format does
// with them (header lines or a trajectory, text or column values, how a
// table ends) is its sink's.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/frame_walk.h"
#include "record/record_file.h"
#include "record/shot.h"
#include "textio/file_layer.h"
#include "textio/table_unit.h"

namespace veskaron {

class ColumnRows;
class ColumnSink;

// One data file's walk: where its records come from and what it counts.
struct FileWalk {
  RecordFile* file;
  const WalkSettings* settings;
  CrossoverState* crossover;
  RunCounters* counters;
  ShotValues* shot;
  const std::atomic<int>* stop;  // ends the walk between two frames
};

// The run's text tables as a stop finds them: every format writes through
// one, a netCDF table while its descriptor holds the file.
struct OpenTables {
  TableUnit* run_table;
  bool run_table_had_content;
  std::int64_t run_rows;
  TableUnit* file_table;
  bool file_table_had_content;
  std::int64_t file_rows;
};

// What a stop left of the table it cut: no name when none was open.
struct StoppedTable {
  std::string name;
  std::string end;  // the rest of the stop's line, after the name
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // Whether the row pipeline may make this sink's rows; else the walk is
  // sequential.
  virtual bool threaded() const { return true; }
  // The columns of a sink that takes its rows as column values (the
  // pipeline's parcels become column blocks before its first walk); null:
  // it takes text.
  virtual const ColumnRows* column_rows() const { return nullptr; }
  // Where the row pipeline appends the finished parcels of the data file
  // begun last: text into a table, or column blocks.
  struct ParcelTarget {
    TableUnit* text = nullptr;
    ColumnSink* columns = nullptr;
  };
  virtual ParcelTarget parcel_target() = 0;

  // A table file named name, standard output apart (which the run opens
  // itself where the format's entry lets it): open for writing, or a
  // refusal.
  virtual OpenedFile open_table_file(const std::string& name) = 0;
  // The table file named name is open as opened (its descriptor adopted
  // by the run's TableUnit): the next data file's rows begin it.
  virtual void begin_table_file(const std::string& name, const OpenedFile& opened) = 0;
  // What the sink made for a table file whose beginning failed goes.
  virtual void abandon_table_file() noexcept {}
  // Whether the table being written takes the place of the file dev/ino
  // when it closes; and giving it up, before anything reached its name.
  virtual bool replaces(std::uint64_t /*dev*/, std::uint64_t /*ino*/) const { return false; }
  virtual void abandon() noexcept {}
  // A data file's rows begin in table.
  virtual void begin_data_file(TableUnit& table, std::string_view name,
                               std::string_view label_version) = 0;
  // The data file's frames on the caller's thread, their rows or values
  // going to the table begun last (the pipeline's go to parcel_target()).
  virtual void walk(const FileWalk& walk) = 0;

  // table, which had_content before the run, is done with: the caller
  // closes it after.
  virtual void close(const TableUnit& table, bool had_content) = 0;
  // After a fatal stop: rows already formed still reach their files.
  // Returns what became of a table that ends early (no name: none did).
  struct EarlyEnd {
    std::string name;
    bool kept = false;      // the table is in place, its rows until the stop
    bool had_file = false;  // a file was at the name before
    std::uint64_t rows = 0;
  };
  virtual EarlyEnd close_quietly(std::string_view why, const OpenTables& tables) noexcept = 0;
  // After a stop signal between two frames: every open table is written
  // out and closed (a FatalStop when its rows cannot all be written).
  virtual StoppedTable close_at_stop(std::string_view why, const OpenTables& tables) = 0;
};

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_SINK_H_
