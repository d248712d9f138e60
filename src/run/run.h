#ifndef VESKARON_RUN_RUN_H_
#define VESKARON_RUN_RUN_H_

#include <string>
#include <vector>

namespace veskaron {

// The run's connection to the outside: standard input, output and error,
// and whether input and output are both a terminal. Tests and fuzzers run
// the whole program in-process with their own descriptors or captures.
struct RunIo {
  int in_fd = 0;
  int out_fd = 1;
  int err_fd = 2;
  bool both_terminal = false;
  bool stdin_terminal = false;
  // Standard output is a terminal: control bytes from files are shown as ?.
  bool stdout_terminal = false;
  // Standard error is the same terminal: a diagnostic starts on a line of
  // its own.
  bool stderr_on_console = false;
  std::string* out_capture = nullptr;  // when set, console bytes go here
  std::string* err_capture = nullptr;  // when set, standard error's lines go here
  // Threads that format rows beside the frame walk: -1 for the CPUs the
  // process may use (at most 8), 0 for the plain sequential walk. The
  // output is the same byte for byte; tests and benchmarks choose. Threads
  // that cannot be started leave their share to those that did.
  int row_workers = -1;
  // Rows through the general format interpreter, field by field, instead of
  // the compiled row writer: the plain reference for comparing outputs.
  bool interpreted_rows = false;
};

// The whole program: reads VESKARON.PRM in the working directory, takes the
// data file or list named by args[0], the entries args names when there are
// several (or the name asked for on the console), writes
// the tables. Returns the exit status: 0 when the run did its job; 1 after
// the fatal error report; 2 when it ended at a file it could not use (the
// error line, a data file or per-file table that could not be opened, a
// named data file with no line to check) or went on past one (a damaged
// parameter file, a list entry that is no QUAV data); 128 + n after a stop
// asked for by
// signal n (run_main sets up the handlers). Keeps no state between calls.
int run(const RunIo& io, const std::vector<std::string>& args);

// The entry of the executable: the real descriptors, --help and --version.
int run_main(int argc, char** argv);

}  // namespace veskaron

#endif  // VESKARON_RUN_RUN_H_
