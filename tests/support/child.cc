#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "support/e2e.h"

namespace veskaron {
namespace e2e {

namespace {

void sleep_a_little() {
  timespec t{0, 200 * 1000};
  ::nanosleep(&t, nullptr);
}

}  // namespace

int exit_code(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd, int out_fd,
                           int err_fd, int in_fd) {
  std::vector<std::string> text = argv;
  std::vector<char*> args;
  for (std::string& s : text) args.push_back(s.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec.
    const int in = in_fd >= 0 ? in_fd : ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
        ::chdir(cwd.c_str()) != 0) {
      ::_exit(125);
    }
    for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(args[0], args.data());
    ::_exit(126);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    wait_status();
  }
}

void ChildProcess::send(int signal_number) const { ::kill(pid_, signal_number); }

int ChildProcess::wait_status() {
  if (!reaped_) {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return status_;
}

int ChildProcess::wait(int seconds) {
  for (int tenths = 0; tenths < seconds * 100; ++tenths) {
    if (ended()) return exit_code(status_);
    timespec t{0, 10 * 1000 * 1000};
    ::nanosleep(&t, nullptr);
  }
  ::kill(pid_, SIGKILL);
  wait_status();
  return -1;
}

bool ChildProcess::ended() {
  if (reaped_) return true;
  int st;
  if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
  status_ = st;
  reaped_ = true;
  return true;
}

bool ChildProcess::freeze_when(const std::function<bool()>& done) {
  for (;;) {
    if (ended()) return false;
    if (done()) break;
    sleep_a_little();
  }
  send(SIGSTOP);
  int st;
  while (::waitpid(pid_, &st, WUNTRACED) < 0 && errno == EINTR) {
  }
  if (WIFSTOPPED(st)) return true;
  status_ = st;
  reaped_ = true;
  return false;
}

bool ChildProcess::stop_when_grown(const std::string& path, off_t bytes) {
  return freeze_when([&] {
    struct stat s;
    return ::stat(path.c_str(), &s) == 0 && s.st_size >= bytes;
  });
}

bool ChildProcess::wait_in_call(int call) {
  const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
  for (;;) {
    if (ended()) return false;
    std::string text;
    try {
      text = read_file(path);
    } catch (const std::exception&) {
    }
    if (std::atoi(text.c_str()) == call && text.find(' ') != std::string::npos) return true;
    sleep_a_little();
  }
}

int ChildProcess::threads() const {
  const std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
  const std::size_t at = status.find("Threads:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

}  // namespace e2e
}  // namespace veskaron
