/*
 * Hashes a download's pieces either inline or on a "hash" thread fed through a bounded closable
 * queue. add() and reset() wrap each request as an Item, and put() applies it at once or queues
 * it. work() pops items in order and applies each to the stream, and finish() waits for the queue
 * to drain before reading the stream.
 */
#include "engine/piece_hash.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "platform/thread.hpp"

namespace launcher::piece_hash {

PieceHash::PieceHash(bool own_thread) {
  if (!own_thread) return;
  // Without a thread of its own, the pieces are hashed on the caller's thread.
  if (auto started = platform::start_thread("hash", [this] { work(); })) thread_ = std::move(*started);
}

PieceHash::~PieceHash() {
  if (!thread_.joinable()) return;
  queue_.close_producer();
  thread_.join();
}

void PieceHash::apply(const Item& item) {
  if (item.reset) {
    stream_.reset();
    return;
  }
  // A length beyond the vector's size is clamped to it, so the span never reaches past the bytes
  // handed over.
  stream_.add(std::span(item.bytes.data(), std::min(item.length, item.bytes.size())));
}

void PieceHash::put(Item item) {
  if (!thread_.joinable()) {
    apply(item);
    return;
  }
  (void)queue_.push(std::move(item));  // fails only once closed, in the destructor
}

void PieceHash::add(std::vector<std::uint8_t> piece, std::size_t length) {
  put(Item{.bytes = std::move(piece), .length = length, .reset = false});
}

void PieceHash::reset() { put(Item{.bytes = {}, .length = 0, .reset = true}); }

std::expected<release_manifest::digest::FileDigest, std::error_code> PieceHash::finish() {
  // Waiting first matters: the hash thread may still be adding to the stream, which has no lock.
  if (thread_.joinable()) queue_.wait_idle();
  return stream_.finish();
}

void PieceHash::work() {
  Item item;
  while (queue_.pop(item) == common::ClosableQueue<Item>::Pop::Got) {
    apply(item);
    queue_.done();
  }
}

}  // namespace launcher::piece_hash
