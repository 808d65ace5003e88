// SHA-256 through OpenSSL 3's EVP interface, and the hexadecimal text form of digests.
#include "release_manifest/digest.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/try.hpp"
#include "descriptor.hpp"
#include "text_util/ascii.hpp"

namespace release_manifest::digest {
namespace {

constexpr std::size_t kReadSize = 262144;

// The SHA-256 implementation, fetched once: an explicit fetch spares every digest the implicit lookup
// that the legacy EVP_sha256() handle makes at each initialisation.
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

struct FdCloser {
  int fd;
  ~FdCloser() { detail::close_descriptor(fd); }
};

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

Sha256 sha256_bytes(std::span<const std::uint8_t> bytes) {
  Sha256 out{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, sha256_md(), nullptr) != 1 || length != out.size()) {
    std::abort();  // only an allocation failure inside OpenSSL can get here
  }
  return out;
}

Sha256 sha256_bytes(std::string_view bytes) {
  return sha256_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<FileDigest, std::error_code> sha256_file(int fd) {
  FdCloser closer{fd};
  Sha256Stream stream;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kReadSize]);
  if (!buffer) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  for (;;) {
    TSM_TRY_ASSIGN(const auto n, detail::read_descriptor(fd, {buffer.get(), kReadSize}));
    if (n == 0) break;
    stream.add({buffer.get(), n});
  }
  return stream.finish();
}

Sha256Stream::Sha256Stream() { reset(); }

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

Sha256Stream::Sha256Stream(Sha256Stream&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), size_(other.size_), failed_(std::exchange(other.failed_, true)) {}

Sha256Stream& Sha256Stream::operator=(Sha256Stream&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
    size_ = other.size_;
    failed_ = std::exchange(other.failed_, true);
  }
  return *this;
}

void Sha256Stream::reset() {
  size_ = 0;
  if (ctx_ == nullptr) ctx_ = EVP_MD_CTX_new();
  failed_ = ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), sha256_md(), nullptr) != 1;
}

void Sha256Stream::add(std::span<const std::uint8_t> bytes) {
  if (failed_ || bytes.empty()) return;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1) {
    failed_ = true;
    return;
  }
  size_ += bytes.size();
}

std::expected<FileDigest, std::error_code> Sha256Stream::finish() const {
  if (failed_) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  // Finishing works on a copy, so that the stream can go on.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> copy(EVP_MD_CTX_new());
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), static_cast<const EVP_MD_CTX*>(ctx_)) != 1) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  FileDigest result;
  result.size = size_;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(copy.get(), result.sha256.data(), &length) != 1 || length != result.sha256.size()) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  return result;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string to_hex(const Sha256& digest) { return hex_lower(digest); }

std::expected<Sha256, ReleaseError> parse_sha256_hex(std::string_view text) {
  Sha256 out{};
  if (text.size() != 64) return std::unexpected(ReleaseError::invalid_sha256(text));
  // Decode all 64 digits, then check once: a refused digit makes its value negative, so the OR of all values
  // is negative exactly when some digit is refused.
  int refused = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = text_util::lower_hex_digit_value(text[2 * i]);
    const int lo = text_util::lower_hex_digit_value(text[2 * i + 1]);
    refused |= hi | lo;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);  // meaningless when refused, then not returned
  }
  if (refused < 0) return std::unexpected(ReleaseError::invalid_sha256(text));
  return out;
}

}  // namespace release_manifest::digest
