#ifndef VESKARON_OUTPUT_NETCDF_NETCDF_MODULE_H_
#define VESKARON_OUTPUT_NETCDF_NETCDF_MODULE_H_

// What the netCDF module gives the program: one factory of its tables,
// behind NetcdfTable's methods. Program and module are built together from
// these headers; the version and size guard against a module of another
// build. Exceptions (FatalStop among them) pass through these calls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "output/netcdf/netcdf_table.h"

namespace veskaron {

inline constexpr int kNetcdfModuleVersion = 3;
inline constexpr const char* kNetcdfModuleFile = "libveskaron_netcdf.so";
inline constexpr const char* kNetcdfModuleEntry = "veskaron_netcdf_module";

// One open table of the module: NetcdfTable's methods, forwarded here
// unchanged. Destroying it closes it quietly.
class ModuleTable {
 public:
  virtual ~ModuleTable() = default;
  virtual void set_text_attribute(std::string_view attribute, std::string_view text) = 0;
  virtual void set_real_attribute(std::string_view attribute, double value) = 0;
  virtual void set_integer_attribute(std::string_view attribute, std::int64_t value) = 0;
  virtual void begin_trajectory(std::string_view name, std::string_view label_version) = 0;
  virtual void end_trajectory() = 0;
  virtual void append(const ColumnBlock& block) = 0;
  virtual void close() = 0;
  virtual std::int64_t close_early(std::string_view why) noexcept = 0;  // rows kept, or -1
  virtual bool is_open() const = 0;
  virtual std::uint64_t rows() const = 0;
  virtual std::size_t trajectories() const = 0;
};

struct NetcdfModule {
  int version;
  std::size_t size;
  void (*prepare_library)();
  // A new open table; throws as NetcdfTable::create does.
  std::unique_ptr<ModuleTable> (*create)(const std::string& path, std::string name,
                                         std::span<const NcColumn> columns,
                                         const NcOptions& options);
};

}  // namespace veskaron

extern "C" const veskaron::NetcdfModule* veskaron_netcdf_module();

#endif  // VESKARON_OUTPUT_NETCDF_NETCDF_MODULE_H_
