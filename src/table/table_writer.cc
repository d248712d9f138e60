#include "table/table_writer.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "record/frame_walk.h"
#include "record/shot.h"
#include "textio/field_editors.h"
#include "textio/edit.h"
#include "textio/text_unit.h"
#include "textio/writers.h"

namespace veskaron {

const std::array<ColumnGroup, 8> kColumnGroups = {{
    {1, "shot location, topo, flags:",
     "('long_East lat_North topography TESKrange  planet_rad c A',$)",
     "('---.-----  --.-----  ------.-- ------.-- --------.-- - -',$)",
     "(F9.5,F10.5,F11.2,F10.2,F12.2,2I2,$)", 56},
    {2, "BRX location:", "('  SC_long   SC_lat     SC_radius',$)",
     "(' ---.----- ---.----- --------.--',$)", "(2F10.5,F12.2,$)", 32},
    {3, "angle, ET, areodetic_lat, areoid:",
     "(' offndr  EphemerisTime  areod_lat areoid_rad',$)",
     "(' --.--- ---------------  --.-----  ------.--',$)", "(F7.3,F16.5,F10.5,F11.2,$)", 44},
    {4, "shot #, packet #, rev #, HXV #:", "(' shot pkt  orbit hx',$)",
     "(' ---  ---- ----- --',$)", "(I4,I6,I6,I3,$)", 19},
    {5, "solar time, phase, incidence:", "(' hrlcl  s_phas s_inc ',$)",
     "(' --.--- ---.-- ---.--',$)", "(F7.3,2F7.2,$)", 21},
    {6, "range walk & pulse statistics:",
     "(' emissn  Rcorr     PWT  Sigopt  Elaser PulseE Ref*T%',$)",
     "(' ---.--  -----   ---.-  ------   ----- ------ --.---',$)",
     "(F7.2,F7.2,2F8.1,F8.2,F7.0,F7.3,$)", 52},
    {7, "background, threshold, raw pulse:", "('  bkgrd th_mV Wct Ect',$)",
     "('  ----- ------ -- ---',$)", "(I7,F7.1,I3,I4,$)", 21},
    {8, "range window, range delay:", "(' R_wnd   R_dly ',$)", "(' ------ -------',$)",
     "(F7.0,F8.0,$)", 15},
}};

static_assert(kRowScratch >= kFieldScratch);

namespace {

// Where each value of a row comes from, for the interpreter's path.
enum class Source : std::uint8_t {
  kLongEast, kLatNorth, kTopography, kTESKrange, kPlanetRad, kC, kA,
  kSCLong, kSCLat, kSCRadius,
  kOffndr, kEphemerisTime, kAreodLat, kAreoidRad,
  kShot, kPkt, kOrbit, kHx,
  kHrlcl, kSPhas, kSInc,
  kEmissn, kRcorr, kPWT, kSigopt, kElaser, kPulseE, kRefTPct,
  kBkgrd, kThMV, kWct, kEct,
  kRWnd, kRDly,
};

// The values of each group's row, in the order its format takes them.
const std::array<std::vector<Source>, 8> kGroupValues = {{
    {Source::kLongEast, Source::kLatNorth, Source::kTopography, Source::kTESKrange,
     Source::kPlanetRad, Source::kC, Source::kA},
    {Source::kSCLong, Source::kSCLat, Source::kSCRadius},
    {Source::kOffndr, Source::kEphemerisTime, Source::kAreodLat, Source::kAreoidRad},
    {Source::kShot, Source::kPkt, Source::kOrbit, Source::kHx},
    {Source::kHrlcl, Source::kSPhas, Source::kSInc},
    {Source::kEmissn, Source::kRcorr, Source::kPWT, Source::kSigopt, Source::kElaser,
     Source::kPulseE, Source::kRefTPct},
    {Source::kBkgrd, Source::kThMV, Source::kWct, Source::kEct},
    {Source::kRWnd, Source::kRDly},
}};

double real_value(Source source, const ShotValues& s, const FrameValues& f) {
  switch (source) {
    case Source::kLongEast: return s.long_East;
    case Source::kLatNorth: return s.lat_North;
    case Source::kTopography: return s.topography;
    case Source::kTESKrange: return s.TESKrange;
    case Source::kPlanetRad: return s.planet_rad;
    case Source::kSCLong: return s.SC_long;
    case Source::kSCLat: return s.SC_lat;
    case Source::kSCRadius: return s.SC_radius;
    case Source::kOffndr: return f.offndr;
    case Source::kEphemerisTime: return s.EphemerisTime;
    case Source::kAreodLat: return s.areod_lat;
    case Source::kAreoidRad: return s.areoid_rad;
    case Source::kHrlcl: return f.hrlcl;
    case Source::kSPhas: return f.s_phas;
    case Source::kSInc: return f.s_inc;
    case Source::kEmissn: return f.emissn;
    case Source::kRcorr: return s.Rcorr;
    case Source::kPWT: return s.PWT;
    case Source::kSigopt: return s.Sigopt;
    case Source::kElaser: return s.Elaser;
    case Source::kPulseE: return s.PulseE;
    case Source::kRefTPct: return s.RefT_pct;
    case Source::kThMV: return s.th_mV;
    case Source::kRWnd: return f.R_wnd;
    case Source::kRDly: return f.R_dly;
    default: return 0.0;
  }
}

std::int64_t integer_value(Source source, const ShotValues& s, const FrameValues& f) {
  switch (source) {
    case Source::kC: return s.c;
    case Source::kA: return s.A;
    case Source::kShot: return s.shot;
    case Source::kPkt: return f.pkt;
    case Source::kOrbit: return f.orbit;
    case Source::kHx: return f.hx;
    case Source::kBkgrd: return s.bkgrd;
    case Source::kWct: return s.Wct;
    case Source::kEct: return s.Ect;
    default: return 0;
  }
}

bool is_real(Source source) {
  switch (source) {
    case Source::kC: case Source::kA: case Source::kShot: case Source::kPkt:
    case Source::kOrbit: case Source::kHx: case Source::kBkgrd: case Source::kWct:
    case Source::kEct:
      return false;
    default:
      return true;
  }
}

Value value_of(Source source, const ShotValues& s, const FrameValues& f) {
  return is_real(source) ? Value::of_real(real_value(source, s, f))
                         : Value::of_integer(integer_value(source, s, f));
}

}  // namespace

namespace {

using field_detail::edit_int;
using field_detail::edit_real;

// Where each field shared by a frame's rows has its text in FrameText, in
// the order the fields are made.
constexpr std::size_t kOffndrAt = 0;       // F7.3
constexpr std::size_t kPacketOrbitAt = 8;  // I6, I6, I3
constexpr std::size_t kGroup5At = 24;      // F7.3, F7.2, F7.2
constexpr std::size_t kEmissnAt = 48;      // F7.2
constexpr std::size_t kGroup8At = 56;      // F7.0, F8.0
static_assert(kGroup8At + 15 + kFieldScratch <= sizeof(FrameText{}.text));

template <std::size_t N>
char* copy_text(char* p, const char* text) {
  std::memcpy(p, text, N);
  return p + N;
}

// One writer per group, the field shapes those of its row format.
[[gnu::always_inline]] inline char* write_group1(char* p, const ShotValues& s, const FrameText&) {
  p = edit_real<9, 5>(p, s.long_East);
  p = edit_real<10, 5>(p, s.lat_North);
  p = edit_real<11, 2>(p, s.topography);
  p = edit_real<10, 2>(p, s.TESKrange);
  p = edit_real<12, 2>(p, s.planet_rad);
  p = edit_int<2>(p, s.c);
  return edit_int<2>(p, s.A);
}

[[gnu::always_inline]] inline char* write_group2(char* p, const ShotValues& s, const FrameText&) {
  p = edit_real<10, 5>(p, s.SC_long);
  p = edit_real<10, 5>(p, s.SC_lat);
  return edit_real<12, 2>(p, s.SC_radius);
}

[[gnu::always_inline]] inline char* write_group3(char* p, const ShotValues& s, const FrameText& f) {
  p = copy_text<7>(p, f.text + kOffndrAt);
  p = edit_real<16, 5>(p, s.EphemerisTime);
  p = edit_real<10, 5>(p, s.areod_lat);
  return edit_real<11, 2>(p, s.areoid_rad);
}

[[gnu::always_inline]] inline char* write_group4(char* p, const ShotValues& s, const FrameText& f) {
  p = edit_int<4>(p, s.shot);
  return copy_text<15>(p, f.text + kPacketOrbitAt);
}

[[gnu::always_inline]] inline char* write_group5(char* p, const ShotValues&, const FrameText& f) {
  return copy_text<21>(p, f.text + kGroup5At);
}

[[gnu::always_inline]] inline char* write_group6(char* p, const ShotValues& s, const FrameText& f) {
  p = copy_text<7>(p, f.text + kEmissnAt);
  p = edit_real<7, 2>(p, s.Rcorr);
  p = edit_real<8, 1>(p, s.PWT);
  p = edit_real<8, 1>(p, s.Sigopt);
  p = edit_real<8, 2>(p, s.Elaser);
  p = edit_real<7, 0>(p, s.PulseE);
  return edit_real<7, 3>(p, s.RefT_pct);
}

[[gnu::always_inline]] inline char* write_group7(char* p, const ShotValues& s, const FrameText&) {
  p = edit_int<7>(p, s.bkgrd);
  p = edit_real<7, 1>(p, s.th_mV);
  p = edit_int<3>(p, s.Wct);
  return edit_int<4>(p, s.Ect);
}

[[gnu::always_inline]] inline char* write_group8(char* p, const ShotValues&, const FrameText& f) {
  return copy_text<15>(p, f.text + kGroup8At);
}

constexpr GroupWriter kGroupWriters[8] = {&write_group1, &write_group2, &write_group3,
                                          &write_group4, &write_group5, &write_group6,
                                          &write_group7, &write_group8};

}  // namespace

TableLayout::TableLayout(const std::array<bool, 8>& group_enabled) : enabled_(group_enabled) {
  for (std::size_t g = 0; g < kColumnGroups.size(); ++g) {
    row_formats_[g] = compile_format(kColumnGroups[g].row_format);
    if (!enabled_[g]) continue;
    writers_[writer_count_++] = kGroupWriters[g];
    for (const FormatItem& item : row_formats_[g].items) {
      if (item.kind == FormatItem::Kind::kReal || item.kind == FormatItem::Kind::kInteger) {
        row_width_ += static_cast<std::size_t>(item.width * item.repeat);
      }
    }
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
  char* t = text.text;
  if (layout.enabled(3)) edit_real<7, 3>(t + kOffndrAt, f.offndr);
  if (layout.enabled(4)) {
    char* p = edit_int<6>(t + kPacketOrbitAt, f.pkt);
    p = edit_int<6>(p, f.orbit);
    edit_int<3>(p, f.hx);
  }
  if (layout.enabled(5)) {
    char* p = edit_real<7, 3>(t + kGroup5At, f.hrlcl);
    p = edit_real<7, 2>(p, f.s_phas);
    edit_real<7, 2>(p, f.s_inc);
  }
  if (layout.enabled(6)) edit_real<7, 2>(t + kEmissnAt, f.emissn);
  if (layout.enabled(8)) edit_real<8, 0>(edit_real<7, 0>(t + kGroup8At, f.R_wnd), f.R_dly);
}

namespace {

// The rows of a frame with the writers of its groups built in: the default
// layout shows group 1 alone, the widest all eight.
template <GroupWriter... kWriters>
void rows_of_groups(TextUnit& table, const TableLayout& layout, const std::uint8_t* rec,
                    const FrameValues& frame, const CrossoverState& crossover,
                    const WalkSettings& settings, RunCounters& counters, ShotValues& shot) {
  FrameText text;
  format_frame_text(layout, frame, text);
  const std::size_t room = layout.row_width() + kRowScratch;
  process_shots_with(rec, frame, crossover, settings, counters, shot,
                     [&](const ShotValues& s, const FrameValues&) {
                       char* p = table.reserve(room);
                       ((p = kWriters(p, s, text)), ...);
                       table.end_record_at(p);
                     });
}

void rows_of_any_groups(TextUnit& table, const TableLayout& layout, const std::uint8_t* rec,
                        const FrameValues& frame, const CrossoverState& crossover,
                        const WalkSettings& settings, RunCounters& counters, ShotValues& shot) {
  FrameText text;
  format_frame_text(layout, frame, text);
  process_shots_with(rec, frame, crossover, settings, counters, shot,
                     [&](const ShotValues& s, const FrameValues&) {
                       write_table_row(table, layout, s, text);
                     });
}

using FrameRows = void (*)(TextUnit&, const TableLayout&, const std::uint8_t*,
                           const FrameValues&, const CrossoverState&, const WalkSettings&,
                           RunCounters&, ShotValues&);
constexpr FrameRows kRowsOfOneGroup[8] = {
    &rows_of_groups<&write_group1>, &rows_of_groups<&write_group2>,
    &rows_of_groups<&write_group3>, &rows_of_groups<&write_group4>,
    &rows_of_groups<&write_group5>, &rows_of_groups<&write_group6>,
    &rows_of_groups<&write_group7>, &rows_of_groups<&write_group8>};
constexpr FrameRows kRowsOfAllGroups =
    &rows_of_groups<&write_group1, &write_group2, &write_group3, &write_group4, &write_group5,
                    &write_group6, &write_group7, &write_group8>;

}  // namespace

void write_frame_rows(TextUnit& table, const TableLayout& layout, const std::uint8_t* rec,
                      const FrameValues& frame, const CrossoverState& crossover,
                      const WalkSettings& settings, RunCounters& counters, ShotValues& shot) {
  if (layout.writer_count() == 8) {
    kRowsOfAllGroups(table, layout, rec, frame, crossover, settings, counters, shot);
    return;
  }
  if (layout.writer_count() == 1) {
    for (std::size_t g = 0; g < 8; ++g) {
      if (layout.writers()[0] == kGroupWriters[g]) {
        kRowsOfOneGroup[g](table, layout, rec, frame, crossover, settings, counters, shot);
        return;
      }
    }
  }
  rows_of_any_groups(table, layout, rec, frame, crossover, settings, counters, shot);
}

void write_table_row(TextUnit& table, const TableLayout& layout, const ShotValues& s,
                     const FrameValues& f) {
  FrameText text;
  format_frame_text(layout, f, text);
  write_table_row(table, layout, s, text);
}

void write_table_row_interpreted(TextUnit& table, const TableLayout& layout,
                                 const ShotValues& s, const FrameValues& f) {
  for (std::size_t g = 0; g < kColumnGroups.size(); ++g) {
    if (!layout.enabled(static_cast<int>(g + 1))) continue;
    Value values[8];
    std::size_t n = 0;
    for (Source source : kGroupValues[g]) values[n++] = value_of(source, s, f);
    write_edited(table, layout.row_format(static_cast<int>(g + 1)),
                 std::span<const Value>(values, n));
  }
  write_edited(table, "(A)", {});
}

}  // namespace veskaron
