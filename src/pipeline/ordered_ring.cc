#include "pipeline/ordered_ring.h"

#include <algorithm>
#include <utility>

#include "base/check.h"

namespace veskaron {

OrderedRing::OrderedRing(std::size_t slots, Client& client, Policy policy, int workers)
    : client_(client), policy_(policy), state_(slots, State::kFree) {
  VESKARON_DCHECK(slots > 0);
  queue_.reserve(slots);
  const Executor::OnError on_error = [this](std::exception_ptr error) { fail(std::move(error)); };
  if (policy_.consumer_thread) {
    has_consumer_ = executor_.start(1, [this] { consumer_loop(); }, on_error) == 1;
  }
  workers_ = executor_.start(workers, [this] { worker_loop(); }, on_error);
}

OrderedRing::~OrderedRing() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  unit_done_.notify_all();
  executor_.join();
}

void OrderedRing::resize(std::size_t slots) {
  std::lock_guard<std::mutex> lock(mutex_);
  VESKARON_DCHECK(slots > 0);
  VESKARON_DCHECK(in_flight_ == 0 && state_[fill_] == State::kFree);
  queue_.reserve(slots);
  state_.assign(slots, State::kFree);
  fill_ = 0;
  hand_ = 0;
}

std::size_t OrderedRing::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  rethrow_if_failed(lock);
  // Slots come back in order, so the next is free when any is.
  if (state_[fill_] != State::kFree) {
    wait_for_free(lock, std::max<std::size_t>(1, state_.size() / 4));
    rethrow_if_failed(lock);
  }
  VESKARON_DCHECK(state_[fill_] == State::kFree);
  state_[fill_] = State::kFilling;
  return fill_;
}

void OrderedRing::give_back() {
  std::lock_guard<std::mutex> lock(mutex_);
  VESKARON_DCHECK(state_[fill_] == State::kFilling);
  state_[fill_] = State::kFree;
}

void OrderedRing::submit() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::size_t slot = fill_;
  VESKARON_DCHECK(state_[slot] == State::kFilling);
  fill_ = (fill_ + 1) % state_.size();
  ++in_flight_;
  ++submitted_;
  VESKARON_DCHECK(in_flight_ <= state_.size() && submitted_ == handed_back_ + in_flight_);
  state_[slot] = State::kQueued;
  if (workers_ == 0 || (policy_.producer_helps && idle_workers_ == 0 && !queue_.empty())) {
    ++producer_processed_;
    finish(lock, slot);
    return;
  }
  queue_.push_back(slot);
  VESKARON_DCHECK(queue_.size() <= in_flight_);
  const bool wake = idle_workers_ > 0;
  lock.unlock();
  if (wake) work_ready_.notify_one();
}

void OrderedRing::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  VESKARON_DCHECK(state_[fill_] != State::kFilling);
  wait_for_free(lock, state_.size());
  VESKARON_DCHECK(in_flight_ == 0 && queue_.empty() && submitted_ == handed_back_);
  rethrow_if_failed(lock);
}

bool OrderedRing::claim_hand_over(std::size_t slot) {
  if (has_consumer_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (handing_ || error_ || slot != hand_) return false;
  handing_ = true;
  claimed_slot_ = slot;
  ++claimed_;
  return true;
}

std::int64_t OrderedRing::producer_processed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return producer_processed_;
}

std::int64_t OrderedRing::claimed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return claimed_;
}

void OrderedRing::fail(std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_locked(std::move(error));
}

// The first exception is the one the producer sees; after it, units are
// only let go and handed back, so every wait still ends.
void OrderedRing::fail_locked(std::exception_ptr error) {
  if (!error_) error_ = std::move(error);
  failed_.store(true, std::memory_order_relaxed);
  if (consumer_waiting_) unit_done_.notify_one();
}

