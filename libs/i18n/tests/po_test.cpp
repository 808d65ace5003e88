/*
 * Runs parse_po on literal PO text and checks both outcomes. A successful parse gives a Catalog
 * with header key/value pairs and its entries in file order. A failed parse gives an error whose
 * text names a line. parse_ok unwraps successes for the positive tests. The error table passes
 * each malformed input straight to parse_po and compares the whole message, so any change to the
 * parser's wording or to which line it blames must be copied here.
 */
#include "i18n/po.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using i18n::po::Catalog;
using i18n::po::parse_po;
using i18n::po::PoEntry;

// Uses EXPECT rather than ASSERT so the calling test keeps running. On failure it returns an empty
// Catalog, so later checks fail on content instead of crashing. The ternary reads error() only
// when the parse failed.
Catalog parse_ok(std::string_view text) {
  auto parsed = parse_po(text);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text());
  return parsed ? std::move(*parsed) : Catalog{};
}

TEST(PoParse, BlankTextGivesEmptyCatalog) {
  // Empty input, bare LF or CRLF line ends, and lines holding only spaces or tabs all count as
  // blank, so they produce neither a header nor entries.
  for (std::string_view text : {"", "\n", "\n\n  \n\t\n", "\r\n\r\n"}) {
    const Catalog catalog = parse_ok(text);
    EXPECT_TRUE(catalog.header.empty());
    EXPECT_TRUE(catalog.entries.empty());
  }
}

TEST(PoParse, HeaderAndEntriesInFileOrder) {
  // Header values come out trimmed and the header line holding only spaces adds nothing. '#|'
  // lines are kept nowhere in the entry, and an entry's msgstr continuation lines are joined with
  // no separator.
  const Catalog catalog = parse_ok(
      "msgid \"\"\n"
      "msgstr \"\"\n"
      "\"Project-Id-Version: Tesmir Online\\n\"\n"
      "\"Language:  ru \\n\"\n"
      "\"Language: en\\n\"\n"
      "\"  \\n\"\n"
      "\n"
      "#. the source\n"
      "#.  two spaces\n"
      "#: a.cpp b.cpp\n"
      "#:\tc.cpp\n"
      "# translator  note\n"
      "#\n"
      "#| msgid \"old\"\n"
      "#, c-format, fuzzy ,x\n"
      "msgid \"launcher.b\"\n"
      "msgstr \"B \"\n"
      "\"text\"\n"
      "msgid \"launcher.a\"\n"
      "msgstr \"A\"\n");
  // Two keys rather than four, because the repeated Language line overwrites the first and the
  // whitespace-only line adds no key.
  EXPECT_EQ(catalog.header.size(), 2u);
  EXPECT_EQ(catalog.header.at("Project-Id-Version"), "Tesmir Online");
  EXPECT_EQ(catalog.header.at("Language"), "en");  // a repeated key keeps the later value
  // header_value returns the same text as the Language entry for this catalog.
  EXPECT_EQ(i18n::po::header_value(catalog), "en");
  ASSERT_EQ(catalog.entries.size(), 2u);

  const PoEntry& b = catalog.entries[0];
  EXPECT_EQ(b.msgid, "launcher.b");
  EXPECT_EQ(b.msgstr, std::vector<std::string>{"B text"});
  // '#.' drops exactly one following space, so the second line keeps one of its two leading
  // spaces.
  EXPECT_EQ(b.extracted, (std::vector<std::string>{"the source", " two spaces"}));
  // '#:' references are split on spaces and tabs and build up across lines: 'a.cpp b.cpp' and
  // '\tc.cpp' give three references.
  EXPECT_EQ(b.references, (std::vector<std::string>{"a.cpp", "b.cpp", "c.cpp"}));
  // Plain '#' comments keep their inner spacing, and a lone '#' becomes an empty string.
  EXPECT_EQ(b.comments, (std::vector<std::string>{"translator  note", ""}));
  // Flags are split on commas with surrounding spaces ignored, so ' fuzzy ' still sets fuzzy,
  // while 'c-format' and 'x' set nothing checked here.
  EXPECT_TRUE(b.fuzzy);
  EXPECT_FALSE(b.plural);

  // The second msgid line finished the first entry although no blank line came between them.
  const PoEntry& a = catalog.entries[1];
  EXPECT_EQ(a.msgid, "launcher.a");
  EXPECT_EQ(a.msgstr, std::vector<std::string>{"A"});
  EXPECT_FALSE(a.fuzzy);
  EXPECT_TRUE(a.comments.empty());
}

