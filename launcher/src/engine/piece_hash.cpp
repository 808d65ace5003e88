#include "engine/piece_hash.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "platform/process.hpp"

namespace launcher::piece_hash {

PieceHash::PieceHash(bool own_thread) {
  if (!own_thread) return;
  try {
    thread_ = std::thread([this] { work(); });
    platform::name_thread(thread_, "hash");
  } catch (const std::system_error&) {
    // Hashed on the caller's thread.
  }
}

PieceHash::~PieceHash() { stop(); }

void PieceHash::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PieceHash::apply(const Item& item) {
  if (item.reset) {
    stream_.reset();
    return;
  }
  stream_.add(std::span(item.bytes.data(), std::min(item.length, item.bytes.size())));
}

void PieceHash::put(Item item) {
  if (!thread_.joinable()) {
    apply(item);
    return;
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return items_.size() < kQueuedPieces; });
    items_.push_back(std::move(item));
  }
  changed_.notify_all();
}

void PieceHash::add(std::vector<std::uint8_t> piece, std::size_t length) {
  put(Item{.bytes = std::move(piece), .length = length, .reset = false});
}

void PieceHash::reset() { put(Item{.bytes = {}, .length = 0, .reset = true}); }

std::expected<release_manifest::digest::FileDigest, std::error_code> PieceHash::finish() {
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return items_.empty() && !busy_; });
  }
  return stream_.finish();
}

void PieceHash::work() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return closing_ || !items_.empty(); });
      if (items_.empty()) return;
      item = std::move(items_.front());
      items_.pop_front();
      busy_ = true;
    }
    changed_.notify_all();  // room in the queue
    apply(item);
    {
      const std::lock_guard lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace launcher::piece_hash
