/*
 * Tests the channel memory, the per-channel record of release pointers the launcher has accepted.
 * The tests check the exact bytes written and that they read back the same. They also check the
 * accepted and refused input forms, and that a missing or unreadable file reads as empty memory.
 * Freshness is checked against what was seen: older sequence, same sequence with another manifest,
 * and expiry. remember_channel_record must only move forward. The pointer helper fixes every field
 * except the ones a case varies.
 */
#include "engine/channel_memory.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "release_manifest/digest.hpp"
#include "test_files/files.hpp"
#include "test_kit/release_keys.hpp"

namespace launcher::channel_memory {
namespace {

namespace fs = std::filesystem;
using release_manifest::Sha256;
using release_manifest::channel::ChannelPointer;

using tsm::testing::digest_of;

// Always on channel "stable", with format 1 and a fixed publication time, so cases differ only in
// sequence, digest, version and expiry.
ChannelPointer pointer(std::uint64_t sequence, Sha256 digest, release_manifest::Version version = {1, 2, 0},
                       std::string expires = "2030-01-01T00:00:00Z") {
  return ChannelPointer{.format = 1,
                        .channel = "stable",
                        .version = version,
                        .manifest_sha256 = digest,
                        .sequence = sequence,
                        .published = "2025-01-01T00:00:00Z",
                        .expires = std::move(expires)};
}

// The lower-case hex texts that the writer must give for digest_of(0xaa) and digest_of(0x01).
const std::string kHexAA(64, 'a');
const std::string kHex01 = "0101010101010101010101010101010101010101010101010101010101010101";

TEST(ChannelMemoryText, GoldenBytes) {
  // Empty memory is still written with its "channels" object, indented by two spaces, with no
  // final newline.
  EXPECT_EQ(channel_memory_text({}), "{\n  \"channels\": {}\n}");

  ChannelMemory memory;
  memory.channels["stable"] = {
      .sequence = 7, .version = {1, 2, 3}, .manifest_sha256 = digest_of(0xaa), .published = "2025-01-01T00:00:00Z"};
  // The largest 64-bit sequence checks that the full range is written in decimal. The published
  // text holds a quote, a backslash, control characters and a multi-byte UTF-8 sequence, to test
  // escaping.
  memory.channels["beta"] = {.sequence = 18446744073709551615ULL,
                             .version = {0, 0, 1},
                             .manifest_sha256 = digest_of(0x01),
                             .published = "q\"\\\b\t\n\f\r\x01\x1f\xC3\xA9"};
  EXPECT_EQ(channel_memory_text(memory),
            "{\n"
            "  \"channels\": {\n"
            "    \"beta\": {\n"
            "      \"sequence\": 18446744073709551615,\n"
            "      \"version\": \"0.0.1\",\n"
            "      \"manifest_sha256\": \"" +
                kHex01 +
                "\",\n"
                "      \"published\": \"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\xC3\xA9\"\n"
                "    },\n"
                "    \"stable\": {\n"
                "      \"sequence\": 7,\n"
                "      \"version\": \"1.2.3\",\n"
                "      \"manifest_sha256\": \"" +
                kHexAA +
                "\",\n"
                "      \"published\": \"2025-01-01T00:00:00Z\"\n"
                "    }\n"
                "  }\n"
                "}");
  // What is written reads back the same.
  EXPECT_EQ(parse_channel_memory(channel_memory_text(memory)), memory);
}

TEST(ChannelMemoryReader, AcceptedForms) {
  // The record carries an unknown "extra" field, which the reader must ignore, just as it ignores
  // the top-level "other".
  const std::string record =
      "{\"sequence\":3,\"version\":\"1.0.0\",\"manifest_sha256\":\"" + kHexAA + "\",\"published\":\"p\",\"extra\":[1]}";
  // Leading whitespace and a trailing newline around the top value are accepted.
  auto memory = parse_channel_memory(" \t\r\n{\"other\":1,\"channels\":{\"stable\":" + record + "}}\n");
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(memory->channels.at("stable").sequence, 3u);

  // Array forms of the memory and of a record.
  memory = parse_channel_memory("[{\"stable\":[4,\"1.0.1\",\"" + kHexAA + "\",\"p\"]}]");
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(memory->channels.at("stable").version, (release_manifest::Version{1, 0, 1}));

  // A repeated channel name: the later entry counts.
  memory = parse_channel_memory("{\"channels\":{\"stable\":[1,\"1.0.0\",\"" + kHexAA +
                                "\",\"a\"],\"stable\":[9,\"1.0.0\",\"" + kHexAA + "\",\"b\"]}}");
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(memory->channels.at("stable").sequence, 9u);
  EXPECT_EQ(memory->channels.at("stable").published, "b");
}

TEST(ChannelMemoryReader, RefusalsGiveNothing) {
  const std::string good = "[2,\"1.0.0\",\"" + kHexAA + "\",\"p\"]";
  // Each text must give nothing. The unmarked case is 2^64, one more than the largest sequence,
  // which must be refused rather than wrapped.
  const std::string cases[] = {
      "{\"channels\":{}} x",                                                   // text after the top value
      "{}",                                                                    // channels missing
      "{\"channels\":{},\"channels\":{}}",                                     // channels twice
      "[]",                                                                    // empty array form
      "{\"channels\":[]}",                                                     // channels not an object
      "{\"channels\":{\"stable\":[2,\"01.0.0\",\"" + kHexAA + "\",\"p\"]}}",   // leading zero in a version
      "{\"channels\":{\"stable\":[2.0,\"1.0.0\",\"" + kHexAA + "\",\"p\"]}}",  // fraction
      "{\"channels\":{\"stable\":[-1,\"1.0.0\",\"" + kHexAA + "\",\"p\"]}}",   // negative
      "{\"channels\":{\"stable\":[18446744073709551616,\"1.0.0\",\"" + kHexAA + "\",\"p\"]}}",
      "{\"channels\":{\"stable\":[2,\"1.0.0\",\"" + std::string(64, 'A') + "\",\"p\"]}}",  // upper-case hex
      "{\"channels\":{\"stable\":[2,\"1.0.0\",\"" + kHexAA + "\"]}}",                      // three values
      "{\"channels\":{\"stable\":{\"sequence\":2,\"sequence\":2,\"version\":\"1.0.0\",\"manifest_sha256\":\"" + kHexAA +
          "\",\"published\":\"p\"}}}",  // a field twice
      "{\"channels\":{\"stable\":{\"version\":\"1.0.0\",\"manifest_sha256\":\"" + kHexAA +
          "\",\"published\":\"p\"}}}",                   // a field missing
      "{\"channels\":{\"ok\":" + good + ",\"bad\":7}}",  // one bad record spoils all
      std::string(128, '[') + std::string(128, ']'),     // nesting too deep
  };
  // Streaming the text names the failing input in the test output.
  for (const auto& text : cases) EXPECT_FALSE(parse_channel_memory(text).has_value()) << text;
}

TEST(ChannelMemoryFile, MissingOrInvalidIsEmptyAndRewrittenWithOneChannel) {
  const tsm::testing::TempDir temp("tsm-channels");
  const fs::path& dir = temp.path();
  const fs::path path = dir / "channels.json";
  EXPECT_TRUE(read_channel_memory(path).channels.empty());
  // A folder where the file should be reads as empty memory, not as an error.
  fs::create_directory(path);  // a folder in its place
  EXPECT_TRUE(read_channel_memory(path).channels.empty());
  fs::remove(path);

  // The valid beta record is followed by extra text, so the whole file is refused and
  // read_channel_memory gives empty memory.
  std::ofstream(path) << "{\"channels\":{\"beta\":[1,\"1.0.0\",\"" << kHexAA << "\",\"p\"]}} trailing";
  ChannelMemory memory = read_channel_memory(path);
  EXPECT_TRUE(memory.channels.empty());
  // stable has not been seen yet, so remembering it succeeds. Writing then replaces the file,
  // which drops the refused beta record and leaves one channel.
  ASSERT_TRUE(remember_channel_record(memory, pointer(1, digest_of(0xaa))));
  ASSERT_TRUE(write_channel_memory(memory, path).has_value());
  EXPECT_EQ(read_channel_memory(path), memory);
  EXPECT_EQ(read_channel_memory(path).channels.size(), 1u);
  // Checks that no channels.json.tmp is left beside the file once the write has finished.
  EXPECT_FALSE(fs::exists(dir / "channels.json.tmp"));
}

// stable was last seen at sequence 7, release 1.2.0, digest aa; every case is judged at the same
// fixed time.
TEST(ChannelRecordFreshness, StaleTable) {
  ChannelMemory memory;
  memory.channels["stable"] = {
      .sequence = 7, .version = {1, 2, 0}, .manifest_sha256 = digest_of(0xaa), .published = "2025-01-01T00:00:00Z"};
  const std::string now = "2026-05-05T10:00:00Z";
  struct Case {
    const char* name;
    ChannelPointer record;
    std::optional<StaleRecord> expected;
  };
  // A lower sequence is Older whatever its release; the same sequence is accepted only with the
  // same digest. A higher sequence is accepted even with an older release, since releases are not
  // compared. Expiry at exactly now counts as expired. When a record is both older and expired,
  // the Older verdict is given.
  const Case cases[] = {
      {"older", pointer(6, digest_of(0xbb), {1, 3, 0}),
       StaleRecord{StaleRecord::Older{.seq = 6, .version = {1, 3, 0}, .seen_seq = 7, .seen_version = {1, 2, 0}}}},
      {"same number, same manifest", pointer(7, digest_of(0xaa)), std::nullopt},
      {"same number, other manifest", pointer(7, digest_of(0xbb)), StaleRecord{StaleRecord::SameNumber{.seq = 7}}},
      {"higher, older version", pointer(8, digest_of(0xbb), {1, 0, 0}), std::nullopt},
      {"expires now", pointer(8, digest_of(0xbb), {1, 2, 0}, now), StaleRecord{StaleRecord::Expired{.expires = now}}},
      {"expires one second later", pointer(8, digest_of(0xbb), {1, 2, 0}, "2026-05-05T10:00:01Z"), std::nullopt},
      {"older and expired: older wins", pointer(6, digest_of(0xbb), {1, 2, 0}, "2020-01-01T00:00:00Z"),
       StaleRecord{StaleRecord::Older{.seq = 6, .version = {1, 2, 0}, .seen_seq = 7, .seen_version = {1, 2, 0}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_channel_record(memory, c.record, now), c.expected) << c.name;

  // A channel never seen is refused only when expired.
  ChannelPointer beta = pointer(1, digest_of(0x01));
  beta.channel = "beta";
  EXPECT_FALSE(check_channel_record(memory, beta, now).has_value());
  beta.expires = "2026-05-05T09:59:59Z";
  EXPECT_TRUE(check_channel_record(memory, beta, now).has_value());
}

TEST(ChannelRecordFreshness, Texts) {
  // The message texts are checked byte for byte, including the UTF-8 punctuation in the first one.
  EXPECT_EQ((StaleRecord{StaleRecord::Older{.seq = 6, .version = {1, 3, 0}, .seen_seq = 7, .seen_version = {1, 2, 0}}})
                .message(),
            "the patch server sent an older release record (#6, release 1.3.0) than this launcher already accepted "
            "(#7, release 1.2.0) \xE2\x80\x94 refusing it, it may be replayed old data");
  EXPECT_EQ((StaleRecord{StaleRecord::SameNumber{.seq = 7}}).message(),
            "the patch server sent two different release records with the same number #7");
  EXPECT_EQ(
      (StaleRecord{StaleRecord::Expired{.expires = "2025-01-01T00:00:00Z"}}).message(),
      "the patch server's release record expired on 2025-01-01T00:00:00Z (the game's operator must re-publish it)");
}

TEST(ChannelRecordMemory, RememberOnlyMovesForward) {
  ChannelMemory memory;
  memory.channels["beta"] = {.sequence = 2, .version = {0, 9, 0}, .manifest_sha256 = digest_of(0x02), .published = "b"};
  memory.channels["stable"] = {
      .sequence = 7, .version = {1, 2, 0}, .manifest_sha256 = digest_of(0xaa), .published = "s"};
  const ChannelMemory before = memory;
  // An equal sequence and a lower one both return false and leave the memory exactly as it was.
  EXPECT_FALSE(remember_channel_record(memory, pointer(7, digest_of(0xaa))));
  EXPECT_FALSE(remember_channel_record(memory, pointer(6, digest_of(0xaa))));
  EXPECT_EQ(memory, before);
  // A higher sequence replaces the whole stable record, with its lower release, digest and
  // publication time, and leaves beta untouched.
  EXPECT_TRUE(remember_channel_record(memory, pointer(8, digest_of(0xcc), {1, 0, 0})));
  EXPECT_EQ(memory.channels.at("beta"), before.channels.at("beta"));
  EXPECT_EQ(memory.channels.at("stable"), (SeenRecord{.sequence = 8,
                                                      .version = {1, 0, 0},
                                                      .manifest_sha256 = digest_of(0xcc),
                                                      .published = "2025-01-01T00:00:00Z"}));
  // The text written after the update still lists beta before stable.
  const std::string text = channel_memory_text(memory);
  EXPECT_LT(text.find("\"beta\""), text.find("\"stable\""));
}

}  // namespace
}  // namespace launcher::channel_memory