TEST(PoParse, PluralEntries) {
  // Indices written with a leading '+' or leading zeros are accepted, so [+1] counts as 1 and
  // [002] as 2. msgstr holds the forms in index order, and the no-c-format flag leaves fuzzy
  // unset.
  const Catalog catalog = parse_ok(
      "#, no-c-format\n"
      "msgid \"k\"\n"
      "msgid_plural \"k\"\n"
      "msgstr[0] \"one\"\n"
      "msgstr[+1] \"few\"\n"
      "msgstr[002] \"many\"\n");
  ASSERT_EQ(catalog.entries.size(), 1u);
  EXPECT_TRUE(catalog.entries[0].plural);
  EXPECT_FALSE(catalog.entries[0].fuzzy);
  EXPECT_EQ(catalog.entries[0].msgstr, (std::vector<std::string>{"one", "few", "many"}));
}

TEST(PoParse, EscapesLineEndsAndByteOrderMark) {
  const Catalog catalog = parse_ok(
      "\xEF\xBB\xBFmsgid \"k\"\r\r\n"
      "msgstr \"a\\nb\\tc\\rd\\\\e\\\"f\"  \r\n"
      "  \"\xD0\x96\"\r\n");
  ASSERT_EQ(catalog.entries.size(), 1u);
  EXPECT_EQ(catalog.entries[0].msgstr[0], "a\nb\tc\rd\\e\"f\xD0\x96");

  // After a byte-order mark the first line is still line 1.
  auto failed = parse_po("\xEF\xBB\xBFmsgctxt \"x\"\n");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "line 1: msgctxt is not supported");
}

