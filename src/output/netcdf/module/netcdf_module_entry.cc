// The netCDF module's entry: the one symbol the program looks up once it
// has loaded the module.

#include "output/netcdf/module/netcdf_writer.h"
#include "output/netcdf/netcdf_module.h"

namespace veskaron::netcdf_module {
namespace {

constexpr NetcdfModule kModule = {kNetcdfModuleVersion, sizeof(NetcdfModule), prepare_library,
                                  create_table};

}  // namespace
}  // namespace veskaron::netcdf_module

extern "C" __attribute__((visibility("default"))) const veskaron::NetcdfModule* veskaron_netcdf_module() {
  return &veskaron::netcdf_module::kModule;
}
