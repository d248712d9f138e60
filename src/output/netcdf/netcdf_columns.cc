/*
 * Turns the catalogue's columns into descriptions of netCDF variables and copies each shot's
 * values into typed column buffers. The ColumnRows constructor walks kColumns, skips the groups
 * switched off, and fills in names, units, types and fill values in catalogue order. It also
 * picks, from a table built at compile time, one function for each run of neighbouring enabled
 * groups. bind() then collects the buffers' addresses in the same order, and put() calls those
 * functions row by row. Variable types and stores both come from netcdf_type(), so a buffer and
 * its variable agree on the width of a value.
 */
#include "output/netcdf/netcdf_columns.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace veskaron {

namespace {

// Maps an integer NcType to the C++ type written to the buffer. Only the four signed types that
// netcdf_type() can return are specialised, so a column given some other integer type fails to
// compile in put_value().
template <NcType T>
struct Stored;
template <>
struct Stored<NcType::kInt8> {
  using Type = std::int8_t;
};
template <>
struct Stored<NcType::kInt16> {
  using Type = std::int16_t;
};
template <>
struct Stored<NcType::kInt32> {
  using Type = std::int32_t;
};
template <>
struct Stored<NcType::kInt64> {
  using Type = std::int64_t;
};

// Reads column K's member from the shot (alternatives 0 and 1) or from the frame (2 to 4). The
// alternative is a compile-time constant, so a single return survives and the result has that
// member's own type, with no conversion.
template <std::size_t K>
auto member_value(const ShotValues& shot, const FrameValues& frame) {
  constexpr ColumnMember member = kColumns[K].member;
  if constexpr (member.index() == 0) return shot.*std::get<0>(member);
  if constexpr (member.index() == 1) return shot.*std::get<1>(member);
  if constexpr (member.index() == 2) return frame.*std::get<2>(member);
  if constexpr (member.index() == 3) return frame.*std::get<3>(member);
  if constexpr (member.index() == 4) return frame.*std::get<4>(member);
}

template <std::size_t K>
[[gnu::always_inline]] inline void put_value(void* values, std::size_t row, const ShotValues& shot,
                                             const FrameValues& frame) {
  constexpr Column column = kColumns[K];
  const auto value = member_value<K>(shot, frame);
  // The buffer is untyped, so this test has to agree with netcdf_type(), which gives double to
  // exactly the real columns. Infinities become NaN as well, leaving readers one mark for a
  // missing real.
  if constexpr (column.is_real()) {
    static_cast<double*>(values)[row] =
        std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
  } else {
    using T = typename Stored<netcdf_type(column)>::Type;
    // The cast checks no range: it relies on the catalogue's least and most for the column. If a
    // member can go beyond them, widen them there, or values will wrap or collide with the fill
    // value.
    static_cast<T*>(values)[row] = static_cast<T>(value);
  }
}

// Consecutive groups' columns in one call, their members read and stored
// inline: a call a column cost the netCDF rows a sixth of their time, and
// a call a group still left a loop of indirect calls in every row.
template <int G, std::size_t... I>
[[gnu::always_inline]] inline void put_group(void* const* values, std::size_t row,
                                             const ShotValues& shot, const FrameValues& frame,
                                             std::index_sequence<I...>) {
  (put_value<first_column(G) + I>(values[I], row, shot, frame), ...);
}
// values points at the first column of group First, not of the whole catalogue, hence the
// subtraction of first_column(First). The groups must all be enabled, as a disabled one has no
// buffers and would shift those after it.
template <int First, int Last>
void put_groups(void* const* values, std::size_t row, const ShotValues& shot,
                const FrameValues& frame) {
  [&]<int... G>(std::integer_sequence<int, G...>) {
    (put_group<First + G>(values + (first_column(First + G) - first_column(First)), row, shot,
                          frame, std::make_index_sequence<column_count(First + G)>()),
     ...);
  }(std::make_integer_sequence<int, Last - First + 1>());
}

// The call for groups first to last, at [(first - 1) * kGroupCount + last - 1];
// none where last < first.
template <std::size_t K>
constexpr GroupPut run_put() {
  // Undoes the index formula above. With 5 groups, K = 7 gives first = 7 / 5 + 1 = 2 and last = 7
  // % 5 + 1 = 3, and back again (2 - 1) * 5 + 3 - 1 = 7.
  constexpr int first = static_cast<int>(K / kGroupCount) + 1;
  constexpr int last = static_cast<int>(K % kGroupCount) + 1;
  if constexpr (first <= last) {
    return &put_groups<first, last>;
  } else {
    // Keeps the table square so that the index stays simple. The constructor looks up only runs
    // with last >= first, so it never picks a null entry.
    return nullptr;
  }
}
template <std::size_t... K>
constexpr std::array<GroupPut, kGroupCount * kGroupCount> make_puts(std::index_sequence<K...>) {
  return {run_put<K>()...};
}
constexpr std::array<GroupPut, kGroupCount * kGroupCount> kRunPuts =
    make_puts(std::make_index_sequence<kGroupCount * kGroupCount>());

// The planet's body-fixed frame as IAU 2015 code 49900 gives it: a sphere
// of the equatorial radius, East longitudes. On a sphere the geodetic
// latitude of its definition is the planetocentric one, so a reader of the
// CF attributes and a reader of the WKT take the latitudes alike.
constexpr double kPlanetRadius = 3396190.0;
// The radius appears here as text and in kPlanetRadius as a number; change both together, or the
// CF attributes and the WKT will describe different spheres.
constexpr std::string_view kPlanetWkt =
    "GEOGCRS[\"Mars (2015) - Sphere / Ocentric\",DATUM[\"Mars (2015) - Sphere\","
    "ELLIPSOID[\"Mars (2015) - Sphere\",3396190,0,LENGTHUNIT[\"metre\",1]],"
    "ANCHOR[\"Viking 1 lander: 47.95137 W\"]],"
    "PRIMEM[\"Reference Meridian\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],"
    "CS[ellipsoidal,2],"
    "AXIS[\"geodetic latitude (Lat)\",north,ORDER[1],ANGLEUNIT[\"degree\",0.0174532925199433]],"
    "AXIS[\"geodetic longitude (Lon)\",east,ORDER[2],ANGLEUNIT[\"degree\",0.0174532925199433]],"
    "ID[\"IAU\",49900,2015],"
    "REMARK[\"Use semi-major radius as sphere for interoperability. Source of IAU Coordinate "
    "systems: doi://10.1007/s10569-017-9805-5\"]]";
// Names the container and is what each column's grid_mapping refers to. table_attributes() spells
// the same name out in its comment text, so a new name is needed there too.
constexpr std::string_view kGridMapping = "crs";

NcContainer planet_frame() {
  auto text = [](std::string name, std::string_view value) {
    return NcAttribute{std::move(name), std::string(value), 0, false};
  };
  auto real = [](std::string name, double value) { return NcAttribute{std::move(name), {}, value, true}; };
  return {std::string(kGridMapping),
          {text("long_name",
                "the planet's body-fixed frame: planetocentric latitudes, East longitudes "
                "(IAU 2015 code 49900)"),
           text("grid_mapping_name", "latitude_longitude"), real("earth_radius", kPlanetRadius),
           real("longitude_of_prime_meridian", 0.0), text("crs_wkt", kPlanetWkt)}};
}

}  // namespace

