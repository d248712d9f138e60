// run_timed [-C DIR] [-c CPUS] [-r PATH] [-s] -o FILE -- COMMAND [ARG...]
//
// Runs COMMAND (in DIR, pinned to the CPU list CPUS such as "0" or "0,1"
// when given, with standard input from /dev/null) and appends one line to
// FILE: wall seconds, user seconds, system seconds, peak resident KB, exit
// status. PATH, when given, is removed before the clock starts, so that a
// run can begin without an old table; with -s the file system of DIR is
// synced before it, so that no earlier run's writeback is still going on.
// The times are the child's alone: no shell start, no taskset exec, no
// removal or sync counted.

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
  std::fprintf(stderr, "usage: run_timed [-C DIR] [-c CPUS] [-r PATH] [-s] -o FILE -- COMMAND [ARG...]\n");
  return 2;
}

// "0,1" or "0-3,6": false for anything else.
bool parse_cpus(const char* text, cpu_set_t& set) {
  CPU_ZERO(&set);
  const char* p = text;
  while (*p != '\0') {
    char* end = nullptr;
    const long first = std::strtol(p, &end, 10);
    if (end == p || first < 0 || first >= CPU_SETSIZE) return false;
    long last = first;
    p = end;
    if (*p == '-') {
      last = std::strtol(p + 1, &end, 10);
      if (end == p + 1 || last < first || last >= CPU_SETSIZE) return false;
      p = end;
    }
    for (long c = first; c <= last; ++c) CPU_SET(static_cast<int>(c), &set);
    if (*p == ',') ++p;
    else if (*p != '\0') return false;
  }
  return CPU_COUNT(&set) > 0;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

}  // namespace

int main(int argc, char** argv) {
  const char* dir = nullptr;
  const char* cpus = nullptr;
  const char* remove_path = nullptr;
  const char* out = nullptr;
  bool sync_first = false;
  int k = 1;
  for (; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--") {
      ++k;
      break;
    }
    if (arg == "-s") {
      sync_first = true;
      continue;
    }
    if (k + 1 >= argc) return usage();
    if (arg == "-C") dir = argv[++k];
    else if (arg == "-c") cpus = argv[++k];
    else if (arg == "-r") remove_path = argv[++k];
    else if (arg == "-o") out = argv[++k];
    else return usage();
  }
  if (out == nullptr || k >= argc) return usage();
  cpu_set_t set;
  if (cpus != nullptr && !parse_cpus(cpus, set)) {
    std::fprintf(stderr, "run_timed: bad CPU list %s\n", cpus);
    return 2;
  }
  if (dir != nullptr && ::chdir(dir) != 0) {
    std::fprintf(stderr, "run_timed: cannot enter %s: %s\n", dir, std::strerror(errno));
    return 2;
  }
  if (remove_path != nullptr && ::unlink(remove_path) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "run_timed: cannot remove %s: %s\n", remove_path, std::strerror(errno));
    return 2;
  }

  if (sync_first) {
    const int here = ::open(".", O_RDONLY | O_DIRECTORY);
    if (here < 0 || ::syncfs(here) != 0) {
      std::fprintf(stderr, "run_timed: cannot sync: %s\n", std::strerror(errno));
      return 2;
    }
    ::close(here);
  }

  timespec t0, t1;
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("run_timed: fork");
    return 2;
  }
  if (pid == 0) {
    if (cpus != nullptr && ::sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execvp(argv[k], argv + k);
    _exit(127);
  }
  int status = 0;
  rusage usage;
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("run_timed: wait4");
      return 2;
    }
  }
  ::clock_gettime(CLOCK_MONOTONIC, &t1);
  const double wall = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  FILE* f = std::fopen(out, "a");
  if (f == nullptr) {
    std::fprintf(stderr, "run_timed: cannot open %s: %s\n", out, std::strerror(errno));
    return 2;
  }
  std::fprintf(f, "%.6f %.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime), seconds(usage.ru_stime),
               usage.ru_maxrss, code);
  std::fclose(f);
  return code;
}
