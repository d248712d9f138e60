#ifndef VESKARON_OUTPUT_FRAME_ROWS_H_
#define VESKARON_OUTPUT_FRAME_ROWS_H_

#include <cstddef>
#include <cstdint>

#include "output/netcdf/netcdf_columns.h"
#include "output/text/table_writer.h"
#include "record/frame_layout.h"
#include "record/shot.h"

namespace veskaron {

// The room format_frame_rows needs: every shot selected.
inline std::size_t frame_rows_room(const TableLayout& layout) {
  return static_cast<std::size_t>(frame::kShotsPerFrame) * layout.row_room() + kRowScratch;
}
// The most a frame's rows take when every real fits a field of 16.
inline std::size_t usual_frame_rows_room(const TableLayout& layout) {
  return static_cast<std::size_t>(frame::kShotsPerFrame) * layout.usual_row_room() + kRowScratch;
}

// The rows of one kept frame as text: the walk's shot step, each selected
// shot counted in counters and its row, with its line end, written into out,
// which has room for frame_rows_room(layout). Returns the end. The
// sequential walk and the row pipeline's workers both make rows here.
char* format_frame_rows(char* out, const TableLayout& layout, const std::uint8_t* rec,
                        const FrameValues& frame, const CrossoverState& crossover,
                        const WalkSettings& settings, RunCounters& counters, ShotValues& shot);

// The same rows as column values: appended to block, which has room for
// frame::kShotsPerFrame more rows.
void fill_frame_columns(ColumnBlock& block, const ColumnRows& rows, const std::uint8_t* rec,
                        const FrameValues& frame, const CrossoverState& crossover,
                        const WalkSettings& settings, RunCounters& counters, ShotValues& shot);

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_FRAME_ROWS_H_
