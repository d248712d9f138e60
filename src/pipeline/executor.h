// The threads of the run's parallel work: the row pipeline's and the netCDF
// encoder's.

#ifndef VESKARON_PIPELINE_EXECUTOR_H_
#define VESKARON_PIPELINE_EXECUTOR_H_

#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace veskaron {

// A team of threads, each running one loop until the loop returns. They
// start with the stop signals blocked (a signal then reaches the thread
// that waits for them and interrupts its waits) and with small stacks (the
// default, the stack limit, would take a tight `ulimit -v` from the rest of
// the run). A thread that cannot start, for a process limit or no memory
// for its stack, is not an error: the loops that did start, and the
// caller, share the work; a user of the executor must therefore get its
// work done with no thread at all. An exception that leaves a loop goes to
// the handler given with it instead of ending the program.
class Executor {
 public:
  using Loop = std::function<void()>;
  // Called on the thread whose loop threw, which then ends; must not throw.
  using OnError = std::function<void(std::exception_ptr)>;

  Executor() = default;
  // Joins: whoever gave the loops makes them return first.
  ~Executor() { join(); }
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Starts up to `count` more threads running `loop`; returns how many
  // started.
  int start(int count, const Loop& loop, const OnError& on_error);
  // Waits for every thread to end.
  void join();
  int threads() const { return static_cast<int>(threads_.size()); }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace veskaron

#endif  // VESKARON_PIPELINE_EXECUTOR_H_
