/*
 * Tests the channel record readers and the channel pointer rules. ChannelPointer and Envelope are
 * read from parsed JSON values, and SignatureFile is read from raw bytes with error positions.
 * Reading is kept apart from validating: the reader accepts any channel text or format number, and
 * validate_channel_pointer later rejects them in a fixed rule order. Errors are compared as whole
 * texts, so their wording and the order in which they are found are both pinned down.
 */
#include <gtest/gtest.h>

#include "manifest_test_data.hpp"
#include "release_manifest/channel.hpp"
#include "release_test_support.hpp"

namespace release_manifest::channel {
namespace {

using release_test::bytes;
using release_test::parse;

// 64 lower-case hex digits, enough to pass the digest reader.
const std::string kSha(64, 'd');
// Members are in byte order, and expires is later than published, so the base record passes every
// rule. Most rows below are one textual replacement of it.
const std::string kPointer = R"({"channel":"stable","expires":"2030-01-01T00:00:00Z","format":1,"manifest_sha256":")" +
                             kSha + R"(","published":"2024-05-01T12:00:00Z","sequence":7,"version":"1.4.0"})";

// Gives "ok" or the error text, so that success rows and failure rows share one table.
std::string pointer_error(std::string_view text) {
  auto pointer = ChannelPointer::from_json_value(parse(text));
  return pointer ? "ok" : pointer.error().text();
}

TEST(ChannelPointerReader, ReadsAndSkipsUnknownMembers) {
  std::string with_note = kPointer;
  // The inserted member goes just before the closing brace and sorts last. Its float value would
  // fail a canonical check, yet the reader skips unknown members without refusing their contents.
  with_note.insert(with_note.size() - 1, R"(,"zz_note":[1.5])");
  auto pointer = ChannelPointer::from_json_value(parse(with_note));
  ASSERT_TRUE(pointer.has_value()) << pointer.error().text();
  EXPECT_EQ(pointer->channel, "stable");
  EXPECT_EQ(pointer->sequence, 7u);
  EXPECT_EQ(pointer->version, (Version{1, 4, 0}));
  EXPECT_EQ(pointer->expires, "2030-01-01T00:00:00Z");
}

struct Row {
  std::string input;
  std::string message;
};