TEST(PoParse, ErrorsCarryMessageAndLine) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Errors about a whole entry (an index gap, msgid_plural differing from msgid, msgstr[i] without
  // msgid_plural, a missing msgstr) name the entry's msgid line. Other errors name the offending
  // line itself. An index one past the 64-bit unsigned range is rejected like any malformed index,
  // and a duplicate key or a late header names the second msgid line.
  const Case cases[] = {
      {"# note\n\nmsgid \"k\"\nmsgstr \"v\"\n", "line 1: comments without an entry"},
      {"msgid \"k\"\n# note\nmsgstr \"v\"\n", "line 2: comment inside an entry"},
      {"msgid \"k\"\nmsgid_plural \"k\"\nmsgstr[0] \"a\"\nmsgstr[2] \"c\"\n",
       "line 1: entry \"k\": msgstr indices are not 0..n"},
      {"msgid \"k\"\nmsgid_plural \"k\"\nmsgstr[10] \"a\"\n", "line 3: misplaced or duplicate msgstr[10]"},
      {"msgid \"k\"\nmsgid_plural \"k\"\nmsgstr[0] \"a\"\nmsgstr[0] \"b\"\n",
       "line 4: misplaced or duplicate msgstr[0]"},
      {"msgstr[0] \"a\"\n", "line 1: misplaced or duplicate msgstr[0]"},
      {"msgid \"k\"\nmsgid_plural \"k\"\nmsgstr[x] \"a\"\n", "line 3: bad plural index in msgstr[x]"},
      {"msgid \"k\"\nmsgstr[] \"a\"\n", "line 2: bad plural index in msgstr[]"},
      {"msgid \"k\"\nmsgstr[+] \"a\"\n", "line 2: bad plural index in msgstr[+]"},
      {"msgid \"k\"\nmsgstr[-1] \"a\"\n", "line 2: bad plural index in msgstr[-1]"},
      {"msgid \"k\"\nmsgstr[18446744073709551616] \"a\"\n", "line 2: bad plural index in msgstr[18446744073709551616]"},
      {"msgid \"k\"\nmsgid_plural \"k things\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\n",
       "line 1: entry \"k\": msgid_plural must equal msgid (keys, not English)"},
      {"msgid \"k\"\nmsgstr[0] \"a\"\n", "line 1: entry \"k\": msgid_plural needs msgstr[i] (and only then)"},
      {"msgid \"k\"\nmsgid_plural \"k\"\nmsgstr \"a\"\n",
       "line 1: entry \"k\": msgid_plural needs msgstr[i] (and only then)"},
      {"msgid \"k\"\n\n\"more\"\n", "line 1: entry \"k\" has no msgstr"},
      {"msgid \"k\"\nmsgstr \"v\"\n\n\"more\"\n", "line 4: continuation line without a field"},
      {"#~ msgid \"old\"\n", "line 1: obsolete (#~) entries are not supported"},
      {"#x\n", "line 1: unknown comment kind '#x'"},
      {"#\xC3\xA9 note\n", "line 1: unknown comment kind '#\xC3\xA9'"},
      {"msgid \"k\"\nmsgid \"j\"\n", "line 2: second msgid in one entry"},
      {"msgid_plural \"k\"\n", "line 1: misplaced msgid_plural"},
      {"msgid \"k\"\nmsgid_plural \"k\"\nmsgid_plural \"k\"\n", "line 3: misplaced msgid_plural"},
      {"msgid \"k\"\nmsgstr \"v\"\nmsgid_plural \"k\"\n", "line 3: misplaced msgid_plural"},
      {"msgstr \"v\"\n", "line 1: misplaced msgstr"},
      {"msgid \"k\"\nmsgstr \"v\"\nmsgstr \"w\"\n", "line 3: misplaced msgstr"},
      {"msgctxt \"c\"\n", "line 1: msgctxt is not supported"},
      {"  msgfoo \"c\"\r\n", "line 1: unexpected line \"  msgfoo \\\"c\\\"\""},
      {"msgid k\n", "line 1: expected a quoted string, got \"k\""},
      {"msgid\n", "line 1: expected a quoted string, got \"\""},
      {"msgid \"\n", "line 1: expected a quoted string, got \"\\\"\""},
      {"msgid \"k\"\nmsgstr \"a\\qb\"\n", "line 2: unsupported escape \\Some('q')"},
      {"msgid \"k\"\nmsgstr \"ab\\\"\n", "line 2: unsupported escape \\None"},
      {"msgid \"k\"\nmsgstr \"a\"b\"\n", "line 2: unescaped '\"' inside a string"},
      {"msgid \"k\"\nmsgstr \"v\"\n\nmsgid \"k\"\nmsgstr \"w\"\n", "line 4: duplicate key \"k\""},
      {"msgid \"k\"\nmsgstr \"v\"\n\nmsgid \"\"\nmsgstr \"Language: en\\n\"\n",
       "line 4: the header (msgid \"\") must be the first entry"},
      {"msgid \"\"\nmsgstr \"\"\n\nmsgid \"\"\nmsgstr \"\"\n",
       "line 4: the header (msgid \"\") must be the first entry"},
      {"\n\nmsgid \"\"\nmsgstr \"Language: en\\n\"\n\"broken\\n\"\n", "line 3: header line without ':': \"broken\""},
      {"msgid \"k\"\nmsgstr \"v\"\n\xFF\n", "line 3: invalid UTF-8"},
      {"msgid \"k\"\nmsgstr \"\xED\xA0\x80\"\n", "line 2: invalid UTF-8"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_po(c.text);
    // ASSERT stops at the first input that unexpectedly parses, so error() is never read from a
    // success value.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().text(), c.error) << c.text;
  }
}

}  // namespace
