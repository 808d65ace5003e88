#include "protocol/codec.hpp"

#include <algorithm>

namespace protocol::codec {
namespace {

// Reads a little-endian integer of `Width` bytes.
template <class T, std::size_t Width>
Result<T> read_le(Reader& reader) {
  const std::size_t remaining = reader.remaining();
  if (remaining < Width) {
    return std::unexpected(DecodeError::Truncated{Width - remaining, remaining});
  }
  const auto bytes = reader.take(Width);
  T value = 0;
  for (std::size_t i = 0; i < Width; ++i) {
    value = static_cast<T>(value | static_cast<T>(T{bytes[i]} << (8 * i)));
  }
  return value;
}

template <std::size_t Width>
void write_le(ByteBuffer& out, std::uint32_t value) {
  for (std::size_t i = 0; i < Width; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::span<const std::uint8_t> Reader::take(std::size_t count) noexcept {
  count = std::min(count, remaining());
  const auto bytes = bytes_.subspan(position_, count);
  position_ += count;
  return bytes;
}

Result<std::uint8_t> read_u8(Reader& reader) { return read_le<std::uint8_t, 1>(reader); }
Result<std::uint16_t> read_u16(Reader& reader) { return read_le<std::uint16_t, 2>(reader); }
Result<std::uint32_t> read_u32(Reader& reader) { return read_le<std::uint32_t, 4>(reader); }

Result<bool> read_bool(Reader& reader) {
  auto byte = read_u8(reader);
  if (!byte) return std::unexpected(byte.error());
  if (*byte > 1) return std::unexpected(DecodeError::InvalidBool{*byte});
  return *byte == 1;
}

Result<bool> read_option_tag(Reader& reader) {
  auto tag = read_u8(reader);
  if (!tag) return std::unexpected(tag.error());
  if (*tag > 1) return std::unexpected(DecodeError::InvalidOptionTag{*tag});
  return *tag == 1;
}

Result<std::uint8_t> read_enum_index(Reader& reader, EnumInfo info) {
  auto byte = read_u8(reader);
  if (!byte) return std::unexpected(byte.error());
  if (*byte >= info.count) return std::unexpected(DecodeError::UnknownEnumValue{*byte, info.name});
  return *byte;
}

Result<std::string> read_str(Reader& reader, std::size_t max_len) {
  auto count = read_u16(reader);
  if (!count) return std::unexpected(count.error());
  if (*count > max_len) return std::unexpected(DecodeError::StringTooLong{*count, max_len});
  const std::size_t remaining = reader.remaining();
  if (*count > remaining) {
    return std::unexpected(DecodeError::Truncated{*count - remaining, remaining});
  }
  const auto bytes = reader.take(*count);
  if (!is_valid_utf8(bytes)) return std::unexpected(DecodeError::InvalidUtf8{});
  return std::string(bytes.begin(), bytes.end());
}

Result<std::size_t> read_list_count(Reader& reader, std::size_t max_len) {
  auto count = read_u16(reader);
  if (!count) return std::unexpected(count.error());
  if (*count > max_len) return std::unexpected(DecodeError::ListTooLong{*count, max_len});
  const std::size_t remaining = reader.remaining();
  if (*count > remaining) {
    return std::unexpected(DecodeError::Truncated{*count - remaining, remaining});
  }
  return std::size_t{*count};
}

void write_u8(ByteBuffer& out, std::uint8_t value) { out.push_back(value); }
void write_u16(ByteBuffer& out, std::uint16_t value) { write_le<2>(out, value); }
void write_u32(ByteBuffer& out, std::uint32_t value) { write_le<4>(out, value); }
void write_bool(ByteBuffer& out, bool value) { out.push_back(value ? 1 : 0); }
void write_option_tag(ByteBuffer& out, bool present) { out.push_back(present ? 1 : 0); }

void write_str(ByteBuffer& out, std::string_view text) {
  std::size_t n = std::min(text.size(), kMaxWireCount);
  // A character has at most three continuation bytes; more than that is not a character to keep whole.
  for (int step = 0; step < 3 && n < text.size() && n > 0 &&
                     is_continuation(static_cast<std::uint8_t>(text[n]));
       ++step) {
    --n;
  }
  write_u16(out, static_cast<std::uint16_t>(n));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

std::size_t write_list_count(ByteBuffer& out, std::size_t count) {
  const std::size_t n = std::min(count, kMaxWireCount);
  write_u16(out, static_cast<std::uint16_t>(n));
  return n;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    std::uint8_t low = 0x80;   // bounds of the second byte, which rule out overlong forms,
    std::uint8_t high = 0xBF;  // surrogates and values above U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (bytes.size() - i <= extra) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if (!is_continuation(bytes[i + k])) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace protocol::codec
