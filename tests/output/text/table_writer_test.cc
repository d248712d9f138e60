/*
 * Checks the text table's header and rows byte for byte against texts written out by hand. One set
 * of tables holds the expected header lines, formats and fields of the eight column groups, and
 * row_values() makes the input that must edit to those fields, so the two have to change together.
 * The fixture sends what a test writes through a TableUnit into a temporary file, closes it and
 * compares what the file then holds. The tests go from single groups to the full line, then to
 * overflow, non-finite values, the pending header flag and line ends.
 */
#include "output/text/table_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "record/shot.h"
#include "support/e2e.h"
#include "textio/table_unit.h"

namespace veskaron {
namespace {

// Expected texts of one column group, kept apart from kColumnGroups so that a slip in the
// product's own table shows up as a difference. Names and dashes are the bare line text;
// ColumnGroupTable adds the format quoting around them.
struct GroupText {
  const char* switch_label;
  const char* names;
  const char* dashes;
  // Compared character for character with the group's format, so even an equivalent spelling
  // fails. The closing $ keeps the line open for the next group.
  const char* row_format;
  // Sum of the format's field widths, blanks included: for group 1, 9 + 10 + 11 + 10 + 12 + 2 * 2
  // = 56.
  int width;
};

// The eight groups as the table's reader sees them.
const GroupText kGroups[8] = {
    {"shot location, topo, flags:", "long_East lat_North topography TESKrange  planet_rad c A",
     "---.-----  --.-----  ------.-- ------.-- --------.-- - -",
     "(F9.5,F10.5,F11.2,F10.2,F12.2,2I2,$)", 56},
    {"BRX location:", "  SC_long   SC_lat     SC_radius", " ---.----- ---.----- --------.--",
     "(2F10.5,F12.2,$)", 32},
    {"angle, ET, areodetic_lat, areoid:", " offndr  EphemerisTime  areod_lat areoid_rad",
     " --.--- ---------------  --.-----  ------.--", "(F7.3,F16.5,F10.5,F11.2,$)", 44},
    {"shot #, packet #, rev #, HXV #:", " shot pkt  orbit hx", " ---  ---- ----- --",
     "(I4,I6,I6,I3,$)", 19},
    {"solar time, phase, incidence:", " hrlcl  s_phas s_inc ", " --.--- ---.-- ---.--",
     "(F7.3,2F7.2,$)", 21},
    {"range walk & pulse statistics:", " emissn  Rcorr     PWT  Sigopt  Elaser PulseE Ref*T%",
     " ---.--  -----   ---.-  ------   ----- ------ --.---", "(F7.2,F7.2,2F8.1,F8.2,F7.0,F7.3,$)",
     52},
    {"background, threshold, raw pulse:", "  bkgrd th_mV Wct Ect", "  ----- ------ -- ---",
     "(I7,F7.1,I3,I4,$)", 21},
    {"range window, range delay:", " R_wnd   R_dly ", " ------ -------", "(F7.0,F8.0,$)", 15},
};

// A row's fields for the values of row_values(), group by group, worked out
// by hand from the editing rules.
const char* const kRowText[8] = {
    "123.45679 -45.12346   -1234.57 400123.46  3395123.46 2 4",
    "    .50000   -.25000  3789123.46",
    "   .000 656123456.12346   -.25000 3392000.00",
    "  41 16383-12345 -1",
    " 24.000    .13 180.00",
    "   2.67 655.35  6553.5      .0  655.35 65535. 65.535",
    "-123456   38.2-99 255",
    "  1234.      0.",
};

// A scaled value with the stored count it comes from, as the shot step
// makes them: the text fields show the count's digits.
void set_counted(double& value, std::int32_t& count, std::int32_t stored, double scale) {
  // Both have to be set together, or the field's text and its value would disagree: a stored
  // 40012346 with scale 0.01 gives the value 400123.46 and the same digits in the text.
  count = stored;
  value = stored * scale;
}

// Sets the fields of all eight groups to values that reach the edges of the editing rules. A
// changed value here needs its text in kRowText worked out again.
void row_values(ShotValues& s, FrameValues& f) {
  s.long_East = 123.456789;
  s.lat_North = -45.123456;
  s.topography = -1234.567;
  set_counted(s.TESKrange, s.TESKrange_count, 40012346, 0.01);
  s.planet_rad = 3395123.456;
  s.c = 2;
  s.A = 4;
  s.SC_long = 0.5;
  s.SC_lat = -0.25;
  s.SC_radius = 3789123.456;
  f.offndr = -0.0004;  // rounds to zero: no minus sign
  s.EphemerisTime = 656123456.123456;
  s.areod_lat = -0.25;
  s.areoid_rad = 3392000.004;
  s.shot = 41;
  f.pkt = 16383;
  // Takes all six characters of its I6 field, so it stands right against the packet number:
  // 16383-12345.
  f.orbit = -12345;
  f.hx = -1;
  // Rounding to three decimals carries through the whole fraction: 24.000.
  f.hrlcl = 23.9996;
  f.s_phas = 0.125;  // an exact tie rounds away from zero
  f.s_inc = 179.995;
  f.emissn = 2.675;  // lies below the tie
  set_counted(s.Rcorr, s.Rcorr_count, 65535, 0.01);
  set_counted(s.PWT, s.PWT_count, 65535, static_cast<double>(0.1f));
  // A zero count shows as .0, with no digit before the point.
  set_counted(s.Sigopt, s.Sigopt_count, 0, static_cast<double>(0.1f));
  set_counted(s.Elaser, s.Elaser_count, 65535, static_cast<double>(0.01f));
  set_counted(s.PulseE, s.PulseE_count, 65535, 1.0);
  set_counted(s.RefT_pct, s.RefT_count, 65535, static_cast<double>(0.001f));
  // Seven characters in an I7 field: no blank is left between it and the group before.
  s.bkgrd = -123456;
  s.th_mV = 50 * static_cast<double>(0.763f);  // just above 38.15
  s.Wct = -99;
  s.Ect = 255;
  f.R_wnd = 1234.0;
  // Rounds to zero in F8.0 and loses its sign; with no decimals to show, the zero digit itself
  // stays: "0.".
  f.R_dly = -0.3;
}

// Turns group numbers, counted from 1, into switches counted from 0: {2, 7} sets g[1] and g[6].
// The numbers must lie in 1 to 8, as the index is not checked; an empty list leaves all groups
// off.
std::array<bool, 8> groups(std::initializer_list<int> enabled) {
  std::array<bool, 8> g{};
  for (int n : enabled) g[static_cast<std::size_t>(n - 1)] = true;
  return g;
}

// The last line gets its line end too, and an empty list gives an empty string.
std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

class TableWriterTest : public testing::Test {
 protected:
  // The bytes a table file holds after `body` has written to it.
  template <typename Body>
  std::string written(Body body) {
    // The counter gives each call within a test a file of its own: t1.tab, t2.tab and so on.
    const std::string path = dir_.path() + "/t" + std::to_string(++files_) + ".tab";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function returns a string.
    EXPECT_GE(fd, 0);
    TableUnit unit = TableUnit::adopt(fd, path);
    body(unit);
    // Has to come before the read: rows gather in the unit's buffer, and the file may lack them
    // until it is closed.
    unit.close();
    return e2e::read_file(path);
  }

