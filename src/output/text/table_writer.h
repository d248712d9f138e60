#ifndef VESKARON_OUTPUT_TEXT_TABLE_WRITER_H_
#define VESKARON_OUTPUT_TEXT_TABLE_WRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "columns/columns.h"
#include "output/registry.h"
#include "textio/field_editors.h"
#include "textio/format.h"
#include "textio/text_unit.h"

namespace veskaron {

// Room past a row's text that the editors may write over: they build their
// text in whole words.
inline constexpr std::size_t kRowScratch = 16;

// The frame-shared columns in column order, and column k's place among them.
constexpr std::size_t frame_shared_index(std::size_t column) {
  std::size_t index = 0;
  for (std::size_t k = 0; k < column; ++k) index += kColumns[k].frame_shared() ? 1 : 0;
  return index;
}
inline constexpr std::size_t kFrameSharedCount = frame_shared_index(kColumnCount);

// One frame-shared field of a separated table: its text, with room for the
// longest and for the 16 characters a row copies at once.
struct SharedField {
  std::uint32_t length;
  char text[trimmed_real_room(5) + kRowScratch];
};

// The text of the fields that all rows of a frame share, made once a frame:
// for a fixed table at the places frame_text_offset() gives, for a
// separated one a field each.
struct FrameText {
  char text[kFrameTextWidth + kRowScratch];
  SharedField fields[kFrameSharedCount];
};

// Writes one group's fields of a row; returns the end.
using GroupWriter = char* (*)(char* out, const ShotValues& shot, const FrameText& frame);

// The groups a run writes. Each enabled group's fields are written by a
// writer made for it from the column table, the field shapes fixed when the
// program is built; the general format interpreter writes the same text
// from the groups' row formats, and the tests hold the two together.
class TableLayout {
 public:
  explicit TableLayout(const GroupSwitches& group_enabled,
                       TableFormat format = TableFormat::kFixed);

  TableFormat format() const { return format_; }
  bool fixed() const { return format_ == TableFormat::kFixed; }
  // A table of text lines; a netCDF table's rows are values, not text.
  bool text() const { return text_; }
  // The line end of every line of the table: CR LF for a fixed table, LF
  // for a separated one.
  std::string_view line_end() const { return fixed() ? "\r\n" : "\n"; }
  // Between the fields of a separated table.
  char separator() const { return format_ == TableFormat::kTsv ? '\t' : ','; }

  bool enabled(int group) const { return enabled_[static_cast<std::size_t>(group - 1)]; }
  const GroupSwitches& groups() const { return enabled_; }
  const CompiledFormat& row_format(int group) const {
    return row_formats_[static_cast<std::size_t>(group - 1)];
  }
  // The writers of the enabled groups, in group order (one for them all
  // when every group is on), and the row's width.
  const GroupWriter* writers() const { return writers_.data(); }
  std::size_t writer_count() const { return writer_count_; }
  // The width of a fixed table's rows, without the line end.
  std::size_t row_width() const { return row_width_; }
  // The most characters a row takes, line end included; and the most it
  // takes when every real fits a field of 16, as a table's values do (a
  // fixed table's rows always take the same).
  std::size_t row_room() const { return row_room_; }
  std::size_t usual_row_room() const { return usual_row_room_; }
  // The shot values the enabled columns show.
  ShotNeeds shot_needs() const { return shot_needs_; }

 private:
  GroupSwitches enabled_;
  TableFormat format_;
  bool text_;
  std::array<CompiledFormat, kGroupCount> row_formats_;
  std::array<GroupWriter, kGroupCount> writers_{};
  std::size_t writer_count_ = 0;
  std::size_t row_width_ = 0;
  std::size_t row_room_ = 0;
  std::size_t usual_row_room_ = 0;
  ShotNeeds shot_needs_ = 0;
};

// Writes the header when header_lines and header_pending are both true,
// then clears header_pending: for a fixed table the column-name line and
// the dashes line, for a separated one the line of column names.
void write_table_header(TextUnit& table, const TableLayout& layout, bool header_lines,
                        bool& header_pending);

// The shared fields of a frame's rows, for the groups the layout enables.
void format_frame_text(const TableLayout& layout, const FrameValues& frame, FrameText& text);

// The row's fields alone, into the caller's buffer, which has room for
// layout.row_room() + kRowScratch characters: the characters past the row
// are scratch, for the line end or the next row to write over. In a
// separated table each field is followed by the separator. Returns the
// end.
inline char* format_row_fields(char* out, const TableLayout& layout, const ShotValues& shot,
                               const FrameText& frame) {
  const GroupWriter* writer = layout.writers();
  for (std::size_t k = 0; k < layout.writer_count(); ++k) out = writer[k](out, shot, frame);
  return out;
}

// A fixed row's line end after its fields.
inline char* end_fixed_row(char* end) {
  end[0] = '\r';
  end[1] = '\n';
  return end + 2;
}

// The whole row, line end included.
inline char* format_row(char* out, const TableLayout& layout, const ShotValues& shot,
                        const FrameText& frame) {
  char* end = format_row_fields(out, layout, shot, frame);
  if (layout.fixed()) return end_fixed_row(end);
  // The separator after the last field becomes the line end.
  if (end == out) {
    *end++ = '\n';
  } else {
    end[-1] = '\n';
  }
  return end;
}

// Writes one row: the enabled groups' fields, then the unit's line end
// (a table has the layout's). Allocates nothing once the table's buffer is
// in place. A template so that a table file's record end is its own inline
// one.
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
  char* p = table.reserve(layout.row_room() + kRowScratch);
  char* end = format_row_fields(p, layout, shot, frame);
  // No separator after the last field: the line end goes there.
  if (!layout.fixed() && end != p) --end;
  table.end_record_at(end);
}

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_TEXT_TABLE_WRITER_H_
