/*
 * Implements the library's UTF-8 helpers on ICU's U8_NEXT and u_isUWhiteSpace; each function steps
 * through the text one decoded character at a time.
 */
#include "utf8.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace i18n::utf8 {
namespace {

// Decodes the character at `offset`; a negative value for an invalid sequence. Advances `offset`.
[[nodiscard]] UChar32 decode(std::string_view text, std::size_t& offset) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto index = static_cast<std::int32_t>(offset);
  UChar32 c = 0;
  // U8_NEXT moves index past the character, or past the ill-formed bytes when it returns a
  // negative value.
  U8_NEXT(bytes, index, length, c);
  offset = static_cast<std::size_t>(index);
  return c;
}

// The start of the last character of `text`, which must not be empty.
[[nodiscard]] std::size_t last_char_start(std::string_view text) {
  std::size_t start = text.size() - 1;
  // Steps back over at most three continuation bytes, the most a valid sequence has after its lead
  // byte.
  for (std::size_t steps = 0; start > 0 && steps < 3; ++steps) {
    const auto byte = static_cast<unsigned char>(text[start]);
    if ((byte & 0xC0) != 0x80) break;
    --start;
  }
  return start;
}

}  // namespace

std::optional<std::size_t> first_invalid(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    // Reports where the failing sequence began, not where decoding stopped.
    if (decode(text, offset) < 0) return start;
  }
  return std::nullopt;
}

std::size_t char_length(std::string_view text, std::size_t offset) {
  std::size_t next = offset;
  // A byte that starts no valid character counts as one, so callers stepping by this always
  // advance.
  if (decode(text, next) < 0) return 1;
  return next - offset;
}

std::size_t white_space_length(std::string_view text, std::size_t offset) {
  std::size_t next = offset;
  const UChar32 c = decode(text, next);
  if (c < 0 || !u_isUWhiteSpace(c)) return 0;
  return next - offset;
}

std::string_view trim_start(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t length = white_space_length(text, offset);
    if (length == 0) break;
    offset += length;
  }
  return text.substr(offset);
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const std::size_t start = last_char_start(text);
    // Stops unless the whole last character is white space, so an ill-formed tail stays.
    if (white_space_length(text, start) != text.size() - start) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace i18n::utf8
