#ifndef VESKARON_TABLE_TABLE_WRITER_H_
#define VESKARON_TABLE_TABLE_WRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textio/format.h"
#include "textio/text_unit.h"

namespace veskaron {

struct ShotValues;
struct FrameValues;
struct CrossoverState;
struct WalkSettings;
struct RunCounters;

// One of the eight column groups of the table. Header, dashes and row
// fields of a group have the same width, so every line of a table with the
// same groups enabled has the same length.
struct ColumnGroup {
  int number;                     // 1 to 8: also its place in every line
  std::string_view switch_label;  // as the parameter echo shows it
  std::string_view header_format;
  std::string_view dashes_format;
  std::string_view row_format;
  int width;
};

extern const std::array<ColumnGroup, 8> kColumnGroups;

// The text of the fields that all rows of a frame share (offndr, pkt,
// orbit, hx, hrlcl, s_phas, s_inc, emissn, R_wnd, R_dly), made once a frame.
struct FrameText {
  char text[80];
};

// Writes one group's fields of a row; returns the end.
using GroupWriter = char* (*)(char* out, const ShotValues& shot, const FrameText& frame);

// The groups a run writes. Each enabled group's fields are written by a
// writer made for it, with the field shapes of its row format fixed when
// the program is built; the general format interpreter writes the same
// text, and the tests hold the two together.
class TableLayout {
 public:
  explicit TableLayout(const std::array<bool, 8>& group_enabled);

  bool enabled(int group) const { return enabled_[static_cast<std::size_t>(group - 1)]; }
  const CompiledFormat& row_format(int group) const {
    return row_formats_[static_cast<std::size_t>(group - 1)];
  }
  // The writers of the enabled groups, in group order, and the row's width.
  const GroupWriter* writers() const { return writers_.data(); }
  std::size_t writer_count() const { return writer_count_; }
  std::size_t row_width() const { return row_width_; }

 private:
  std::array<bool, 8> enabled_;
  std::array<CompiledFormat, 8> row_formats_;
  std::array<GroupWriter, 8> writers_{};
  std::size_t writer_count_ = 0;
  std::size_t row_width_ = 0;
};

// Writes the column-name line and the dashes line when header_lines and
// header_pending are both true, then clears header_pending.
void write_table_header(TextUnit& table, const TableLayout& layout, bool header_lines,
                        bool& header_pending);

// The shared fields of a frame's rows, for the groups the layout enables.
void format_frame_text(const TableLayout& layout, const FrameValues& frame, FrameText& text);

// The row's fields alone, into the caller's buffer, which has room for
// layout.row_width() + kRowScratch characters: the characters past the row
// are scratch, for the line end or the next row to write over. Returns the
// end.
inline constexpr std::size_t kRowScratch = 8;
inline char* format_row_fields(char* out, const TableLayout& layout, const ShotValues& shot,
                               const FrameText& frame) {
  const GroupWriter* writer = layout.writers();
  for (std::size_t k = 0; k < layout.writer_count(); ++k) out = writer[k](out, shot, frame);
  return out;
}

// Writes one row: the enabled groups' fields side by side, then the line end.
// Allocates nothing once the table's buffer is in place.
inline void write_table_row(TextUnit& table, const TableLayout& layout,
                            const ShotValues& shot, const FrameText& frame);
// The same with the frame's text made for this row alone.
void write_table_row(TextUnit& table, const TableLayout& layout, const ShotValues& shot,
                     const FrameValues& frame);

// The rows of one kept frame: the shot step (each selected shot counted in
// counters.total_shots and computed into shot), one row for each.
void write_frame_rows(TextUnit& table, const TableLayout& layout, const std::uint8_t* rec,
                      const FrameValues& frame, const CrossoverState& crossover,
                      const WalkSettings& settings, RunCounters& counters, ShotValues& shot);

// The same row through the general format interpreter, group by group: the
// reference that write_table_row is checked against.
void write_table_row_interpreted(TextUnit& table, const TableLayout& layout,
                                 const ShotValues& shot, const FrameValues& frame);

static_assert(kRowScratch >= 2, "the line end goes into the row's scratch");

inline void write_table_row(TextUnit& table, const TableLayout& layout,
                            const ShotValues& shot, const FrameText& frame) {
  char* p = table.reserve(layout.row_width() + kRowScratch);
  table.end_record_at(format_row_fields(p, layout, shot, frame));
}

}  // namespace veskaron

#endif  // VESKARON_TABLE_TABLE_WRITER_H_
