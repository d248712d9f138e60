/*
 * Starts threads that each run a copy of the given loop, and joins them. While start() creates
 * them, two scoped guards hold the signal mask and the default stack size, both put back on
 * return. Callers go by the returned count, which may be below the one asked for.
 */
#include "pipeline/executor.h"

#include <pthread.h>

#include <cstddef>
#include <new>
#include <system_error>
#include <utility>

#include "base/stop_signals_blocked.h"

namespace veskaron {
namespace {

// Threads created while this lives get kThreadStack.
class SmallThreadStacks {
 public:
  static constexpr std::size_t kThreadStack = 2 * 1024 * 1024;
  // std::thread takes no stack size, so the process-wide default is changed and later restored
  // from old_.
  SmallThreadStacks() {
    if (::pthread_getattr_default_np(&old_) != 0) return;
    saved_ = true;
    pthread_attr_t attr;
    if (::pthread_getattr_default_np(&attr) != 0) return;
    ::pthread_attr_setstacksize(&attr, kThreadStack);
    ::pthread_setattr_default_np(&attr);
    ::pthread_attr_destroy(&attr);
  }
  ~SmallThreadStacks() {
    if (!saved_) return;
    ::pthread_setattr_default_np(&old_);
    ::pthread_attr_destroy(&old_);
  }
  SmallThreadStacks(const SmallThreadStacks&) = delete;
  SmallThreadStacks& operator=(const SmallThreadStacks&) = delete;

 private:
  pthread_attr_t old_;
  bool saved_ = false;
};

}  // namespace

int Executor::start(int count, const Loop& loop, const OnError& on_error) {
  int started = 0;
  try {
    threads_.reserve(threads_.size() + static_cast<std::size_t>(count > 0 ? count : 0));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  StopSignalsBlocked blocked;
  SmallThreadStacks small_stacks;
  for (; started < count; ++started) {
    try {
      // Captured by value, since the threads may outlive the arguments start() was given.
      threads_.emplace_back([loop, on_error] {
        try {
          loop();
        } catch (...) {
          on_error(std::current_exception());
        }
      });
    } catch (const std::system_error&) {
      break;  // no more threads: those started share the work
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  return started;
}

void Executor::join() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  // Emptied so that a second join(), such as the destructor's, finds nothing to do.
  threads_.clear();
}

}  // namespace veskaron
