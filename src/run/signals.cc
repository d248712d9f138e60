#include "run/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/stop_request.h"
#include "textio/text_unit.h"

namespace veskaron {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void on_stop_signal(int signal_number) {
  int none = 0;
  if (stop_signal.compare_exchange_strong(none, signal_number)) return;
  // Already stopping: the user insists. The default action ends the
  // process by the signal once this handler returns and unblocks it.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal_number, &dfl, nullptr);
  ::raise(signal_number);
}

void ignore(int signal_number) {
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(signal_number, &ign, nullptr);
}

}  // namespace

void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Open the wrong way round, so that using it fails as a closed one
    // would: standard input for writing, the outputs for reading.
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY));
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

void install_signal_handlers() {
  ignore(SIGPIPE);
  ignore(SIGXFSZ);
  struct sigaction stop = {};
  stop.sa_handler = &on_stop_signal;
  // No SA_RESTART: a read of the console or a pipe comes back interrupted
  // and sees the stop. One handler at a time.
  sigemptyset(&stop.sa_mask);
  for (int s : kStopSignals) sigaddset(&stop.sa_mask, s);
  for (int s : kStopSignals) {
    struct sigaction old = {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &stop, nullptr);
  }
}

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

std::string stop_text(int signal_number, std::string_view table, std::string_view end) {
  std::string text = "stopped by " + signal_name(signal_number);
  if (!table.empty()) {
    text += "; ";
    text += table;
    text += end;
  }
  return text;
}

}  // namespace veskaron
