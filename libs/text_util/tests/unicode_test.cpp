#include "text_util/unicode.hpp"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <cstdint>

namespace {

TEST(Unicode, WhiteSpaceTableMatchesIcu) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ASSERT_EQ(text_util::is_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0)
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(Unicode, Controls) {
  for (const char32_t c : {0x00, 0x1F, 0x7F, 0x85, 0x9F})
    EXPECT_TRUE(text_util::is_control(c)) << static_cast<std::uint32_t>(c);
  for (const char32_t c : {0x20, 0x7E, 0xA0, 0x2028})
    EXPECT_FALSE(text_util::is_control(c)) << static_cast<std::uint32_t>(c);
}

TEST(Unicode, TrimTakesOnlyWhiteSpaceFromTheEnds) {
  const std::string_view text = "\xE3\x80\x80 \t x \xC2\xA0y\xE2\x80\xA8\n";
  EXPECT_EQ(text_util::trim_start(text), "x \xC2\xA0y\xE2\x80\xA8\n");
  EXPECT_EQ(text_util::trim_end(text), "\xE3\x80\x80 \t x \xC2\xA0y");
  EXPECT_EQ(text_util::trim(text), "x \xC2\xA0y");
  EXPECT_EQ(text_util::trim(" \xFF "), "\xFF");  // an ill-formed byte is no white space
  EXPECT_EQ(text_util::trim(" \t\n"), "");
  EXPECT_EQ(text_util::white_space_length("\xE2\x80\x83x", 0), 3u);
  EXPECT_EQ(text_util::white_space_length("x", 0), 0u);
}

}  // namespace
