// A stop of the run asked for from outside: SIGTERM, SIGINT or SIGHUP.
//
// The signal handler only records the signal's number here. The run looks
// at it between frames and wherever a wait on the outside (a console read,
// a pipe that takes no more, a FIFO that has no writer yet) comes back
// interrupted; there it throws StopRequested, which only the entry catches:
// it writes out the open tables up to their last whole row and ends with
// 128 + the signal's number.

#ifndef VESKARON_BASE_STOP_REQUEST_H_
#define VESKARON_BASE_STOP_REQUEST_H_

#include <atomic>

namespace veskaron {

// The number of the signal that asked for the stop; 0 while none did. A
// lock-free atomic may be stored by a signal handler.
inline std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct StopRequested {
  int signal_number;
};

inline void throw_if_stop_requested() {
  const int signal_number = stop_signal.load(std::memory_order_relaxed);
  if (signal_number != 0) throw StopRequested{signal_number};
}

}  // namespace veskaron

#endif  // VESKARON_BASE_STOP_REQUEST_H_
