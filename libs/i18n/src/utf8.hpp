#pragma once
// UTF-8 helpers of the library: validation, character steps and Unicode white space.

#include <cstddef>
#include <optional>
#include <string_view>

namespace i18n::utf8 {

// The byte offset of the first byte that does not start a valid UTF-8 sequence (overlong forms,
// surrogates and values above U+10FFFF included), or nothing when the whole text is valid.
[[nodiscard]] std::optional<std::size_t> first_invalid(std::string_view text);

// The length in bytes of the character that starts at `offset` (1 for a byte that starts none).
// Requires offset < text.size().
[[nodiscard]] std::size_t char_length(std::string_view text, std::size_t offset);

// The length of the White_Space character at `offset`, or 0 when the character there is none.
[[nodiscard]] std::size_t white_space_length(std::string_view text, std::size_t offset);

[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace i18n::utf8
