#pragma once
// The primitive encodings of the game's wire protocol, from which every payload is built: u8, u16 and
// u32 (unsigned, little-endian), bool (one byte 0 or 1), enumerations (one byte, the value's index),
// strings (a u16 byte count and UTF-8), lists (a u16 element count and the elements) and options (a tag
// byte 0 or 1 and then the value).
//
// Readers consume a payload through a `Reader`, check before every read, never read past the end and
// report the first failure as a `DecodeError`. Limits bind the readers only: writers cannot fail and cut
// strings and lists only at 65535 bytes or elements.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/try.hpp"
#include "protocol/decode_error.hpp"
#include "text_util/utf8.hpp"

namespace protocol::codec {

using ByteBuffer = std::vector<std::uint8_t>;

template <class T>
using Result = std::expected<T, DecodeError>;

// The largest count a u16 length field can carry; writers cut strings and lists here.
inline constexpr std::size_t kMaxWireCount = 65535;

// What the reader of an enumeration checks: its value count and the name its errors report.
struct EnumInfo {
  std::uint8_t count = 0;
  std::string_view name;
};

// An enumeration of the protocol: one byte on the wire, with `enum_info(E{})` found by lookup.
template <class E>
concept WireEnum = std::is_enum_v<E> && std::same_as<std::underlying_type_t<E>, std::uint8_t> && requires {
  { enum_info(E{}) } -> std::same_as<EnumInfo>;
};

// A read position over one payload. It never moves past the payload's end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> payload) noexcept : bytes_(payload) {}

  [[nodiscard]] std::size_t position() const noexcept { return position_; }
  [[nodiscard]] std::size_t remaining() const noexcept { return bytes_.size() - position_; }

  // Consumes and returns the next `count` bytes; at most `remaining()` of them.
  [[nodiscard]] std::span<const std::uint8_t> take(std::size_t count) noexcept;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Integers: `Truncated` {missing bytes, remaining} when fewer than their width remain.
[[nodiscard]] Result<std::uint8_t> read_u8(Reader& reader);
[[nodiscard]] Result<std::uint16_t> read_u16(Reader& reader);
[[nodiscard]] Result<std::uint32_t> read_u32(Reader& reader);
// `Truncated` {1, 0}, or `InvalidBool` for a byte other than 0 and 1.
[[nodiscard]] Result<bool> read_bool(Reader& reader);
// An option's tag: true for present. `Truncated` {1, 0}, or `InvalidOptionTag` for a tag other than
// 0 and 1.
[[nodiscard]] Result<bool> read_option_tag(Reader& reader);
// An enumeration's index: `Truncated` {1, 0}, or `UnknownEnumValue` {byte, info.name} for a byte not
// below `info.count`.
[[nodiscard]] Result<std::uint8_t> read_enum_index(Reader& reader, EnumInfo info);
// A string, checked in this order: the count's 2 bytes (`Truncated`), the count against `max_len`
// (`StringTooLong`, even when the bytes have not all arrived), the count against the bytes left
// (`Truncated`), UTF-8 (`InvalidUtf8`). Only a valid string is copied.
[[nodiscard]] Result<std::string> read_str(Reader& reader, std::size_t max_len);
// A list's element count, checked in this order: the count's 2 bytes (`Truncated`), the count against
// `max_len` (`ListTooLong`), the count against the bytes left, one byte per element (`Truncated`).
// A count that passes is safe to reserve.
[[nodiscard]] Result<std::size_t> read_list_count(Reader& reader, std::size_t max_len);

template <WireEnum E>
[[nodiscard]] Result<E> read_enum(Reader& reader) {
  TSM_TRY_ASSIGN(auto index, read_enum_index(reader, enum_info(E{})));
  return static_cast<E>(index);
}

void write_u8(ByteBuffer& out, std::uint8_t value);
void write_u16(ByteBuffer& out, std::uint16_t value);
void write_u32(ByteBuffer& out, std::uint32_t value);
void write_bool(ByteBuffer& out, bool value);
void write_option_tag(ByteBuffer& out, bool present);
// Appends the byte count and the bytes. A text above 65535 bytes is cut there, moved back to the start
// of a character the cut would split, so valid UTF-8 stays valid.
void write_str(ByteBuffer& out, std::string_view text);
// Appends min(count, 65535) as the list's count and returns it: the number of elements to write.
[[nodiscard]] std::size_t write_list_count(ByteBuffer& out, std::size_t count);

template <WireEnum E>
void write_enum(ByteBuffer& out, E value) {
  write_u8(out, std::to_underlying(value));
}

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
[[nodiscard]] inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  return text_util::is_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace protocol::codec
