// A fixed set of resources shared by threads, each lent to one thread at a
// time.

#ifndef VESKARON_PIPELINE_LEASE_POOL_H_
#define VESKARON_PIPELINE_LEASE_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "base/check.h"

namespace veskaron {

// The pool lends its items; take() waits while every one is lent. Fewer
// items than threads is the point: an item too costly to have one a thread
// (a compressor's memory) is shared by whichever threads need it in turn.
// The pool owns nothing: whoever made the items frees them after it.
template <class T>
class LeasePool {
 public:
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)), item_(other.item_) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease() {
      if (pool_ != nullptr) pool_->give_back(item_);
    }
    const T& get() const { return item_; }

   private:
    friend class LeasePool;
    Lease(LeasePool* pool, T item) : pool_(pool), item_(std::move(item)) {}
    LeasePool* pool_;
    T item_;
  };

  explicit LeasePool(std::vector<T> items) : size_(items.size()), free_(std::move(items)) {}
  // REQUIRES: nothing lent.
  ~LeasePool() { VESKARON_DCHECK(free_.size() == size_); }
  LeasePool(const LeasePool&) = delete;
  LeasePool& operator=(const LeasePool&) = delete;

  std::size_t size() const { return size_; }
  // Items not lent just now.
  std::size_t available() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_.size();
  }
  // An item, once one is free. REQUIRES: size() > 0.
  Lease take() {
    VESKARON_DCHECK(size_ > 0);
    std::unique_lock<std::mutex> lock(mutex_);
    returned_.wait(lock, [this] { return !free_.empty(); });
    T item = std::move(free_.back());
    free_.pop_back();
    return Lease(this, std::move(item));
  }

 private:
  void give_back(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(std::move(item));
      VESKARON_DCHECK(free_.size() <= size_);
    }
    returned_.notify_one();
  }

  const std::size_t size_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<T> free_;
};

}  // namespace veskaron

#endif  // VESKARON_PIPELINE_LEASE_POOL_H_
