#include "table/netcdf_table.h"

#include <stdexcept>
#include <utility>

#include "textio/fatal.h"

#if VESKARON_HAVE_NETCDF
#include <errno.h>
#include <netcdf.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#endif

namespace veskaron {

ColumnBlock::ColumnBlock(std::span<const NcColumn> columns, std::size_t capacity)
    : capacity_(capacity) {
  buffers_.reserve(columns.size());
  for (const NcColumn& column : columns) {
    switch (column.type) {
      case NcType::kDouble: buffers_.emplace_back(std::vector<double>(capacity)); break;
      case NcType::kInt8: buffers_.emplace_back(std::vector<std::int8_t>(capacity)); break;
      case NcType::kUInt8: buffers_.emplace_back(std::vector<std::uint8_t>(capacity)); break;
      case NcType::kInt16: buffers_.emplace_back(std::vector<std::int16_t>(capacity)); break;
      case NcType::kUInt16: buffers_.emplace_back(std::vector<std::uint16_t>(capacity)); break;
      case NcType::kInt32: buffers_.emplace_back(std::vector<std::int32_t>(capacity)); break;
      case NcType::kUInt32: buffers_.emplace_back(std::vector<std::uint32_t>(capacity)); break;
      case NcType::kInt64: buffers_.emplace_back(std::vector<std::int64_t>(capacity)); break;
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

#if VESKARON_HAVE_NETCDF

bool netcdf_available() { return true; }

namespace {

nc_type library_type(NcType type) {
  switch (type) {
    case NcType::kDouble: return NC_DOUBLE;
    case NcType::kInt8: return NC_BYTE;
    case NcType::kUInt8: return NC_UBYTE;
    case NcType::kInt16: return NC_SHORT;
    case NcType::kUInt16: return NC_USHORT;
    case NcType::kInt32: return NC_INT;
    case NcType::kUInt32: return NC_UINT;
    case NcType::kInt64: return NC_INT64;
  }
  return NC_NAT;
}

std::size_t type_size(NcType type) {
  switch (type) {
    case NcType::kDouble: return 8;
    case NcType::kInt8: case NcType::kUInt8: return 1;
    case NcType::kInt16: case NcType::kUInt16: return 2;
    case NcType::kInt32: case NcType::kUInt32: return 4;
    case NcType::kInt64: return 8;
  }
  return 0;
}

// The integer fill value in the variable's own type, or false when the type
// cannot hold it.
template <class T>
bool narrow_fill(std::int64_t value, unsigned char* out) {
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (value > 0 && static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max())) {
    return false;
  }
  const T narrow = static_cast<T>(value);
  std::memcpy(out, &narrow, sizeof narrow);
  return true;
}

bool typed_fill(NcType type, std::int64_t value, unsigned char* out) {
  switch (type) {
    case NcType::kInt8: return narrow_fill<std::int8_t>(value, out);
    case NcType::kUInt8: return narrow_fill<std::uint8_t>(value, out);
    case NcType::kInt16: return narrow_fill<std::int16_t>(value, out);
    case NcType::kUInt16: return narrow_fill<std::uint16_t>(value, out);
    case NcType::kInt32: return narrow_fill<std::int32_t>(value, out);
    case NcType::kUInt32: return narrow_fill<std::uint32_t>(value, out);
    case NcType::kInt64: return narrow_fill<std::int64_t>(value, out);
    case NcType::kDouble: return false;
  }
  return false;
}

bool file_system_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// "2026-12-30T12:24:36Z"
std::string iso_time(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

}  // namespace

struct NetcdfTable::State {
  std::string name;
  int ncid = -1;
  int obs_dim = -1;
  int trajectory_dim = -1;
  int trajectory_name_var = -1;
  int label_version_var = -1;
  int row_size_var = -1;
  std::vector<int> varids;
  std::vector<NcType> types;
  // Rows waiting for a whole chunk; empty until create().
  ColumnBlock gathered{std::span<const NcColumn>(), 0};
  std::uint64_t rows_written = 0;  // handed to the library
  std::uint64_t rows = 0;          // appended
  std::size_t trajectories = 0;
  bool trajectory_open = false;
  std::uint64_t trajectory_first_row = 0;
  std::string data_files;  // "name (label version V)" lines

  // Runs one library call; a failure closes the file and stops the run.
  template <class Call>
  void call(const char* verb, const char* what, Call&& library_call) {
    errno = 0;
    const int status = library_call();
    if (status != NC_NOERR) fail(status, errno, verb, what);
  }

  [[noreturn]] void fail(int status, int error, const char* verb, const char* what) {
    // The library's status says little about the cause (a full device can
    // come back as EACCES): errno, as the failed system call left it, says
    // more; a positive status is a system error number passed through.
    if (!file_system_full(error) && status > 0) error = status;
    const bool full = file_system_full(error);
    std::string message = std::string(what) + " failed: ";
    message += full ? std::strerror(error) : nc_strerror(status);
    if (!full && error != 0 && status < 0) message += std::string(" (") + std::strerror(error) + ")";
    abandon();
    fatal_stop(full ? kErrorDiskFull : kErrorAccessDenied, verb, name, message);
  }

  void abandon() noexcept {
    if (ncid >= 0) (void)nc_abort(ncid);
    ncid = -1;
  }

  void put_text(int varid, const char* attribute, std::string_view text, const char* verb) {
    const std::string att(attribute);
    call(verb, "attribute", [&] { return nc_put_att_text(ncid, varid, att.c_str(), text.size(), text.data()); });
  }

  void write_rows(const ColumnBlock& block, std::size_t first, std::size_t count, const char* verb) {
    if (count == 0) return;
    const std::size_t start[1] = {static_cast<std::size_t>(rows_written)};
    const std::size_t counts[1] = {count};
    for (std::size_t i = 0; i < varids.size(); ++i) {
      const auto* values = static_cast<const unsigned char*>(block.data(i)) + first * type_size(types[i]);
      call(verb, "write", [&] { return nc_put_vara(ncid, varids[i], start, counts, values); });
    }
    rows_written += count;
  }

  void flush_gathered(const char* verb) {
    const std::size_t n = gathered.rows();
    gathered.clear();
    write_rows(gathered, 0, n, verb);
  }

  void gather(const ColumnBlock& block, std::size_t first, std::size_t count) {
    const std::size_t at = gathered.rows();
    for (std::size_t i = 0; i < types.size(); ++i) {
      const std::size_t size = type_size(types[i]);
      std::memcpy(static_cast<unsigned char*>(gathered.data(i)) + at * size,
                  static_cast<const unsigned char*>(block.data(i)) + first * size, count * size);
    }
    gathered.set_rows(at + count);
  }

  void end_trajectory(const char* verb) {
    if (!trajectory_open) return;
    trajectory_open = false;
    const std::uint64_t count = rows - trajectory_first_row;
    if (count > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      fail(NC_ERANGE, 0, verb, "rowSize");
    }
    const int row_size = static_cast<int>(count);
    const std::size_t index[1] = {trajectories - 1};
    call(verb, "write", [&] { return nc_put_var1_int(ncid, row_size_var, index, &row_size); });
  }
};

// The library takes a flock() of its own on the file it creates; a run holds
// its table's lock on a descriptor of its own, and the library's lock on that
// same file would then fail. The run's lock is the one that guards the file.
void NetcdfTable::prepare_library() {
  static const bool done = [] { return ::setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1) == 0; }();
  (void)done;
}

NetcdfTable::NetcdfTable() = default;
NetcdfTable::NetcdfTable(NetcdfTable&&) noexcept = default;
NetcdfTable& NetcdfTable::operator=(NetcdfTable&& other) noexcept {
  if (this != &other) {
    close_quietly();
    state_ = std::move(other.state_);
  }
  return *this;
}
NetcdfTable::~NetcdfTable() { close_quietly(); }

void NetcdfTable::create(const std::string& path, std::string name, std::span<const NcColumn> columns,
                         const NcOptions& options) {
  if (options.deflate_level < 0 || options.deflate_level > 9) {
    throw std::invalid_argument("NetcdfTable::create: deflate level outside 0 to 9");
  }
  close_quietly();
  prepare_library();
  auto s = std::make_unique<State>();
  s->name = std::move(name);
  const char* verb = "WRITE";
  s->call(verb, "create", [&] { return nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &s->ncid); });
  const int ncid = s->ncid;
  s->call(verb, "define", [&] { return nc_def_dim(ncid, "obs", NC_UNLIMITED, &s->obs_dim); });
  s->call(verb, "define", [&] { return nc_def_dim(ncid, "trajectory", NC_UNLIMITED, &s->trajectory_dim); });

  s->call(verb, "define", [&] {
    return nc_def_var(ncid, "trajectory_name", NC_STRING, 1, &s->trajectory_dim, &s->trajectory_name_var);
  });
  s->put_text(s->trajectory_name_var, "cf_role", "trajectory_id", verb);
  s->put_text(s->trajectory_name_var, "long_name", "data file", verb);
  s->call(verb, "define", [&] {
    return nc_def_var(ncid, "label_version", NC_STRING, 1, &s->trajectory_dim, &s->label_version_var);
  });
  s->put_text(s->label_version_var, "long_name", "label version of the data file", verb);
  s->call(verb, "define", [&] {
    return nc_def_var(ncid, "rowSize", NC_INT, 1, &s->trajectory_dim, &s->row_size_var);
  });
  s->put_text(s->row_size_var, "long_name", "number of shots of the data file", verb);
  s->put_text(s->row_size_var, "sample_dimension", "obs", verb);

  const std::size_t chunk[1] = {kChunkRows};
  for (const NcColumn& column : columns) {
    int varid = -1;
    s->call(verb, "define", [&] {
      return nc_def_var(ncid, column.name.c_str(), library_type(column.type), 1, &s->obs_dim, &varid);
    });
    s->call(verb, "define", [&] { return nc_def_var_chunking(ncid, varid, NC_CHUNKED, chunk); });
    if (options.deflate_level > 0) {
      s->call(verb, "define", [&] { return nc_def_var_deflate(ncid, varid, 1, 1, options.deflate_level); });
    }
    // Whole chunks reach the library one at a time and are never read back:
    // room for one keeps memory flat (the default cache holds 16 MB of each
    // variable before anything reaches the file; a size of 0 means that
    // default).
    const std::size_t chunk_bytes = kChunkRows * type_size(column.type);
    s->call(verb, "define", [&] { return nc_set_var_chunk_cache(ncid, varid, chunk_bytes, 1, 1.0f); });
    if (column.type == NcType::kDouble) {
      const double fill = std::numeric_limits<double>::quiet_NaN();
      s->call(verb, "define", [&] { return nc_def_var_fill(ncid, varid, NC_FILL, &fill); });
    } else if (column.integer_fill) {
      unsigned char fill[8];
      if (!typed_fill(column.type, *column.integer_fill, fill)) {
        throw std::invalid_argument("NetcdfTable::create: fill value outside the type of " + column.name);
      }
      s->call(verb, "define", [&] { return nc_def_var_fill(ncid, varid, NC_FILL, fill); });
    } else {
      s->call(verb, "define", [&] { return nc_def_var_fill(ncid, varid, NC_NOFILL, nullptr); });
    }
    if (!column.units.empty()) s->put_text(varid, "units", column.units, verb);
    if (!column.long_name.empty()) s->put_text(varid, "long_name", column.long_name, verb);
    if (!column.c_format.empty()) s->put_text(varid, "C_format", column.c_format, verb);
    s->varids.push_back(varid);
    s->types.push_back(column.type);
  }

  s->put_text(NC_GLOBAL, "Conventions", "CF-1.8", verb);
  s->put_text(NC_GLOBAL, "featureType", "trajectory", verb);
  s->put_text(NC_GLOBAL, "program", options.program, verb);
  s->put_text(NC_GLOBAL, "program_version", options.version, verb);
  s->put_text(NC_GLOBAL, "history",
              iso_time(options.run_time) + " " + options.program + " " + options.version, verb);
  s->call(verb, "define", [&] { return nc_enddef(ncid); });
  s->gathered = ColumnBlock(columns, kChunkRows);
  state_ = std::move(s);
}

void NetcdfTable::set_text_attribute(std::string_view attribute, std::string_view text) {
  if (!is_open()) return;
  state_->put_text(NC_GLOBAL, std::string(attribute).c_str(), text, "WRITE");
}

void NetcdfTable::set_real_attribute(std::string_view attribute, double value) {
  if (!is_open()) return;
  const std::string att(attribute);
  state_->call("WRITE", "attribute", [&] {
    return nc_put_att_double(state_->ncid, NC_GLOBAL, att.c_str(), NC_DOUBLE, 1, &value);
  });
}

void NetcdfTable::set_integer_attribute(std::string_view attribute, std::int64_t value) {
  if (!is_open()) return;
  const std::string att(attribute);
  const long long v = value;
  state_->call("WRITE", "attribute", [&] {
    return nc_put_att_longlong(state_->ncid, NC_GLOBAL, att.c_str(), NC_INT64, 1, &v);
  });
}

void NetcdfTable::begin_trajectory(std::string_view name, std::string_view label_version) {
  if (!is_open()) throw std::logic_error("NetcdfTable::begin_trajectory: table not open");
  State& s = *state_;
  s.end_trajectory("WRITE");
  const std::size_t index[1] = {s.trajectories};
  const std::string name_text(name);
  const std::string version_text(label_version);
  const char* name_ptr = name_text.c_str();
  const char* version_ptr = version_text.c_str();
  const int zero = 0;
  s.call("WRITE", "write", [&] { return nc_put_var1_string(s.ncid, s.trajectory_name_var, index, &name_ptr); });
  s.call("WRITE", "write", [&] { return nc_put_var1_string(s.ncid, s.label_version_var, index, &version_ptr); });
  s.call("WRITE", "write", [&] { return nc_put_var1_int(s.ncid, s.row_size_var, index, &zero); });
  s.trajectories += 1;
  s.trajectory_open = true;
  s.trajectory_first_row = s.rows;
  s.data_files.append(name_text).append(" (label version ").append(version_text).append(")\n");
}

void NetcdfTable::end_trajectory() {
  if (is_open()) state_->end_trajectory("WRITE");
}

void NetcdfTable::append(const ColumnBlock& block) {
  if (!is_open()) throw std::logic_error("NetcdfTable::append: table not open");
  State& s = *state_;
  if (!s.trajectory_open) throw std::logic_error("NetcdfTable::append: no trajectory begun");
  if (block.columns() != s.types.size()) throw std::invalid_argument("NetcdfTable::append: other columns");
  for (std::size_t i = 0; i < s.types.size(); ++i) {
    if (block.type(i) != s.types[i]) throw std::invalid_argument("NetcdfTable::append: other column types");
  }
  std::size_t first = 0;
  std::size_t left = block.rows();
  s.rows += left;
  while (left > 0) {
    // Whole chunks go straight from the caller's buffers when nothing waits.
    if (s.gathered.rows() == 0 && left >= kChunkRows) {
      const std::size_t whole = left - left % kChunkRows;
      s.write_rows(block, first, whole, "WRITE");
      first += whole;
      left -= whole;
      continue;
    }
    const std::size_t take = std::min(left, kChunkRows - s.gathered.rows());
    s.gather(block, first, take);
    first += take;
    left -= take;
    if (s.gathered.rows() == kChunkRows) s.flush_gathered("WRITE");
  }
}

void NetcdfTable::close() {
  if (!is_open()) return;
  State& s = *state_;
  const char* verb = "CLOSE";
  s.end_trajectory(verb);
  s.flush_gathered(verb);
  if (!s.data_files.empty()) {
    s.data_files.pop_back();
    s.put_text(NC_GLOBAL, "data_files", s.data_files, verb);
  }
  const int ncid = std::exchange(s.ncid, -1);
  std::unique_ptr<State> done = std::move(state_);
  s.call(verb, "close", [&] { return nc_close(ncid); });
}

void NetcdfTable::close_quietly() noexcept {
  if (!is_open()) {
    state_.reset();
    return;
  }
  std::unique_ptr<State> s = std::move(state_);
  try {
    s->end_trajectory("CLOSE");
    s->flush_gathered("CLOSE");
    if (s->ncid >= 0) (void)nc_close(std::exchange(s->ncid, -1));
  } catch (...) {
    // The stop that brought us here is the one reported.
  }
  s->abandon();
}

bool NetcdfTable::is_open() const { return state_ != nullptr && state_->ncid >= 0; }

#else  // without the library

bool netcdf_available() { return false; }

void NetcdfTable::prepare_library() {}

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
void NetcdfTable::set_text_attribute(std::string_view, std::string_view) {}
void NetcdfTable::set_real_attribute(std::string_view, double) {}
void NetcdfTable::set_integer_attribute(std::string_view, std::int64_t) {}
void NetcdfTable::begin_trajectory(std::string_view, std::string_view) {
  throw std::logic_error("NetcdfTable::begin_trajectory: table not open");
}
void NetcdfTable::end_trajectory() {}
void NetcdfTable::append(const ColumnBlock&) { throw std::logic_error("NetcdfTable::append: table not open"); }
void NetcdfTable::close() {}
void NetcdfTable::close_quietly() noexcept {}
bool NetcdfTable::is_open() const { return false; }

#endif

const std::string& NetcdfTable::name() const {
  static const std::string none;
  return state_ ? state_->name : none;
}

std::uint64_t NetcdfTable::rows() const {
#if VESKARON_HAVE_NETCDF
  return state_ ? state_->rows : 0;
#else
  return 0;
#endif
}

std::size_t NetcdfTable::trajectories() const {
#if VESKARON_HAVE_NETCDF
  return state_ ? state_->trajectories : 0;
#else
  return 0;
#endif
}

}  // namespace veskaron
