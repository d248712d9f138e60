#ifndef VESKARON_RUN_COLUMN_RUN_H_
#define VESKARON_RUN_COLUMN_RUN_H_

// A run for a library: the program's walk of the same data files with the
// same settings, the rows going to the caller as column values. What only
// a console run has is left out: the parameter file is read only when the
// caller names it, nothing is shown and no table is written. Failures that
// end the program's run end this one, each told apart for the caller.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/netcdf/netcdf_output.h"
#include "run/parameter_file.h"

namespace veskaron {

// Receives the rows; every call comes from one thread at a time, not
// necessarily the caller's.
class ColumnRunSink : public ColumnSink {
 public:
  // A data file's rows begin: a trajectory of their own, as the netCDF
  // table has it. size_bytes bounds the rows it can give.
  virtual void begin_file(std::string_view name, std::string_view label_version,
                          std::int64_t size_bytes) = 0;
  // What the program says on standard error without failing, without
  // "veskaron: " and the line end.
  virtual void diagnostic(std::string_view text) = 0;

 protected:
  ~ColumnRunSink() = default;
};

enum class ColumnRunEnd {
  kDone,
  kCannotOpen,  // a data file: error is its errno, 0 where none tells it
  kNotData,     // a file that is no QUAV data
  kCutShort,    // a data file that another program cut while it was read
  kFatal,       // what ends the program with the fatal report
  kStopped,     // the caller's stop, between two frames
};

struct ColumnRunOutcome {
  ColumnRunEnd end = ColumnRunEnd::kDone;
  std::string name;     // the data file it ended at
  std::string message;  // the failure in words, as the diagnostic gives it
  int error = 0;
  std::int64_t rows = 0;  // the run's shot total
};

struct ColumnRunRequest {
  // The settings, derived values included (see prepare_parameters).
  RunParameters params;
  std::vector<std::string> files;
  // A list run, files its entries; else files holds the one data file.
  bool list = false;
  int row_workers = -1;  // as RunIo's
  // Ends the walk between two frames once it is no longer 0.
  const std::atomic<int>* stop = nullptr;
};

// The derived settings, as the echo makes them.
void prepare_parameters(RunParameters& params);

// The run; std::bad_alloc when its memory cannot be had.
ColumnRunOutcome run_columns(const ColumnRunRequest& request, ColumnRunSink& sink);

}  // namespace veskaron

#endif  // VESKARON_RUN_COLUMN_RUN_H_