  std::string header(const std::array<bool, 8>& enabled) {
    return written([&](TableUnit& unit) {
      // A fresh flag for each call, so the header is due each time; it must come back cleared even
      // when no group is enabled.
      bool pending = true;
      write_table_header(unit, TableLayout(enabled), true, pending);
      EXPECT_FALSE(pending);
    });
  }

  std::string row(const std::array<bool, 8>& enabled, const ShotValues& s, const FrameValues& f) {
    return written([&](TableUnit& unit) { write_table_row(unit, TableLayout(enabled), s, f); });
  }

  // One row of the hand-checked values, with `change` applied first.
  template <typename Change>
  std::string row_with(const std::array<bool, 8>& enabled, Change change) {
    ShotValues s;
    FrameValues f;
    row_values(s, f);
    // Runs after row_values(), so that a test overrides just the fields it is about and the others
    // keep their hand-checked text.
    change(s, f);
    return row(enabled, s, f);
  }

  e2e::TempDir dir_;
  int files_ = 0;
};

TEST_F(TableWriterTest, ColumnGroupTable) {
  int total = 0;
  for (int g = 1; g <= 8; ++g) {
    SCOPED_TRACE(g);
    // Also pins the order of the table: the group numbered g has to sit at index g - 1.
    const ColumnGroup& group = kColumnGroups[static_cast<std::size_t>(g - 1)];
    const GroupText& text = kGroups[g - 1];
    EXPECT_EQ(group.number, g);
    EXPECT_EQ(group.switch_label, text.switch_label);
    // For group 8 this builds (' R_wnd   R_dly ',$).
    EXPECT_EQ(group.header_format, std::string("('") + text.names + "',$)");
    EXPECT_EQ(group.dashes_format, std::string("('") + text.dashes + "',$)");
    EXPECT_EQ(group.row_format, text.row_format);
    EXPECT_EQ(group.width, text.width);
    total += group.width;
  }
  EXPECT_EQ(total, 260);
}

TEST_F(TableWriterTest, EachGroupAloneHasItsWidth) {
  ShotValues s;
  FrameValues f;
  row_values(s, f);
  for (int g = 1; g <= 8; ++g) {
    SCOPED_TRACE(g);
    const GroupText& text = kGroups[g - 1];
    // These three check the test's own tables first, so that a miscounted blank in an expected
    // text is not taken for a fault of the writer.
    ASSERT_EQ(std::string(text.names).size(), static_cast<std::size_t>(text.width));
    ASSERT_EQ(std::string(text.dashes).size(), static_cast<std::size_t>(text.width));
    ASSERT_EQ(std::string(kRowText[g - 1]).size(), static_cast<std::size_t>(text.width));
    EXPECT_EQ(header(groups({g})), crlf({text.names, text.dashes}));
    EXPECT_EQ(row(groups({g}), s, f), crlf({kRowText[g - 1]}));
  }
}

// Sets just the seven fields of group 1 and spells the lines out in full, independent of the
// tables above.
TEST_F(TableWriterTest, RowExampleOfTheDefaultLayout) {
  ShotValues s;
  s.long_East = 123.456789;
  s.lat_North = -45.123456;
  s.topography = -1234.567;
  set_counted(s.TESKrange, s.TESKrange_count, 40012346, 0.01);
  s.planet_rad = 3395123.456;
  s.c = 2;
  s.A = 4;
  EXPECT_EQ(row(groups({1}), s, FrameValues{}),
            "123.45679 -45.12346   -1234.57 400123.46  3395123.46 2 4\r\n");
  EXPECT_EQ(header(groups({1})),
            "long_East lat_North topography TESKrange  planet_rad c A\r\n"
            "---.-----  --.-----  ------.-- ------.-- --------.-- - -\r\n");
}

TEST_F(TableWriterTest, AllEightGroupsMakeLinesOf260) {
  const auto all = groups({1, 2, 3, 4, 5, 6, 7, 8});
  // The groups join with nothing between them; the blanks that part them belong to the fields and
  // names themselves.
  std::string names, dashes, fields;
  for (int g = 0; g < 8; ++g) {
    names += kGroups[g].names;
    dashes += kGroups[g].dashes;
    fields += kRowText[g];
  }
  ASSERT_EQ(fields.size(), 260u);
  EXPECT_EQ(header(all), crlf({names, dashes}));
  ShotValues s;
  FrameValues f;
  row_values(s, f);
  EXPECT_EQ(row(all, s, f), crlf({fields}));
}

TEST_F(TableWriterTest, GroupsTwoAndSevenSideBySide) {
  const auto two_seven = groups({2, 7});
  EXPECT_EQ(header(two_seven),
            "  SC_long   SC_lat     SC_radius  bkgrd th_mV Wct Ect\r\n"
            " ---.----- ---.----- --------.--  ----- ------ -- ---\r\n");
  const std::string r = row_with(two_seven, [](ShotValues&, FrameValues&) {});
  EXPECT_EQ(r, "    .50000   -.25000  3789123.46-123456   38.2-99 255\r\n");
  // Widths 32 and 21, then the two bytes of the line end.
  EXPECT_EQ(r.size(), 53u + 2u);
}

// Switching all groups off still leaves the line structure: two empty header lines and one empty
// line per row.
TEST_F(TableWriterTest, NoGroupGivesEmptyLines) {
  EXPECT_EQ(header(groups({})), "\r\n\r\n");
  EXPECT_EQ(row_with(groups({}), [](ShotValues&, FrameValues&) {}), "\r\n");
}

TEST_F(TableWriterTest, NarrowFieldsOverflowToAsterisks) {
  struct Case {
    const char* what;
    int group;
    void (*change)(ShotValues&, FrameValues&);
    // Counted from the widths before it: c follows 9 + 10 + 11 + 10 + 12 = 52 characters, and
    // PulseE follows 7 + 7 + 8 + 8 + 8 = 38.
    std::size_t at;  // of the field within the group
    // Must be as long as the field is wide, since its length also says how much of the row is
    // replaced below. The cases sit on both sides of the limit: -99999999 counts make -999999.99,
    // which fills ten characters, while -100000000 would need eleven.
    const char* field;
  };
  const Case kCases[] = {
      {"c 100", 1, [](ShotValues& s, FrameValues&) { s.c = 100; }, 52, "**"},
      {"c -10", 1, [](ShotValues& s, FrameValues&) { s.c = -10; }, 52, "**"},
      {"c 99", 1, [](ShotValues& s, FrameValues&) { s.c = 99; }, 52, "99"},
      {"c -9", 1, [](ShotValues& s, FrameValues&) { s.c = -9; }, 52, "-9"},
      {"A -10", 1, [](ShotValues& s, FrameValues&) { s.A = -10; }, 54, "**"},
      {"A 100", 1, [](ShotValues& s, FrameValues&) { s.A = 100; }, 54, "**"},
      {"A 32771", 1, [](ShotValues& s, FrameValues&) { s.A = 32771; }, 54, "**"},
      {"Wct -100", 7, [](ShotValues& s, FrameValues&) { s.Wct = -100; }, 14, "***"},
      {"Wct -128", 7, [](ShotValues& s, FrameValues&) { s.Wct = -128; }, 14, "***"},
      {"Wct 127", 7, [](ShotValues& s, FrameValues&) { s.Wct = 127; }, 14, "127"},
      {"shot 10000", 4, [](ShotValues& s, FrameValues&) { s.shot = 10000; }, 0, "****"},
      {"shot 9999", 4, [](ShotValues& s, FrameValues&) { s.shot = 9999; }, 0, "9999"},
      {"shot -1000", 4, [](ShotValues& s, FrameValues&) { s.shot = -1000; }, 0, "****"},
      {"hx -100", 4, [](ShotValues&, FrameValues& f) { f.hx = -100; }, 16, "***"},
      {"hx -32768", 4, [](ShotValues&, FrameValues& f) { f.hx = -32768; }, 16, "***"},
      {"bkgrd -1234567", 7, [](ShotValues& s, FrameValues&) { s.bkgrd = -1234567; }, 0, "*******"},
      {"TESKrange 10^9 counts", 1,
       [](ShotValues& s, FrameValues&) { set_counted(s.TESKrange, s.TESKrange_count, 1000000000, 0.01); },
       30, "**********"},
      {"TESKrange -10^8 counts", 1,
       [](ShotValues& s, FrameValues&) { set_counted(s.TESKrange, s.TESKrange_count, -100000000, 0.01); },
       30, "**********"},
      {"TESKrange -99999999 counts", 1,
       [](ShotValues& s, FrameValues&) { set_counted(s.TESKrange, s.TESKrange_count, -99999999, 0.01); },
       30, "-999999.99"},
      {"PulseE 1234567", 6, [](ShotValues& s, FrameValues&) { set_counted(s.PulseE, s.PulseE_count, 1234567, 1.0); }, 38,
       "*******"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string r = row_with(groups({c.group}), c.change);
    const std::size_t width = static_cast<std::size_t>(kGroups[c.group - 1].width);
    // An overflowing field must not push the line wider; the cuts by position below rely on that.
    ASSERT_EQ(r.size(), width + 2);
    const std::string field(c.field);
    EXPECT_EQ(r.substr(c.at, field.size()), field);
    // The rest of the line is untouched.
    std::string expected = std::string(kRowText[c.group - 1]) + "\r\n";
    expected.replace(c.at, field.size(), field);
    EXPECT_EQ(r, expected);
  }
}

TEST_F(TableWriterTest, NonFiniteRealsFillTheirField) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (double x : {kInf, -kInf, kNaN}) {
    SCOPED_TRACE(x);
    // Two fields of different width, F10.5 and F16.5, take the same value, so the run of asterisks
    // has to follow the field: 10 and then 16.
    const std::string r = row_with(groups({1, 3}), [x](ShotValues& s, FrameValues&) {
      s.EphemerisTime = x;
      s.lat_North = x;
    });
    EXPECT_EQ(r, std::string("123.45679**********   -1234.57 400123.46  3395123.46 2 4") +
                     "   .000****************   -.25000 3392000.00\r\n");
  }
}

TEST_F(TableWriterTest, NoDigitBeforeThePoint) {
  const std::string r = row_with(groups({1, 3}), [](ShotValues& s, FrameValues&) {
    s.lat_North = 0.5;
    s.areod_lat = -0.25;
  });
  EXPECT_EQ(r.substr(9, 10), "    .50000");
  // areod_lat starts after the 56 characters of group 1 and the 7 + 16 of the two fields before it
  // in group 3.
  EXPECT_EQ(r.substr(56 + 23, 10), "   -.25000");
}

TEST_F(TableWriterTest, HeaderOnlyWhilePending) {
  const auto layout_groups = groups({4});
  const std::string text = written([&](TableUnit& unit) {
    const TableLayout layout(layout_groups);
    ShotValues s;
    FrameValues f;
    row_values(s, f);
    // One flag serves both header calls, which is what makes the second call write nothing.
    bool pending = true;
    write_table_header(unit, layout, true, pending);
    EXPECT_FALSE(pending);
    write_table_row(unit, layout, s, f);
    write_table_header(unit, layout, true, pending);  // a later data file
    EXPECT_FALSE(pending);
    // Tells the second row from the first in the expected text.
    s.shot = 42;
    write_table_row(unit, layout, s, f);
  });
  EXPECT_EQ(text, crlf({" shot pkt  orbit hx", " ---  ---- ----- --", "  41 16383-12345 -1",
                        "  42 16383-12345 -1"}));

  // Without header lines nothing is written, pending or not.
  const std::string bare = written([&](TableUnit& unit) {
    bool pending = true;
    write_table_header(unit, TableLayout(layout_groups), false, pending);
  });
  EXPECT_EQ(bare, "");
}

TEST_F(TableWriterTest, LinesEndWithCarriageReturnLineFeed) {
  const std::string text = written([](TableUnit& unit) {
    const TableLayout layout(groups({1, 8}));
    bool pending = true;
    write_table_header(unit, layout, true, pending);
    ShotValues s;
    FrameValues f;
    row_values(s, f);
    for (int k = 0; k < 3; ++k) write_table_row(unit, layout, s, f);
  });
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\n') {
      ++lines;
      // Stops the test before the look back could step in front of the first byte.
      ASSERT_GT(at, 0u);
      EXPECT_EQ(text[at - 1], '\r');
    } else if (text[at] == '\r') {
      ASSERT_LT(at + 1, text.size());
      EXPECT_EQ(text[at + 1], '\n');
    }
  }
  // Two header lines and three rows.
  EXPECT_EQ(lines, 5u);
  // Each line holds 56 + 15 characters and its two end bytes, 365 bytes in all, so stray bytes
  // between lines would show here.
  EXPECT_EQ(text.size(), 5u * (56 + 15 + 2));
}

}  // namespace
}  // namespace veskaron