// Throws the kept exception once no unit is in anybody's hands, so that
// nothing the units refer to is still used when the producer unwinds.
void OrderedRing::rethrow_if_failed(std::unique_lock<std::mutex>& lock) {
  if (!error_) return;
  wait_for_free(lock, state_.size());
  std::exception_ptr error = std::move(error_);
  error_ = nullptr;
  failed_.store(false, std::memory_order_relaxed);
  std::rethrow_exception(std::move(error));
}

// The consumer wakes the producer only once `free` slots are back, not for
// every one.
void OrderedRing::wait_for_free(std::unique_lock<std::mutex>& lock, std::size_t free) {
  const auto enough = [&] { return state_.size() - in_flight_ >= free; };
  if (enough()) return;
  producer_wants_ = free;
  // The units the consumer waits for may all be processed already: the
  // last few make a batch only now that the producer waits.
  if (consumer_waiting_ && consumer_has_batch()) unit_done_.notify_one();
  slots_free_.wait(lock, enough);
  producer_wants_ = 0;
}

void OrderedRing::worker_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!stopping_ && queue_.empty()) {
      ++idle_workers_;
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_workers_;
    }
    if (stopping_) return;
    const std::size_t slot = queue_.front();
    queue_.erase(queue_.begin());
    finish(lock, slot);
  }
}

// A queued unit processed (unless an exception is kept), let go, and handed
// over when it is the oldest. Called and returns with the lock held.
void OrderedRing::finish(std::unique_lock<std::mutex>& lock, std::size_t slot) {
  lock.unlock();
  std::exception_ptr error;
  if (!failed()) {
    try {
      client_.process(slot);
    } catch (...) {
      error = std::current_exception();
    }
  }
  client_.let_go(slot);
  lock.lock();
  if (error) fail_locked(std::move(error));
  VESKARON_DCHECK(state_[slot] == State::kQueued);
  state_[slot] = State::kDone;
  if (has_consumer_) {
    if (consumer_waiting_ && consumer_has_batch()) {
      lock.unlock();
      unit_done_.notify_one();
      lock.lock();
    }
  } else if (claimed_slot_ == slot || (!handing_ && slot == hand_)) {
    // Handed over by the thread that finished it, while it is in this
    // CPU's cache; those finished after it, and waiting, go with it.
    hand_over_done(lock);
  }
}

// Whether the consumer, waiting, has enough to hand over: a run of
// processed units, all there are, or any after an exception.
bool OrderedRing::consumer_has_batch() const {
  const std::size_t batch = std::min(policy_.batch, in_flight_);
  std::size_t ready = 0;
  while (ready < batch && state_[(hand_ + ready) % state_.size()] == State::kDone) ++ready;
  return ready > 0 && (ready == batch || error_);
}

void OrderedRing::consumer_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!stopping_ && (handing_ || state_[hand_] != State::kDone)) {
      consumer_waiting_ = true;
      unit_done_.wait(lock, [this] { return stopping_ || (!handing_ && consumer_has_batch()); });
      consumer_waiting_ = false;
    }
    if (stopping_) return;
    hand_over_done(lock);
  }
}

// Hands over the oldest units while they are processed, as the one
// consumer: nobody else hands over until it returns. Called and returns
// with the lock held.
void OrderedRing::hand_over_done(std::unique_lock<std::mutex>& lock) {
  handing_ = true;
  while (!stopping_ && state_[hand_] == State::kDone) {
    const std::size_t slot = hand_;
    if (!error_) {
      lock.unlock();
      std::exception_ptr error;
      try {
        client_.hand_over(slot);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) fail_locked(std::move(error));
    }
    state_[slot] = State::kFree;
    if (claimed_slot_ == slot) claimed_slot_ = kNone;
    hand_ = (hand_ + 1) % state_.size();
    VESKARON_DCHECK(in_flight_ > 0);
    --in_flight_;
    ++handed_back_;
    VESKARON_DCHECK(submitted_ == handed_back_ + in_flight_);
    if (producer_wants_ != 0 && state_.size() - in_flight_ >= producer_wants_) {
      lock.unlock();
      slots_free_.notify_one();
      lock.lock();
    }
  }
  handing_ = false;
}

}  // namespace veskaron
