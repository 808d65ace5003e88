// The texts of ReleaseError and JsonError, the quoted text form, escape_text and clip_text.
#include "release_manifest/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using release_manifest::clip_text;
using release_manifest::escape_text;
using release_manifest::JsonError;
using release_manifest::quote_text;
using release_manifest::ReleaseError;

TEST(ReleaseError, EveryMessage) {
  struct Row {
    ReleaseError error;
    ReleaseError::Kind kind;
    std::string message;
  };
  // The untrusted-key message names the key id and states what the user should do.
  const Row rows[] = {
      {ReleaseError::json_error(JsonError{"expected value", 1, 1}), ReleaseError::Kind::Json,
       "manifest is not valid JSON: expected value at line 1 column 1"},
      {ReleaseError::json_error(JsonError{"missing field `files`"}), ReleaseError::Kind::Json,
       "manifest is not valid JSON: missing field `files`"},
      {ReleaseError::json_error(JsonError{"invalid version \"1.2\" (expected MAJOR.MINOR.PATCH)"}),
       ReleaseError::Kind::Json, R"(manifest is not valid JSON: invalid version "1.2" (expected MAJOR.MINOR.PATCH))"},
      {ReleaseError::json_error(JsonError{"trailing characters", 12, 345}), ReleaseError::Kind::Json,
       "manifest is not valid JSON: trailing characters at line 12 column 345"},
      {ReleaseError::not_canonical(), ReleaseError::Kind::NotCanonical,
       "manifest is not canonical JSON (re-encoded bytes differ)"},
      {ReleaseError::non_canonical_value("floating-point number"), ReleaseError::Kind::NonCanonicalValue,
       "JSON value not allowed in canonical form: floating-point number"},
      {ReleaseError::too_large("channel record", 5000, 4096), ReleaseError::Kind::TooLarge,
       "channel record is too large (5000 bytes, max 4096)"},
      {ReleaseError::too_large("manifest.json", 18446744073709551615ull, 4194304), ReleaseError::Kind::TooLarge,
       "manifest.json is too large (18446744073709551615 bytes, max 4194304)"},
      {ReleaseError::too_large("manifest.sig", 0, 1024), ReleaseError::Kind::TooLarge,
       "manifest.sig is too large (0 bytes, max 1024)"},
      {ReleaseError::invalid_path("a//b", "empty component (`//` or trailing `/`)"), ReleaseError::Kind::InvalidPath,
       R"(invalid install path "a//b": empty component (`//` or trailing `/`))"},
      {ReleaseError::invalid_path("a\x1b[2Jb", "x"), ReleaseError::Kind::InvalidPath,
       R"(invalid install path "a\u{1b}[2Jb": x)"},
      {ReleaseError::invalid_manifest("no files"), ReleaseError::Kind::InvalidManifest, "invalid manifest: no files"},
      {ReleaseError::invalid_channel_record("sequence must be greater than 0"),
       ReleaseError::Kind::InvalidChannelRecord, "invalid channel record: sequence must be greater than 0"},
      {ReleaseError::invalid_version("1.2"), ReleaseError::Kind::InvalidVersion,
       R"(invalid version "1.2" (expected MAJOR.MINOR.PATCH))"},
      {ReleaseError::invalid_version("1.2\n"), ReleaseError::Kind::InvalidVersion,
       R"(invalid version "1.2\n" (expected MAJOR.MINOR.PATCH))"},
      {ReleaseError::invalid_sha256("XYZ"), ReleaseError::Kind::InvalidSha256,
       R"(invalid sha256 "XYZ" (expected 64 lowercase hex digits))"},
      {ReleaseError::invalid_public_key("no key"), ReleaseError::Kind::InvalidPublicKey, "invalid public key: no key"},
      {ReleaseError::invalid_signature_file("missing field `key_id` at line 4 column 1"),
       ReleaseError::Kind::InvalidSignatureFile, "invalid signature file: missing field `key_id` at line 4 column 1"},
      {ReleaseError::untrusted_key("0123456789abcdef"), ReleaseError::Kind::UntrustedKey,
       "signed by key 0123456789abcdef, which this build does not trust (if the game switched to a new signing "
       "key, this launcher is too old: reinstall it from a trusted source)"},
      {ReleaseError::signature_mismatch(), ReleaseError::Kind::SignatureMismatch,
       "signature does not match the manifest (tampered or corrupted)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.kind, row.kind);
    EXPECT_EQ(row.error.message(), row.message);
  }
}

TEST(ReleaseError, Payloads) {
  // Stored texts are clipped to different widths: 208 characters for paths, 40 for versions and 80
  // for digests. The message uses the clipped text. Whole errors compare as equal only when all
  // their fields match.
  auto e = ReleaseError::too_large("manifest.sig", 2000, 1024);
  EXPECT_EQ(e.text, "manifest.sig");
  EXPECT_EQ(e.size, 2000u);
  EXPECT_EQ(e.limit, 1024u);
  auto p = ReleaseError::invalid_path(std::string(300, 'p'), "why");
  EXPECT_EQ(p.text, std::string(208, 'p'));
  EXPECT_EQ(p.reason, "why");
  EXPECT_EQ(p.message(), "invalid install path \"" + std::string(208, 'p') + "\": why");
  EXPECT_EQ(ReleaseError::invalid_version(std::string(41, 'v')).text, std::string(40, 'v'));
  EXPECT_EQ(ReleaseError::invalid_sha256(std::string(81, 's')).text, std::string(80, 's'));
  EXPECT_EQ(ReleaseError::json_error(JsonError{"m", 2, 3}).json, (JsonError{"m", 2, 3}));
  EXPECT_EQ(ReleaseError::not_canonical(), ReleaseError::not_canonical());
  EXPECT_NE(ReleaseError::not_canonical(), ReleaseError::signature_mismatch());
}

TEST(JsonError, Text) {
  // A line of 0 means no position, so no suffix is added even when a column is set. The full u32
  // range prints as it is.
  EXPECT_EQ((JsonError{"missing field `a`"}).text(), "missing field `a`");
  EXPECT_EQ((JsonError{"missing field `a`", 0, 7}).text(), "missing field `a`");
  EXPECT_EQ((JsonError{"EOF while parsing a value", 1, 1}).text(), "EOF while parsing a value at line 1 column 1");
  EXPECT_EQ((JsonError{"x", 4294967295u, 4294967295u}).text(), "x at line 4294967295 column 4294967295");
}

struct QuoteRow {
  std::string text;
  std::string quoted;
};

TEST(QuoteText, Escapes) {
  const QuoteRow rows[] = {
      {"1.2", R"("1.2")"},
      {"", R"("")"},
      {"a\nb", R"("a\nb")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x1b[31m\x1f", R"("\u{1}\u{1b}[31m\u{1f}")"},
      {"\x08\x0b\x0c", R"("\u{8}\u{b}\u{c}")"},
      {"a\x7f", R"("a\u{7f}")"},
      {"space ok ~!@#$%^&*()_+{}|:<>?`-=[];',./", R"("space ok ~!@#$%^&*()_+{}|:<>?`-=[];',./")"},
      // C1 controls (Cc).
      {"\xc2\x80\xc2\x85\xc2\x9f", R"("\u{80}\u{85}\u{9f}")"},
      // Format characters (Cf): soft hyphen, zero width space, joiner, LRM, RLO, BOM, tag.
      {"\xc2\xad", R"("\u{ad}")"},
      {"a\xe2\x80\x8b"
       "b",
       R"("a\u{200b}b")"},
      {"\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\xae", R"("\u{200d}\u{200e}\u{202e}")"},
      {"\xef\xbb\xbf", R"("\u{feff}")"},
      {"\xf3\xa0\x80\x81", R"("\u{e0001}")"},
      // Space separators (Zs) other than U+0020: NBSP, en quad, em space, narrow NBSP, ideographic space.
      {"a\xc2\xa0"
       "b",
       R"("a\u{a0}b")"},
      {"\xe2\x80\x80\xe2\x80\x83\xe2\x80\xaf\xe3\x80\x80", R"("\u{2000}\u{2003}\u{202f}\u{3000}")"},
      {"\xe1\x9a\x80", R"("\u{1680}")"},
      // Line and paragraph separators.
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},
      // Private use (Co) and unassigned (Cn) code points.
      {"\xee\x80\x80\xf3\xb0\x80\x80", R"("\u{e000}\u{f0000}")"},
      {"\xcd\xb8", R"("\u{378}")"},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", R"("\u{ffff}\u{10ffff}")"},
      // Combining marks and other Grapheme_Extend characters.
      {"e\xcc\x81", R"("e\u{301}")"},
      {"\xcc\x81"
       "a",
       R"("\u{301}a")"},
      {"\xe2\x83\x9d", R"("\u{20dd}")"},
      {"\xef\xb8\x8f", R"("\u{fe0f}")"},
      // A spacing mark that is no Grapheme_Extend character (U+093F) stays; one that is (U+09BE) is escaped.
      {"\xe0\xa4\x95\xe0\xa4\xbf", "\"\xe0\xa4\x95\xe0\xa4\xbf\""},
      {"\xe0\xa6\x95\xe0\xa6\xbe", "\"\xe0\xa6\x95\\u{9be}\""},
      {"\xe2\x80\x8c", R"("\u{200c}")"},
      // Printable non-ASCII stays as it is.
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\""},
      {"\xe6\xbc\xa2\xe5\xad\x97", "\"\xe6\xbc\xa2\xe5\xad\x97\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD itself is printable
      {"\xc2\xa9\xe2\x82\xac", "\"\xc2\xa9\xe2\x82\xac\""},
      // Invalid UTF-8: every byte that belongs to no valid sequence is one U+FFFD.
      {"\xff", R"("\u{fffd}")"},
      {"a\xc3", R"("a\u{fffd}")"},
      {"\xe2\x82"
       "a",
       R"("\u{fffd}\u{fffd}a")"},
      {"\xed\xa0\x80", R"("\u{fffd}\u{fffd}\u{fffd}")"},
      {"\xc0\xaf", R"("\u{fffd}\u{fffd}")"},
      {"\xe0\x80\xaf", R"("\u{fffd}\u{fffd}\u{fffd}")"},
      {"\xf4\x90\x80\x80", R"("\u{fffd}\u{fffd}\u{fffd}\u{fffd}")"},
      {"\xf8\x88\x80\x80\x80", R"("\u{fffd}\u{fffd}\u{fffd}\u{fffd}\u{fffd}")"},
      {"\x80"
       "\xc3\xa9",
       "\"\\u{fffd}\xc3\xa9\""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(quote_text(row.text), row.quoted) << row.text;
  }
}

TEST(EscapeText, SameEscapesWithoutQuotesPrintableUnchanged) {
  EXPECT_EQ(escape_text("comment"), "comment");
  EXPECT_EQ(escape_text(""), "");
  EXPECT_EQ(escape_text("a\"b\\c"), "a\"b\\c");
  EXPECT_EQ(escape_text("a\nb\r\t"), R"(a\nb\r\t)");
  EXPECT_EQ(escape_text("\x1b[2J\x1b]0;title\x07"), R"(\u{1b}[2J\u{1b}]0;title\u{7})");
  EXPECT_EQ(escape_text(std::string("x\0y", 3)), R"(x\0y)");
  EXPECT_EQ(escape_text("\xc3\xa9\xe2\x80\xae\xff"), "\xc3\xa9\\u{202e}\\u{fffd}");
  EXPECT_EQ(escape_text("a\xe2\x80\xa8"
                        "b"),
            R"(a\u{2028}b)");
}

// clip_text keeps at most count characters and never splits a valid UTF-8 sequence. It counts a
// valid sequence as one character and each invalid byte as one, and keeps invalid bytes raw
// instead of replacing them. For example, "\xe2\x82ab" clipped to 2 gives just the two invalid
// bytes, and clipped to 3 adds the "a".
TEST(ClipText, CountsCharacters) {
  struct Row {
    std::string text;
    std::size_t count;
    std::string clipped;
  };
  const Row rows[] = {
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 4, "abc"},
      {"abc", 0, ""},
      {"", 0, ""},
      {"", 5, ""},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 1, "\xc3\xa9"},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1, "\xf0\x9f\x98\x80"},
      {"a\xe6\xbc\xa2"
       "b",
       2, "a\xe6\xbc\xa2"},
      // Invalid bytes count one character each and are kept as they are.
      {"\xff"
       "ab",
       2,
       "\xff"
       "a"},
      {"\xe2\x82"
       "ab",
       2, "\xe2\x82"},
      {"\xe2\x82"
       "ab",
       3,
       "\xe2\x82"
       "a"},
      {"a\xc3", 1, "a"},
      {"a\xc3", 2, "a\xc3"},
      {std::string("a\0b", 3), 2, std::string("a\0", 2)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(clip_text(row.text, row.count), row.clipped) << row.text << " " << row.count;
  }
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('a' + i % 26);
  // These are the widths used for version, digest and path texts. A text no longer than the count
  // comes back whole.
  EXPECT_EQ(clip_text(hundred, 40), hundred.substr(0, 40));
  EXPECT_EQ(clip_text(hundred, 80), hundred.substr(0, 80));
  EXPECT_EQ(clip_text(hundred, 208), hundred);
}

}  // namespace
