/*
 * Passes NetcdfTable's calls on to a table object made by a netCDF module, which is loaded at run
 * time and at most once per process. A table is open while it has a State: create() makes one, and
 * the closing calls drop it. On a closed table, attributes are ignored and counts are zero, but
 * beginning a trajectory or appending rows throws, as those rows would be lost. A build without
 * the library has stubs that act like a table that is closed for good, and its create() stops the
 * run.
 */
#include "output/netcdf/netcdf_table.h"

#include <stdexcept>
#include <utility>

#include "base/fatal.h"

#if VESKARON_HAVE_NETCDF
#include <dlfcn.h>
#include <unistd.h>

#include "output/netcdf/netcdf_module.h"
#endif

namespace veskaron {

#if VESKARON_HAVE_NETCDF

namespace {

// Holds either a module or an error, so a null module comes with a reason to report.
struct Loaded {
  const NetcdfModule* module = nullptr;
  std::string error;  // why there is none
};

std::string program_directory() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminating zero and cuts a long path without an error, so a result that
  // fills the buffer counts as a failure. An empty result makes load_module() skip the two places
  // relative to the program.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return {};
  const std::string exe(path, static_cast<std::size_t>(n));
  // For example, /opt/x/bin/prog gives /opt/x/bin, without the slash at the end.
  return exe.substr(0, exe.rfind('/'));
}

// The module is looked for beside the program, then where it is installed
// relative to the program's folder, then in the build tree (for the tests,
// which run from a folder of their own: the module built with them, not an
// older one installed), then under the configured prefix. The first that
// exists is the one: a module that is there but cannot
// be loaded (an address-space limit, a missing library) is reported as such.
Loaded load_module() {
  Loaded loaded;
  std::vector<std::string> candidates;
  if (const std::string dir = program_directory(); !dir.empty()) {
    candidates.push_back(dir + "/" + kNetcdfModuleFile);
    candidates.push_back(dir + "/" VESKARON_NETCDF_RELATIVE_MODULE);
  }
  candidates.emplace_back(VESKARON_NETCDF_BUILD_MODULE);
  candidates.push_back(std::string(VESKARON_NETCDF_INSTALLED_DIR "/") + kNetcdfModuleFile);
  for (const std::string& path : candidates) {
    // Tests only that the file exists. One that is there but unreadable goes on to dlopen, whose
    // error is then reported instead of a later candidate being tried.
    if (::access(path.c_str(), F_OK) != 0) continue;
    // RTLD_NOW makes missing functions show up here rather than in the middle of a run; RTLD_LOCAL
    // keeps the module's symbols from serving libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      loaded.error = "netCDF support cannot be loaded: " + std::string(why != nullptr ? why : path);
      return loaded;
    }
    using Entry = const NetcdfModule* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kNetcdfModuleEntry));
    const NetcdfModule* module = entry != nullptr ? entry() : nullptr;
    // The module and the program share a struct of function pointers, so both its version and its
    // size must agree before any other member is used. A missing entry point ends here too, as a
    // null module.
    if (module == nullptr || module->version != kNetcdfModuleVersion || module->size != sizeof(NetcdfModule)) {
      loaded.error = "netCDF support cannot be loaded: " + path + " is not this version's module";
      return loaded;
    }
    loaded.module = module;  // kept loaded to the end of the program
    return loaded;
  }
  // Reached only when no candidate exists, since the first one found returns above, loaded or not.
  loaded.error = std::string("netCDF support cannot be loaded: no ") + kNetcdfModuleFile +
                 " beside the program or in " + program_directory() +
                 "/" VESKARON_NETCDF_RELATIVE_MODULE " or " VESKARON_NETCDF_INSTALLED_DIR;
  return loaded;
}

const Loaded& loaded() {
  // The static is initialised once, even with several threads calling. A failure is kept as well:
  // a module installed later is not seen until the program starts again.
  static const Loaded once = load_module();
  return once;
}

}  // namespace

// Table and name sit behind one pointer, so a move or a close takes both together.
struct NetcdfTable::State {
  std::unique_ptr<ModuleTable> table;
  std::string name;
};

bool netcdf_available() { return loaded().module != nullptr; }

std::string netcdf_unavailable_reason() { return loaded().error; }

void NetcdfTable::prepare_library() {
  if (const NetcdfModule* module = loaded().module) module->prepare_library();
}

NetcdfTable::NetcdfTable() = default;
NetcdfTable::NetcdfTable(NetcdfTable&&) noexcept = default;
NetcdfTable& NetcdfTable::operator=(NetcdfTable&& other) noexcept {
  // Without this test, moving a table onto itself would close it and lose its file.
  if (this != &other) {
    close_quietly();
    state_ = std::move(other.state_);
  }
  return *this;
}
NetcdfTable::~NetcdfTable() { close_quietly(); }

