#ifndef VESKARON_COLUMNS_COLUMNS_H_
#define VESKARON_COLUMNS_COLUMNS_H_

// The one description of the table's columns: the column groups as the
// user switches them, and every column with its shape, meaning and the
// member its value comes from. The row writers, the widths, the text that
// all rows of a frame share and the shot values a layout needs are all
// derived from here, so a new column is one more entry below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "record/shot.h"

namespace veskaron {

inline constexpr int kGroupCount = 8;

// One of the column groups. Header, dashes and row fields of a group have
// the same width, so every line of a table with the same groups enabled has
// the same length. The texts are format strings as the table writer takes
// them; the row format is the reference the column shapes below are checked
// against.
struct ColumnGroup {
  int number;                     // 1 to kGroupCount: also its place in every line
  std::string_view switch_label;  // as the parameter echo shows it
  std::string_view header_format;
  std::string_view dashes_format;
  std::string_view row_format;
  int width;
};

inline constexpr std::array<ColumnGroup, kGroupCount> kColumnGroups = {{
    {1, "shot location, topo, flags:",
     "('long_East lat_North topography TESKrange  planet_rad c A',$)",
     "('---.-----  --.-----  ------.-- ------.-- --------.-- - -',$)",
     "(F9.5,F10.5,F11.2,F10.2,F12.2,2I2,$)", 56},
    {2, "BRX location:", "('  SC_long   SC_lat     SC_radius',$)",
     "(' ---.----- ---.----- --------.--',$)", "(2F10.5,F12.2,$)", 32},
    {3, "angle, ET, areodetic_lat, areoid:", "(' offndr  EphemerisTime  areod_lat areoid_rad',$)",
     "(' --.--- ---------------  --.-----  ------.--',$)", "(F7.3,F16.5,F10.5,F11.2,$)", 44},
    {4, "shot #, packet #, rev #, HXV #:", "(' shot pkt  orbit hx',$)", "(' ---  ---- ----- --',$)",
     "(I4,I6,I6,I3,$)", 19},
    {5, "solar time, phase, incidence:", "(' hrlcl  s_phas s_inc ',$)",
     "(' --.--- ---.-- ---.--',$)", "(F7.3,2F7.2,$)", 21},
    {6,
     "range walk & pulse statistics:", "(' emissn  Rcorr     PWT  Sigopt  Elaser PulseE Ref*T%',$)",
     "(' ---.--  -----   ---.-  ------   ----- ------ --.---',$)",
     "(F7.2,F7.2,2F8.1,F8.2,F7.0,F7.3,$)", 52},
    {7, "background, threshold, raw pulse:", "('  bkgrd th_mV Wct Ect',$)",
     "('  ----- ------ -- ---',$)", "(I7,F7.1,I3,I4,$)", 21},
    {8, "range window, range delay:", "(' R_wnd   R_dly ',$)", "(' ------ -------',$)",
     "(F7.0,F8.0,$)", 15},
}};

// The group switches of a run, group g at g - 1.
using GroupSwitches = std::array<bool, kGroupCount>;

enum class ColumnType : std::uint8_t { kReal, kInteger };

// The member a column shows: one of the shot's values, or one of its
// frame's, which all rows of the frame share.
using ColumnMember =
    std::variant<double ShotValues::*, std::int32_t ShotValues::*, double FrameValues::*,
                 std::int32_t FrameValues::*, std::int16_t FrameValues::*>;

// One column: a real is edited as Fw.d, an integer as Iw.
struct Column {
  int group;
  std::string_view name;     // as the column-name line shows it
  std::string_view meaning;  // one line, for the reader of the table
  std::string_view unit;     // empty for a plain number
  ColumnType type;
  int width;
  int decimals;  // 0 for an integer
  // An integer's least and most value, from the width and sign of the
  // record field it comes from: a typed table (netCDF) stores it in a type
  // that holds them and has a value below them to mean "no value". 0 for
  // a real.
  std::int64_t least;
  std::int64_t most;
  ColumnMember member;
  ShotNeeds needs;  // the shot values the shot step must make for it
  // For a real that is a stored count scaled by 10^-decimals, the count:
  // its digits are those the field shows, the point `decimals` places from
  // the right, so a text field can be laid out from it without the real.
  std::int32_t ShotValues::* count = nullptr;
  // For a netCDF table: the variable's name where the column's is not a
  // valid one (empty: the column's), its CF standard name (empty: none) and
  // a comment that long_name leaves out (empty: none).
  std::string_view variable = {};
  std::string_view standard_name = {};
  std::string_view comment = {};