// For integer columns only: a real would fall into the default case and get the 64-bit minimum.
// The constructor asks is_real() first.
std::int64_t netcdf_fill(const Column& column) {
  switch (netcdf_type(column)) {
    case NcType::kInt8: return std::numeric_limits<std::int8_t>::min();
    case NcType::kInt16: return std::numeric_limits<std::int16_t>::min();
    case NcType::kInt32: return std::numeric_limits<std::int32_t>::min();
    default: return std::numeric_limits<std::int64_t>::min();
  }
}

std::string_view netcdf_name(const Column& column) {
  return column.variable.empty() ? column.name : column.variable;
}

std::string_view netcdf_type_name(NcType type) {
  switch (type) {
    case NcType::kDouble:
      return "double";
    case NcType::kInt8:
      return "byte";
    case NcType::kUInt8:
      return "ubyte";
    case NcType::kInt16:
      return "short";
    case NcType::kUInt16:
      return "ushort";
    case NcType::kInt32:
      return "int";
    case NcType::kUInt32:
      return "uint";
    case NcType::kInt64:
      return "int64";
  }
  // Reached only by a value outside the enumeration. With no default case above, compilers can
  // warn when a new type lacks a name.
  return "double";
}

std::string c_format(const Column& column) {
  // Appended piece by piece: g++ 12 at -O3 warns falsely of an overlapping
  // copy in "%" + std::to_string(...).
  std::string format(1, '%');
  format += std::to_string(column.width);
  if (column.is_real()) {
    format += '.';
    format += std::to_string(column.decimals);
    format += 'f';
  } else {
    format += 'd';
  }
  return format;
}

