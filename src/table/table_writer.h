#ifndef VESKARON_TABLE_TABLE_WRITER_H_
#define VESKARON_TABLE_TABLE_WRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "table/columns.h"
#include "textio/format.h"
#include "textio/text_unit.h"

namespace veskaron {

// Room past a row's text that the editors may write over: they build their
// text in whole words.
inline constexpr std::size_t kRowScratch = 8;

// The text of the fields that all rows of a frame share, made once a frame
// at the places frame_text_offset() gives.
struct FrameText {
  char text[kFrameTextWidth + kRowScratch];
};

// Writes one group's fields of a row; returns the end.
using GroupWriter = char* (*)(char* out, const ShotValues& shot, const FrameText& frame);

// The groups a run writes. Each enabled group's fields are written by a
// writer made for it from the column table, the field shapes fixed when the
// program is built; the general format interpreter writes the same text
// from the groups' row formats, and the tests hold the two together.
class TableLayout {
 public:
  explicit TableLayout(const GroupSwitches& group_enabled);

  bool enabled(int group) const { return enabled_[static_cast<std::size_t>(group - 1)]; }
  const GroupSwitches& groups() const { return enabled_; }
  const CompiledFormat& row_format(int group) const {
    return row_formats_[static_cast<std::size_t>(group - 1)];
  }
  // The writers of the enabled groups, in group order, and the row's width.
  const GroupWriter* writers() const { return writers_.data(); }
  std::size_t writer_count() const { return writer_count_; }
  std::size_t row_width() const { return row_width_; }
  // The shot values the enabled columns show.
  ShotNeeds shot_needs() const { return shot_needs_; }

 private:
  GroupSwitches enabled_;
  std::array<CompiledFormat, kGroupCount> row_formats_;
  std::array<GroupWriter, kGroupCount> writers_{};
  std::size_t writer_count_ = 0;
  std::size_t row_width_ = 0;
  ShotNeeds shot_needs_ = 0;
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
inline char* format_row_fields(char* out, const TableLayout& layout, const ShotValues& shot,
                               const FrameText& frame) {
  const GroupWriter* writer = layout.writers();
  for (std::size_t k = 0; k < layout.writer_count(); ++k) out = writer[k](out, shot, frame);
  return out;
}

// The same, then the line end (CR LF).
inline char* format_row(char* out, const TableLayout& layout, const ShotValues& shot,
                        const FrameText& frame) {
  out = format_row_fields(out, layout, shot, frame);
  out[0] = '\r';
  out[1] = '\n';
  return out + 2;
}

// Writes one row: the enabled groups' fields side by side, then the line end.
// Allocates nothing once the table's buffer is in place. A template so that
// a table file's record end is its own inline one.
template <class Unit>
void write_table_row(Unit& table, const TableLayout& layout, const ShotValues& shot,
                     const FrameText& frame);
// The same with the frame's text made for this row alone.
void write_table_row(TextUnit& table, const TableLayout& layout, const ShotValues& shot,
                     const FrameValues& frame);

// The same row through the general format interpreter, group by group: the
// reference that write_table_row is checked against.
void write_table_row_interpreted(TextUnit& table, const TableLayout& layout, const ShotValues& shot,
                                 const FrameValues& frame);

static_assert(kRowScratch >= 2, "the line end goes into the row's scratch");

template <class Unit>
void write_table_row(Unit& table, const TableLayout& layout, const ShotValues& shot,
                     const FrameText& frame) {
  char* p = table.reserve(layout.row_width() + kRowScratch);
  table.end_record_at(format_row_fields(p, layout, shot, frame));
}

}  // namespace veskaron

#endif  // VESKARON_TABLE_TABLE_WRITER_H_
