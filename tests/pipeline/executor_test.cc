/*
 * Checks that an Executor runs its loop once on each of three threads with SIGTERM, SIGINT and
 * SIGHUP blocked there but not in the caller, and that an exception leaving a loop reaches the
 * handler. A count of zero or below starts nothing.
 */
#include "pipeline/executor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace veskaron {
namespace {

TEST(Executor, LoopsRunWithTheStopSignalsBlockedAndTheirExceptionsAreHandled) {
  std::atomic<int> blocked{0};
  std::mutex mutex;
  std::vector<std::string> errors;
  {
    Executor executor;
    const int started = executor.start(
        3,
        [&] {
          // With a null new set, pthread_sigmask changes nothing and only writes the thread's
          // current mask.
          sigset_t set;
          ::pthread_sigmask(SIG_BLOCK, nullptr, &set);
          if (sigismember(&set, SIGTERM) && sigismember(&set, SIGINT) && sigismember(&set, SIGHUP)) {
            blocked.fetch_add(1);
          }
          throw std::runtime_error("from a loop");
        },
        [&](std::exception_ptr error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::runtime_error& e) {
            // Several loops may fail at once, so the vector needs the lock.
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(e.what());
          }
        });
    EXPECT_EQ(started, 3);
    EXPECT_EQ(executor.threads(), 3);
    // Joining first lets the checks below read errors without the lock.
    executor.join();
    EXPECT_EQ(executor.threads(), 0);
  }
  EXPECT_EQ(blocked.load(), 3);
  EXPECT_EQ(errors, std::vector<std::string>(3, "from a loop"));
  // The caller's own mask is as it was.
  sigset_t set;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &set);
  EXPECT_FALSE(sigismember(&set, SIGTERM));
}

TEST(Executor, NoThreadsAskedNoneStarted) {
  Executor executor;
  EXPECT_EQ(executor.start(0, [] {}, [](std::exception_ptr) {}), 0);
  EXPECT_EQ(executor.start(-2, [] {}, [](std::exception_ptr) {}), 0);
  EXPECT_EQ(executor.threads(), 0);
}

}  // namespace
}  // namespace veskaron
