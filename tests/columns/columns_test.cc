// The column catalogue against the texts it must agree with: the groups'
// row formats, field for field, and the column tables of doc/reference.md
// and the manual page; and the shot values a layout asks for against those
// its rows show.
#include "columns/columns.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "output/netcdf/netcdf_columns.h"
#include "output/netcdf/netcdf_output.h"
#include "output/text/table_writer.h"
#include "quavgen/quavgen.h"
#include "record/frame_walk.h"
#include "support/e2e.h"
#include "textio/console_unit.h"
#include "textio/format.h"

namespace veskaron {
namespace {

std::string shape_text(bool real, int width, int decimals) {
  return real ? "F" + std::to_string(width) + "." + std::to_string(decimals)
              : "I" + std::to_string(width);
}

std::string shape_of(const Column& c) { return shape_text(c.is_real(), c.width, c.decimals); }

TEST(Columns, ShapesAreThoseOfTheRowFormats) {
  for (const ColumnGroup& group : kColumnGroups) {
    SCOPED_TRACE(group.number);
    std::vector<std::string> fields;
    for (const FormatItem& item : compile_format(group.row_format).items) {
      if (item.kind != FormatItem::Kind::kReal && item.kind != FormatItem::Kind::kInteger) continue;
      const std::string shape =
          shape_text(item.kind == FormatItem::Kind::kReal, item.width, item.decimals);
      for (int r = 0; r < item.repeat; ++r) fields.push_back(shape);
    }
    std::vector<std::string> shapes;
    for (const Column& c : columns_of(group.number)) shapes.push_back(shape_of(c));
    EXPECT_EQ(shapes, fields);
  }
}

// The manual page's text as a reader sees it, for the few escapes its
// column list uses.
std::string unescaped(std::string text) {
  const std::pair<std::string, std::string> escapes[] = {{"\\(mu", "×"}, {"\\-", "-"}};
  for (const auto& [from, to] : escapes) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
      at += to.size();
    }
  }
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The cells of a table line "| a | b | c |", without their blanks.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  for (std::size_t at = line.find("| "); at != std::string::npos;) {
    const std::size_t next = line.find(" |", at + 2);
    if (next == std::string::npos) break;
    cells.push_back(line.substr(at + 2, next - at - 2));
    at = line.find("| ", next + 1);
  }
  return cells;
}

// Each group's section of the reference: its width in the heading, its two
// header lines, then one table line per column in the catalogue's order.
TEST(Columns, ReferenceDescribesEveryColumnAsTheCatalogueDoes) {
  const std::vector<std::string> lines =
      lines_of(e2e::read_file(VESKARON_SOURCE_DIR "/doc/reference.md"));
  int group = 0;
  bool in_group = false;  // between a group's heading and the next heading
  std::size_t k = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (starts_with(line, "### Group ")) {
      if (group > 0) {
        EXPECT_EQ(k, first_column(group) + column_count(group)) << group;
      }
      ++group;
      SCOPED_TRACE(group);
      ASSERT_EQ(line.substr(10, 2), std::to_string(group) + ":");
      const ColumnGroup& g = kColumnGroups[static_cast<std::size_t>(group - 1)];
      EXPECT_EQ(line.substr(line.rfind(" (")), " (" + std::to_string(g.width) + " characters)");
      ASSERT_LT(i + 4, lines.size());
      EXPECT_EQ(lines[i + 2], "```");
      EXPECT_EQ("('" + lines[i + 3] + "',$)", g.header_format);
      EXPECT_EQ("('" + lines[i + 4] + "',$)", g.dashes_format);
      ASSERT_EQ(k, first_column(group));
      in_group = true;
      continue;
    }
    if (starts_with(line, "#")) in_group = false;
    if (!in_group || !starts_with(line, "| `")) continue;
    const std::vector<std::string> cells = cells_of(line);
    ASSERT_EQ(cells.size(), 5u) << line;
    ASSERT_LT(k, first_column(group) + column_count(group)) << "more columns than the catalogue";
    const Column& column = kColumns[k++];
    EXPECT_EQ(cells[0], "`" + std::string(column.name) + "`");
    EXPECT_EQ(cells[1], column.meaning);
    EXPECT_EQ(cells[2], column.unit.empty() ? "–" : column.unit) << column.name;
    EXPECT_EQ(cells[3], shape_of(column));
    EXPECT_EQ(cells[4], std::to_string(column.width));
  }
  EXPECT_EQ(group, kGroupCount);
  EXPECT_EQ(k, kColumnCount);
}

