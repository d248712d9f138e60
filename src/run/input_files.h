#ifndef VESKARON_RUN_INPUT_FILES_H_
#define VESKARON_RUN_INPUT_FILES_H_

#include <string>
#include <string_view>
#include <vector>

#include "output/registry.h"

namespace veskaron {

class RecordFile;
struct RunState;
enum class OpenStatus : int;

enum class InputChoice { kFailed, kFinished, kSingle, kList };
enum class NextFile { kDataFile, kSkipped, kEndOfList };
enum class LabelOutcome { kUnreadable, kNoSoftwareName, kVersionRead };

// The named file, from the one argument or the console prompt; decides
// between one data file and a list of them. Several arguments are a list's
// entries themselves, in their order (kList, with no list file).
InputChoice choose_input(RunState& run, const std::vector<std::string>& args);

// Opens the run's one table file under output_name; returns the status.
OpenStatus open_run_table(RunState& run);

// A name as the console shows it: without its trailing blanks, filled with
// blanks to 64 characters when shorter, whole when longer.
std::string console_name(std::string_view name);

// Takes the next data file: the next list line or argument, or the one data
// file.
NextFile next_data_file(RunState& run, bool& single_taken);

// Writes the " Opening:" line and opens the data file; returns the status.
OpenStatus open_data_file(RunState& run);

// What the label record of a data file gave.
struct LabelVersion {
  LabelOutcome outcome = LabelOutcome::kUnreadable;
  double version = 0.0;  // kVersionRead: the software version
  std::string excerpt;   // kVersionRead: the thirty characters from the keyword on
  std::string text;      // kVersionRead: the version field, without blanks around it
};

// Reads the label record and the software version in it; shows and changes
// nothing. A version field that is no number stops the run (6103); a null
// one ("," or "1*") leaves version_in_force, the version of the run's
// earlier files.
LabelVersion read_label_version(RecordFile& file, double version_in_force);

// What a software version means for the run: a version below 7.125 knows no
// crossover corrections, and one of 7.0 or below the older orbit models.
struct VersionPolicy {
  bool lacks_crossovers = false;
  bool old_orbit_model = false;  // the orbit-model threshold goes up to 3
};
VersionPolicy version_policy(double version);

// The label step of the open data file: reads the version, shows it and
// applies version_policy for the rest of the run.
LabelOutcome take_label_version(RunState& run);

// The table name of one-table-per-file mode: opened_name up to and
// including its first ".", then the three characters after the first "." of
// output_name (its first three when it holds none), blanks past its end;
// the tables of the other formats take their own suffix (csv, tsv, nc).
// Names of any length are kept whole.
std::string table_name_for(std::string_view opened_name, std::string_view output_name,
                           TableFormat format = TableFormat::kFixed);

// A table's name in --output-dir: its folder part replaced by that folder.
std::string in_output_dir(const RunState& run, const std::string& name);

// Forms the data file's own table name, opens it and writes "writing: ".
OpenStatus open_table_file(RunState& run);

// The name a file is opened under: without leading and trailing blanks, or,
// when nothing is left, the name the user types at the file layer's prompt
// (unit 4 for the named file, 2 for the run's table file).
std::string name_to_open(RunState& run, std::string_view name, int unit);

}  // namespace veskaron

#endif  // VESKARON_RUN_INPUT_FILES_H_
