// Built into the program and into the netCDF module alike: both fill and
// read blocks.

#include <stdexcept>

#include "output/netcdf/netcdf_table.h"

namespace veskaron {

ColumnBlock::ColumnBlock(std::span<const NcColumn> columns, std::size_t capacity)
    : capacity_(capacity) {
  buffers_.reserve(columns.size());
  for (const NcColumn& column : columns) {
    switch (column.type) {
      case NcType::kDouble: buffers_.emplace_back(Values<double>(capacity)); break;
      case NcType::kInt8: buffers_.emplace_back(Values<std::int8_t>(capacity)); break;
      case NcType::kUInt8: buffers_.emplace_back(Values<std::uint8_t>(capacity)); break;
      case NcType::kInt16: buffers_.emplace_back(Values<std::int16_t>(capacity)); break;
      case NcType::kUInt16: buffers_.emplace_back(Values<std::uint16_t>(capacity)); break;
      case NcType::kInt32: buffers_.emplace_back(Values<std::int32_t>(capacity)); break;
      case NcType::kUInt32: buffers_.emplace_back(Values<std::uint32_t>(capacity)); break;
      case NcType::kInt64: buffers_.emplace_back(Values<std::int64_t>(capacity)); break;
    }
  }
}

void ColumnBlock::set_rows(std::size_t rows) {
  if (rows > capacity_) throw std::length_error("ColumnBlock::set_rows: more rows than capacity");
  rows_ = rows;
}

const void* ColumnBlock::data(std::size_t i) const {
  return std::visit([](const auto& v) -> const void* { return v.data(); }, buffers_[i]);
}

void* ColumnBlock::data(std::size_t i) {
  return std::visit([](auto& v) -> void* { return v.data(); }, buffers_[i]);
}

}  // namespace veskaron
