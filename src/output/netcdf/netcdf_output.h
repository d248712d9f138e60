#ifndef VESKARON_OUTPUT_NETCDF_NETCDF_OUTPUT_H_
#define VESKARON_OUTPUT_NETCDF_NETCDF_OUTPUT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/netcdf/netcdf_columns.h"
#include "output/netcdf/netcdf_table.h"

namespace veskaron {

// Where rows as column values go; called on one thread at a time.
class ColumnSink {
 public:
  virtual void append(const ColumnBlock& rows) = 0;

 protected:
  ~ColumnSink() = default;
};

// One setting of the parameter file, as a global attribute of a table.
struct NcSetting {
  std::string name;
  std::string text;  // a logical as T or F, a name
  double real = 0;
  bool is_real = false;
};

// The program and its arguments as a shell would take them back: each
// argument that holds more than letters, digits and -_./=:,+@% in single
// quotes.
std::string shell_command_line(std::string_view program, const std::vector<std::string>& args);

// The run's tables as netCDF files, one open at a time. Each is written
// under a temporary name in the table's folder (see part_name_of), whose
// descriptor the run opens as it opens a text table: it holds the lock and
// tells the file apart from the run's inputs. This object makes the file
// through that descriptor, never by name, at once: a netCDF table ignores
// header lines, and every run that opens one leaves a valid file. The close
// renames it to the table's name, so that a crash leaves the earlier file
// there (or none) and a clearly named partial one.
class NetcdfOutput final : public ColumnSink {
 public:
  NetcdfOutput(const GroupSwitches& groups, NcOptions options, std::vector<NcSetting> settings);
  ~NetcdfOutput() { release_room(); }
  NetcdfOutput(const NetcdfOutput&) = delete;
  NetcdfOutput& operator=(const NetcdfOutput&) = delete;

  const ColumnRows& rows() const { return rows_; }
  // Rows of the walk on the caller's thread, gathered until append_block().
  ColumnBlock& block() { return block_; }
  void append_block();

  // The table name (as reports show it; path where it goes, which differs
  // where name is a symbolic link), opened as the temporary file part at
  // part_fd (which the caller keeps open, and closes after this object
  // closed the table): makes the file there.
  void start(std::string name, std::string path, std::string part, int part_fd);
  bool started() const { return started_; }
  // The file now at the name (exists false: none), which the close of the
  // table started next replaces: the run must not read it.
  void set_replaced(bool exists, std::uint64_t dev, std::uint64_t ino) {
    replaced_ = exists;
    replaced_dev_ = dev;
    replaced_ino_ = ino;
  }
  bool replaces(std::uint64_t dev, std::uint64_t ino) const {
    return started_ && replaced_ && dev == replaced_dev_ && ino == replaced_ino_;
  }
  // The next rows are the data file's, a trajectory of their own.
  void begin_data_file(std::string_view name, std::string_view label_version);
  void append(const ColumnBlock& rows) override;
  // Rows appended since start().
  std::uint64_t rows_written() const { return table_.rows(); }

  // Writes what is left, closes the file and renames it to the table's
  // name (FatalStop on failure, verb CLOSE: a file that cannot be closed
  // whole is removed, and the report says that the name keeps its earlier
  // content). A closed table: nothing.
  void close();

  // The table given up unmade, before anything reached its name: the
  // temporary file is removed.
  void abandon() noexcept;

  // How a table ended early.
  struct EarlyEnd {
    bool kept = false;       // a valid file at the name, saying that it ends early
    std::uint64_t rows = 0;  // its rows
    std::string name;        // the table's name; empty: no table was open
    bool had_file = false;   // not kept: a file at the name stays as it was
  };
  // The end of the report's message when the table could not be closed.
  std::string not_kept_text() const;
  // For a fatal stop or a stop signal: the rows already formed (after a
  // failed library call, those already stored) in a valid file at the name,
  // its global attributes saying why (ends_early) and after how many rows;
  // where that cannot be, the partial file is removed and the name keeps
  // what it held. Reports nothing.
  EarlyEnd close_early(std::string_view why) noexcept;

  // Rows per block of the walk on the caller's thread.
  static constexpr std::size_t kBlockRows = 1280;

 private:
  void cut();
  // The closed file to its name; false, with errno, when the rename fails
  // or the temporary file is no longer the one written.
  bool rename_into_place();
  void remove_part() noexcept;
  void reserve_room() noexcept;
  void release_room() noexcept;

  ColumnRows rows_;
  NcOptions options_;
  std::vector<NcSetting> settings_;
  ColumnBlock block_;
  std::string name_;
  std::string path_;
  std::string part_;
  int part_fd_ = -1;
  int room_fd_ = -1;  // disk room held for the close (see reserve_room)
  bool started_ = false;
  bool replaced_ = false;
  std::uint64_t replaced_dev_ = 0, replaced_ino_ = 0;
  // Data files begun before the file was made: name and label version.
  std::vector<std::pair<std::string, std::string>> pending_;
  NetcdfTable table_;
};

// The temporary name of the netCDF table name: ".NAME.part" in its folder.
std::string part_name_of(std::string_view name);

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_NETCDF_NETCDF_OUTPUT_H_
