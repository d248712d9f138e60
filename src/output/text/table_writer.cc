/*
 * Turns shot and frame values into lines of table text, in fixed widths or separated by commas or
 * tabs. Templates over the constant column table yield a writer function for each group, and
 * TableLayout picks the writers of the enabled groups once, so that a row just calls them in turn.
 * The fields that a frame's rows share are edited beforehand by format_frame_text() into a
 * FrameText, which the writers copy from; it must be filled with the same layout before the
 * frame's first row. A second path forms the same row from the column descriptions at run time,
 * without the group writers.
 */
#include "output/text/table_writer.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "record/areodetic.h"
#include "record/shot.h"
#include "textio/edit.h"
#include "textio/field_editors.h"
#include "textio/text_unit.h"
#include "textio/writers.h"

namespace veskaron {

// The last field of a row or of a FrameText has just kRowScratch characters behind it, so an
// editor's scratch must fit in them.
static_assert(kRowScratch >= kFieldScratch);

// The shot step may take areod_lat by a route that keeps just the text
// tables' digits.
static_assert([] {
  for (const Column& c : kColumns) {
    if (c.name == "areod_lat") return c.decimals == kAreodeticTextDecimals;
  }
  // A column table without areod_lat fails as well, so renaming the column cannot quietly drop the
  // check.
  return false;
}());

namespace {

using field_detail::edit_int;
using field_detail::edit_real;

// Column k's value, read straight from its member.
template <std::size_t K>
[[gnu::always_inline]] inline auto shot_value(const ShotValues& s) {
  constexpr ColumnMember m = kColumns[K].member;
  // The first two alternatives of the member variant point into ShotValues and the later ones into
  // FrameValues; a column sent to the wrong reader does not compile.
  static_assert(m.index() < 2, "a shot's value");
  return s.*std::get<m.index()>(m);
}
template <std::size_t K>
[[gnu::always_inline]] inline auto frame_value(const FrameValues& f) {
  constexpr ColumnMember m = kColumns[K].member;
  static_assert(m.index() >= 2, "a frame's value");
  return f.*std::get<m.index()>(m);
}

// Column k's field, with the shape the table gives it.
template <std::size_t K, typename T>
[[gnu::always_inline]] inline char* edit_column(char* p, T value) {
  constexpr Column c = kColumns[K];
  if constexpr (c.is_real()) {
    return edit_real<c.width, c.decimals>(p, value);
  } else {
    return edit_int<c.width>(p, value);
  }
}

// The width of the frame-shared columns side by side from column k within
// its group: a row copies them from the frame's text in one piece.
constexpr std::size_t shared_run_width(std::size_t k) {
  // Shared columns of widths 8 and 6 followed by an unshared one give 14. The sum also stops at
  // the group's end, because the next group may be disabled and its part of the frame's text never
  // edited.
  std::size_t width = 0;
  for (std::size_t j = k;
       j < kColumnCount && kColumns[j].frame_shared() && kColumns[j].group == kColumns[k].group;
       ++j) {
    width += static_cast<std::size_t>(kColumns[j].width);
  }
  return width;
}

// The case is chosen when the program is built. A column with a count member is edited from count
// and value, another shot column from its value, and a run of frame-shared columns is copied whole
// by its first column. If columns 3, 4 and 5 are such a run, 3 copies all three widths, and 4 and
// 5 return p unchanged.
template <std::size_t K>
[[gnu::always_inline]] inline char* write_column(char* p, const ShotValues& s, const FrameText& f) {
  constexpr Column c = kColumns[K];
  if constexpr (c.count != nullptr) {
    return field_detail::edit_count<c.width, c.decimals>(p, s.*(c.count), shot_value<K>(s));
  } else if constexpr (!c.frame_shared()) {
    return edit_column<K>(p, shot_value<K>(s));
  } else if constexpr (K > 0 && kColumns[K - 1].frame_shared() &&
                       kColumns[K - 1].group == c.group) {
    return p;  // copied with the column before it
  } else {
    // One copy is enough only while the frame's text keeps a run's columns in order and without
    // gaps, as the row does.
    constexpr std::size_t n = shared_run_width(K);
    std::memcpy(p, f.text + frame_text_offset(K), n);
    return p + n;
  }
}

template <int G, std::size_t... I>
[[gnu::always_inline]] inline char* write_columns(char* p, const ShotValues& s, const FrameText& f,
                                                  std::index_sequence<I...>) {
  ((p = write_column<first_column(G) + I>(p, s, f)), ...);
  return p;
}

// Not forced inline like its helpers, since its address is what the table of writers holds.
template <int G>
char* write_group(char* p, const ShotValues& s, const FrameText& f) {
  return write_columns<G>(p, s, f, std::make_index_sequence<column_count(G)>{});
}

// Groups count from 1 and array places from 0: place 0 holds the writer of group 1. TableLayout's
// switches and row formats use the same shift.
template <std::size_t... I>
constexpr std::array<GroupWriter, kGroupCount> group_writers(std::index_sequence<I...>) {
  return {&write_group<static_cast<int>(I) + 1>...};
}
constexpr std::array<GroupWriter, kGroupCount> kGroupWriters =
    group_writers(std::make_index_sequence<kGroupCount>{});

// Every group in one function, for the layout that shows them all (what a
// whole archive is mostly run with): no call and return a group.
template <std::size_t... I>
[[gnu::always_inline]] inline char* write_groups(char* p, const ShotValues& s, const FrameText& f,
                                                 std::index_sequence<I...>) {
  ((p = write_columns<static_cast<int>(I) + 1>(
        p, s, f, std::make_index_sequence<column_count(static_cast<int>(I) + 1)>{})),
   ...);
  return p;
}
// Asks no layout which groups are on, so it fits only the one with all of them; for a disabled
// group it would copy shared text that was never edited.
char* write_every_group(char* p, const ShotValues& s, const FrameText& f) {
  return write_groups(p, s, f, std::make_index_sequence<kGroupCount>{});
}

// Separated tables: column k's text, whole, then the separator.
template <std::size_t K, typename T>
[[gnu::always_inline]] inline char* edit_separated(char* p, T value) {
  constexpr Column c = kColumns[K];
  if constexpr (c.is_real()) {
    return edit_fixed_trimmed<c.width, c.decimals>(p, value);
  } else {
    return edit_integer_trimmed(p, value);
  }
}

template <std::size_t K, char Sep>
[[gnu::always_inline]] inline char* write_separated_column(char* p, const ShotValues& s,
                                                           const FrameText& f) {
  if constexpr (kColumns[K].count != nullptr) {
    // The trimmed editor is given the count and the decimals, without the value that the fixed
    // field's editor also takes.
    p = field_detail::edit_count_trimmed<kColumns[K].decimals>(p, s.*(kColumns[K].count));
  } else if constexpr (!kColumns[K].frame_shared()) {
    p = edit_separated<K>(p, shot_value<K>(s));
  } else {
    const SharedField& field = f.fields[frame_shared_index(K)];
    // A copy of constant size is cheaper than one of varying length, and the surplus does no harm:
    // with a length of 5, p moves on by 5 and the separator and the next field write over the
    // rest. The surplus of a row's last field falls into its scratch. A field longer than 16 is
    // copied again, whole.
    std::memcpy(p, field.text, 16);
    if (field.length > 16) [[unlikely]] std::memcpy(p, field.text, field.length);
    p += field.length;
  }
  *p = Sep;
  // The row's last field leaves a separator too; whoever ends the row puts the line end in its
  // place.
  return p + 1;
}

template <int G, char Sep, std::size_t... I>
[[gnu::always_inline]] inline char* write_separated_columns(char* p, const ShotValues& s,
                                                            const FrameText& f,
                                                            std::index_sequence<I...>) {
  ((p = write_separated_column<first_column(G) + I, Sep>(p, s, f)), ...);
  return p;
}

template <int G, char Sep>
char* write_separated_group(char* p, const ShotValues& s, const FrameText& f) {
  return write_separated_columns<G, Sep>(p, s, f, std::make_index_sequence<column_count(G)>{});
}

// The separator is a template argument, so commas and tabs have writers of their own and no field
// tests the format while a row is written.
template <char Sep, std::size_t... I>
constexpr std::array<GroupWriter, kGroupCount> separated_group_writers(std::index_sequence<I...>) {
  return {&write_separated_group<static_cast<int>(I) + 1, Sep>...};
}
constexpr std::array<GroupWriter, kGroupCount> kCsvGroupWriters =
    separated_group_writers<','>(std::make_index_sequence<kGroupCount>{});
constexpr std::array<GroupWriter, kGroupCount> kTsvGroupWriters =
    separated_group_writers<'\t'>(std::make_index_sequence<kGroupCount>{});

template <char Sep, std::size_t... I>
[[gnu::always_inline]] inline char* write_separated_groups(char* p, const ShotValues& s,
                                                           const FrameText& f,
                                                           std::index_sequence<I...>) {
  ((p = write_separated_columns<static_cast<int>(I) + 1, Sep>(
        p, s, f, std::make_index_sequence<column_count(static_cast<int>(I) + 1)>{})),
   ...);
  return p;
}
// As with write_every_group(), only for a layout with all groups enabled.
template <char Sep>
char* write_every_separated_group(char* p, const ShotValues& s, const FrameText& f) {
  return write_separated_groups<Sep>(p, s, f, std::make_index_sequence<kGroupCount>{});
}

// Neither separator nor quote nor line end in a name: the header line needs
// no quoting in either format (a CSV name that did would be quoted).
constexpr bool names_are_plain() {
  // A tab, CR or LF in a name stops the build. A comma or a quote passes, as append_csv_field()
  // quotes such a name.
  for (const Column& c : kColumns) {
    for (char ch : c.name) {
      if (ch == '\t' || ch == '\r' || ch == '\n') return false;
    }
  }
  return true;
}
static_assert(names_are_plain(), "a tab-separated header has no way to quote");

// Quotes as RFC 4180 does: a,b becomes "a,b", and a quote inside the text is doubled. Text without
// a comma, quote, CR or LF goes out unchanged.
void append_csv_field(TextUnit& table, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    table.append(text);
    return;
  }
  table.append("\"");
  for (char ch : text) table.append(ch == '"' ? std::string_view("\"\"") : std::string_view(&ch, 1));
  table.append("\"");
}

// The room of column k's text and separator in a separated row: at most,
// and when every real fits a field of 16.
std::size_t separated_room(const Column& c) {
  // The 1 is for the separator. The room follows from the decimals and not from the column's
  // width, because a separated field is not cut to that width.
  return 1 + (c.is_real() ? trimmed_real_room(c.decimals) : kTrimmedIntegerRoom);
}
std::size_t usual_separated_room(const Column& c) {
  return 1 + (c.is_real() ? kUsualTrimmedReal : kTrimmedIntegerRoom);
}

// Edited in column order, so the scratch an editor writes past its field
// is written over by the next field.
template <std::size_t... K>
[[gnu::always_inline]] inline void edit_frame_fields(const TableLayout& layout,
                                                     const FrameValues& f, char* text,
                                                     std::index_sequence<K...>) {
  (
      [&] {
        // Must be decided at compile time, since frame_value() does not compile for a shot's
        // column. The group's switch is known only at run time; a disabled group's stretch stays
        // unset, and the offsets of the others do not move.
        if constexpr (kColumns[K].frame_shared()) {
          if (layout.enabled(kColumns[K].group)) {
            edit_column<K>(text + frame_text_offset(K), frame_value<K>(f));
          }
        }
      }(),
      ...);
}

template <std::size_t... K>
[[gnu::always_inline]] inline void edit_separated_frame_fields(const TableLayout& layout,
                                                               const FrameValues& f,
                                                               SharedField* fields,
                                                               std::index_sequence<K...>) {
  (
      [&] {
        if constexpr (kColumns[K].frame_shared()) {
          if (layout.enabled(kColumns[K].group)) {
            // Entries are packed by place among the shared columns: if columns 2 and 5 were the
            // only ones, they would use entries 0 and 1.
            SharedField& field = fields[frame_shared_index(K)];
            // Defined bytes for the row's copy of 16.
            std::memset(field.text, ' ', 16);
            char* end = edit_separated<K>(field.text, frame_value<K>(f));
            // A trimmed field's length varies with its value, so the row's writer needs it to know
            // how far to move on.
            field.length = static_cast<std::uint32_t>(end - field.text);
          }
        }
      }(),
      ...);
}

}  // namespace

