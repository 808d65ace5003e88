// The piece hash gives the digest of the bytes added since the last reset, on its own thread or not,
// however many pieces wait for the thread.
#include "engine/piece_hash.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace launcher::testing {
namespace {

namespace digest = release_manifest::digest;

std::vector<std::uint8_t> bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31);
  return out;
}

TEST(PieceHash, DigestOfTheBytesSinceTheLastResetOnEitherThread) {
  for (const bool own_thread : {false, true}) {
    SCOPED_TRACE(own_thread);
    piece_hash::PieceHash hash(own_thread);
    hash.add(bytes(1000, 9), 1000);
    hash.reset();
    std::string expected;
    // More pieces than may wait for the thread, each with only its first bytes counted.
    for (int i = 0; i < 3 * static_cast<int>(piece_hash::kQueuedPieces); ++i) {
      auto piece = bytes(4096, static_cast<std::uint8_t>(i));
      expected.append(piece.begin(), piece.begin() + 4000);
      hash.add(std::move(piece), 4000);
    }
    const auto got = hash.finish();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size, expected.size());
    EXPECT_EQ(got->sha256, digest::sha256_bytes(expected));
  }
}

}  // namespace
}  // namespace launcher::testing
