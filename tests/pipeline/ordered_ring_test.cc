#include "pipeline/ordered_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace veskaron {
namespace {

// Units numbered by the producer; process() squares the number after a
// random pause, hand_over() records it. What it records must be every
// number, in order, squared.
class Squares : public OrderedRing::Client {
 public:
  explicit Squares(std::size_t slots, bool stream = false) : units_(slots), stream_(stream) {}
  void attach(OrderedRing& ring) { ring_ = &ring; }

  void fill(std::size_t slot, std::int64_t n) { units_[slot] = Unit{n, 0}; }

  void process(std::size_t slot) override {
    Unit& unit = units_[slot];
    thread_local std::minstd_rand random(static_cast<unsigned>(
        std::hash<std::thread::id>()(std::this_thread::get_id())));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
    if (unit.n == throw_at) throw std::runtime_error("unit " + std::to_string(unit.n));
    if (stream_ && ring_->claim_hand_over(slot)) {
      // The oldest unit's part goes out while it is still processed.
      std::lock_guard<std::mutex> lock(mutex_);
      out.push_back(-unit.n - 1);
    }
    unit.result = unit.n * unit.n;
    processors.fetch_add(std::this_thread::get_id() == producer ? 1 : 0);
  }
  void hand_over(std::size_t slot) override {
    if (units_[slot].n == throw_in_hand_over) throw std::logic_error("hand-over");
    std::lock_guard<std::mutex> lock(mutex_);
    out.push_back(units_[slot].result);
  }
  void let_go(std::size_t) noexcept override { let_go_count.fetch_add(1); }

  std::vector<std::int64_t> taken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out;
  }

  std::int64_t throw_at = -1;
  std::int64_t throw_in_hand_over = -1;
  std::atomic<int> let_go_count{0};
  std::atomic<int> processors{0};  // units processed on the producer's thread
  std::thread::id producer = std::this_thread::get_id();

 private:
  struct Unit {
    std::int64_t n;
    std::int64_t result;
  };
  std::vector<Unit> units_;
  bool stream_;
  OrderedRing* ring_ = nullptr;
  std::mutex mutex_;
  std::vector<std::int64_t> out;
};

void produce(OrderedRing& ring, Squares& squares, std::int64_t from, std::int64_t to) {
  for (std::int64_t n = from; n < to; ++n) {
    squares.fill(ring.acquire(), n);
    ring.submit();
  }
}

// The squares of from..to-1 in order; a streamed part (-n-1) may come just
// before its unit.
void expect_in_order(const std::vector<std::int64_t>& out, std::int64_t from, std::int64_t to,
                     const std::string& what) {
  std::int64_t next = from;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (out[k] < 0) {
      ASSERT_EQ(-out[k] - 1, next) << what << " at " << k;
      continue;
    }
    ASSERT_EQ(out[k], next * next) << what << " at " << k;
    ++next;
  }
  EXPECT_EQ(next, to) << what;
}

struct Shape {
  const char* what;
  int workers;
  std::size_t slots;
  OrderedRing::Policy policy;
  bool stream;
};

const Shape kShapes[] = {
    {"no worker", 0, 4, {}, false},
    {"one worker", 1, 3, {}, false},
    {"many workers, finisher hands over", 6, 8, {}, false},
    {"many workers, a ring of one", 4, 1, {}, false},
    {"producer helps", 3, 6, {.producer_helps = true}, false},
    {"consumer thread", 4, 9, {.consumer_thread = true, .batch = 4}, false},
    {"consumer thread, no worker", 0, 5, {.consumer_thread = true, .batch = 3}, false},
    {"claimed hand-overs", 5, 7, {.producer_helps = true}, true},
};

