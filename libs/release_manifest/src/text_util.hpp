#pragma once
// Small UTF-8 helpers shared by the rule checks of this library (not part of its interface).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace release_manifest::text_util {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value starting at `text[pos]` and advances `pos`. A byte that does not start a
// well-formed sequence (overlong, surrogate, above U+10FFFF, truncated) is one U+FFFD and advances by one.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// Number of scalar values, each invalid byte counting as one.
std::size_t count_scalars(std::string_view text);

// Unicode White_Space.
bool is_white_space(char32_t c);

// C0 and C1 controls: U+0000-U+001F and U+007F-U+009F.
inline bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace release_manifest::text_util
