#ifndef VESKARON_OUTPUT_NETCDF_NETCDF_COLUMNS_H_
#define VESKARON_OUTPUT_NETCDF_NETCDF_COLUMNS_H_

// The catalogue's columns as netCDF variables, and a shot's values put
// into the column buffers of a ColumnBlock.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "columns/columns.h"
#include "output/netcdf/netcdf_table.h"
#include "record/shot.h"

namespace veskaron {

// The stored type of a column: double for a real; for an integer the
// narrowest signed type whose least value lies below every value the
// column can show, so that this value can be its _FillValue and no value
// the column holds reads as missing.
constexpr NcType netcdf_type(const Column& column) {
  if (column.is_real()) return NcType::kDouble;
  if (column.least > kInt8Least && column.most <= kInt8Most) return NcType::kInt8;
  if (column.least > kInt16Least && column.most <= kInt16Most) return NcType::kInt16;
  if (column.least > kInt32Least && column.most <= kInt32Most) return NcType::kInt32;
  return NcType::kInt64;
}
// An integer column's _FillValue: its type's least value.
std::int64_t netcdf_fill(const Column& column);
// The variable's name: the column's, or where that is no valid name the
// catalogue's other.
std::string_view netcdf_name(const Column& column);
// The type's name in CDL: "double", "byte", "ubyte", "short", "int".
std::string_view netcdf_type_name(NcType type);
// The fixed table's edit as a C format: "%9.5f" for F9.5, "%4d" for I4.
std::string c_format(const Column& column);
// The units attribute, one UDUNITS can parse: the catalogue's unit, with
// longitudes and latitudes in the spelling of the CF conventions, hours as
// h (which readers do not take for a duration), and 1 for a number of no
// unit or a scaled count (whose scaling goes to netcdf_comment).
std::string netcdf_units(const Column& column);
// The comment attribute: the catalogue's comment, and the scaling of a
// scaled count; empty for none.
std::string netcdf_comment(const Column& column);

// Puts one shot's values of consecutive groups' columns into row `row` of
// their buffers, values[0] the first group's first.
using GroupPut = void (*)(void* const* values, std::size_t row, const ShotValues& shot,
                          const FrameValues& frame);

// The enabled columns of a run as variables, with the code that fills a
// block's rows with their values: a real is the computed value itself
// (not rounded to the table's decimals), NaN where it is not finite; an
// integer is stored in its column's type, which holds every value it can
// show.
class ColumnRows {
 public:
  explicit ColumnRows(const GroupSwitches& enabled);

  std::span<const NcColumn> columns() const { return columns_; }
  // The grid mapping of the shots' positions, when the columns hold them.
  const std::vector<NcContainer>& containers() const { return containers_; }
  // The global attributes that say what the table is: title, source, comment.
  const std::vector<NcAttribute>& attributes() const { return attributes_; }

  // The block's column buffers, once per block or frame: put() then
  // writes straight into them.
  void bind(ColumnBlock& block, void** values) const;
  void put(void* const* values, std::size_t row, const ShotValues& shot,
           const FrameValues& frame) const {
    for (const GroupPuts& group : puts_) {
      group.put(values, row, shot, frame);
      values += group.columns;
    }
  }

 private:
  std::vector<NcColumn> columns_;
  std::vector<NcContainer> containers_;
  std::vector<NcAttribute> attributes_;
  struct GroupPuts {
    GroupPut put;
    std::size_t columns;
  };
  std::vector<GroupPuts> puts_;  // each run of consecutive enabled groups, in order
};

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_NETCDF_NETCDF_COLUMNS_H_
