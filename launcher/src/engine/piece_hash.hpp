#pragma once
// piece_hash: the SHA-256 of a download's bytes, taken piece by piece as they are written. For a large
// file the hashing runs on a thread of its own beside the writing: the pieces are handed over in
// order, and the hashing side holds the piece being hashed and at most kQueuedPieces more (so that a
// download holds at most two pieces beside its body queue), and finish() waits for the last one.
// Internal to the engine.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <system_error>
#include <thread>
#include <vector>

#include "common/closable_queue.hpp"
#include "release_manifest/digest.hpp"

namespace launcher::piece_hash {

// Pieces that may wait for the hashing thread beside the one it hashes; add() blocks while that many
// wait.
inline constexpr std::size_t kQueuedPieces = 1;

// Threads: one producer. The constructor, add(), reset(), finish() and the destructor are called by
// one thread, the owner's (a download's transfer loop), never by two at once. The hash stream is
// touched without a lock: by the "hash" thread between taking a piece off the queue and done(), and
// by the owner only in finish(), after wait_idle() has seen the queue empty and the last piece done
// (the queue's mutex orders the two). A second producer would race on the stream.
class PieceHash {
 public:
  // With `own_thread`, pieces are hashed on a thread of this object (or on the caller's thread when
  // none can be started); without, on the caller's thread as they come.
  explicit PieceHash(bool own_thread);
  // Waits for the pieces handed over, then ends the thread.
  ~PieceHash();
  PieceHash(const PieceHash&) = delete;
  PieceHash& operator=(const PieceHash&) = delete;

  // Adds the first `length` bytes of `piece` (taken).
  void add(std::vector<std::uint8_t> piece, std::size_t length);
  // Starts over with no bytes (after the pieces handed over before).
  void reset();
  // The digest and size of every byte added since the last reset; ENOMEM when the hasher failed.
  [[nodiscard]] std::expected<release_manifest::digest::FileDigest, std::error_code> finish();

 private:
  struct Item {
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;
    bool reset = false;
  };
  void apply(const Item& item);
  void put(Item item);
  void work();

  release_manifest::digest::Sha256Stream stream_;  // no lock: see the class comment
  common::ClosableQueue<Item> queue_{kQueuedPieces};
  std::thread thread_;  // not joinable: the caller's thread hashes
};

}  // namespace launcher::piece_hash
