#include "engine/body_reader.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.hpp"

namespace launcher::body_reader {
namespace {

// Live reader threads; a plain atomic, so nothing of it is destroyed at exit.
std::atomic<std::size_t> g_live_readers{0};

struct Job {
  ReadFn read;
  std::shared_ptr<BodyQueue> queue;
};

// One reader thread's place in its pool.
struct Worker {
  std::condition_variable wake;
  std::optional<Job> job;  // the next work, handed over under the pool's lock
  bool waiting = false;    // listed among the waiting readers
};

}  // namespace

// What the readers of one client share: the waiting readers, and whether the client has gone.
struct Readers::Pool {
  std::function<void()> at_thread_end;  // set once, before any reader starts
  std::mutex mutex;
  std::vector<std::shared_ptr<Worker>> waiting;
  bool closed = false;

  // Lists `worker` as waiting (once); false when the client has gone.
  bool offer(const std::shared_ptr<Worker>& worker) {
    if (closed) return false;
    if (!worker->waiting) {
      worker->waiting = true;
      waiting.push_back(worker);
    }
    return true;
  }
};

namespace {

// The finishing hook of a queue read by `worker`: lists it as waiting (the queue must not own
// what it points to, as the worker's thread holds the queue).
std::function<void()> offer_when_finishing(const std::shared_ptr<Readers::Pool>& pool,
                                           const std::shared_ptr<Worker>& worker) {
  return [weak_pool = std::weak_ptr(pool), weak_worker = std::weak_ptr(worker)] {
    const auto locked_pool = weak_pool.lock();
    const auto self = weak_worker.lock();
    if (!locked_pool || !self) return;
    std::lock_guard lock(locked_pool->mutex);
    (void)locked_pool->offer(self);
  };
}

void run_job(Job& job) {
  try {
    job.read(*job.queue);
  } catch (...) {
    // Work that fails in itself just stops; the transfer loop sees the sender gone.
  }
  job.read = nullptr;
  job.queue->close_sender();
  job.queue.reset();
}

void reader_main(std::shared_ptr<Readers::Pool> pool, std::shared_ptr<Worker> self, Job job) {
  for (;;) {
    run_job(job);
    std::unique_lock lock(pool->mutex);
    if (!self->job && !pool->offer(self)) break;
    self->wake.wait(lock, [&] { return self->job.has_value() || pool->closed; });
    if (!self->job) break;
    job = std::move(*self->job);
    self->job.reset();
  }
  self.reset();
  if (pool->at_thread_end) pool->at_thread_end();
  pool.reset();
  g_live_readers.fetch_sub(1);
}

}  // namespace

Readers::Readers(std::function<void()> at_thread_end) : pool_(std::make_shared<Pool>()) {
  pool_->at_thread_end = std::move(at_thread_end);
}

Readers::~Readers() {
  std::lock_guard lock(pool_->mutex);
  pool_->closed = true;
  for (const auto& worker : pool_->waiting) {
    worker->waiting = false;
    worker->wake.notify_one();
  }
  pool_->waiting.clear();
}

std::expected<Response, std::error_code> Readers::start(ReadFn read) {
  auto queue = std::make_shared<BodyQueue>();
  auto worker = std::make_shared<Worker>();
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->waiting.empty()) {
      worker = std::move(pool_->waiting.back());
      pool_->waiting.pop_back();
      worker->waiting = false;
      queue->set_finishing(offer_when_finishing(pool_, worker));
      worker->job = Job{std::move(read), queue};
      worker->wake.notify_one();
      return Response(std::move(queue));
    }
  }
  queue->set_finishing(offer_when_finishing(pool_, worker));
  g_live_readers.fetch_add(1);
  auto thread = platform::start_thread(
      "download-body", [pool = pool_, worker = std::move(worker), job = Job{std::move(read), queue}]() mutable {
        reader_main(std::move(pool), std::move(worker), std::move(job));
      });
  if (!thread) {
    g_live_readers.fetch_sub(1);
    return std::unexpected(thread.error());
  }
  thread->detach();
  return Response(std::move(queue));
}

void BodyQueue::finishing() {
  if (finishing_) finishing_();
}

BodyQueue::Wait BodyQueue::receive(Message& out, Clock::duration timeout) {
  switch (queue_.pop_for(out, timeout)) {
    case common::ClosableQueue<Message>::Pop::Got: return Wait::Got;
    case common::ClosableQueue<Message>::Pop::Timeout: return Wait::Nothing;
    case common::ClosableQueue<Message>::Pop::Closed: return Wait::SenderGone;
  }
  return Wait::SenderGone;
}

std::optional<Clock::time_point> BodyQueue::request_sent() const {
  const auto ticks = sent_at_.load();
  if (ticks == kNotSent) {
    return std::nullopt;
  }
  return Clock::time_point(Clock::duration(ticks));
}

Response::~Response() {
  if (queue_) {
    queue_->close_receiver();
  }
}

std::size_t live_readers() { return g_live_readers.load(); }

}  // namespace launcher::body_reader
