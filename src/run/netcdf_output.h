#ifndef VESKARON_RUN_NETCDF_OUTPUT_H_
#define VESKARON_RUN_NETCDF_OUTPUT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/netcdf_columns.h"
#include "table/netcdf_table.h"

namespace veskaron {

struct RunParameters;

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

// The settings of the parameter file, each under its own name.
std::vector<NcSetting> parameter_settings(const RunParameters& params);

// The program and its arguments as a shell would take them back: each
// argument that holds more than letters, digits and -_./=:,+@% in single
// quotes.
std::string shell_command_line(std::string_view program, const std::vector<std::string>& args);

// The run's tables as netCDF files, one open at a time. The run opens a
// table's name as it opens a text table, and that descriptor holds the
// file's lock and tells it apart from the run's inputs; this object makes
// the file under the same name. It is made, replacing what the file held,
// where a text table would be cut: at its header lines, or else at its
// first row. A table that gets neither keeps its old content.
class NetcdfOutput final : public ColumnSink {
 public:
  NetcdfOutput(const GroupSwitches& groups, NcOptions options, std::vector<NcSetting> settings);

  const ColumnRows& rows() const { return rows_; }
  // Rows of the walk on the caller's thread, gathered until append_block().
  ColumnBlock& block() { return block_; }
  void append_block();

  // The table just opened under path: nothing is made yet.
  void start(std::string path);
  bool started() const { return started_; }
  // The next rows are the data file's, a trajectory of their own.
  void begin_data_file(std::string_view name, std::string_view label_version);
  // Makes the file now, unless it is made already.
  void cut();
  void append(const ColumnBlock& rows) override;
  // The file was made since start(): its old content is gone.
  bool written() const { return made_; }

  // Writes what is left and closes the file (FatalStop on failure, verb
  // CLOSE); a table never made is left as it was.
  void close();
  void close_quietly() noexcept;

  // Rows per block of the walk on the caller's thread.
  static constexpr std::size_t kBlockRows = 1280;

 private:
  ColumnRows rows_;
  NcOptions options_;
  std::vector<NcSetting> settings_;
  ColumnBlock block_;
  std::string path_;
  bool started_ = false;
  bool made_ = false;  // since start()
  // Data files begun before the file was made: name and label version.
  std::vector<std::pair<std::string, std::string>> pending_;
  NetcdfTable table_;
};

}  // namespace veskaron

#endif  // VESKARON_RUN_NETCDF_OUTPUT_H_
