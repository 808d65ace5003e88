#include "text_util/escape.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Escape, QuoteTextEscapesWhatCannotBeSeen) {
  struct Case {
    const char* text;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {"\x1B[31m\x7F", "\"\\u{1b}[31m\\u{7f}\""},
      {"\xC2\x85\xE2\x80\xA8\xE2\x80\x8B", "\"\\u{85}\\u{2028}\\u{200b}\""},  // C1, Zl, Cf
      {"a\xC2\xA0"
       "b\xE3\x80\x80",
       "\"a\\u{a0}b\\u{3000}\""},                                    // Zs but U+0020
      {"e\xCC\x81", "\"e\\u{301}\""},                                // a combining mark
      {"\xEE\x80\x80\xF4\x8F\xBF\xBF", "\"\\u{e000}\\u{10ffff}\""},  // Co, Cn
      {"\xD0\xBC\xD0\xB8\xD1\x80 \xF0\x9F\x99\x82", "\"\xD0\xBC\xD0\xB8\xD1\x80 \xF0\x9F\x99\x82\""},
      {"\xFF"
       "x\xE2\x80",
       "\"\\u{fffd}x\\u{fffd}\\u{fffd}\""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_util::quote_text(c.text), c.quoted) << c.text;
  EXPECT_EQ(text_util::quote_text(std::string_view("a\0b", 3)), "\"a\\0b\"");
}

TEST(Escape, EscapeTextKeepsPrintableTextAsItIs) {
  EXPECT_EQ(text_util::escape_text("say \"hi\" \\ now"), "say \"hi\" \\ now");
  EXPECT_EQ(text_util::escape_text("line\nnext\x1B"), "line\\nnext\\u{1b}");
  EXPECT_EQ(text_util::escape_text("\xC3\xA9\xFF"), "\xC3\xA9\\u{fffd}");
  EXPECT_EQ(text_util::escape_text(""), "");
}

TEST(Escape, QuoteControlsEscapesControlsOnly) {
  EXPECT_EQ(text_util::quote_controls("a\"b\\c'd"), "\"a\\\"b\\\\c'd\"");
  EXPECT_EQ(text_util::quote_controls("'", '\''), "'\\''");
  EXPECT_EQ(text_util::quote_controls("\"", '\''), "'\"'");
  EXPECT_EQ(text_util::quote_controls("\t\n\r\x01\x7F\xC2\x9F"), "\"\\t\\n\\r\\u{1}\\u{7f}\\u{9f}\"");
  EXPECT_EQ(text_util::quote_controls(std::string_view("\0", 1)), "\"\\0\"");
  EXPECT_EQ(text_util::quote_controls("\xFF\xC2\xA0\xE2\x80\xA8"), "\"\xFF\xC2\xA0\xE2\x80\xA8\"");  // kept
}

}  // namespace
