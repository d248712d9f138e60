#include "output/describe.h"

#include <cstdio>

#include "output/netcdf/netcdf_columns.h"

namespace veskaron {

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(ch));
          out += escaped;
        } else {
          out += ch;  // UTF-8 stays as it is
        }
    }
  }
  return out + "\"";
}

std::string describe_layout(const TableLayout& layout, bool header_lines) {
  const bool fixed = layout.fixed();
  const bool text = layout.text();
  std::string out = "{\n";
  out += "  \"format\": " + json_string(table_format_name(layout.format())) + ",\n";
  out += "  \"line_end\": " + (text ? json_string(layout.line_end()) : "null") + ",\n";
  const int header_count = header_lines && text ? (fixed ? 2 : 1) : 0;
  out += "  \"header_lines\": " + std::to_string(header_count) + ",\n";
  out += "  \"row_width\": " + (fixed ? std::to_string(layout.row_width()) : "null") + ",\n";
  const char separator = layout.separator();
  out += "  \"separator\": " +
         (fixed || !text ? std::string("null") : json_string(std::string_view(&separator, 1))) +
         ",\n";
  out += "  \"columns\": [";
  int start = 1;
  bool first = true;
  for (const Column& c : kColumns) {
    if (!layout.enabled(c.group)) continue;
    out += first ? "\n" : ",\n";
    first = false;
    out += "    {\"name\": " + json_string(c.name);
    out += ", \"group\": " + std::to_string(c.group);
    out += ", \"start\": " + std::to_string(start);
    out += ", \"width\": " + std::to_string(c.width);
    out += ", \"decimals\": " + std::to_string(c.decimals);
    out += std::string(", \"type\": ") + (c.is_real() ? "\"real\"" : "\"integer\"");
    // A netCDF table's is the spelling its file has.
    out += ", \"unit\": " + json_string(layout.text() ? std::string(c.unit) : netcdf_units(c));
    out += ", \"description\": " + json_string(c.meaning);
    out += ", \"netcdf_type\": " + json_string(netcdf_type_name(netcdf_type(c)));
    out += ", \"c_format\": " + json_string(c_format(c));
    out += ", \"netcdf_name\": " + json_string(netcdf_name(c)) + "}";
    start += c.width;
  }
  out += first ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace veskaron
