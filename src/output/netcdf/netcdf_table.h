#ifndef VESKARON_OUTPUT_NETCDF_NETCDF_TABLE_H_
#define VESKARON_OUTPUT_NETCDF_NETCDF_TABLE_H_

// A table as a netCDF-4 file: one variable per column along an unlimited
// `obs` dimension, the data files as CF trajectories stored as a contiguous
// ragged array (`rowSize`, and `trajectory_name` and `label_version` as
// character arrays of `name_strlen` and `version_strlen`). Nothing here needs the
// library's headers, so every caller compiles in a build without it; such a
// build reports netcdf_available() false and refuses to create a file.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veskaron {

// The message for a run that asks for netCDF from a build without it.
inline constexpr std::string_view kNoNetcdfSupport = "this build has no netCDF support";

// Whether this run can write netCDF files. The writer is a module of its
// own, loaded by the first call (before the run starts threads).
bool netcdf_available();
// Why it cannot, in words.
std::string netcdf_unavailable_reason();

// The stored type of a column's values.
enum class NcType : std::uint8_t { kDouble, kInt8, kUInt8, kInt16, kUInt16, kInt32, kUInt32, kInt64 };

// The bytes of one value of the type.
constexpr std::size_t nc_type_bytes(NcType type) {
  switch (type) {
    case NcType::kDouble: case NcType::kInt64: return 8;
    case NcType::kInt8: case NcType::kUInt8: return 1;
    case NcType::kInt16: case NcType::kUInt16: return 2;
    case NcType::kInt32: case NcType::kUInt32: return 4;
  }
  return 0;
}

// What a variable says about itself, each text attribute left out where it
// is empty. Reals hold NaN where they have no value, and NaN is their
// _FillValue.
struct NcColumn {
  std::string name;           // the variable's name
  std::string units;
  std::string long_name;      // the column's meaning
  std::string c_format;       // how the fixed table shows it, e.g. "%9.5f"
  NcType type = NcType::kDouble;
  // Integers only: a value meaning "no value", stored as _FillValue. Without
  // one the variable is written unfilled and has no _FillValue.
  std::optional<std::int64_t> integer_fill;
  std::string standard_name = {};
  std::string comment = {};
  std::string column_name = {};   // the column's name in a text table's header
  std::string coordinates = {};   // the variables that give its position
  std::string grid_mapping = {};  // the variable that says their frame
};

// An attribute of a file or of a container variable: a text, or a double.
struct NcAttribute {
  std::string name;
  std::string text;
  double real = 0;
  bool is_real = false;
};

// A variable that holds no values, only attributes: a grid mapping.
struct NcContainer {
  std::string name;
  std::vector<NcAttribute> attributes;
};

// Values of up to capacity() rows, one typed buffer per column. Made once and
// reused, so that filling and appending rows allocates nothing.
class ColumnBlock {
 public:
  ColumnBlock(std::span<const NcColumn> columns, std::size_t capacity);

  std::size_t capacity() const { return capacity_; }
  std::size_t columns() const { return buffers_.size(); }
  std::size_t rows() const { return rows_; }
  void set_rows(std::size_t rows);  // at most capacity()
  void clear() { rows_ = 0; }

  // Column i's buffer of capacity() values; T must be the column's type
  // (std::bad_variant_access otherwise).
  template <class T>
  T* values(std::size_t i) {
    return std::get<Values<T>>(buffers_[i]).data();
  }
  template <class T>
  const T* values(std::size_t i) const {
    return std::get<Values<T>>(buffers_[i]).data();
  }
  NcType type(std::size_t i) const { return static_cast<NcType>(buffers_[i].index()); }
  const void* data(std::size_t i) const;
  void* data(std::size_t i);

 private:
  // Values are left uninitialised: a block's pages are touched only as
  // rows fill them, so that a small table takes little memory.
  template <class T>
  struct Uninitialised : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <class U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
  };
  template <class T>
  using Values = std::vector<T, Uninitialised<T>>;
  // Alternatives in the order of NcType.
  using Buffer = std::variant<Values<double>, Values<std::int8_t>, Values<std::uint8_t>, Values<std::int16_t>,
                              Values<std::uint16_t>, Values<std::int32_t>, Values<std::uint32_t>,
                              Values<std::int64_t>>;
  std::vector<Buffer> buffers_;
  std::size_t capacity_ = 0;
  std::size_t rows_ = 0;
};

// Defined here, as the rest of this header, so that the program and the
// netCDF module, which both fill and read blocks, share them without a
// source file of the program in the module.
inline ColumnBlock::ColumnBlock(std::span<const NcColumn> columns, std::size_t capacity)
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

inline void ColumnBlock::set_rows(std::size_t rows) {
  if (rows > capacity_) throw std::length_error("ColumnBlock::set_rows: more rows than capacity");
  rows_ = rows;
}

inline const void* ColumnBlock::data(std::size_t i) const {
  return std::visit([](const auto& v) -> const void* { return v.data(); }, buffers_[i]);
}

inline void* ColumnBlock::data(std::size_t i) {
  return std::visit([](auto& v) -> void* { return v.data(); }, buffers_[i]);
}

struct NcOptions {
  int deflate_level = 1;  // 0 to 9; 0 stores the values uncompressed
  std::string program;    // e.g. "veskaron"
  std::string version;    // the program's version
  std::time_t run_time = 0;  // when the run started, for `history`
  std::string command_line;  // the run's, for `history`
  // Global attributes written as the file is made, after the conventions.
  std::vector<NcAttribute> attributes;
  // Defined after the columns' variables.
  std::vector<NcContainer> containers;
  // Threads that deflate chunks beside the writer's own, at most six;
  // -1 for one a CPU of the machine (none on a one-CPU machine). A run
  // gives the CPUs it may use.
  int deflate_threads = -1;
};

