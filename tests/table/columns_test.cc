// The column catalogue against the texts it must agree with: the groups'
// row formats, field for field, and the README's column tables; and the
// shot values a layout asks for against those its rows show.
#include "table/columns.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "quavgen/quavgen.h"
#include "record/frame_walk.h"
#include "support/e2e.h"
#include "table/table_writer.h"
#include "textio/format.h"
#include "textio/console_unit.h"

namespace veskaron {
namespace {

std::string shape_of(const Column& c) {
  return c.is_real() ? "F" + std::to_string(c.width) + "." + std::to_string(c.decimals)
                     : "I" + std::to_string(c.width);
}

TEST(Columns, ShapesAreThoseOfTheRowFormats) {
  for (const ColumnGroup& group : kColumnGroups) {
    SCOPED_TRACE(group.number);
    std::vector<std::string> fields;
    for (const FormatItem& item : compile_format(group.row_format).items) {
      if (item.kind != FormatItem::Kind::kReal && item.kind != FormatItem::Kind::kInteger) continue;
      const std::string shape =
          item.kind == FormatItem::Kind::kReal
              ? "F" + std::to_string(item.width) + "." + std::to_string(item.decimals)
              : "I" + std::to_string(item.width);
      for (int r = 0; r < item.repeat; ++r) fields.push_back(shape);
    }
    std::vector<std::string> shapes;
    for (const Column& c : columns_of(group.number)) shapes.push_back(shape_of(c));
    EXPECT_EQ(shapes, fields);
  }
}

// Each group's section of the README: its width in the heading, its two
// header lines, then one table line per column in the catalogue's order.
TEST(Columns, ReadmeDescribesEveryColumnAsTheCatalogueDoes) {
  const std::string readme = e2e::read_file(VESKARON_SOURCE_DIR "/README.md");
  const std::regex heading(R"(### Group (\d): .* \((\d+) characters\)\n\n```\n(.*)\n(.*)\n```)");
  const std::regex column_line(R"(\| `([^`]+)` \| (.*) \| (.*) \| ([FI][0-9.]+) \| (\d+) \|)");
  int groups_seen = 0;
  std::size_t columns_seen = 0;
  for (auto m = std::sregex_iterator(readme.begin(), readme.end(), heading);
       m != std::sregex_iterator(); ++m) {
    const int g = std::stoi((*m)[1]);
    SCOPED_TRACE(g);
    ASSERT_EQ(g, groups_seen + 1);
    ++groups_seen;
    const ColumnGroup& group = kColumnGroups[static_cast<std::size_t>(g - 1)];
    EXPECT_EQ(std::stoi((*m)[2]), group.width);
    EXPECT_EQ("('" + (*m)[3].str() + "',$)", group.header_format);
    EXPECT_EQ("('" + (*m)[4].str() + "',$)", group.dashes_format);
    // The column lines up to the next heading.
    const std::size_t from = static_cast<std::size_t>(m->position(0) + m->length(0));
    const std::size_t to = readme.find("\n#", from);
    const std::string section = readme.substr(from, to - from);
    std::vector<const Column*> described;
    std::size_t k = first_column(g);
    for (auto c = std::sregex_iterator(section.begin(), section.end(), column_line);
         c != std::sregex_iterator(); ++c, ++k) {
      ASSERT_LT(k, first_column(g) + column_count(g)) << "more columns than the catalogue";
      const Column& column = kColumns[k];
      EXPECT_EQ((*c)[1].str(), column.name);
      EXPECT_EQ((*c)[2].str(), column.meaning);
      EXPECT_EQ((*c)[3].str(), column.unit.empty() ? "–" : column.unit) << column.name;
      EXPECT_EQ((*c)[4].str(), shape_of(column));
      EXPECT_EQ(std::stoi((*c)[5]), column.width);
      ++columns_seen;
    }
    EXPECT_EQ(k, first_column(g) + column_count(g));
  }
  EXPECT_EQ(groups_seen, kGroupCount);
  EXPECT_EQ(columns_seen, kColumnCount);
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

// The manual page's OUTPUT section: a heading per group with its width, then
// per column its name in bold and a line beginning with its field and unit.
TEST(Columns, ManualPageDescribesEveryColumnAsTheCatalogueDoes) {
  const std::string page = e2e::read_file(VESKARON_SOURCE_DIR "/veskaron.1");
  const std::size_t from = page.find("\n.SH OUTPUT\n");
  ASSERT_NE(from, std::string::npos);
  const std::string output = page.substr(from, page.find("\n.SH ", from + 1) - from);
  const std::regex heading(R"re(\n\.SS "Group (\d): .* \((\d+) characters\)")re");
  const std::regex column(R"re(\n\.TP(?: 12)?\n\.B (\S+)\n([FI][0-9.]+)(?:, ([^:]*))?:)re");
  int groups_seen = 0;
  std::size_t k = 0;
  for (auto m = std::sregex_iterator(output.begin(), output.end(), heading);
       m != std::sregex_iterator(); ++m) {
    const int g = std::stoi((*m)[1]);
    SCOPED_TRACE(g);
    ASSERT_EQ(g, groups_seen + 1);
    ++groups_seen;
    EXPECT_EQ(std::stoi((*m)[2]), kColumnGroups[static_cast<std::size_t>(g - 1)].width);
    const std::size_t start = static_cast<std::size_t>(m->position(0) + m->length(0));
    const std::string section = output.substr(start, output.find("\n.SS ", start) - start);
    ASSERT_EQ(k, first_column(g));
    for (auto c = std::sregex_iterator(section.begin(), section.end(), column);
         c != std::sregex_iterator(); ++c, ++k) {
      ASSERT_LT(k, first_column(g) + column_count(g)) << "more columns than the catalogue";
      const Column& want = kColumns[k];
      EXPECT_EQ(unescaped((*c)[1]), want.name);
      EXPECT_EQ((*c)[2].str(), shape_of(want)) << want.name;
      EXPECT_EQ(unescaped((*c)[3]), want.unit) << want.name;
    }
    EXPECT_EQ(k, first_column(g) + column_count(g));
  }
  EXPECT_EQ(groups_seen, kGroupCount);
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

}  // namespace
}  // namespace veskaron
