#include "table/table_writer.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "record/shot.h"
#include "textio/edit.h"
#include "textio/field_editors.h"
#include "textio/text_unit.h"
#include "textio/writers.h"

namespace veskaron {

static_assert(kRowScratch >= kFieldScratch);

namespace {

using field_detail::edit_int;
using field_detail::edit_real;

// Column k's value, read straight from its member.
template <std::size_t K>
[[gnu::always_inline]] inline auto shot_value(const ShotValues& s) {
  constexpr ColumnMember m = kColumns[K].member;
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
  std::size_t width = 0;
  for (std::size_t j = k;
       j < kColumnCount && kColumns[j].frame_shared() && kColumns[j].group == kColumns[k].group;
       ++j) {
    width += static_cast<std::size_t>(kColumns[j].width);
  }
  return width;
}

template <std::size_t K>
[[gnu::always_inline]] inline char* write_column(char* p, const ShotValues& s, const FrameText& f) {
  constexpr Column c = kColumns[K];
  if constexpr (!c.frame_shared()) {
    return edit_column<K>(p, shot_value<K>(s));
  } else if constexpr (K > 0 && kColumns[K - 1].frame_shared() &&
                       kColumns[K - 1].group == c.group) {
    return p;  // copied with the column before it
  } else {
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

template <int G>
char* write_group(char* p, const ShotValues& s, const FrameText& f) {
  return write_columns<G>(p, s, f, std::make_index_sequence<column_count(G)>{});
}

template <std::size_t... I>
constexpr std::array<GroupWriter, kGroupCount> group_writers(std::index_sequence<I...>) {
  return {&write_group<static_cast<int>(I) + 1>...};
}
constexpr std::array<GroupWriter, kGroupCount> kGroupWriters =
    group_writers(std::make_index_sequence<kGroupCount>{});

// Edited in column order, so the scratch an editor writes past its field
// is written over by the next field.
template <std::size_t... K>
[[gnu::always_inline]] inline void edit_frame_fields(const TableLayout& layout,
                                                     const FrameValues& f, char* text,
                                                     std::index_sequence<K...>) {
  (
      [&] {
        if constexpr (kColumns[K].frame_shared()) {
          if (layout.enabled(kColumns[K].group)) {
            edit_column<K>(text + frame_text_offset(K), frame_value<K>(f));
          }
        }
      }(),
      ...);
}

}  // namespace

TableLayout::TableLayout(const GroupSwitches& group_enabled)
    : enabled_(group_enabled),
      row_width_(veskaron::row_width(group_enabled)),
      shot_needs_(veskaron::shot_needs(group_enabled)) {
  for (std::size_t g = 0; g < kColumnGroups.size(); ++g) {
    row_formats_[g] = compile_format(kColumnGroups[g].row_format);
    if (enabled_[g]) writers_[writer_count_++] = kGroupWriters[g];
  }
}

void write_table_header(TextUnit& table, const TableLayout& layout, bool header_lines,
                        bool& header_pending) {
  if (!header_lines || !header_pending) return;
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

void format_frame_text(const TableLayout& layout, const FrameValues& f, FrameText& text) {
  edit_frame_fields(layout, f, text.text, std::make_index_sequence<kColumnCount>{});
}

void write_table_row(TextUnit& table, const TableLayout& layout, const ShotValues& s,
                     const FrameValues& f) {
  FrameText text;
  format_frame_text(layout, f, text);
  write_table_row(table, layout, s, text);
}

namespace {

constexpr std::size_t kMostColumnsOfAGroup = [] {
  std::size_t most = 0;
  for (int g = 1; g <= kGroupCount; ++g) most = std::max(most, column_count(g));
  return most;
}();

}  // namespace

void write_table_row_interpreted(TextUnit& table, const TableLayout& layout, const ShotValues& s,
                                 const FrameValues& f) {
  for (const ColumnGroup& group : kColumnGroups) {
    if (!layout.enabled(group.number)) continue;
    Value values[kMostColumnsOfAGroup];
    std::size_t n = 0;
    for (const Column& c : columns_of(group.number)) {
      values[n++] = c.is_real() ? Value::of_real(real_value(c, s, f))
                                : Value::of_integer(integer_value(c, s, f));
    }
    write_edited(table, layout.row_format(group.number), std::span<const Value>(values, n));
  }
  write_edited(table, "(A)", {});
}

}  // namespace veskaron
