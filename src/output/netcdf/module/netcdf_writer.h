#ifndef VESKARON_OUTPUT_NETCDF_MODULE_NETCDF_WRITER_H_
#define VESKARON_OUTPUT_NETCDF_MODULE_NETCDF_WRITER_H_

// The netCDF module's table: the file defined through the netCDF library,
// its chunks written straight through the HDF5 library beneath it.

#include <memory>
#include <span>
#include <string>

#include "output/netcdf/netcdf_module.h"

namespace veskaron::netcdf_module {

// Sets the libraries' environment, before any thread starts.
void prepare_library();

// A new open table; throws as NetcdfTable::create does.
std::unique_ptr<ModuleTable> create_table(const std::string& path, std::string name,
                                          std::span<const NcColumn> columns,
                                          const NcOptions& options);

}  // namespace veskaron::netcdf_module

#endif  // VESKARON_OUTPUT_NETCDF_MODULE_NETCDF_WRITER_H_
