#pragma once
// The engine's reader threads: each response is read on a "download-body" thread, which hands it
// over to the transfer loop as messages through a bounded queue. A reader that has finished its
// response waits for the next one of its client, so that the requests made one after the other on a
// connection are all read by one thread; a reader given up on is left to end on its own and is never
// waited for. Internal to the engine (the HTTP client is its only user).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "common/closable_queue.hpp"
#include "engine/http_error.hpp"

namespace launcher::body_reader {

using Clock = std::chrono::steady_clock;

// The largest piece of body data one message carries.
inline constexpr std::size_t kPieceSize = 64 * 1024;
// Messages that may wait in one queue; a reader blocks while the queue is full.
inline constexpr std::size_t kQueueSlots = 4;

// The head of the final response of a transfer.
struct Head {
  long status = 0;
  std::optional<std::string> content_range;  // absent when missing or not visible ASCII
  Clock::time_point at;
};
// Body bytes, at most kPieceSize.
struct Piece {
  std::vector<std::uint8_t> bytes;
};
// The body is complete.
struct End {};
// The transfer failed inside the client.
struct Failed {
  http::ClientFailure failure;
  bool ended_early = false;          // the connection closed before the announced length
  std::uint64_t content_length = 0;  // the announced length, when ended_early
};
using Message = std::variant<Head, Piece, End, Failed>;

// The queue between a reader thread (sender) and the transfer loop (receiver). Either side may leave
// at any time; the other side learns it at its next call.
//
// Threads: send(), finishing() and close_sender() are the reader's; receive() and close_receiver() the
// transfer loop's; receiver_gone(), mark_request_sent() and request_sent() any thread's (curl's
// callbacks on the reader's thread ask receiver_gone()). set_finishing() is called once, before the
// reader starts. The queue guards its messages with its own mutex; the send time is an atomic.
class BodyQueue {
 public:
  // Blocks while kQueueSlots messages wait; false once the receiver has gone.
  bool send(Message message) { return queue_.push(std::move(message)); }

  enum class Wait : std::uint8_t { Got, Nothing, SenderGone };
  // Takes the oldest message, waiting at most `timeout` for one.
  Wait receive(Message& out, Clock::duration timeout);

  // The receiver leaves: waiting messages are dropped and every later send fails.
  void close_receiver() { queue_.close_consumer(); }
  // The sender leaves: receive() gives SenderGone once the queue is empty.
  void close_sender() { queue_.close_producer(); }

  [[nodiscard]] bool receiver_gone() const { return queue_.consumer_gone(); }

  // Called by the reader before it sends a response's last message: from then on its thread may be
  // given the next response (which it starts once this one is done).
  void finishing();
  void set_finishing(std::function<void()> hook) { finishing_ = std::move(hook); }

  void mark_request_sent() { sent_at_.store(Clock::now().time_since_epoch().count()); }
  // When the last request of this transfer was sent (redirects send several), or nothing yet.
  [[nodiscard]] std::optional<Clock::time_point> request_sent() const;

 private:
  static constexpr Clock::rep kNotSent = std::numeric_limits<Clock::rep>::min();

  common::ClosableQueue<Message> queue_{kQueueSlots};
  std::atomic<Clock::rep> sent_at_{kNotSent};
  std::function<void()> finishing_;  // set before the reader starts; called on the reader's thread
};

// The transfer loop's end of one response. Letting go of it tells the reader to stop.
class Response {
 public:
  explicit Response(std::shared_ptr<BodyQueue> queue) : queue_(std::move(queue)) {}
  Response(Response&&) = default;
  Response& operator=(Response&&) = default;
  ~Response();

  BodyQueue& queue() { return *queue_; }

 private:
  std::shared_ptr<BodyQueue> queue_;
};

// The work of one reader: reads a response and sends its messages on the queue. It must return
// soon after the queue's receiver has gone.
using ReadFn = std::function<void(BodyQueue&)>;

// The reader threads of one client. Letting go of it ends the readers that wait for work; a reader
// still reading ends when its work returns.
//
// Threads: start() and the destructor belong to the thread that owns the client. The pool's mutex
// guards the list of waiting readers, whether the client has gone, and each reader's next work; a
// reader thread holds the pool (shared), so that it outlives the client when it must.
class Readers {
 public:
  // `at_thread_end`, when set, runs on each reader thread as its last step, before the thread ends:
  // where the work's per-thread resources are let go in the thread's own code, not by the system's
  // thread-exit handlers (on Windows those run under the loader lock, where no socket may be closed).
  explicit Readers(std::function<void()> at_thread_end = nullptr);
  ~Readers();
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // Runs `read` on a waiting reader, else on a new reader thread; the response's end of its queue,
  // or the system's error when no thread could be started (the reader is the transfer's other half:
  // nothing else can read the response). Never throws. An exception out of `read` just ends
  // that work. The queue's sender side closes when `read` returns, after everything `read` holds
  // has been released.
  [[nodiscard]] std::expected<Response, std::error_code> start(ReadFn read);

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

// The number of reader threads still running in this process.
[[nodiscard]] std::size_t live_readers();

}  // namespace launcher::body_reader
