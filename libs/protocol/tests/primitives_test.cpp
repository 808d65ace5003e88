// The primitive encodings: the order of each reader's checks, the writers' cuts, and the display texts
// of every decode error.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "protocol/codec.hpp"
#include "protocol/enums.hpp"
#include "protocol/wire.hpp"
#include "protocol_test_support.hpp"

namespace protocol::codec {
namespace {

using test::from_hex;

// Appends `count` copies of `fill` after the decoded hex, so a length prefix can be followed by
// exactly the chosen number of body bytes; for example "20 00" with 10 gives a prefix of 32 and
// only 10 bytes behind it.
std::vector<std::uint8_t> with_tail(const char* hex, std::size_t count, char fill = 'a') {
  auto bytes = from_hex(hex);
  bytes.insert(bytes.end(), count, static_cast<std::uint8_t>(fill));
  return bytes;
}

// read_str with max 32 reads a two-byte little-endian length and then the body. The cases pin the
// order of its checks: a short prefix first, then the length against the max, then the body's
// presence, then UTF-8.
TEST(ReadStr, ChecksInOrder) {
  struct Case {
    std::vector<std::uint8_t> payload;
    std::variant<std::string, DecodeError> expected;
    std::size_t consumed;
  };
  // Truncated{a, b} holds the shortfall and then the bytes left. The empty input needs 2 with 0
  // left, giving {2, 0}. "05" has 1 of 2, giving {1, 1}. "20 00" with 10 bytes needs 32 with 10
  // left, giving {22, 10}.
  const Case cases[] = {
      {from_hex(""), DecodeError::Truncated{2, 0}, 0},
      {from_hex("05"), DecodeError::Truncated{1, 1}, 0},
      {from_hex("21 00"), DecodeError::StringTooLong{33, 32}, 0},  // before the bytes are there
      {with_tail("20 00", 10), DecodeError::Truncated{22, 10}, 0},
      {from_hex("00 00 ff"), std::string(), 2},
      {with_tail("20 00", 32), std::string(32, 'a'), 34},
      {from_hex("04 00 f0 9f 98 80"), std::string("\xF0\x9F\x98\x80"), 6},
      {from_hex("02 00 c3 28"), DecodeError::InvalidUtf8{}, 0},        // bad continuation
      {from_hex("02 00 c0 80"), DecodeError::InvalidUtf8{}, 0},        // overlong
      {from_hex("03 00 ed a0 80"), DecodeError::InvalidUtf8{}, 0},     // surrogate
      {from_hex("04 00 f4 90 80 80"), DecodeError::InvalidUtf8{}, 0},  // above U+10FFFF
      {from_hex("01 00 e2"), DecodeError::InvalidUtf8{}, 0},           // cut character
      {from_hex("01 00 80"), DecodeError::InvalidUtf8{}, 0},           // lone continuation
  };
  for (const Case& c : cases) {
    Reader reader(c.payload);
    auto got = read_str(reader, 32);
    // The variant picks the branch. The message streamed after ASSERT_TRUE is built only on
    // failure, when `got` holds an error, so calling error() there is valid.
    if (const auto* text = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(got.has_value()) << test::to_hex(c.payload) << ": " << got.error().text();
      EXPECT_EQ(*got, *text);
      // The consumed count is the prefix plus the body. In "00 00 ff" the stray ff is left unread,
      // since read_str does not require the input to end.
      EXPECT_EQ(reader.position(), c.consumed);
    } else {
      ASSERT_FALSE(got.has_value()) << test::to_hex(c.payload);
      EXPECT_EQ(got.error(), std::get<DecodeError>(c.expected)) << test::to_hex(c.payload);
    }
  }
}

TEST(ReadList, ChecksCountBeforeReadingElements) {
  std::vector<std::uint8_t> out;
  // `out` is shared across calls, so it is cleared before each decode.
  auto read = [&](const std::vector<std::uint8_t>& bytes) {
    Reader reader(bytes);
    out.clear();
    return decode_into<8>(reader, out);
  };
  // Count 5 with u8 elements is checked as one block: 5 bytes are needed and 3 remain, so the
  // shortfall is 2.
  EXPECT_EQ(read(from_hex("05 00 01 02 03")).error(), DecodeError(DecodeError::Truncated{2, 3}));
  // The count 9 is refused even though no element bytes follow, which proves the limit check runs
  // before any element is read.
  EXPECT_EQ(read(from_hex("09 00")).error(), DecodeError(DecodeError::ListTooLong{9, 8}));
  EXPECT_EQ(read(from_hex("01")).error(), DecodeError(DecodeError::Truncated{1, 1}));
  ASSERT_TRUE(read(from_hex("00 00")).has_value());
  EXPECT_TRUE(out.empty());

  // Elements wider than a byte fail with their own reader's error once the bytes run out.
  std::vector<std::uint16_t> wide;
  const auto bytes = from_hex("02 00 01 00 02");
  Reader reader(bytes);
  // Count 2 passes and the first u16 (0x0001) reads. The second has 1 of its 2 bytes, so the
  // element reader's own Truncated{1, 1} comes back.
  EXPECT_EQ(decode_into<4>(reader, wide).error(), DecodeError(DecodeError::Truncated{1, 1}));
}

TEST(ReadScalars, ReportTheirOwnErrors) {
  const auto one = from_hex("01");
  Reader r32(one);
  EXPECT_EQ(read_u32(r32).error().text(), "truncated payload: needed 3 more byte(s), 1 remaining");
  // The failed read_u32 consumed nothing.
  EXPECT_EQ(r32.position(), 0u);

  const auto two = from_hex("02");
  Reader rb(two);
  EXPECT_EQ(read_bool(rb).error(), DecodeError(DecodeError::InvalidBool{2}));
  const auto seven = from_hex("07");
  Reader ro(seven);
  EXPECT_EQ(read_option_tag(ro).error(), DecodeError(DecodeError::InvalidOptionTag{7}));
  Reader re(two);
  EXPECT_EQ(read_enum<ClientKind>(re).error().text(), "unknown value 2 for enum ClientKind");

  // The reads are little-endian in sequence: u8 gives 01, u16 over 02 03 gives 0x0302, and u32
  // over 04..07 gives 0x07060504. The input is then empty, giving Truncated{1, 0}.
  const auto le = from_hex("01 02 03 04 05 06 07");
  Reader r(le);
  EXPECT_EQ(read_u8(r).value(), 0x01);
  EXPECT_EQ(read_u16(r).value(), 0x0302);
  EXPECT_EQ(read_u32(r).value(), 0x07060504u);
  EXPECT_EQ(read_u8(r).error(), DecodeError(DecodeError::Truncated{1, 0}));
}

TEST(WriteStr, CutsOnlyAtTheWireMaximumOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t written;
  };
  // Each long case is 65536 bytes. A plain cut at 65535 would split the last character, so the
  // writer backs off to where that character starts. The 200-byte case shows that read-side limits
  // such as 32 are not applied.
  const Case cases[] = {
      {std::string(65535, 'a'), 65535},
      {std::string(65536, 'a'), 65535},
      {std::string(65534, 'a') + "\xC3\xA9", 65534},      // 65,535th byte begins a character
      {std::string(65533, 'a') + "\xE2\x82\xAC", 65533},  // a three-byte character across the cut
      {std::string(65532, 'a') + "\xF0\x9F\x98\x80", 65532},
      {std::string(200, 'a'), 200},  // far above any field's limit: written whole
  };
  for (const Case& c : cases) {
    ByteBuffer out;
    write_str(out, c.text);
    ASSERT_EQ(out.size(), c.written + 2);
    // `|` binds looser than `<<`, so this reads the prefix little-endian.
    EXPECT_EQ(out[0] | out[1] << 8, static_cast<int>(c.written));
    // The cut body is still valid UTF-8 and is an exact prefix of the input.
    EXPECT_TRUE(is_valid_utf8(std::span(out).subspan(2)));
    EXPECT_EQ(std::string(out.begin() + 2, out.end()), c.text.substr(0, c.written));
  }
}

TEST(WriteList, CutsAtTheWireMaximum) {
  ByteBuffer out;
  // 65536 one-byte elements are written as 65535, whose little-endian prefix is ff ff.
  encode_value(out, std::vector<std::uint8_t>(65536, 9));
  ASSERT_EQ(out.size(), 2u + 65535u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
}

TEST(DecodeErrorText, IsExactForEveryVariant) {
  const std::pair<DecodeError, const char*> cases[] = {
      {DecodeError::Truncated{3, 1}, "truncated payload: needed 3 more byte(s), 1 remaining"},
      {DecodeError::TrailingBytes{1}, "1 trailing byte(s) after message"},
      {DecodeError::UnknownMessageType{0x0F03}, "unknown message type 0x0f03"},
      {DecodeError::UnknownMessageType{0}, "unknown message type 0x0000"},
      {DecodeError::UnknownMessageType{0xABCD}, "unknown message type 0xabcd"},
      {DecodeError::UnknownEnumValue{2, "ClientKind"}, "unknown value 2 for enum ClientKind"},
      {DecodeError::InvalidBool{2}, "invalid bool byte 2"},
      {DecodeError::InvalidOptionTag{7}, "invalid option tag 7"},
      {DecodeError::InvalidUtf8{}, "string is not valid UTF-8"},
      {DecodeError::StringTooLong{33, 32}, "string length 33 exceeds max_len 32"},
      {DecodeError::ListTooLong{9, 8}, "list length 9 exceeds max_len 8"},
      {DecodeError::FrameTooLong{65537, 65536}, "frame body length 65537 exceeds limit 65536"},
      {DecodeError::FrameTooShort{1}, "frame body length 1 is smaller than the message type header"},
  };
  // Message types print as four lowercase hex digits with zero padding, so 0 prints as 0x0000.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
}  // namespace protocol::codec