TEST(OrderedRing, HandsOverInOrderWhateverTheDelays) {
  for (const Shape& s : kShapes) {
    Squares squares(s.slots, s.stream);
    OrderedRing ring(s.slots, squares, s.policy, s.workers);
    squares.attach(ring);
    ASSERT_EQ(ring.workers(), s.workers) << s.what;
    produce(ring, squares, 0, 400);
    ring.drain();
    expect_in_order(squares.taken(), 0, 400, s.what);
    EXPECT_EQ(squares.let_go_count.load(), 400) << s.what;
    if (s.workers == 0) {
      EXPECT_EQ(squares.processors.load(), 400) << s.what;
    }
    if (s.stream) {
      EXPECT_GT(ring.claimed(), 0) << s.what;
    }
    // A second round through the same slots, with one slot less.
    ring.resize(s.slots > 1 ? s.slots - 1 : 1);
    produce(ring, squares, 400, 500);
    ring.drain();
    expect_in_order(squares.taken(), 0, 500, s.what);
  }
}

// The exception reaches the producer as it was thrown, once every unit
// is back; nothing after the failed unit is handed over, and the ring
// then takes units again.
TEST(OrderedRing, AnExceptionOnAnyThreadReachesTheProducer) {
  for (const Shape& s : kShapes) {
    for (const bool in_hand_over : {false, true}) {
      const std::string what = std::string(s.what) + (in_hand_over ? ", hand-over" : ", process");
      Squares squares(s.slots, s.stream);
      (in_hand_over ? squares.throw_in_hand_over : squares.throw_at) = 37;
      OrderedRing ring(s.slots, squares, s.policy, s.workers);
      squares.attach(ring);
      std::int64_t submitted = 0;
      bool caught = false;
      try {
        for (; submitted < 400; ++submitted) {
          squares.fill(ring.acquire(), submitted);
          ring.submit();
        }
        ring.drain();
      } catch (const std::runtime_error& e) {
        caught = !in_hand_over && std::string(e.what()) == "unit 37";
      } catch (const std::logic_error& e) {
        caught = in_hand_over && std::string(e.what()) == "hand-over";
      }
      EXPECT_TRUE(caught) << what;
      EXPECT_GT(submitted, 37) << what;
      EXPECT_EQ(squares.let_go_count.load(), submitted) << what;
      std::vector<std::int64_t> out = squares.taken();
      std::int64_t handed = 0;
      for (std::int64_t v : out) handed += v >= 0 ? 1 : 0;
      expect_in_order(out, 0, handed, what);
      EXPECT_LE(handed, 37) << what;
      // The ring goes on after the producer has seen the exception.
      const std::size_t before = out.size();
      produce(ring, squares, 1000, 1010);
      ring.drain();
      out = squares.taken();
      std::vector<std::int64_t> after(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
      expect_in_order(after, 1000, 1010, what);
    }
  }
}

// Workers held inside process() while more units wait in the queue: the
// ring's end drops those, lets the held ones finish, and returns.
TEST(OrderedRing, EndsWithUnitsStillQueued) {
  struct Held : OrderedRing::Client {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started{0}, processed{0}, handed{0};
    void process(std::size_t) override {
      started.fetch_add(1);
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [this] { return release; });
      processed.fetch_add(1);
    }
    void hand_over(std::size_t) override { handed.fetch_add(1); }
  } held;
  std::thread releaser;
  {
    OrderedRing ring(8, held, {}, 2);
    for (int n = 0; n < 6; ++n) {
      ring.acquire();
      ring.submit();
    }
    while (held.started.load() < 2) std::this_thread::yield();
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> lock(held.mutex);
      held.release = true;
      held.cv.notify_all();
    });
  }
  releaser.join();
  // The two held units finished; the four queued were never started.
  EXPECT_EQ(held.started.load(), held.processed.load());
  EXPECT_LT(held.processed.load(), 6);
  EXPECT_LE(held.handed.load(), held.processed.load());
}

// A unit given back unsubmitted is the next one acquired, and the producer
// waits for a quarter of a full ring.
TEST(OrderedRing, GivenBackAndFullRings) {
  Squares squares(8);
  OrderedRing ring(8, squares, {}, 2);
  squares.attach(ring);
  const std::size_t first = ring.acquire();
  ring.give_back();
  EXPECT_EQ(ring.acquire(), first);
  ring.give_back();
  produce(ring, squares, 0, 64);
  ring.drain();
  expect_in_order(squares.taken(), 0, 64, "full ring");
  EXPECT_EQ(ring.acquire(), (first + 64) % 8);
  ring.give_back();
}

}  // namespace
}  // namespace veskaron
