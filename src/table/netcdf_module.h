#ifndef VESKARON_TABLE_NETCDF_MODULE_H_
#define VESKARON_TABLE_NETCDF_MODULE_H_

// What the netCDF module gives the program: NetcdfTable's methods as
// functions on an opaque table. Program and module are built together from
// these headers; the version and size guard against a module of another
// build. Exceptions (FatalStop among them) pass through these calls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "table/netcdf_table.h"

namespace veskaron {

inline constexpr int kNetcdfModuleVersion = 2;
inline constexpr const char* kNetcdfModuleFile = "libveskaron_netcdf.so";
inline constexpr const char* kNetcdfModuleEntry = "veskaron_netcdf_module";

struct NetcdfModule {
  int version;
  std::size_t size;
  void (*prepare_library)();
  // A new open table; throws as NetcdfTable::create does.
  void* (*create)(const std::string& path, std::string name, std::span<const NcColumn> columns,
                  const NcOptions& options);
  void (*destroy)(void* table) noexcept;  // closes quietly
  void (*set_text_attribute)(void* table, std::string_view attribute, std::string_view text);
  void (*set_real_attribute)(void* table, std::string_view attribute, double value);
  void (*set_integer_attribute)(void* table, std::string_view attribute, std::int64_t value);
  void (*begin_trajectory)(void* table, std::string_view name, std::string_view label_version);
  void (*end_trajectory)(void* table);
  void (*append)(void* table, const ColumnBlock& block);
  void (*close)(void* table);
  std::int64_t (*close_early)(void* table, std::string_view why) noexcept;  // rows kept, or -1
  bool (*is_open)(const void* table);
  std::uint64_t (*rows)(const void* table);
  std::size_t (*trajectories)(const void* table);
};

}  // namespace veskaron

extern "C" const veskaron::NetcdfModule* veskaron_netcdf_module();

#endif  // VESKARON_TABLE_NETCDF_MODULE_H_