  constexpr bool is_real() const { return type == ColumnType::kReal; }
  // True when the value is the frame's, the same in all rows of a frame.
  constexpr bool frame_shared() const { return member.index() >= 2; }
};

constexpr Column real_column(int group, std::string_view name, std::string_view meaning,
                             std::string_view unit, int width, int decimals, ColumnMember member,
                             ShotNeeds needs, std::int32_t ShotValues::* count = nullptr) {
  return {group, name, meaning, unit, ColumnType::kReal, width, decimals, 0, 0, member, needs, count};
}

constexpr Column integer_column(int group, std::string_view name, std::string_view meaning,
                                std::string_view unit, int width, std::int64_t least,
                                std::int64_t most, ColumnMember member, ShotNeeds needs) {
  return {group, name, meaning, unit, ColumnType::kInteger, width, 0, least, most, member, needs};
}

// The netCDF facts of a column that has them.
constexpr Column netcdf_named(Column c, std::string_view variable) {
  c.variable = variable;
  return c;
}
constexpr Column standard_named(Column c, std::string_view standard_name) {
  c.standard_name = standard_name;
  return c;
}
constexpr Column commented(Column c, std::string_view comment) {
  c.comment = comment;
  return c;
}

// The ranges of the record fields that integer columns show.
inline constexpr std::int64_t kInt8Least = -128, kInt8Most = 127;
inline constexpr std::int64_t kInt16Least = -32768, kInt16Most = 32767;
inline constexpr std::int64_t kInt32Least = -2147483648LL, kInt32Most = 2147483647;

// Every column, in the order of the lines: by group, and within a group in
// the order its row format takes the values.
inline constexpr Column kColumns[] = {
    standard_named(
        real_column(1, "long_East",
                    "longitude of the shot's ground point, brought into 0 to 360 by one turn at most",
                    "degrees East", 9, 5, &ShotValues::long_East, 0),
        "longitude"),
    standard_named(real_column(1, "lat_North", "areocentric latitude of the shot's ground point",
                               "degrees", 10, 5, &ShotValues::lat_North, 0),
                   "latitude"),
    real_column(1, "topography", "height of the shot's corrected planetary radius above the areoid",
                "m", 11, 2, &ShotValues::topography, 0),
    real_column(1, "TESKrange", "range of the shot", "m", 10, 2, &ShotValues::TESKrange, 0,
                &ShotValues::TESKrange_count),
    real_column(1, "planet_rad", "planetary radius of the shot after the crossover correction", "m",
                12, 2, &ShotValues::planet_rad, 0),
    integer_column(1, "c", "trigger channel of the shot, normally 1 to 4", "", 2,
                   kInt8Least, kInt8Most, &ShotValues::c, 0),
    integer_column(1, "A", "the frame's flags, plus 4 for a noise or cloud shot (class 0)", "", 2,
                   kInt16Least, kInt16Most + 4, &ShotValues::A, 0),
    real_column(2, "SC_long",
                "spacecraft longitude at the shot, brought into 0 to 360 by one turn at most",
                "degrees East", 10, 5, &ShotValues::SC_long, shot_need::kSpacecraft),
    real_column(2, "SC_lat", "spacecraft latitude at the shot", "degrees", 10, 5,
                &ShotValues::SC_lat, shot_need::kSpacecraft),
    real_column(2, "SC_radius", "spacecraft distance from the planet's centre at the shot", "m", 12,
                2, &ShotValues::SC_radius, shot_need::kSpacecraft),
    real_column(3, "offndr", "off-nadir angle of the frame", "degrees", 7, 3, &FrameValues::offndr,
                0),
    commented(real_column(3, "EphemerisTime",
                          "time of the shot (the frame's time, spread over its 20 shots by the "
                          "frame's shot spacing)",
                          "s", 16, 5, &ShotValues::EphemerisTime, shot_need::kShotTime),
              "seconds on the time scale of the data files, which carry no epoch: not a "
              "calendar time, so not given CF time units"),
    real_column(3, "areod_lat",
                "areodetic latitude of the ground point, from lat_North and line 18", "degrees",
                10, 5, &ShotValues::areod_lat, shot_need::kAreodetic),
    real_column(3, "areoid_rad", "radius of the areoid (the reference surface) at the shot", "m",
                11, 2, &ShotValues::areoid_rad, 0),
    integer_column(4, "shot",
                   "shot number within the orbit: (frame in orbit - 1) × 20 + shot in frame", "", 4,
                   -19, (65535 - 1) * 20 + 20, &ShotValues::shot, shot_need::kShotNumber),
    integer_column(4, "pkt", "packet number (the packet word's low 14 bits, 0 to 16383)", "", 6,
                   0, 16383, &FrameValues::pkt, 0),
    integer_column(4, "orbit", "orbit number", "", 6, kInt32Least, kInt32Most,
                   &FrameValues::orbit, 0),
    integer_column(4, "hx", "orbit-model number of the frame", "", 3, kInt16Least, kInt16Most,
                   &FrameValues::hx, 0),
    real_column(5, "hrlcl", "local solar time of the frame, from the solar hour angle: 0 to 24 for hour angles "
                "within ±π (stored ±31416); the stored -32768 gives -.516",
                "hours", 7, 3, &FrameValues::hrlcl, 0),
    real_column(5, "s_phas", "phase angle", "degrees", 7, 2, &FrameValues::s_phas, 0),
    real_column(5, "s_inc", "incidence angle", "degrees", 7, 2, &FrameValues::s_inc, 0),
    real_column(6, "emissn", "emission angle", "degrees", 7, 2, &FrameValues::emissn, 0),
    real_column(6, "Rcorr", "range correction of the shot", "stored count × 0.01", 7, 2,
                &ShotValues::Rcorr, shot_need::kPulse, &ShotValues::Rcorr_count),
    real_column(6, "PWT", "pulse width", "stored count × 0.1", 8, 1, &ShotValues::PWT,
                shot_need::kPulse, &ShotValues::PWT_count),
    real_column(6, "Sigopt", "optical pulse width", "stored count × 0.1", 8, 1, &ShotValues::Sigopt,
                shot_need::kPulse, &ShotValues::Sigopt_count),
    real_column(6, "Elaser", "laser energy", "stored count × 0.01", 8, 2, &ShotValues::Elaser,
                shot_need::kPulse, &ShotValues::Elaser_count),
    real_column(6, "PulseE", "pulse energy", "stored count", 7, 0, &ShotValues::PulseE,
                shot_need::kPulse, &ShotValues::PulseE_count),
    netcdf_named(real_column(6, "Ref*T%", "reflectivity", "stored count × 0.001", 7, 3,
                             &ShotValues::RefT_pct, shot_need::kPulse, &ShotValues::RefT_count),
                 "RefT_pct"),
    integer_column(7, "bkgrd", "background count of the shot's channel in its half of the frame",
                   "count", 7, kInt32Least, kInt32Most, &ShotValues::bkgrd, shot_need::kChannel),
    real_column(7, "th_mV",
                "detection threshold of the shot's channel: the channel's scale (2.29, 1.32, "
                "0.763, 0.44 for channels 1 to 4) × the threshold setting",
                "mV", 7, 1, &ShotValues::th_mV, shot_need::kChannel),
    integer_column(7, "Wct", "raw width count, -128 to 127", "count", 3, kInt8Least,
                   kInt8Most, &ShotValues::Wct, shot_need::kChannel),
    integer_column(7, "Ect", "raw energy count, 0 to 255", "count", 4, 0, 255,
                   &ShotValues::Ect, shot_need::kChannel),
    real_column(8, "R_wnd", "range window of the frame", "stored count × 0.01", 7, 0,
                &FrameValues::R_wnd, 0),
    real_column(8, "R_dly", "range delay of the frame", "stored count × 0.01", 8, 0,
                &FrameValues::R_dly, 0),
};

inline constexpr std::size_t kColumnCount = std::size(kColumns);

// The value of a column for one shot of a frame. real_value wants a real
// column, integer_value an integer one.
double real_value(const Column& column, const ShotValues& shot, const FrameValues& frame);
std::int64_t integer_value(const Column& column, const ShotValues& shot, const FrameValues& frame);

// Facts derived from the table, all known when the program is built.

// The index of a group's first column in kColumns, and how many it has.
constexpr std::size_t first_column(int group) {
  std::size_t k = 0;
  while (k < kColumnCount && kColumns[k].group < group) ++k;
  return k;
}
constexpr std::size_t column_count(int group) {
  return first_column(group + 1) - first_column(group);
}
constexpr std::span<const Column> columns_of(int group) {
  return std::span<const Column>(kColumns).subspan(first_column(group), column_count(group));
}

constexpr int group_width(int group) {
  int width = 0;
  for (const Column& c : columns_of(group)) width += c.width;
  return width;
}

// The width of a row with the given groups enabled.
constexpr std::size_t row_width(const GroupSwitches& enabled) {
  std::size_t width = 0;
  for (int g = 1; g <= kGroupCount; ++g) {
    if (enabled[static_cast<std::size_t>(g - 1)]) width += static_cast<std::size_t>(group_width(g));
  }
  return width;
}

// The shot values the enabled groups' columns need.
constexpr ShotNeeds shot_needs(const GroupSwitches& enabled) {
  ShotNeeds needs = 0;
  for (const Column& c : kColumns) {
    if (enabled[static_cast<std::size_t>(c.group - 1)]) needs |= c.needs;
  }
  return needs;
}

// The frame-shared fields are edited once a frame, side by side in column
// order, into one text; a row copies its field from there.
constexpr std::size_t frame_text_offset(std::size_t column) {
  std::size_t offset = 0;
  for (std::size_t k = 0; k < column; ++k) {
    if (kColumns[k].frame_shared()) offset += static_cast<std::size_t>(kColumns[k].width);
  }
  return offset;
}
inline constexpr std::size_t kFrameTextWidth = frame_text_offset(kColumnCount);

namespace column_detail {

constexpr bool holds_double(const ColumnMember& m) { return m.index() == 0 || m.index() == 2; }

// A netCDF variable name the CF conventions accept: letters, digits and
// underscores, beginning with a letter.
constexpr bool valid_variable_name(std::string_view name) {
  auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  if (name.empty() || !letter(name[0])) return false;
  for (char ch : name) {
    if (!letter(ch) && !(ch >= '0' && ch <= '9') && ch != '_') return false;
  }
  return true;
}

constexpr bool catalogue_is_sound() {
  for (std::size_t k = 0; k < kColumnCount; ++k) {
    const Column& c = kColumns[k];
    if (c.group < 1 || c.group > kGroupCount) return false;
    if (k > 0 && c.group < kColumns[k - 1].group) return false;
    if (c.is_real() != holds_double(c.member)) return false;
    if (c.width < 1 || c.decimals < 0 || (c.is_real() && c.decimals + 2 > c.width)) return false;
    if (!c.is_real() && c.decimals != 0) return false;
    if (c.is_real() ? c.least != 0 || c.most != 0 : c.least > c.most) return false;
    if (!valid_variable_name(c.variable.empty() ? c.name : c.variable)) return false;
    // A frame's value is the same in all its rows: no shot value to make.
    if (c.frame_shared() && c.needs != 0) return false;
    if (c.count != nullptr && (!c.is_real() || c.frame_shared())) return false;
  }
  for (int g = 1; g <= kGroupCount; ++g) {
    const ColumnGroup& group = kColumnGroups[static_cast<std::size_t>(g - 1)];
    if (group.number != g || group_width(g) != group.width) return false;
    // ('text',$) around the header and dashes texts.
    if (group.header_format.size() != static_cast<std::size_t>(group.width) + 6) return false;
    if (group.dashes_format.size() != static_cast<std::size_t>(group.width) + 6) return false;
  }
  return true;
}

}  // namespace column_detail

static_assert(column_detail::catalogue_is_sound());
static_assert(row_width(GroupSwitches{true, true, true, true, true, true, true, true}) == 260);

}  // namespace veskaron

#endif  // VESKARON_COLUMNS_COLUMNS_H_
