#ifndef VESKARON_OUTPUT_DESCRIBE_H_
#define VESKARON_OUTPUT_DESCRIBE_H_

#include <string>

#include "output/text/table_writer.h"

namespace veskaron {

// The layout of a table as JSON, for the user's scripts: the format, the
// line end, the number of header lines and, for a fixed table, the row
// width, then every enabled column with its group, its place and shape in
// the fixed table (start from 1, width, decimals), its type, unit and
// meaning (a netCDF table's unit as its file spells it), the type a netCDF
// table stores it as, the fixed edit as a C format and the name of its
// netCDF variable. A netCDF table has no line end, header lines or
// separator. Every key is always there, null where it does not apply;
// scripts depend on them, so keys are added, never renamed.
std::string describe_layout(const TableLayout& layout, bool header_lines);

// s as a JSON string, quotes included.
std::string json_string(std::string_view s);

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_DESCRIBE_H_