// What a table says beside its columns' values, in one place for the
// writer below and for whatever builds the same table in memory.

// The variables along `trajectory`, the ragged array's index: rowSize, an
// int defined with the columns; the names and label versions, character
// arrays along a length dimension of their own, defined at the close.
struct NcTrajectoryVariable {
  std::string_view name;
  std::string_view length_dimension;  // empty: rowSize
  std::string_view long_name;
  std::string_view cf_role;           // empty: none
  std::string_view sample_dimension;  // empty: none
};
inline constexpr NcTrajectoryVariable kRowSizeVariable = {
    "rowSize", "", "number of shots of the data file", "", "obs"};
inline constexpr NcTrajectoryVariable kTrajectoryNameVariable = {
    "trajectory_name", "name_strlen", "data file", "trajectory_id", ""};
inline constexpr NcTrajectoryVariable kLabelVersionVariable = {
    "label_version", "version_strlen", "label version of the data file", "", ""};

// The global attributes a table is made with, in order: the conventions,
// what the table is, the program and the run.
inline std::vector<NcAttribute> nc_file_attributes(const NcOptions& options) {
  std::tm utc{};
  gmtime_r(&options.run_time, &utc);
  char time[32];
  const std::size_t n = std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string& command = options.command_line.empty() ? options.program : options.command_line;
  std::vector<NcAttribute> attributes = {{"Conventions", "CF-1.8"}, {"featureType", "trajectory"}};
  attributes.insert(attributes.end(), options.attributes.begin(), options.attributes.end());
  attributes.push_back({"program", options.program});
  attributes.push_back({"program_version", options.version});
  attributes.push_back({"history", std::string(time, n) + ": " + command + " (" + options.program +
                                       " " + options.version + ")"});
  return attributes;
}

// The data_files attribute: a line a trajectory, its name and label version.
inline std::string nc_data_files_text(std::span<const std::string> names,
                                      std::span<const std::string> label_versions) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < label_versions.size(); ++i) {
    if (i > 0) text += '\n';
    text.append(names[i]).append(" (label version ").append(label_versions[i]).append(")");
  }
  return text;
}

// One netCDF-4 table file. Only one thread may use it (the libraries are not
// thread-safe); a compressed file deflates its chunks on a few threads of
// its own (up to six, none on a one-CPU machine), made by create() and
// joined by the close. Every failing library call stops the run: FatalStop 6422
// when the file system is full (no space, quota, size limit), 6421 otherwise,
// verb WRITE, or CLOSE from close(), with the file's name, or 6700 when the
// library found no memory; the object then writes nothing more, and keeps
// the file for close_early().
class NetcdfTable {
 public:
  // Rows per chunk of every variable of a compressed file; appended rows are
  // gathered into whole chunks before they reach the library. 64 KB chunks
  // of doubles: twice that deflates a little smaller, but the two groups of
  // rows a compressed file keeps (gathered, being deflated) would take twice
  // the memory.
  static constexpr std::size_t kChunkRows = 8192;
  // The same for an uncompressed file, which gathers one group only. Larger
  // chunks took less CPU time and more memory, smaller ones the opposite;
  // this is half-way (bench/RESULTS.md).
  static constexpr std::size_t kRawChunkRows = 16384;

  // Sets up the library's environment (it must not take file locks of its
  // own); once, before the run starts threads: create() does it too, but
  // changing the environment while another thread reads it is a data race.
  static void prepare_library();

  NetcdfTable();
  NetcdfTable(NetcdfTable&&) noexcept;
  NetcdfTable& operator=(NetcdfTable&&) noexcept;
  ~NetcdfTable();  // closes quietly

  // Creates the file at path, replacing what it held (the same inode: a
  // descriptor already open on path, e.g. one holding an advisory lock,
  // stays on the file), and defines the dimensions, the variables of columns
  // and the global attributes of the conventions, the program and the run.
  // name is the file's name as the fatal report shows it.
  void create(const std::string& path, std::string name, std::span<const NcColumn> columns,
              const NcOptions& options);

  // Global attributes, such as the run's settings; at any time while open,
  // written (with the trajectories) by close().
  void set_text_attribute(std::string_view attribute, std::string_view text);
  void set_real_attribute(std::string_view attribute, double value);
  void set_integer_attribute(std::string_view attribute, std::int64_t value);

  // One trajectory per data file; rows go to the trajectory begun last.
  void begin_trajectory(std::string_view name, std::string_view label_version);
  void end_trajectory();
  // The block's rows, after those appended before; the block's columns are
  // those given to create().
  void append(const ColumnBlock& block);

  // Ends an open trajectory, writes the rows still gathered and the list of
  // data files, and closes the file. Closing a closed table does nothing;
  // closing one whose library call failed lets the file go unfinished; a
  // close that fails leaves the table open for close_early().
  void close();
  // For a run that ends early (a fatal stop, a stop signal): closes the file
  // with the rows it holds, and why as its global attribute ends_early (with
  // ends_after_rows); after a failed library call only the rows already
  // stored. Returns the rows it holds, or -1 when it could not be
  // closed whole and is no valid file. Reports nothing.
  std::int64_t close_early(std::string_view why) noexcept;
  // For the cleanup after a fatal stop: writes what it can, reports nothing.
  void close_quietly() noexcept;

  bool is_open() const;
  const std::string& name() const;
  std::uint64_t rows() const;          // appended so far
  std::size_t trajectories() const;    // begun so far

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_NETCDF_NETCDF_TABLE_H_
