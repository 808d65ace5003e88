#pragma once
// ClosableQueue<T>: the ordered, bounded queue between one producing and one consuming thread, either
// of which may leave at any time; the other side learns it at its next call.
//
// Threads: push() and close_producer() belong to the producer; pop(), pop_until(), done() and
// close_consumer() to the consumer; wait_idle() to a thread that waits for the consumer to catch up
// (usually the producer); consumer_gone() and any close to any thread. Every member takes the queue's
// mutex, which guards the items, the capacity count, the item the consumer holds and both closed flags;
// no call runs T's code under it except T's move and destructor.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

namespace common {

template <typename T>
class ClosableQueue {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Pop : std::uint8_t { Got, Timeout, Closed };

  // At most `capacity` items wait (at least one); the default is no bound.
  explicit ClosableQueue(std::size_t capacity = std::numeric_limits<std::size_t>::max())
      : capacity_(capacity == 0 ? 1 : capacity) {}
  ClosableQueue(const ClosableQueue&) = delete;
  ClosableQueue& operator=(const ClosableQueue&) = delete;

  // Appends `item`, blocking while `capacity` items wait; false (the item dropped) once either side
  // has closed.
  bool push(T item) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return items_.size() < capacity_ || consumer_gone_ || producer_gone_; });
      if (consumer_gone_ || producer_gone_) return false;
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
    return true;
  }

  // Takes the oldest item into `out`, waiting until `deadline` for one: Got, Timeout, or Closed once the
  // producer has left and nothing waits. The item counts as held until done() or the next pop.
  Pop pop_until(T& out, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    holding_ = false;
    changed_.notify_all();
    changed_.wait_until(lock, deadline, [this] { return !items_.empty() || producer_gone_; });
    return take(out);
  }
  Pop pop_for(T& out, Clock::duration timeout) { return pop_until(out, saturating_deadline(timeout)); }
  // The same without a deadline: Got, or Closed.
  Pop pop(T& out) {
    std::unique_lock lock(mutex_);
    holding_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !items_.empty() || producer_gone_; });
    return take(out);
  }
  // The consumer has finished with the item it took last.
  void done() {
    {
      const std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  // Waits until nothing waits and the consumer holds no item, or the consumer has left.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (items_.empty() && !holding_) || consumer_gone_; });
  }

  // The producer leaves: the consumer takes what waits, then sees Closed; later pushes fail.
  void close_producer() {
    {
      const std::lock_guard lock(mutex_);
      producer_gone_ = true;
    }
    changed_.notify_all();
    room_.notify_all();
  }
  // The consumer leaves: waiting items are dropped and every later push fails.
  void close_consumer() {
    std::deque<T> dropped;
    {
      const std::lock_guard lock(mutex_);
      consumer_gone_ = true;
      holding_ = false;
      dropped.swap(items_);
    }
    changed_.notify_all();
    room_.notify_all();
  }
  [[nodiscard]] bool consumer_gone() const {
    const std::lock_guard lock(mutex_);
    return consumer_gone_;
  }

 private:
  static Clock::time_point saturating_deadline(Clock::duration timeout) {
    const Clock::time_point now = Clock::now();
    if (timeout > Clock::time_point::max() - now) return Clock::time_point::max();
    return now + timeout;
  }
  Pop take(T& out) {
    if (items_.empty()) return producer_gone_ ? Pop::Closed : Pop::Timeout;
    out = std::move(items_.front());
    items_.pop_front();
    holding_ = true;
    room_.notify_all();
    return Pop::Got;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // an item came, a side left, or the consumer finished an item
  std::condition_variable room_;     // an item was taken, or a side left
  std::deque<T> items_;
  bool holding_ = false;  // the consumer took an item and has not said done() or popped again
  bool producer_gone_ = false;
  bool consumer_gone_ = false;
};

}  // namespace common
