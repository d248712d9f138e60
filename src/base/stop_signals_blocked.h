// The stop signals (stop_request.h) kept from the run's own threads.

#ifndef VESKARON_BASE_STOP_SIGNALS_BLOCKED_H_
#define VESKARON_BASE_STOP_SIGNALS_BLOCKED_H_

#include <pthread.h>
#include <signal.h>

namespace veskaron {

// Blocks SIGTERM, SIGINT and SIGHUP on the calling thread while it lives,
// so that the threads it starts meanwhile inherit them blocked. A stop
// signal then always reaches the thread that reads the console, the list
// and the parameter file, and interrupts the wait it is in; taken by any
// other thread, it would be noted and the wait would go on.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace veskaron

#endif  // VESKARON_BASE_STOP_SIGNALS_BLOCKED_H_
