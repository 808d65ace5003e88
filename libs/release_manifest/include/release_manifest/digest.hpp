#pragma once
// SHA-256 digests: 32 bytes in memory, 64 lowercase hexadecimal digits as text.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "release_manifest/error.hpp"

namespace release_manifest::digest {

using Sha256 = std::array<std::uint8_t, 32>;

struct FileDigest {
  Sha256 sha256{};
  std::uint64_t size = 0;  // bytes read
};

[[nodiscard]] Sha256 sha256_bytes(std::span<const std::uint8_t> bytes);
[[nodiscard]] Sha256 sha256_bytes(std::string_view bytes);

// Hashes everything from the file's current position to its end, reading 256 KiB at a time through one
// buffer (EINTR is retried). `fd` is a POSIX descriptor, or on Windows a C runtime descriptor in binary
// mode. Takes over `fd` and closes it on every path. Errors are the OS read error.
[[nodiscard]] std::expected<FileDigest, std::error_code> sha256_file(int fd);

// A SHA-256 computed over bytes given in pieces: the digest of everything added since construction or
// the last reset(). A hasher that could not be set up (no memory) reports it from finish().
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&& other) noexcept;
  Sha256Stream& operator=(Sha256Stream&& other) noexcept;
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void add(std::span<const std::uint8_t> bytes);
  // Starts over with no bytes.
  void reset();
  // The digest and size of the bytes added; ENOMEM when the hasher failed at any point.
  [[nodiscard]] std::expected<FileDigest, std::error_code> finish() const;

 private:
  void* ctx_ = nullptr;  // EVP_MD_CTX
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

// 64 lowercase hexadecimal digits.
[[nodiscard]] std::string to_hex(const Sha256& digest);
// Lowercase hexadecimal digits of any byte string (key ids and digests use this form).
[[nodiscard]] std::string hex_lower(std::span<const std::uint8_t> bytes);

// Accepts exactly 64 characters 0-9a-f; anything else is InvalidSha256 with the input clipped to 80.
[[nodiscard]] std::expected<Sha256, ReleaseError> parse_sha256_hex(std::string_view text);

}  // namespace release_manifest::digest

namespace release_manifest {
using digest::Sha256;
}
