// Numbered units of work filled in order by one producer, processed by
// worker threads in any order, and handed over strictly in order to one
// consumer.

#ifndef VESKARON_PIPELINE_ORDERED_RING_H_
#define VESKARON_PIPELINE_ORDERED_RING_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "pipeline/executor.h"

namespace veskaron {

// A fixed number of slots that units pass through in turn: unit n sits in
// slot n % slots(), so the client keeps each slot's buffers and reuses them.
// The producer acquires the next slot (waiting until the consumer has
// handed it back), fills it and submits it; a worker processes it; once
// every unit before it is handed over, it is handed over.
//
// The first exception thrown by a process or a hand-over, on any thread,
// is kept: nothing more is processed or handed over (later units are only
// let go), and the producer's next acquire() or drain() rethrows it, once
// no unit is in anybody's hands any more.
//
// With no worker thread the producer processes every unit itself, and
// with no consumer thread the thread that finishes the oldest unit hands
// it over: the work gets done whatever threads could start.
class OrderedRing {
 public:
  // What is done to the units. process() and let_go() may run on any
  // thread, several at once for different slots; hand_over() on one thread
  // at a time, in the units' order.
  class Client {
   public:
    virtual void process(std::size_t slot) = 0;
    virtual void hand_over(std::size_t slot) = 0;
    // Once a submitted unit is processed, or dropped after an exception:
    // what it holds of the producer's may be given back.
    virtual void let_go(std::size_t /*slot*/) noexcept {}

   protected:
    ~Client() = default;
  };

  struct Policy {
    // The producer processes the unit it submits when every worker is busy
    // and has its next unit waiting, rather than wait for a slot: a thread
    // a CPU, with no worker idle meanwhile.
    bool producer_helps = false;
    // Hand-overs on a consumer thread of their own, woken for a run of
    // `batch` processed units (or what is left when the producer waits),
    // instead of by the thread that finishes the oldest.
    bool consumer_thread = false;
    std::size_t batch = 4;
  };

  // Starts up to `workers` worker threads (and the consumer thread).
  OrderedRing(std::size_t slots, Client& client, Policy policy, int workers);
  // Stops the threads; units still queued are dropped unprocessed.
  ~OrderedRing();
  OrderedRing(const OrderedRing&) = delete;
  OrderedRing& operator=(const OrderedRing&) = delete;

  int workers() const { return workers_; }
  std::size_t slots() const { return state_.size(); }
  // A ring of `slots` slots. REQUIRES: no unit acquired or submitted.
  void resize(std::size_t slots);

  // The producer's: the slot of the next unit, once the consumer has
  // handed it back; with the ring full, waits for a quarter of it. Throws
  // the kept exception.
  std::size_t acquire();
  // The acquired unit, to be processed and handed over.
  void submit();
  // The acquired unit, not submitted: the next acquire() returns it again.
  void give_back();
  // Waits until every submitted unit is handed over; throws the kept
  // exception.
  void drain();

  // From process(): when `slot` holds the oldest unit not handed over and
  // nobody hands over, the calling thread becomes the one that hands over
  // (true), from now until its unit's hand-over; it may give the consumer
  // parts of the unit meanwhile. Never with a consumer thread.
  bool claim_hand_over(std::size_t slot);
  // Whether an exception is kept: a claimed unit's parts stop going out.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Units the producer processed itself, and hand-overs claimed.
  std::int64_t producer_processed() const;
  std::int64_t claimed() const;

 private:
  enum class State : unsigned char { kFree, kFilling, kQueued, kDone };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void fail(std::exception_ptr error);
  void fail_locked(std::exception_ptr error);
  void worker_loop();
  void consumer_loop();
  void finish(std::unique_lock<std::mutex>& lock, std::size_t slot);
  bool consumer_has_batch() const;
  void hand_over_done(std::unique_lock<std::mutex>& lock);
  void wait_for_free(std::unique_lock<std::mutex>& lock, std::size_t free);
  void rethrow_if_failed(std::unique_lock<std::mutex>& lock);

  Client& client_;
  const Policy policy_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;  // workers: a unit is queued
  std::condition_variable unit_done_;   // consumer: a batch is processed
  std::condition_variable slots_free_;  // producer: enough slots came back
  std::vector<State> state_;
  std::vector<std::size_t> queue_;  // submitted, not yet taken by a worker
  std::size_t fill_ = 0;            // the producer's next slot
  std::size_t hand_ = 0;            // the next to hand over
  std::size_t in_flight_ = 0;       // submitted, not yet handed back
  std::size_t claimed_slot_ = kNone;
  // Who waits, so that nobody is woken for nothing.
  int idle_workers_ = 0;
  bool consumer_waiting_ = false;
  std::size_t producer_wants_ = 0;  // free slots; 0 while it does not wait
  bool handing_ = false;            // somebody hands over
  bool stopping_ = false;
  std::exception_ptr error_;
  std::atomic<bool> failed_{false};
  // Units ever submitted and handed back: their difference is in_flight_.
  std::uint64_t submitted_ = 0;
  std::uint64_t handed_back_ = 0;
  std::int64_t producer_processed_ = 0;
  std::int64_t claimed_ = 0;
  bool has_consumer_ = false;
  int workers_ = 0;
  Executor executor_;  // last: its threads end before the rest goes
};

}  // namespace veskaron

#endif  // VESKARON_PIPELINE_ORDERED_RING_H_
