#pragma once
// Private UTF-8 helpers of the library (strict RFC 3629 decoding).

#include <cstddef>
#include <cstdint>

namespace release_manifest::detail {

// Decodes the UTF-8 sequence that starts at `p` (p < end). A well-formed sequence (no overlong form, no
// surrogate, at most U+10FFFF) gives its length (1 to 4) and stores its code point in `cp`. An ill-formed
// one gives -(k + 1), where p + k is the byte at which the sequence is found broken: 0 for a byte that can
// start no sequence, 1 to 3 for the first wrong continuation byte; p + k == end when the input ends inside
// the sequence.
inline int decode_utf8(const std::uint8_t* p, const std::uint8_t* end, char32_t& cp) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  int length;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (p + i >= end) return -(i + 1);
    const std::uint8_t b = p[i];
    if (b < lo || b > hi) return -(i + 1);
    lo = 0x80;
    hi = 0xBF;
    value = (value << 6) | (b & 0x3F);
  }
  cp = value;
  return length;
}

// Appends the UTF-8 form of the scalar value `cp` to `out` (a std::string or similar).
template <typename Out>
inline void append_utf8(Out& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace release_manifest::detail
