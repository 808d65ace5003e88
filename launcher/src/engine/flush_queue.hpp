#pragma once
// flush_queue: a thread that makes finished files durable (fsync) while the caller goes on, so that
// an install downloads its next files while the finished ones reach the disk. Files are flushed in
// batches: the batch is first handed to the disk as a whole, then each of its files is flushed, so
// that one write of the file system's own records (and one journal commit) serves many files rather
// than one. Internal to the engine.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <future>
#include <mutex>
#include <thread>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace launcher::flush_queue {

// The outcome of one flush: ready once the file's data and attributes are on disk, or the flush failed.
using Flushed = std::future<std::expected<void, platform::IoError>>;

// Threads: the constructor, flush(), hurry() and the destructor belong to one thread, the owner's (the
// install); the "flush" thread runs work(). The mutex guards the queued jobs, the time the first of
// them was queued, and the hurry and closing flags. A job holds a File* into its owner's storage
// (the updater keeps each file in an element of a std::deque, which stays in place as elements are
// added at either end): the owner keeps that file where it is, open and untouched, until the job's
// result is ready.
class FlushQueue {
 public:
  // A batch starts once `batch` files wait, once the first of them has waited `delay`, or at once
  // after hurry(). Never throws: without a thread of its own, each flush runs on the caller's thread.
  FlushQueue(std::size_t batch, std::chrono::milliseconds delay);
  // Lets every queued flush finish, then ends the thread.
  ~FlushQueue();
  FlushQueue(const FlushQueue&) = delete;
  FlushQueue& operator=(const FlushQueue&) = delete;

  // Queues sync() of `file`, which must stay open and in place, and be neither written nor closed,
  // until the result is ready (at once when the queue has no thread).
  [[nodiscard]] Flushed flush(platform::File& file);
  // Starts a batch of the files queued now (for a caller about to wait for one of them).
  void hurry();

 private:
  using Clock = std::chrono::steady_clock;
  struct Job {
    platform::File* file = nullptr;
    std::promise<std::expected<void, platform::IoError>> done;
  };
  void work();

  const std::size_t batch_;
  const std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  Clock::time_point first_queued_;  // of the jobs waiting now
  bool hurry_ = false;
  bool closing_ = false;
  std::thread thread_;  // not joinable: flush() syncs on the caller's thread
};

}  // namespace launcher::flush_queue