TEST(ChannelPointerReader, Errors) {
  const auto replace = [](std::string_view from, std::string_view to) {
    std::string text = kPointer;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Range errors describe the found value: -1 does not fit u64 and 2^32 does not fit u32. Members
  // are judged in key byte order, so manifest_sha256 is reported before version, and both are
  // reported before any missing field. The last two rows read successfully because only the rules
  // look at channel text and format.
  const std::vector<Row> rows = {
      {replace(R"("sequence":7)", R"("sequence":-1)"), "invalid value: integer `-1`, expected u64"},
      {replace(R"("sequence":7)", R"("sequence":"7")"), R"(invalid type: string "7", expected u64)"},
      {replace(R"("format":1)", R"("format":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {replace(R"("format":1)", R"("format":true)"), "invalid type: boolean `true`, expected u32"},
      {replace(R"("version":"1.4.0")", R"("version":"1.2")"), R"(invalid version "1.2" (expected MAJOR.MINOR.PATCH))"},
      {replace(kSha, std::string(64, 'D')),
       R"(invalid sha256 ")" + std::string(64, 'D') + R"(" (expected 64 lowercase hex digits))"},
      {replace(R"(,"expires":"2030-01-01T00:00:00Z")", ""), "missing field `expires`"},
      // the digest sorts before the version; a bad version is reported before a missing field
      {R"({"manifest_sha256":"x","version":"1.2"})", R"(invalid sha256 "x" (expected 64 lowercase hex digits))"},
      {R"({"format":1,"version":"1.2"})", R"(invalid version "1.2" (expected MAJOR.MINOR.PATCH))"},
      {replace(R"("channel":"stable")", R"("channel":7)"), "invalid type: integer `7`, expected a string"},
      {"[]", "invalid type: sequence, expected struct ChannelPointer"},
      {"1.5", "invalid type: floating point `1.5`, expected struct ChannelPointer"},
      // The reader takes any text; the rules judge it.
      {replace(R"("channel":"stable")", R"("channel":"")"), "ok"},
      {replace(R"("format":1)", R"("format":2)"), "ok"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pointer_error(row.input), row.message) << row.input;
  }
}

TEST(EnvelopeReader, Errors) {
  const std::string sig = R"({"algorithm":"ed25519","key_id":"k","signature":"s"})";
  const std::vector<Row> rows = {
      {R"({"signature":)" + sig + R"(,"signed":5})", "ok"},
      {R"({"note":1,"signature":)" + sig + R"(,"signed":{}})",
       "unknown field `note`, expected `signed` or `signature`"},
      {R"({"signed":{}})", "missing field `signature`"},
      {R"({"channel":"x"})", "unknown field `channel`, expected `signed` or `signature`"},
      {R"({})", "missing field `signed`"},
      {R"({"signature":{"algorithm":"ed25519","comment":1},"signed":{}})",
       "unknown field `comment`, expected one of `algorithm`, `key_id`, `signature`"},
      {R"({"signature":{"algorithm":"ed25519","key_id":5},"signed":{}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"signature":[],"signed":{}})", "invalid type: sequence, expected struct SignatureFile"},
      {R"({"signature":{"algorithm":"ed25519","key_id":"k"},"signed":{}})", "missing field `signature`"},
      {R"(["a","b"])", "invalid type: sequence, expected struct Envelope"},
      {"{\"\\u001b[2J\":1}", R"(unknown field `\u{1b}[2J`, expected `signed` or `signature`)"},
  };
  for (const Row& row : rows) {
    auto envelope = Envelope::from_json_value(parse(row.input));
    EXPECT_EQ(envelope ? "ok" : envelope.error().text(), row.message) << row.input;
  }
}

TEST(SignatureFileBytes, ReadsAnyLayout) {
  // White space, member order and a final line feed are all accepted here, unlike in the canonical
  // check.
  const std::string text = "{\n  \"signature\": \"ss\",\n  \"key_id\": \"kk\",\n  \"algorithm\": \"ed25519\"\n}\n";
  auto file = SignatureFile::from_json_bytes(bytes(text));
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ(*file, (SignatureFile{"ed25519", "kk", "ss"}));
}

TEST(SignatureFileBytes, ErrorsCarryPositions) {
  const std::vector<Row> rows = {
      {R"({"algorithm":"ed25519","key_id":"k","signature":"s","comment":"c"})",
       "unknown field `comment`, expected one of `algorithm`, `key_id`, `signature` at line 1 column 63"},
      {R"({"algorithm":"ed25519","algorithm":"ed25519"})", "duplicate field `algorithm` at line 1 column 36"},
      {"{\"algorithm\":\"ed25519\",\n\"signature\":\"s\"}", "missing field `key_id` at line 2 column 17"},
      {R"({"algorithm":"a","key_id":"k","signature":"s"} x)", "trailing characters at line 1 column 48"},
      {R"({"algorithm":"a","key_id":5,"signature":"s"})",
       "invalid type: integer `5`, expected a string at line 1 column 27"},
      {R"("x")", R"(invalid type: string "x", expected struct SignatureFile at line 1 column 1)"},
      {"7", "invalid type: integer `7`, expected struct SignatureFile at line 1 column 1"},
      {"[1,2,3]", "invalid type: sequence, expected struct SignatureFile at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"algorithm":"a",})", "trailing comma at line 1 column 18"},
      {"{\"\\u001b[2J\":1}",
       R"(unknown field `\u{1b}[2J`, expected one of `algorithm`, `key_id`, `signature` at line 1 column 14)"},
  };
  for (const Row& row : rows) {
    auto file = SignatureFile::from_json_bytes(bytes(row.input));
    EXPECT_EQ(file ? "ok" : file.error().text(), row.message) << row.input;
  }
}

// The rules stop at the first failure. Format is checked before sequence, so the row with format 2
// and sequence 0 reports only the format. After sequence come the published and expires forms.
// expires must then be strictly later than published, so an equal time fails. The channel rule's
// message carries the "invalid manifest" prefix.
TEST(ChannelPointerRules, FirstFailingRule) {
  auto base = ChannelPointer::from_json_value(parse(kPointer));
  ASSERT_TRUE(base.has_value());
  struct RuleRow {
    void (*change)(ChannelPointer&);
    std::string message;
  };
  const std::vector<RuleRow> rows = {
      {[](ChannelPointer&) {}, "ok"},
      {[](ChannelPointer& p) {
         p.format = 2;
         p.sequence = 0;
       },
       "invalid channel record: unsupported format 2 (this build understands 1)"},
      {[](ChannelPointer& p) { p.channel = "Beta"; },
       R"(invalid manifest: channel "Beta" must match [a-z0-9][a-z0-9-]{0,31})"},
      {[](ChannelPointer& p) { p.sequence = 0; }, "invalid channel record: sequence must be > 0"},
      {[](ChannelPointer& p) { p.published = "yesterday"; },
       R"(invalid channel record: published "yesterday" is not YYYY-MM-DDTHH:MM:SSZ)"},
      {[](ChannelPointer& p) { p.expires = "2030-01-01"; },
       R"(invalid channel record: expires "2030-01-01" is not YYYY-MM-DDTHH:MM:SSZ)"},
      {[](ChannelPointer& p) { p.expires = p.published; }, "invalid channel record: expires before it was published"},
      {[](ChannelPointer& p) { p.expires = "2020-01-01T00:00:00Z"; },
       "invalid channel record: expires before it was published"},
  };
  for (const RuleRow& row : rows) {
    // Each row changes a fresh copy of the base, so one row's change never carries into the next.
    ChannelPointer pointer = *base;
    row.change(pointer);
    auto ok = validate_channel_pointer(pointer);
    EXPECT_EQ(ok ? "ok" : ok.error().message(), row.message);
  }
}

}  // namespace
}  // namespace release_manifest::channel