TableLayout::TableLayout(const GroupSwitches& group_enabled, TableFormat format)
    : enabled_(group_enabled),
      format_(format),
      text_(output_format(format).text),
      row_width_(veskaron::row_width(group_enabled)),
      shot_needs_(veskaron::shot_needs(group_enabled)) {
  // A netCDF layout takes the last branch as well; its text() is false, as its rows are column
  // values.
  const std::array<GroupWriter, kGroupCount>& writers =
      format == TableFormat::kCsv   ? kCsvGroupWriters
      : format == TableFormat::kTsv ? kTsvGroupWriters
                                    : kGroupWriters;
  for (std::size_t g = 0; g < kColumnGroups.size(); ++g) {
    // Row formats are kept for every group at its own place, while the writers are packed: with
    // only groups 1 and 3 enabled, theirs are writers_[0] and writers_[1].
    row_formats_[g] = compile_format(kColumnGroups[g].row_format);
    if (enabled_[g]) writers_[writer_count_++] = writers[g];
  }
  // With every group on, one function replaces the whole list. With none on, the count stays 0 and
  // a row has no fields.
  if (writer_count_ == kGroupCount) {
    writer_count_ = 1;
    GroupWriter every = &write_every_group;
    if (format == TableFormat::kCsv) every = &write_every_separated_group<','>;
    if (format == TableFormat::kTsv) every = &write_every_separated_group<'\t'>;
    writers_[0] = every;
  }
  if (fixed()) {
    // The 2 are CR and LF. Scratch is not included, so a caller reserves kRowScratch on top.
    row_room_ = usual_row_room_ = row_width_ + 2;
    return;
  }
  // An empty row is its line end alone.
  row_room_ = usual_row_room_ = 1;
  // Each column's room counts its separator, and the last separator's place serves the line end.
  // Columns of room 10 and 12 thus give 23 with the starting 1, one more than such a row can take.
  for (const Column& c : kColumns) {
    if (!enabled(c.group)) continue;
    row_room_ += separated_room(c);
    usual_row_room_ += usual_separated_room(c);
  }
}