// The manual page's OUTPUT section: a heading per group with its width, then
// per column a tagged paragraph, its name in bold and a first line that
// begins with the field and the unit ("F9.5, degrees East: ...", "I2: ...").
TEST(Columns, ManualPageDescribesEveryColumnAsTheCatalogueDoes) {
  const std::string page = e2e::read_file(VESKARON_SOURCE_DIR "/veskaron.1");
  const std::size_t from = page.find("\n.SH OUTPUT\n");
  ASSERT_NE(from, std::string::npos);
  const std::vector<std::string> lines =
      lines_of(page.substr(from + 1, page.find("\n.SH ", from + 1) - from - 1));
  int group = 0;
  std::size_t k = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (starts_with(line, ".SS \"Group ")) {
      if (group > 0) {
        EXPECT_EQ(k, first_column(group) + column_count(group)) << group;
      }
      ++group;
      ASSERT_EQ(line.substr(11, 2), std::to_string(group) + ":");
      const std::size_t open = line.rfind(" (");
      EXPECT_EQ(line.substr(open), " (" + std::to_string(kColumnGroups[static_cast<std::size_t>(group - 1)].width) +
                                       " characters)\"");
      ASSERT_EQ(k, first_column(group));
      continue;
    }
    if (!starts_with(line, ".B ") || !starts_with(lines[i - 1], ".TP") || i + 1 >= lines.size()) {
      continue;
    }
    ASSERT_GT(group, 0);
    ASSERT_LT(k, first_column(group) + column_count(group)) << "more columns than the catalogue";
    const Column& want = kColumns[k++];
    EXPECT_EQ(unescaped(line.substr(3)), want.name);
    const std::string& field = lines[i + 1];
    const std::size_t colon = field.find(':');
    const std::size_t comma = field.find(", ");
    const bool has_unit = comma < colon;
    EXPECT_EQ(field.substr(0, has_unit ? comma : colon), shape_of(want)) << want.name;
    EXPECT_EQ(has_unit ? unescaped(field.substr(comma + 2, colon - comma - 2)) : "", want.unit)
        << want.name;
  }
  EXPECT_EQ(group, kGroupCount);
  EXPECT_EQ(k, kColumnCount);
}

// A frame whose every shot value differs from the defaults.
quavgen::Frame busy_frame() {
  quavgen::Frame f;
  f.set("et_seconds", 600000000).set("et_microseconds", 250000).set("frame_in_orbit", 17);
  f.set("orbit_number", 10417).set("orbit_model", 3).set("time_base", 100000000);
  f.set("frame_lat", 12000000).set("frame_lon", 137250000).set("sc_lat", 12000500);
  f.set("sc_lon", 137250800).set("sc_radius", 377000000).set("reference_radius", 339000000);
  f.set("areoid_radius", 339100000).set("sc_lat_delta", 100000).set("sc_lon_delta", -3000);
  f.set("sc_radius_delta", 2000).set("lat_delta", 100000).set("lon_delta", -3000);
  for (int i = 1; i <= 20; ++i) {
    f.set_shot("shot_planet_radius", i, 338600000 + 300 * i).set_shot("shot_range", i, 3900000);
    f.set_shot("shot_class", i, 1).set_shot("trigger_channel", i, 1 + i % 4);
  }
  f.set_all("pulse_energy", 1500).set_all("reflectivity", 21000).set_all("laser_energy", 4200);
  f.set_all("pulse_width", 95).set_all("optical_width", 88).set_all("energy_count", 120);
  f.set_all("width_count", 40).set_all("range_correction", 150);
  f.set_all("background", 300).set_all("threshold_setting", 180);
  return f;
}

