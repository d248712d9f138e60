#ifndef VESKARON_OUTPUT_NETCDF_NETCDF_SINK_H_
#define VESKARON_OUTPUT_NETCDF_NETCDF_SINK_H_

// The netCDF tables: a trajectory a data file, the rows as column values
// gathered into blocks.

#include <memory>
#include <string>
#include <string_view>

#include "output/netcdf/netcdf_output.h"
#include "output/sink.h"

namespace veskaron {

class NetcdfSink : public OutputSink {
 public:
  explicit NetcdfSink(std::unique_ptr<NetcdfOutput> output) : output_(std::move(output)) {}

  // The table being written, for the opening of its file.
  NetcdfOutput& output() { return *output_; }

  const ColumnRows* column_rows() const override { return &output_->rows(); }
  ParcelTarget parcel_target() override { return {nullptr, output_.get()}; }
  // A temporary file beside the table, renamed onto it at the close.
  OpenedFile open_table_file(const std::string& name) override;
  void begin_table_file(const std::string& name, const OpenedFile& opened) override;
  void abandon_table_file() noexcept override;
  bool replaces(std::uint64_t dev, std::uint64_t ino) const override {
    return output_->replaces(dev, ino);
  }
  // A netCDF table would take the data file's name at its close.
  void abandon() noexcept override { output_->abandon(); }
  void begin_data_file(TableUnit& table, std::string_view name,
                       std::string_view label_version) override;
  void walk(const FileWalk& walk) override;
  // The file is written while the table's descriptor holds it.
  void close(const TableUnit& table, bool had_content) override;
  EarlyEnd close_quietly(std::string_view why, const OpenTables& tables) noexcept override;
  StoppedTable close_at_stop(std::string_view why, const OpenTables& tables) override;

 private:
  std::unique_ptr<NetcdfOutput> output_;
  // The table file being opened: where it goes and its temporary file.
  std::string path_;
  std::string part_;
};

// Why a netCDF table cannot go to standard output.
inline constexpr const char* kNetcdfStandardOutputRefusal =
    "a netCDF table is a file of its own, not standard output";
// Why this build cannot write netCDF tables; empty when it can (the
// netCDF module is loaded here).
std::string netcdf_unavailable();

struct SinkSettings;
// The sink of the netCDF tables: their columns and attributes from the
// settings as the parameter file gave them.
std::unique_ptr<OutputSink> make_netcdf_sink(const SinkSettings& settings);

// The sequential walk's rows as column values into block, handed to sink
// whenever a frame's rows might not fit, and at the end.
void walk_columns(const FileWalk& walk, const ColumnRows& rows, ColumnBlock& block,
                  ColumnSink& sink);

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_NETCDF_NETCDF_SINK_H_
