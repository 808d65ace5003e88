#pragma once
// Strict UTF-8 (RFC 3629): decoding one sequence, checking, counting and clipping text, and encoding.
// Well-formed means no overlong form, no surrogate (U+D800-U+DFFF) and nothing above U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_util {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded sequence. Well-formed: `length` 1 to 4 and its scalar value in `value`. Ill-formed:
// `length` 0 and `broken_at` the offset, from the sequence's first byte, of the byte at which it is found
// broken: 0 for a byte that can start no sequence, 1 to 3 for the first wrong continuation byte (the
// second byte's range already rules out overlong forms, surrogates and values above U+10FFFF); the
// offset of the text's end when the text ends inside the sequence.
struct Sequence {
  char32_t value = 0;
  std::size_t length = 0;
  std::size_t broken_at = 0;

  [[nodiscard]] constexpr bool valid() const { return length != 0; }
};

// Decodes the sequence that starts at `text[at]`; requires at < text.size().
[[nodiscard]] constexpr Sequence decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1, 0};
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0, 0};
  }
  const std::size_t left = text.size() - at;
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= left) return {0, 0, i};
    const std::uint8_t next = byte(i);
    if (next < low || next > high) return {0, 0, i};
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length, 0};
}

// The scalar value at `text[pos]`, advancing `pos` past it; a byte that starts no well-formed
// sequence is one U+FFFD and advances `pos` by one. Requires pos < text.size().
[[nodiscard]] constexpr char32_t next_scalar(std::string_view text, std::size_t& pos) {
  const Sequence s = decode(text, pos);
  if (!s.valid()) {
    ++pos;
    return kReplacement;
  }
  pos += s.length;
  return s.value;
}

// The length in bytes of the character at `text[offset]`: 1 for a byte that starts no well-formed
// sequence. Requires offset < text.size().
[[nodiscard]] constexpr std::size_t char_length(std::string_view text, std::size_t offset) {
  const Sequence s = decode(text, offset);
  return s.valid() ? s.length : 1;
}

// The offset of the first byte that starts no well-formed sequence, or nothing for well-formed text.
[[nodiscard]] std::optional<std::size_t> first_invalid(std::string_view text) noexcept;

// Whether the whole of `text` is well-formed UTF-8.
[[nodiscard]] inline bool is_utf8(std::string_view text) noexcept { return !first_invalid(text).has_value(); }

// The number of scalar values of `text`, each byte that starts no well-formed sequence counting as one.
[[nodiscard]] std::size_t count_scalars(std::string_view text);

// The first `count` characters of `text` (counted as count_scalars counts them), bytes kept as they
// are. A text of `count` characters or fewer comes back whole.
[[nodiscard]] std::string clip(std::string_view text, std::size_t count);

// `text` with every ill-formed sequence replaced by one U+FFFD: a byte that can start no sequence on
// its own, otherwise the lead byte with the continuation bytes (0x80-0xBF) that follow it, up to the
// length its lead byte announces. Well-formed text comes back unchanged.
[[nodiscard]] std::string lossy(std::string_view text);

// Appends the UTF-8 form of the scalar value `cp` (at most U+10FFFF, no surrogate) to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace text_util