// The values a layout asks for make the rows that all values make: a
// column that forgot a need would show a value of no shot.
TEST(Columns, ShotNeedsOfALayoutMakeItsRows) {
  const quavgen::Frame record = busy_frame();
  FrameValues frame;
  decode_frame_position(record.data(), frame);
  decode_frame_rest(record.data(), frame);
  for (int g = 1; g <= kGroupCount; ++g) {
    SCOPED_TRACE(g);
    GroupSwitches enabled{};
    enabled[static_cast<std::size_t>(g - 1)] = true;
    const TableLayout layout(enabled);
    std::string rows[2];
    for (int pass = 0; pass < 2; ++pass) {
      WalkSettings settings;
      settings.areodetic_switch = true;
      settings.needs = pass == 0 ? shot_need::kAll : layout.shot_needs();
      ConsoleUnit unit(ByteSink{-1, &rows[pass]});
      ShotValues shot;
      for (int i = 1; i <= 20; ++i) {
        compute_shot_values(record.data(), i, frame, CrossoverState{}, settings, shot);
        unit.append("|");
        write_table_row(unit, layout, shot, frame);
      }
    }
    EXPECT_EQ(rows[1], rows[0]);
  }
  EXPECT_EQ(shot_needs(GroupSwitches{true, false, false, false, false, false, false, false}), 0u);
}

// The netCDF variables of a layout: the position and its frame only where
// group 1 gives the shots' latitude and longitude, and every integer with a
// fill value below all it can hold.
TEST(Columns, NetcdfVariablesOfALayout) {
  struct Case {
    GroupSwitches groups;
    bool position;
  };
  const Case cases[] = {
      {{true, true, true, true, true, true, true, true}, true},
      {{true, false, false, false, false, false, false, false}, true},
      // The spacecraft's latitude and longitude are no shot position.
      {{false, true, true, true, true, true, true, true}, false},
  };
  for (const Case& c : cases) {
    const ColumnRows rows(c.groups);
    SCOPED_TRACE(rows.columns().front().name);
    EXPECT_EQ(rows.containers().size(), c.position ? 1u : 0u);
    for (const NcColumn& column : rows.columns()) {
      SCOPED_TRACE(column.name);
      const bool is_position = column.name == "lat_North" || column.name == "long_East";
      EXPECT_EQ(column.coordinates, c.position && !is_position ? "lat_North long_East" : "");
      EXPECT_EQ(column.grid_mapping, c.position ? "crs" : "");
      EXPECT_NE(column.units, "");
    }
    const auto comment = std::find_if(rows.attributes().begin(), rows.attributes().end(),
                                      [](const NcAttribute& a) { return a.name == "comment"; });
    ASSERT_NE(comment, rows.attributes().end());
    EXPECT_EQ(comment->text.find("crs") != std::string::npos, c.position);
  }
  for (const Column& column : kColumns) {
    if (column.is_real()) continue;
    SCOPED_TRACE(column.name);
    const std::size_t bits = 8 * nc_type_bytes(netcdf_type(column));
    const std::int64_t most = bits == 64 ? INT64_MAX : (std::int64_t{1} << (bits - 1)) - 1;
    EXPECT_LT(netcdf_fill(column), column.least);
    EXPECT_LE(column.most, most);
  }
}

TEST(Columns, CommandLineAsAShellTakesItBack) {
  EXPECT_EQ(shell_command_line("veskaron", {}), "veskaron");
  EXPECT_EQ(shell_command_line("veskaron", {"--format=netcdf", "orbit_01.b", "x/y-2,3:4+@%"}),
            "veskaron --format=netcdf orbit_01.b x/y-2,3:4+@%");
  EXPECT_EQ(shell_command_line("veskaron", {"a b.lis", "it's", "", "$HOME", "*.b"}),
            "veskaron 'a b.lis' 'it'\\''s' '' '$HOME' '*.b'");
}

}  // namespace
}  // namespace veskaron
