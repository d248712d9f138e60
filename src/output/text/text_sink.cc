/*
 * Writes the rows of data files to a text table, header lines first. begin_data_file stores the
 * table that the next walk writes to, so it has to run before walk: until then the stored pointer
 * is null. A walk gives walk_frames a plain function and a context pointer, through which the rows
 * come back, a frame at a time in TextSink and a row at a time in InterpretedTextSink. The closing
 * methods end both tables and, after a stop, describe one of them.
 */
#include "output/text/text_sink.h"

#include <string>

#include "output/frame_rows.h"
#include "output/registry.h"
#include "record/frame_layout.h"
#include "textio/diagnostics.h"

namespace veskaron {

namespace {

// The rows of one kept frame, formatted straight into the table's buffer.
struct FrameRows {
  TableUnit* table;
  const TableLayout* layout;
  const WalkSettings* settings;
  RunCounters* counters;
  ShotValues* shot;
};

void write_frame_rows(void* context, const std::uint8_t* rec, const FrameValues& frame,
                      const CrossoverState& crossover) {
  auto* f = static_cast<FrameRows*>(context);
  TableUnit& table = *f->table;
  char* start = table.reserve(frame_rows_room(*f->layout));
  char* end = format_frame_rows(start, *f->layout, rec, frame, crossover, *f->settings,
                                *f->counters, *f->shot);
  // A frame that yields no rows leaves end equal to start, and the reserved room is then not
  // committed.
  if (end != start) table.end_records_at(end);
}

struct ShotRows {
  TableUnit* table;
  const TableLayout* layout;
};

void write_row_interpreted(void* context, const ShotValues& shot, const FrameValues& frame) {
  auto* rows = static_cast<ShotRows*>(context);
  write_table_row_interpreted(*rows->table, *rows->layout, shot, frame);
}

// What a text table holds after a stop: rows, or what it held before.
std::string text_table_end(const TableUnit& table, bool had_content, std::int64_t rows) {
  // Tested first, since neither a row count nor the earlier content describes a table whose last
  // write was cut. A count of 1 gives " ends after 1 row", 0 gives " ends after 0 rows".
  if (table.interrupted()) return " ends in a write that the stop cut short";
  if (!table.written() && had_content) return " keeps its earlier content";
  return " ends after " + std::to_string(rows) + (rows == 1 ? " row" : " rows");
}

}  // namespace

void TextSink::begin_data_file(TableUnit& table, std::string_view /*name*/,
                               std::string_view /*label_version*/) {
  table_ = &table;
  // The flag is compared across the call, so the line count is set only by the data file whose
  // call cleared it, not by later ones sharing the table.
  const bool due = header_pending_;
  write_table_header(table, layout_, header_lines_, header_pending_);
  if (due && !header_pending_) table.set_header_lines(layout_.fixed() ? 2 : 1);
}

void TextSink::walk(const FileWalk& w) {
  FrameRows frame_rows{table_, &layout_, w.settings, w.counters, w.shot};
  walk_frames(*w.file, *w.settings, *w.crossover, *w.counters,
              FrameSink{&write_frame_rows, &frame_rows, true, w.stop});
}

// A text table that got no line keeps what it held before the run.
void TextSink::close(const TableUnit& table, bool had_content) {
  if (table.is_open() && had_content && !table.written()) {
    diagnose(err_, quoted(table.name()) + ": no line written to it, so it keeps its earlier content");
  }
}

OutputSink::EarlyEnd TextSink::close_quietly(std::string_view /*why*/,
                                             const OpenTables& tables) noexcept {
  tables.file_table->close_quietly();
  tables.run_table->close_quietly();
  return {};
}

StoppedTable TextSink::close_at_stop(std::string_view /*why*/, const OpenTables& tables) {
  StoppedTable stopped;
  // The run's table is reported in preference to the file's, and an interrupted one counts even if
  // no longer open. With neither, stopped stays as constructed. The state is read before the
  // closes below.
  if (tables.run_table->is_open() || tables.run_table->interrupted()) {
    stopped.name = tables.run_table->name();
    stopped.end = text_table_end(*tables.run_table, tables.run_table_had_content, tables.run_rows);
  } else if (tables.file_table->is_open() || tables.file_table->interrupted()) {
    stopped.name = tables.file_table->name();
    stopped.end =
        text_table_end(*tables.file_table, tables.file_table_had_content, tables.file_rows);
  }
  tables.file_table->close();
  tables.run_table->close();
  return stopped;
}

void InterpretedTextSink::walk(const FileWalk& w) {
  // The context carries no shot: the callback receives it with each row.
  ShotRows rows{&table(), &layout()};
  walk_frames(*w.file, *w.settings, *w.crossover, *w.counters, *w.shot,
              RowSink{&write_row_interpreted, &rows}, w.stop);
}

std::unique_ptr<OutputSink> make_text_sink(const SinkSettings& settings) {
  const bool header_lines = settings.header_lines;
  if (settings.interpreted_rows) {
    return std::make_unique<InterpretedTextSink>(*settings.layout, header_lines, settings.err);
  }
  return std::make_unique<TextSink>(*settings.layout, header_lines, settings.err);
}

}  // namespace veskaron
