/*
 * Decodes UTF-8 leniently. Each byte that does not start a well-formed sequence becomes one
 * U+FFFD, and decoding resumes at the next byte, so a loop over next_scalar always advances and
 * never fails. count_scalars counts with that same step. The white-space test and the inline
 * control test work on the decoded scalars, not on bytes.
 */
#include "text_util.hpp"

namespace release_manifest::text_util {

char32_t next_scalar(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // The caller must ensure pos < text.size(); the byte is read unchecked.
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // Lead bytes 0xC0 and 0xC1 would only encode overlong forms of ASCII, so they fall through to
  // the replacement branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // A sequence cut off by the end of the text yields U+FFFD and consumes only its lead byte.
  if (text.size() - pos < length) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // This catches overlong forms and out-of-range values. E0 80 80 decodes to 0, which is below
  // 0x800. ED A0 80 decodes to the surrogate 0xD800. F4 90 80 80 decodes to 0x110000. Each gives
  // U+FFFD and pos + 1.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return value;
}

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  // For example, "a" followed by byte 0xFF counts 2, since the invalid byte counts as one scalar.
  for (std::size_t pos = 0; pos < text.size();) {
    next_scalar(text, pos);
    ++count;
  }
  return count;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace release_manifest::text_util
