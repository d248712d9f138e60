#include "output/frame_rows.h"

#include "record/frame_walk.h"

namespace veskaron {

char* format_frame_rows(char* out, const TableLayout& layout, const std::uint8_t* rec,
                        const FrameValues& frame, const CrossoverState& crossover,
                        const WalkSettings& settings, RunCounters& counters, ShotValues& shot) {
  FrameText text;
  format_frame_text(layout, frame, text);
  if (layout.fixed() && layout.writer_count() == 1) {
    // One writer (one group, or every group): called straight, without the
    // loop over writers and the format's test in every row.
    const GroupWriter write = layout.writers()[0];
    process_shots_with(rec, frame, crossover, settings, counters, shot,
                       [&](const ShotValues& s, const FrameValues&) {
                         out = end_fixed_row(write(out, s, text));
                       });
    return out;
  }
  process_shots_with(
      rec, frame, crossover, settings, counters, shot,
      [&](const ShotValues& s, const FrameValues&) { out = format_row(out, layout, s, text); });
  return out;
}

void fill_frame_columns(ColumnBlock& block, const ColumnRows& rows, const std::uint8_t* rec,
                        const FrameValues& frame, const CrossoverState& crossover,
                        const WalkSettings& settings, RunCounters& counters, ShotValues& shot) {
  void* values[kColumnCount];
  rows.bind(block, values);
  std::size_t row = block.rows();
  process_shots_with(
      rec, frame, crossover, settings, counters, shot,
      [&](const ShotValues& s, const FrameValues& f) { rows.put(values, row++, s, f); });
  block.set_rows(row);
}

}  // namespace veskaron
