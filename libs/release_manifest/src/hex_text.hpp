#pragma once
// Fixed-length hexadecimal decoding with the error texts of the key and signature checks (not part of
// this library's interface).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace release_manifest::hex_text {

// Decodes exactly `out.size()` bytes from `text` (digits 0-9, a-f, A-F). Errors, checked in this order:
// "Odd number of digits", "Invalid string length", "Invalid character '{c}' at position {n}" with the
// first offending byte taken as a Latin-1 character (non-printable ones escaped) and its byte position.
[[nodiscard]] std::expected<void, std::string> decode(std::string_view text, std::span<std::uint8_t> out);

}  // namespace release_manifest::hex_text
