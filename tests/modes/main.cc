// The program with its internal switches open, for tests and benchmarks
// only: VESKARON_ROW_WORKERS picks the number of row-formatting threads (0:
// the plain sequential walk); VESKARON_ROW_PATH=interpreted writes rows
// through the general format interpreter. The installed program has no
// such settings.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run/run.h"

int main(int argc, char** argv) {
  veskaron::RunIo io;
  io.stdin_terminal = ::isatty(0) == 1;
  io.stdout_terminal = ::isatty(1) == 1;
  io.both_terminal = io.stdin_terminal && io.stdout_terminal;
  if (const char* workers = std::getenv("VESKARON_ROW_WORKERS")) io.row_workers = std::atoi(workers);
  if (const char* path = std::getenv("VESKARON_ROW_PATH")) {
    io.interpreted_rows = std::string(path) == "interpreted";
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  return veskaron::run(io, args);
}
