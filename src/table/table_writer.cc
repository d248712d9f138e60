#include "table/table_writer.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "record/shot.h"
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

enum class RowField::Source : std::uint8_t {
  kLongEast, kLatNorth, kTopography, kTESKrange, kPlanetRad, kC, kA,
  kSCLong, kSCLat, kSCRadius,
  kOffndr, kEphemerisTime, kAreodLat, kAreoidRad,
  kShot, kPkt, kOrbit, kHx,
  kHrlcl, kSPhas, kSInc,
  kEmissn, kRcorr, kPWT, kSigopt, kElaser, kPulseE, kRefTPct,
  kBkgrd, kThMV, kWct, kEct,
  kRWnd, kRDly,
};

namespace {

using Source = RowField::Source;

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

struct Place {
  bool in_frame;
  bool short_integer;
  std::size_t offset;
};

Place place_of(Source source) {
  switch (source) {
    case Source::kLongEast: return {false, false, offsetof(ShotValues, long_East)};
    case Source::kLatNorth: return {false, false, offsetof(ShotValues, lat_North)};
    case Source::kTopography: return {false, false, offsetof(ShotValues, topography)};
    case Source::kTESKrange: return {false, false, offsetof(ShotValues, TESKrange)};
    case Source::kPlanetRad: return {false, false, offsetof(ShotValues, planet_rad)};
    case Source::kC: return {false, false, offsetof(ShotValues, c)};
    case Source::kA: return {false, false, offsetof(ShotValues, A)};
    case Source::kSCLong: return {false, false, offsetof(ShotValues, SC_long)};
    case Source::kSCLat: return {false, false, offsetof(ShotValues, SC_lat)};
    case Source::kSCRadius: return {false, false, offsetof(ShotValues, SC_radius)};
    case Source::kOffndr: return {true, false, offsetof(FrameValues, offndr)};
    case Source::kEphemerisTime: return {false, false, offsetof(ShotValues, EphemerisTime)};
    case Source::kAreodLat: return {false, false, offsetof(ShotValues, areod_lat)};
    case Source::kAreoidRad: return {false, false, offsetof(ShotValues, areoid_rad)};
    case Source::kShot: return {false, false, offsetof(ShotValues, shot)};
    case Source::kPkt: return {true, false, offsetof(FrameValues, pkt)};
    case Source::kOrbit: return {true, false, offsetof(FrameValues, orbit)};
    case Source::kHx: return {true, true, offsetof(FrameValues, hx)};
    case Source::kHrlcl: return {true, false, offsetof(FrameValues, hrlcl)};
    case Source::kSPhas: return {true, false, offsetof(FrameValues, s_phas)};
    case Source::kSInc: return {true, false, offsetof(FrameValues, s_inc)};
    case Source::kEmissn: return {true, false, offsetof(FrameValues, emissn)};
    case Source::kRcorr: return {false, false, offsetof(ShotValues, Rcorr)};
    case Source::kPWT: return {false, false, offsetof(ShotValues, PWT)};
    case Source::kSigopt: return {false, false, offsetof(ShotValues, Sigopt)};
    case Source::kElaser: return {false, false, offsetof(ShotValues, Elaser)};
    case Source::kPulseE: return {false, false, offsetof(ShotValues, PulseE)};
    case Source::kRefTPct: return {false, false, offsetof(ShotValues, RefT_pct)};
    case Source::kBkgrd: return {false, false, offsetof(ShotValues, bkgrd)};
    case Source::kThMV: return {false, false, offsetof(ShotValues, th_mV)};
    case Source::kWct: return {false, false, offsetof(ShotValues, Wct)};
    case Source::kEct: return {false, false, offsetof(ShotValues, Ect)};
    case Source::kRWnd: return {true, false, offsetof(FrameValues, R_wnd)};
    case Source::kRDly: return {true, false, offsetof(FrameValues, R_dly)};
  }
  return {false, false, 0};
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

TableLayout::TableLayout(const std::array<bool, 8>& group_enabled) : enabled_(group_enabled) {
  for (std::size_t g = 0; g < kColumnGroups.size(); ++g) {
    row_formats_[g] = compile_format(kColumnGroups[g].row_format);
    if (!enabled_[g]) continue;
    // A row format is fields and a closing `$`: each descriptor, with its
    // repeat count, serves the group's values in order.
    std::size_t v = 0;
    for (const FormatItem& item : row_formats_[g].items) {
      if (item.kind != FormatItem::Kind::kReal && item.kind != FormatItem::Kind::kInteger) continue;
      for (int r = 0; r < item.repeat; ++r) {
        Source source = kGroupValues[g][v++];
        const bool real = item.kind == FormatItem::Kind::kReal;
        const Place place = place_of(source);
        fields_[field_count_++] = RowField{
            source,
            real,
            static_cast<std::uint8_t>(item.width),
            static_cast<std::uint8_t>(item.decimals),
            place.in_frame,
            place.short_integer,
            static_cast<std::uint16_t>(place.offset),
            real ? real_editor(item.width, item.decimals) : nullptr,
            real ? nullptr : integer_editor(item.width)};
        row_width_ += static_cast<std::size_t>(item.width);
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

char* format_row_fields(char* p, const TableLayout& layout, const ShotValues& s,
                        const FrameValues& f) {
  const auto* shot = reinterpret_cast<const char*>(&s);
  const auto* frame = reinterpret_cast<const char*>(&f);
  const RowField* field = layout.fields();
  for (std::size_t k = 0; k < layout.field_count(); ++k, ++field) {
    const char* at = (field->in_frame ? frame : shot) + field->offset;
    if (field->real) {
      double x;
      std::memcpy(&x, at, sizeof x);
      p = field->real_editor != nullptr ? field->real_editor(p, x)
                                        : edit_fixed(p, x, field->width, field->decimals);
    } else {
      std::int64_t n;
      if (field->short_integer) {
        std::int16_t v;
        std::memcpy(&v, at, sizeof v);
        n = v;
      } else {
        std::int32_t v;
        std::memcpy(&v, at, sizeof v);
        n = v;
      }
      p = field->integer_editor != nullptr ? field->integer_editor(p, n)
                                           : edit_integer(p, n, field->width);
    }
  }
  return p;
}

void write_table_row(TextUnit& table, const TableLayout& layout, const ShotValues& s,
                     const FrameValues& f) {
  table.commit(format_row_fields(table.reserve(layout.row_width()), layout, s, f));
  table.end_record();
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
