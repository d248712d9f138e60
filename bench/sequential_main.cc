// The program with the plain sequential walk, whatever the machine's cores:
// the single-threaded figure beside the default one.
#include <unistd.h>

#include <string>
#include <vector>

#include "run/run.h"

int main(int argc, char** argv) {
  veskaron::RunIo io;
  io.stdin_terminal = ::isatty(0) == 1;
  io.stdout_terminal = ::isatty(1) == 1;
  io.both_terminal = io.stdin_terminal && io.stdout_terminal;
  io.row_workers = 0;
  return veskaron::run(io, std::vector<std::string>(argv + 1, argv + argc));
}
