#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "text_util/ascii.hpp"
#include "text_util/number.hpp"

namespace {

TEST(Ascii, LowersOnlyAsciiLetters) {
  EXPECT_EQ(text_util::to_lower("AZaz09@[`{ \xC3\x80\xD0\x98"), "azaz09@[`{ \xC3\x80\xD0\x98");
  EXPECT_TRUE(text_util::equals_ignoring_case("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(text_util::equals_ignoring_case("a", "ab"));
  EXPECT_FALSE(text_util::equals_ignoring_case("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  for (const char c : std::string_view("azAZ09@[`{\xC3")) {
    const char expected = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    EXPECT_EQ(text_util::to_upper(c), expected) << c;
  }
}

TEST(Ascii, TrimsAsciiWhiteSpaceOnly) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {" \t\n\v\f\rbytes 0-1/2\r\n\f\v\t ", "bytes 0-1/2"},
      {"a b", "a b"},
      {"", ""},
      {" \t ", ""},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is not ASCII white space
      {"\x1Cx\x85", "\x1Cx\x85"},                  // nor an information separator, nor the byte 0x85
      {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(text_util::trim_ascii(c.text), c.trimmed) << c.text;
}

TEST(Ascii, HexDigitsOfEitherCaseOrOfLowerCaseOnly) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    int expected = -1;
    if (byte >= '0' && byte <= '9') expected = byte - '0';
    if (byte >= 'a' && byte <= 'f') expected = byte - 'a' + 10;
    EXPECT_EQ(text_util::lower_hex_digit_value(c), expected) << byte;
    if (byte >= 'A' && byte <= 'F') expected = byte - 'A' + 10;
    EXPECT_EQ(text_util::hex_digit_value(c), expected) << byte;
  }
  static_assert(text_util::hex_digit_value('F') == 15 && text_util::lower_hex_digit_value('F') == -1);
}

TEST(Number, SaturatingAdd) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(text_util::saturating_add(2, 3), 5u);
  EXPECT_EQ(text_util::saturating_add(kMax - 1, 1), kMax);
  EXPECT_EQ(text_util::saturating_add(kMax, 1), kMax);
  EXPECT_EQ(text_util::saturating_add(1, kMax), kMax);
  EXPECT_EQ(text_util::saturating_add(kMax, kMax), kMax);
}

TEST(Number, DecimalsAndPorts) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"1", 1},
      {"7777", 7777},
      {"65535", 65535},
      {"0", std::nullopt},
      {"00", std::nullopt},
      {"07777", std::nullopt},
      {"0065535", std::nullopt},
      {"65536", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"\xEF\xBC\x91", std::nullopt},  // a full-width digit one
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text_util::parse_port(c.text), c.port) << c.text;
  EXPECT_EQ(text_util::parse_decimal("255", 255), std::optional<std::uint32_t>(255));
  EXPECT_EQ(text_util::parse_decimal("256", 255), std::nullopt);
}

TEST(Number, DecimalsUpTo64BitsNeverOverflow) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::string_view text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"18446744073709551615", kMax, kMax},
      {"18446744073709551616", kMax, std::nullopt},
      {"99999999999999999999", kMax, std::nullopt},  // wraps to a small number if multiplied unchecked
      {"000000000000000000000000000042", kMax, 42},
      {"0", 0, 0},
      {"7", 5, std::nullopt},  // a single digit above max
      {"4294967296", 4294967295u, std::nullopt},
      {"+1", kMax, std::nullopt},
      {"1 ", kMax, std::nullopt},
      {"", kMax, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text_util::parse_decimal64(c.text, c.max), c.value) << c.text;
  EXPECT_EQ(text_util::parse_decimal("4294967295", 4294967295u), std::optional<std::uint32_t>(4294967295u));
}

}  // namespace