std::string netcdf_units(const Column& column) {
  // The names that readers of geographic tracks recognise.
  if (column.unit == "degrees East") return "degrees_east";
  // The unit alone does not tell a latitude from another angle, so the meaning decides, by a
  // case-sensitive search. Other angles in degrees keep their unit as it is.
  if (column.unit == "degrees" && column.meaning.find("latitude") != std::string_view::npos) {
    return "degrees_north";
  }
  if (column.unit == "hours") return "h";
  // The same prefix is tested in netcdf_comment(), which keeps the scaling dropped here; change
  // the two together or the scaling is lost.
  if (column.unit.empty() || column.unit.starts_with("stored count")) return "1";
  return std::string(column.unit);
}

std::string netcdf_comment(const Column& column) {
  std::string comment(column.comment);
  if (column.unit.starts_with("stored count")) {
    if (!comment.empty()) comment += "; ";
    comment += "the value is the record's " + std::string(column.unit) +
               ", a number of no physical unit";
  }
  return comment;
}

// position must be the condition under which the constructor adds the container, as the added
// sentence refers readers to it.
static std::vector<NcAttribute> table_attributes(bool position) {
  auto text = [](std::string name, std::string value) {
    return NcAttribute{std::move(name), std::move(value), 0, false};
  };
  std::string comment = "The shots of each data file are a trajectory, stored as a contiguous ragged array (rowSize).";
  if (position) comment += " Positions are planetocentric, in the planet's body-fixed frame (the grid mapping crs).";
  comment +=
      " EphemerisTime is in seconds on the data files' own time scale, which has no epoch."
      " A real that is not a finite number is NaN.";
  return {text("title", "Laser altimeter shots, one row per shot"),
          text("source", "the shot records of a planetary laser altimeter, read from QUAV data files"),
          text("comment", std::move(comment))};
}

ColumnRows::ColumnRows(const GroupSwitches& enabled) {
  std::string latitude, longitude;
  // A pass of its own, because columns that come before the latitude or longitude in the catalogue
  // need both names for their coordinates attribute.
  for (const Column& c : kColumns) {
    // Groups count from 1, the switches from 0.
    if (!enabled[static_cast<std::size_t>(c.group - 1)]) continue;
    if (c.standard_name == "latitude") latitude = netcdf_name(c);
    if (c.standard_name == "longitude") longitude = netcdf_name(c);
  }
  // One of the two alone places nothing, so without both there is neither a container nor any
  // coordinates.
  const bool position = !latitude.empty() && !longitude.empty();
  if (position) containers_.push_back(planet_frame());
  attributes_ = table_attributes(position);
  for (std::size_t k = 0; k < kColumnCount; ++k) {
    const Column& c = kColumns[k];
    if (!enabled[static_cast<std::size_t>(c.group - 1)]) continue;
    NcColumn column;
    column.name = netcdf_name(c);
    column.units = netcdf_units(c);
    column.long_name = c.meaning;
    column.c_format = c_format(c);
    column.type = netcdf_type(c);
    if (!c.is_real()) column.integer_fill = netcdf_fill(c);
    column.standard_name = c.standard_name;
    column.comment = netcdf_comment(c);
    // The catalogue's name stays on record even where netcdf_name() chose the other one for the
    // variable.
    column.column_name = c.name;
    // Every other variable along the shots is placed by the position, and
    // all of them are in the planet's frame.
    if (position) {
      // The two position variables do not list themselves as their own coordinates.
      if (column.name != latitude && column.name != longitude) column.coordinates = latitude + " " + longitude;
      column.grid_mapping = kGridMapping;
    }
    // Position in columns_ is also the buffer's index in bind() and put(), so the order must stay
    // that of the catalogue.
    columns_.push_back(std::move(column));
  }
  // Joins neighbouring enabled groups into runs, so that put() makes one indirect call a run. With
  // groups 1, 2 and 4 enabled the runs are 1 to 2 and 4 to 4. Since switches count from 0,
  // enabled[last] is the group after last.
  for (int first = 1; first <= kGroupCount; ++first) {
    if (!enabled[static_cast<std::size_t>(first - 1)]) continue;
    int last = first;
    while (last < kGroupCount && enabled[static_cast<std::size_t>(last)]) ++last;
    // The column count is how far put() moves values on to reach the next run's first buffer. For
    // the last group this asks first_column() for kGroupCount + 1, which must give the end of the
    // catalogue.
    puts_.push_back({kRunPuts[static_cast<std::size_t>((first - 1) * kGroupCount + last - 1)],
                     first_column(last + 1) - first_column(first)});
    first = last;
  }
}

// values needs room for columns().size() pointers, and the block must have been made from these
// same columns, as put() casts each buffer to its column's type unchecked.
void ColumnRows::bind(ColumnBlock& block, void** values) const {
  for (std::size_t k = 0; k < columns_.size(); ++k) values[k] = block.data(k);
}

}  // namespace veskaron
