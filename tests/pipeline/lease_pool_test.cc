/*
 * Checks that a LeasePool lends an item to a single holder at a time and gets it back once when
 * the lease ends, even after a move. Atomic counters kept by the test, not the pool, witness the
 * overlap.
 */
#include "pipeline/lease_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace veskaron {
namespace {

// More threads than items: no item is ever lent to two at once, and every
// thread gets its turns.
TEST(LeasePool, LendsEachItemToOneThreadAtATime) {
  constexpr int kItems = 2, kThreads = 6, kTurns = 2000;
  // The item values double as indexes into holders.
  LeasePool<int> pool({0, 1});
  std::atomic<int> holders[kItems] = {};
  std::atomic<int> most_at_once{0}, at_once{0}, turns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < kTurns; ++k) {
        const auto lease = pool.take();
        const int now = at_once.fetch_add(1) + 1;
        int seen = most_at_once.load();
        // A failed exchange reloads seen, so the loop stops once the recorded maximum reaches now.
        while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
        }
        EXPECT_EQ(holders[lease.get()].fetch_add(1), 0) << "item " << lease.get() << " lent twice";
        // The counts must drop before the lease ends with this pass, or the next holder could
        // still see 1.
        holders[lease.get()].fetch_sub(1);
        at_once.fetch_sub(1);
        turns.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(turns.load(), kThreads * kTurns);
  EXPECT_LE(most_at_once.load(), kItems);
}

TEST(LeasePool, AMovedLeaseGivesItsItemBackOnce) {
  LeasePool<int> pool({7});
  {
    auto first = pool.take();
    auto moved = std::move(first);
    EXPECT_EQ(moved.get(), 7);
    EXPECT_EQ(pool.available(), 0u);
  }
  EXPECT_EQ(pool.available(), 1u);
  const auto again = pool.take();
  EXPECT_EQ(again.get(), 7);
}

}  // namespace
}  // namespace veskaron
