#include "text_util/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using text_util::decode;

TEST(Utf8, DecodeWellFormedAtTheEdgesOfEachLength) {
  struct Case {
    std::string bytes;
    char32_t value;
  };
  const Case cases[] = {
      {"\x00", 0x00},
      {"\x7F", 0x7F},
      {"\xC2\x80", 0x80},
      {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},
      {"\xED\x9F\xBF", 0xD7FF},
      {"\xEE\x80\x80", 0xE000},
      {"\xEF\xBF\xBF", 0xFFFF},
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const auto& c : cases) {
    const std::string bytes = c.bytes.empty() ? std::string(1, '\0') : c.bytes;
    const auto s = decode(bytes, 0);
    EXPECT_TRUE(s.valid()) << std::hex << static_cast<std::uint32_t>(c.value);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.length, bytes.size());
  }
}

TEST(Utf8, DecodeNamesTheByteWhereASequenceBreaks) {
  struct Case {
    std::string bytes;
    std::size_t broken_at;
  };
  const Case cases[] = {
      {"\x80", 0},              // a lone continuation byte
      {"\xC0\xAF", 0},          // overlong two-byte lead
      {"\xF5\x80\x80\x80", 0},  // above U+10FFFF by its lead
      {"\xFF", 0},
      {"\xE0\x80\x80", 1},      // overlong three-byte form
      {"\xED\xA0\x80", 1},      // a surrogate
      {"\xF0\x80\x80\x80", 1},  // overlong four-byte form
      {"\xF4\x90\x80\x80", 1},  // above U+10FFFF
      {"\xE2\x28\xA1", 1},
      {"\xE2\x82\x28", 2},
      {"\xF0\x9F\x98\x28", 3},
      {"\xE2\x82", 2},  // the text ends inside the sequence
      {"\xF0", 1},
  };
  for (const auto& c : cases) {
    const auto s = decode(c.bytes, 0);
    EXPECT_FALSE(s.valid()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(s.broken_at, c.broken_at) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, StepsCountsAndChecks) {
  const std::string text = "a\xD0\xB8\xFF\xE2\x80\x94\xED\xA0\x80z";
  std::size_t pos = 0;
  std::u32string seen;
  while (pos < text.size()) seen += text_util::next_scalar(text, pos);
  EXPECT_EQ(seen, (std::u32string{U'a', 0x438, 0xFFFD, 0x2014, 0xFFFD, 0xFFFD, 0xFFFD, U'z'}));
  EXPECT_EQ(text_util::count_scalars(text), 8u);
  EXPECT_EQ(text_util::count_scalars(""), 0u);
  EXPECT_EQ(text_util::first_invalid(text), std::optional<std::size_t>(3));
  EXPECT_EQ(text_util::first_invalid("ok \xD0\xB8"), std::nullopt);
  EXPECT_TRUE(text_util::is_utf8(""));
  EXPECT_FALSE(text_util::is_utf8("\xE2\x80"));
  EXPECT_EQ(text_util::char_length(text, 1), 2u);
  EXPECT_EQ(text_util::char_length(text, 3), 1u);
}

TEST(Utf8, ClipCountsCharactersNotBytes) {
  EXPECT_EQ(text_util::clip("\xD0\xB0\xD0\xB1\xD0\xB2", 2), "\xD0\xB0\xD0\xB1");
  EXPECT_EQ(text_util::clip("\xFF\xFE"
                            "abc",
                            3),
            "\xFF\xFE"
            "a");
  EXPECT_EQ(text_util::clip("short", 80), "short");
  EXPECT_EQ(text_util::clip("abc", 0), "");
}

TEST(Utf8, LossyReplacesEachBrokenSequenceOnce) {
  EXPECT_EQ(text_util::lossy("/a/\xD0\xB8\xE2\x80\x94"), "/a/\xD0\xB8\xE2\x80\x94");
  EXPECT_EQ(text_util::lossy("/a/\xFF"
                             "b"),
            "/a/\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(text_util::lossy("/a/\xE2\x80"), "/a/\xEF\xBF\xBD");
  EXPECT_EQ(text_util::lossy("\xED\xA0\x80"), "\xEF\xBF\xBD");  // a surrogate, whole
  EXPECT_EQ(text_util::lossy("\xE2\x80"
                             "x"),
            "\xEF\xBF\xBD"
            "x");  // the byte after is kept
  EXPECT_EQ(text_util::lossy("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, AppendRoundTripsEveryLength) {
  for (const char32_t cp : {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                            char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string out;
    text_util::append_utf8(out, cp);
    const auto s = decode(out, 0);
    ASSERT_TRUE(s.valid());
    EXPECT_EQ(s.value, cp);
    EXPECT_EQ(s.length, out.size());
  }
}

}  // namespace
