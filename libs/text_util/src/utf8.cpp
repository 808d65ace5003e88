#include "text_util/utf8.hpp"

namespace text_util {

std::optional<std::size_t> first_invalid(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const Sequence s = decode(text, pos);
    if (!s.valid()) return pos;
    pos += s.length;
  }
  return std::nullopt;
}

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += char_length(text, pos);
  return count;
}

std::string clip(std::string_view text, std::size_t count) {
  if (text.size() <= count) return std::string(text);
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += char_length(text, pos);
  return std::string(text.substr(0, pos));
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Sequence s = decode(text, pos);
    if (s.valid()) {
      out.append(text, pos, s.length);
      pos += s.length;
      continue;
    }
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    const std::size_t announced = lead >= 0xC2 && lead <= 0xDF   ? 2
                                  : lead >= 0xE0 && lead <= 0xEF ? 3
                                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                 : 1;
    std::size_t taken = 1;
    while (taken < announced && pos + taken < text.size() &&
           (static_cast<std::uint8_t>(text[pos + taken]) & 0xC0) == 0x80) {
      ++taken;
    }
    out += "\xEF\xBF\xBD";
    pos += taken;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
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

}  // namespace text_util
