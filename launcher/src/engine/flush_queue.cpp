#include "engine/flush_queue.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/thread.hpp"

namespace launcher::flush_queue {

FlushQueue::FlushQueue(std::size_t batch, std::chrono::milliseconds delay)
    : batch_(std::max<std::size_t>(batch, 1)), delay_(delay) {
  // Without a thread of its own, each file is flushed on the caller's thread when it is queued.
  if (auto started = platform::start_thread("flush", [this] { work(); })) thread_ = std::move(*started);
}

FlushQueue::~FlushQueue() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Flushed FlushQueue::flush(platform::File& file) {
  Job job{.file = &file, .done = {}};
  Flushed result = job.done.get_future();
  if (!thread_.joinable()) {
    job.done.set_value(file.sync());
    return result;
  }
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (jobs_.empty()) first_queued_ = Clock::now();
    jobs_.push_back(std::move(job));
    // The thread waits for the first job of a batch without a deadline, and for a full batch after.
    wake = jobs_.size() == 1 || jobs_.size() >= batch_;
  }
  if (wake) wake_.notify_one();
  return result;
}

void FlushQueue::hurry() {
  {
    const std::lock_guard lock(mutex_);
    if (jobs_.empty()) return;
    hurry_ = true;
  }
  wake_.notify_one();
}

void FlushQueue::work() {
  std::deque<Job> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      const auto ready = [this] { return closing_ || (hurry_ && !jobs_.empty()) || jobs_.size() >= batch_; };
      wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      wake_.wait_until(lock, first_queued_ + delay_, ready);
      if (jobs_.empty()) return;
      hurry_ = false;
      batch.swap(jobs_);
    }
    for (Job& job : batch) job.file->start_writeback(0, std::numeric_limits<std::int64_t>::max());
    for (Job& job : batch) job.done.set_value(job.file->sync());
    batch.clear();
  }
}

}  // namespace launcher::flush_queue