void NetcdfTable::create(const std::string& path, std::string name, std::span<const NcColumn> columns,
                         const NcOptions& options) {
  // A table still open is let go without a report, so a caller that needs its errors must call
  // close() first.
  close_quietly();
  const NetcdfModule* module = loaded().module;
  // The use of module below relies on fatal_stop not returning.
  if (module == nullptr) fatal_stop(kErrorAccessDenied, "WRITE", name, loaded().error);
  std::unique_ptr<ModuleTable> table = module->create(path, name, columns, options);
  // Set only after the module has made the file: if its create() throws, this object stays closed.
  // The name is moved only now, because the call above still needed it.
  state_ = std::make_unique<State>(State{std::move(table), std::move(name)});
}

void NetcdfTable::set_text_attribute(std::string_view attribute, std::string_view text) {
  if (state_) state_->table->set_text_attribute(attribute, text);
}

void NetcdfTable::set_real_attribute(std::string_view attribute, double value) {
  if (state_) state_->table->set_real_attribute(attribute, value);
}

void NetcdfTable::set_integer_attribute(std::string_view attribute, std::int64_t value) {
  if (state_) state_->table->set_integer_attribute(attribute, value);
}

void NetcdfTable::begin_trajectory(std::string_view name, std::string_view label_version) {
  if (!state_) throw std::logic_error("NetcdfTable::begin_trajectory: table not open");
  state_->table->begin_trajectory(name, label_version);
}

void NetcdfTable::end_trajectory() {
  if (state_) state_->table->end_trajectory();
}

void NetcdfTable::append(const ColumnBlock& block) {
  if (!state_) throw std::logic_error("NetcdfTable::append: table not open");
  state_->table->append(block);
}

void NetcdfTable::close() {
  if (!state_) return;
  state_->table->close();  // a throw keeps the table for close_early()
  state_.reset();
}

std::int64_t NetcdfTable::close_early(std::string_view why) noexcept {
  if (!state_) return -1;
  // The state leaves the object first, so the table counts as closed whatever the result, and the
  // module's table is destroyed on return. The -1 above, for no open table, equals the result for
  // a file that could not be closed whole.
  std::unique_ptr<State> s = std::move(state_);
  return s->table->close_early(why);
}

void NetcdfTable::close_quietly() noexcept { state_.reset(); }

// A State alone is not enough, because the module's table may itself no longer be open.
bool NetcdfTable::is_open() const { return state_ != nullptr && state_->table->is_open(); }

// The count goes with the State: after a close this is 0, so read it before.
std::uint64_t NetcdfTable::rows() const { return state_ ? state_->table->rows() : 0; }

std::size_t NetcdfTable::trajectories() const {
  return state_ ? state_->table->trajectories() : 0;
}

#else  // without the library

bool netcdf_available() { return false; }

std::string netcdf_unavailable_reason() { return std::string(kNoNetcdfSupport); }

void NetcdfTable::prepare_library() {}

// Never made in this build, but unique_ptr needs the complete type to destroy it, and name() below
// reads its member.
struct NetcdfTable::State {
  std::string name;
};

NetcdfTable::NetcdfTable() = default;
NetcdfTable::NetcdfTable(NetcdfTable&&) noexcept = default;
NetcdfTable& NetcdfTable::operator=(NetcdfTable&&) noexcept = default;
NetcdfTable::~NetcdfTable() = default;

void NetcdfTable::create(const std::string&, std::string name, std::span<const NcColumn>, const NcOptions&) {
  fatal_stop(kErrorAccessDenied, "WRITE", name, kNoNetcdfSupport);
}
// The stubs from here on give what the other build gives for a table that is not open, so callers
// need no case of their own.
void NetcdfTable::set_text_attribute(std::string_view, std::string_view) {}
void NetcdfTable::set_real_attribute(std::string_view, double) {}
void NetcdfTable::set_integer_attribute(std::string_view, std::int64_t) {}
void NetcdfTable::begin_trajectory(std::string_view, std::string_view) {
  throw std::logic_error("NetcdfTable::begin_trajectory: table not open");
}
void NetcdfTable::end_trajectory() {}
void NetcdfTable::append(const ColumnBlock&) { throw std::logic_error("NetcdfTable::append: table not open"); }
void NetcdfTable::close() {}
std::int64_t NetcdfTable::close_early(std::string_view) noexcept { return -1; }
void NetcdfTable::close_quietly() noexcept {}
bool NetcdfTable::is_open() const { return false; }
std::uint64_t NetcdfTable::rows() const { return 0; }
std::size_t NetcdfTable::trajectories() const { return 0; }

#endif

const std::string& NetcdfTable::name() const {
  // Something for the returned reference to refer to when no table is open. A reference to an open
  // table's name ends with its close, so copy the name if it is needed afterwards.
  static const std::string none;
  return state_ ? state_->name : none;
}

}  // namespace veskaron
