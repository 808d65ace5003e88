/*
 * Defines the little-endian primitives that the wire.hpp folds are built from. Every reader first
 * checks how many bytes the Reader has left and returns a DecodeError instead of taking fewer than
 * it needs. Every writer appends to a ByteBuffer and does not fail; it caps string and list counts
 * at kMaxWireCount.
 */
#include "protocol/codec.hpp"

#include <algorithm>

#include "common/try.hpp"

namespace protocol::codec {
namespace {

// Reads a little-endian integer of `Width` bytes.
template <class T, std::size_t Width>
Result<T> read_le(Reader& reader) {
  // The position is left unchanged when the check fails. For a u32 with 1 byte left, the result is
  // Truncated{3, 1}.
  const std::size_t remaining = reader.remaining();
  if (remaining < Width) {
    return std::unexpected(DecodeError::Truncated{Width - remaining, remaining});
  }
  const auto bytes = reader.take(Width);
  T value = 0;
  for (std::size_t i = 0; i < Width; ++i) {
    // The byte at index i is shifted left by 8*i bits, so the bytes 0x34 0x12 give 0x1234.
    value = static_cast<T>(value | static_cast<T>(T{bytes[i]} << (8 * i)));
  }
  return value;
}

// Takes the value as a u32 and appends its low Width bytes, lowest first. For Width 2 the upper
// half is dropped.
template <std::size_t Width>
void write_le(ByteBuffer& out, std::uint32_t value) {
  for (std::size_t i = 0; i < Width; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// In UTF-8 a byte of the form 10xxxxxx can only continue a character, never start one.
bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::span<const std::uint8_t> Reader::take(std::size_t count) noexcept {
  // Clamping means take never reads past the end. Callers that need exactly count bytes check
  // remaining() first.
  count = std::min(count, remaining());
  const auto bytes = bytes_.subspan(position_, count);
  position_ += count;
  return bytes;
}

Result<std::uint8_t> read_u8(Reader& reader) { return read_le<std::uint8_t, 1>(reader); }
Result<std::uint16_t> read_u16(Reader& reader) { return read_le<std::uint16_t, 2>(reader); }
Result<std::uint32_t> read_u32(Reader& reader) { return read_le<std::uint32_t, 4>(reader); }

Result<bool> read_bool(Reader& reader) {
  TSM_TRY_ASSIGN(auto byte, read_u8(reader));
  // Only 0 and 1 are accepted, so the same bool always has one encoding.
  if (byte > 1) return std::unexpected(DecodeError::InvalidBool{byte});
  return byte == 1;
}

Result<bool> read_option_tag(Reader& reader) {
  TSM_TRY_ASSIGN(auto tag, read_u8(reader));
  if (tag > 1) return std::unexpected(DecodeError::InvalidOptionTag{tag});
  return tag == 1;
}

Result<std::uint8_t> read_enum_index(Reader& reader, EnumInfo info) {
  TSM_TRY_ASSIGN(auto byte, read_u8(reader));
  // The valid indices run from 0 to info.count - 1, so an enum with 3 values rejects the byte 3.
  if (byte >= info.count) return std::unexpected(DecodeError::UnknownEnumValue{byte, info.name});
  return byte;
}

Result<std::string> read_str(Reader& reader, std::size_t max_len) {
  TSM_TRY_ASSIGN(auto count, read_u16(reader));
  // max_len is checked before the bytes left, so an oversized count reports StringTooLong even
  // when the payload is also short.
  if (count > max_len) return std::unexpected(DecodeError::StringTooLong{count, max_len});
  const std::size_t remaining = reader.remaining();
  if (count > remaining) {
    return std::unexpected(DecodeError::Truncated{count - remaining, remaining});
  }
  const auto bytes = reader.take(count);
  // The bytes are already consumed when validation fails, but the error fails the whole decode
  // anyway.
  if (!is_valid_utf8(bytes)) return std::unexpected(DecodeError::InvalidUtf8{});
  return std::string(bytes.begin(), bytes.end());
}

Result<std::size_t> read_list_count(Reader& reader, std::size_t max_len) {
  TSM_TRY_ASSIGN(auto count, read_u16(reader));
  if (count > max_len) return std::unexpected(DecodeError::ListTooLong{count, max_len});
  const std::size_t remaining = reader.remaining();
  // Each element takes at least one byte, so a count larger than the bytes left cannot be met.
  // Finding this here keeps reserve from being asked for a size the payload cannot fill.
  if (count > remaining) {
    return std::unexpected(DecodeError::Truncated{count - remaining, remaining});
  }
  return std::size_t{count};
}

void write_u8(ByteBuffer& out, std::uint8_t value) { out.push_back(value); }
void write_u16(ByteBuffer& out, std::uint16_t value) { write_le<2>(out, value); }
void write_u32(ByteBuffer& out, std::uint32_t value) { write_le<4>(out, value); }
void write_bool(ByteBuffer& out, bool value) { out.push_back(value ? 1 : 0); }
void write_option_tag(ByteBuffer& out, bool present) { out.push_back(present ? 1 : 0); }

void write_str(ByteBuffer& out, std::string_view text) {
  // If the byte at the cut is a continuation byte, n steps back toward the start of that
  // character, so a multi-byte character is not split. A string no longer than kMaxWireCount keeps
  // n equal to its size and is never trimmed.
  std::size_t n = std::min(text.size(), kMaxWireCount);
  // A character has at most three continuation bytes; more than that is not a character to keep whole.
  for (int step = 0; step < 3 && n < text.size() && n > 0 && is_continuation(static_cast<std::uint8_t>(text[n]));
       ++step) {
    --n;
  }
  write_u16(out, static_cast<std::uint16_t>(n));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// The capped count is returned so that encode_value writes exactly as many elements as the count
// announces.
std::size_t write_list_count(ByteBuffer& out, std::size_t count) {
  const std::size_t n = std::min(count, kMaxWireCount);
  write_u16(out, static_cast<std::uint16_t>(n));
  return n;
}

}  // namespace protocol::codec
