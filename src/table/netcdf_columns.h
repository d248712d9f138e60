#ifndef VESKARON_TABLE_NETCDF_COLUMNS_H_
#define VESKARON_TABLE_NETCDF_COLUMNS_H_

// The catalogue's columns as netCDF variables, and a shot's values put
// into the column buffers of a ColumnBlock.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/shot.h"
#include "table/columns.h"
#include "table/netcdf_table.h"

namespace veskaron {

// The stored type of a column: double for a real, the narrowest integer
// type of its source field for an integer.
NcType netcdf_type(const Column& column);
// The type's name in CDL: "double", "byte", "ubyte", "short", "int".
std::string_view netcdf_type_name(NcType type);
// The fixed table's edit as a C format: "%9.5f" for F9.5, "%4d" for I4.
std::string c_format(const Column& column);
// The units attribute: the catalogue's unit, with degrees East and degrees
// of latitude in the spelling of the CF conventions.
std::string netcdf_units(const Column& column);

// Puts one shot's values of one group's columns into row `row` of their
// buffers, values[0] the group's first.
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
  struct GroupPuts {
    GroupPut put;
    std::size_t columns;
  };
  std::vector<GroupPuts> puts_;  // the enabled groups, in order
};

}  // namespace veskaron

#endif  // VESKARON_TABLE_NETCDF_COLUMNS_H_