void write_table_header(TextUnit& table, const TableLayout& layout, bool header_lines,
                        bool& header_pending) {
  // With header lines switched off the flag is left set; it is cleared only once a header has been
  // written.
  if (!header_lines || !header_pending) return;
  if (!layout.fixed()) {
    bool first = true;
    for (const Column& c : kColumns) {
      if (!layout.enabled(c.group)) continue;
      if (!first) table.append(layout.separator(), 1);
      first = false;
      // Only CSV has a way to quote; for tabs, names_are_plain() has already ruled out names that
      // would need it.
      if (layout.format() == TableFormat::kCsv) {
        append_csv_field(table, c.name);
      } else {
        table.append(c.name);
      }
    }
    table.end_record();
    header_pending = false;
    return;
  }
  // The groups lie side by side on a line, so all the names take one pass and all the dashes a
  // second, each line ended after its last group.
  for (const ColumnGroup& group : kColumnGroups) {
    if (layout.enabled(group.number)) write_edited(table, group.header_format, {});
  }
  write_edited(table, "(A)", {});
  for (const ColumnGroup& group : kColumnGroups) {
    if (layout.enabled(group.number)) write_edited(table, group.dashes_format, {});
  }
  write_edited(table, "(A)", {});
  header_pending = false;
}

// Fills only the member that this kind of layout reads and leaves the other untouched, so a
// FrameText made for a fixed layout cannot serve a separated one.
void format_frame_text(const TableLayout& layout, const FrameValues& f, FrameText& text) {
  if (layout.fixed()) {
    edit_frame_fields(layout, f, text.text, std::make_index_sequence<kColumnCount>{});
  } else {
    edit_separated_frame_fields(layout, f, text.fields, std::make_index_sequence<kColumnCount>{});
  }
}

