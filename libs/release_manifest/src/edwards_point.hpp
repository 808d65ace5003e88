#pragma once
// Decoding of compressed Edwards25519 points and the small-order test (not part of this library's
// interface; signature verification itself is libsodium's).

#include <cstdint>
#include <span>

namespace release_manifest::edwards {

enum class PointCheck : std::uint8_t { Ok, NotAPoint, SmallOrder };

// Decompresses `encoding` as RFC 8032 section 5.1.3 describes, refusing a y of p or more, a y without a
// square root for x, and x = 0 with the sign bit set (NotAPoint); a point P with [8]P the identity is
// SmallOrder. Mixed-order points pass.
[[nodiscard]] PointCheck check_public_point(std::span<const std::uint8_t, 32> encoding);

}  // namespace release_manifest::edwards
