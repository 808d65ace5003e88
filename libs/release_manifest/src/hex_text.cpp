#include "hex_text.hpp"

#include "text_util/ascii.hpp"
#include "text_util/escape.hpp"
#include "text_util/utf8.hpp"

namespace release_manifest::hex_text {
namespace {

std::string latin1_character(unsigned char c) {
  std::string utf8;
  text_util::append_utf8(utf8, c);
  return text_util::escape_text(utf8);
}

}  // namespace

std::expected<void, std::string> decode(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0) {
    return std::unexpected("Odd number of digits");
  }
  if (text.size() != out.size() * 2) {
    return std::unexpected("Invalid string length");
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int value = text_util::hex_digit_value(text[i]);
    if (value < 0) {
      return std::unexpected("Invalid character '" + latin1_character(c) + "' at position " + std::to_string(i));
    }
    auto& byte = out[i / 2];
    byte = static_cast<std::uint8_t>(i % 2 == 0 ? value << 4 : byte | value);
  }
  return {};
}

}  // namespace release_manifest::hex_text
