// The built program (or any executable) as a child process, for tests that
// signal, freeze or watch a run while it works.

#ifndef VESKARON_TESTS_SUPPORT_CHILD_H_
#define VESKARON_TESTS_SUPPORT_CHILD_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace veskaron {
namespace e2e {

// A child with its standard input (/dev/null unless given), output and
// error on the descriptors given, its signals at their defaults; killed and
// reaped when left running.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& cwd, int out_fd, int err_fd,
               int in_fd = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send(int signal_number) const;

  // The raw wait status, once the child has ended.
  int wait_status();
  // The exit status, or 128 + the signal that ended it; -1 when it did not
  // end within the seconds given (it is then killed).
  int wait(int seconds = 60);

  // Freezes the child (SIGSTOP) once done() holds; false when it ended first.
  bool freeze_when(const std::function<bool()>& done);
  // Freezes it once the file at path holds at least bytes.
  bool stop_when_grown(const std::string& path, off_t bytes);
  // Waits until the child sits in the system call numbered call (from
  // /proc); false when it ended first.
  bool wait_in_call(int call);
  // The child's threads, from /proc; -1 when they cannot be read.
  int threads() const;

 private:
  // Whether the child has ended, reaping it when it has.
  bool ended();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// The exit status a raw wait status stands for, or 128 + its signal.
int exit_code(int wait_status);

}  // namespace e2e
}  // namespace veskaron

#endif  // VESKARON_TESTS_SUPPORT_CHILD_H_
