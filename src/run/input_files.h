#ifndef VESKARON_RUN_INPUT_FILES_H_
#define VESKARON_RUN_INPUT_FILES_H_

#include <string>
#include <string_view>

namespace veskaron {

struct RunState;
enum class OpenStatus : int;

enum class InputChoice { kFailed, kFinished, kSingle, kList };
enum class NextFile { kDataFile, kSkipped, kEndOfList };
enum class LabelOutcome { kUnreadable, kNoSoftwareName, kVersionRead };

// The named file, from the first argument or the console prompt; decides
// between one data file and a list of them.
InputChoice choose_input(RunState& run, const std::string* first_argument);

// Opens the run's one table file under output_name; returns the status.
OpenStatus open_run_table(RunState& run);

// Takes the next data file: the next list line, or the one data file.
NextFile next_data_file(RunState& run, bool& single_taken);

// Writes the " Opening:" line and opens the data file; returns the status.
OpenStatus open_data_file(RunState& run);

// Reads the label record and the software version; an old version switches
// crossover corrections off and raises the orbit-model threshold for the
// rest of the run.
LabelOutcome read_label_version(RunState& run);

// Forms the data file's own table name, opens it and writes "writing: ".
OpenStatus open_table_file(RunState& run);

// The name a file is opened under: without leading and trailing blanks, or,
// when nothing is left, the name the user types at the file layer's prompt
// (unit 4 for the named file, 2 for the run's table file).
std::string name_to_open(RunState& run, std::string_view name, int unit);

}  // namespace veskaron

#endif  // VESKARON_RUN_INPUT_FILES_H_