void write_table_row(TextUnit& table, const TableLayout& layout, const ShotValues& s,
                     const FrameValues& f) {
  // Edits the shared fields anew at each call; for many rows of one frame, make the FrameText once
  // and call the other overload.
  FrameText text;
  format_frame_text(layout, f, text);
  write_table_row(table, layout, s, text);
}

namespace {

// Lets the interpreted row keep its values in a fixed array: groups of 3, 7 and 5 columns would
// give 7. The loop starts at 1, the first group's number.
constexpr std::size_t kMostColumnsOfAGroup = [] {
  std::size_t most = 0;
  for (int g = 1; g <= kGroupCount; ++g) most = std::max(most, column_count(g));
  return most;
}();

}  // namespace

// Needs no FrameText: real_value() and integer_value() are given both shot and frame, so shared
// columns are edited like the others.
void write_table_row_interpreted(TextUnit& table, const TableLayout& layout, const ShotValues& s,
                                 const FrameValues& f) {
  if (!layout.fixed()) {
    // Column by column through the general editor.
    bool first = true;
    for (const Column& c : kColumns) {
      if (!layout.enabled(c.group)) continue;
      if (!first) table.append(layout.separator(), 1);
      first = false;
      // Sized for a real of 5 decimals, the same figure as in SharedField; a column with more
      // decimals means changing both.
      char text[trimmed_real_room(5)];
      char* end = c.is_real() ? edit_fixed_trimmed(text, real_value(c, s, f), c.decimals)
                              : edit_integer_trimmed(text, integer_value(c, s, f));
      table.append(std::string_view(text, static_cast<std::size_t>(end - text)));
    }
    table.end_record();
    return;
  }
  for (const ColumnGroup& group : kColumnGroups) {
    if (!layout.enabled(group.number)) continue;
    Value values[kMostColumnsOfAGroup];
    std::size_t n = 0;
    // Values meet the group's row format by position, so they are gathered in column order, and
    // just the n filled ones are passed on.
    for (const Column& c : columns_of(group.number)) {
      values[n++] = c.is_real() ? Value::of_real(real_value(c, s, f))
                                : Value::of_integer(integer_value(c, s, f));
    }
    write_edited(table, layout.row_format(group.number), std::span<const Value>(values, n));
  }
  // Comes once after the loop, not once a group, because the groups share one line.
  write_edited(table, "(A)", {});
}

}  // namespace veskaron
