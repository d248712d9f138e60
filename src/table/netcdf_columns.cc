#include "table/netcdf_columns.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace veskaron {

namespace {

template <IntegerStorage S>
struct Stored;
template <>
struct Stored<IntegerStorage::kInt8> {
  using Type = std::int8_t;
};
template <>
struct Stored<IntegerStorage::kUInt8> {
  using Type = std::uint8_t;
};
template <>
struct Stored<IntegerStorage::kInt16> {
  using Type = std::int16_t;
};
template <>
struct Stored<IntegerStorage::kInt32> {
  using Type = std::int32_t;
};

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
  if constexpr (column.is_real()) {
    static_cast<double*>(values)[row] =
        std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
  } else {
    using T = typename Stored<column.storage>::Type;
    static_cast<T*>(values)[row] = static_cast<T>(value);
  }
}

// A group's columns in one call, their members read and stored inline: a
// call a column cost the netCDF rows a sixth of their time.
template <int G, std::size_t... I>
void put_group(void* const* values, std::size_t row, const ShotValues& shot, const FrameValues& frame,
               std::index_sequence<I...>) {
  (put_value<first_column(G) + I>(values[I], row, shot, frame), ...);
}
template <int G>
void put_group(void* const* values, std::size_t row, const ShotValues& shot, const FrameValues& frame) {
  put_group<G>(values, row, shot, frame, std::make_index_sequence<column_count(G)>());
}

template <std::size_t... I>
constexpr std::array<GroupPut, kGroupCount> make_puts(std::index_sequence<I...>) {
  return {&put_group<static_cast<int>(I) + 1>...};
}
constexpr std::array<GroupPut, kGroupCount> kGroupPuts = make_puts(std::make_index_sequence<kGroupCount>());

}  // namespace

NcType netcdf_type(const Column& column) {
  switch (column.storage) {
    case IntegerStorage::kInt8:
      return NcType::kInt8;
    case IntegerStorage::kUInt8:
      return NcType::kUInt8;
    case IntegerStorage::kInt16:
      return NcType::kInt16;
    case IntegerStorage::kInt32:
      return NcType::kInt32;
    case IntegerStorage::kNone:
      break;
  }
  return NcType::kDouble;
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
  if (column.unit == "degrees" && column.meaning.find("latitude") != std::string_view::npos) {
    return "degrees_north";
  }
  return std::string(column.unit);
}

ColumnRows::ColumnRows(const GroupSwitches& enabled) {
  for (std::size_t k = 0; k < kColumnCount; ++k) {
    const Column& c = kColumns[k];
    if (!enabled[static_cast<std::size_t>(c.group - 1)]) continue;
    columns_.push_back({std::string(c.name),
                        netcdf_units(c),
                        std::string(c.meaning),
                        c_format(c),
                        netcdf_type(c),
                        {}});
  }
  for (int g = 1; g <= kGroupCount; ++g) {
    if (enabled[static_cast<std::size_t>(g - 1)]) {
      puts_.push_back({kGroupPuts[static_cast<std::size_t>(g - 1)], column_count(g)});
    }
  }
}

void ColumnRows::bind(ColumnBlock& block, void** values) const {
  for (std::size_t k = 0; k < columns_.size(); ++k) values[k] = block.data(k);
}

}  // namespace veskaron
