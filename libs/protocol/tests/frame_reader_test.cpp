// The frame layer: writing frames and cutting a byte stream into frames incrementally.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame.hpp"
#include "protocol/message.hpp"
#include "protocol_test_support.hpp"

namespace protocol::frame {
namespace {

using codec::DecodeError;
using test::from_hex;
using test::to_hex;

// The body-length limit used by most readers here. ChecksTheBodyLength relies on a body of exactly
// 65536 bytes being allowed and 65537 being refused.
constexpr std::size_t kProbeLimit = 65536;

// Writes one message as a complete frame through `write_message`, which takes the type id from the
// message itself.
std::vector<std::uint8_t> frame_of(const codec::Message& message) {
  codec::ByteBuffer out;
  codec::write_message(message, out);
  return out;
}

TEST(WriteFrame, WritesLengthTypeAndPayload) {
  // Ping{1}: the little-endian length 6 covers the 2-byte type id 0x0004 and the 4-byte payload.
  // Movement07 has an empty payload, so its length counts only the type id, 0x0207, written low
  // byte first as 07 02.
  EXPECT_EQ(to_hex(frame_of(codec::Ping{1})), "06 00 00 00 04 00 01 00 00 00");
  EXPECT_EQ(to_hex(frame_of(codec::Movement07{})), "02 00 00 00 07 02");

  const auto hello = frame_of(codec::ClientHello{7, 0x12B63342, codec::ClientKind::Launcher, "launcher/0.4.0"});
  ASSERT_EQ(hello.size(), 29u);
  // 29 bytes are 4 of length, 2 of type id and 23 of payload (9 fixed bytes and 14 characters).
  // The length field, 0x19 = 25, counts everything after itself.
  EXPECT_EQ(to_hex({hello.begin(), hello.begin() + 6}), "19 00 00 00 01 00");

  // Appends after earlier frames, with the type id it is given.
  codec::ByteBuffer out = from_hex("aa");
  // The type id 0x0305 goes out as 05 03 and the payload 0x01020304 as 04 03 02 01, both after the
  // byte already there.
  write_frame(out, 0x0305, codec::World05{0x01020304});
  EXPECT_EQ(to_hex(out), "aa 06 00 00 00 05 03 04 03 02 01");
}

TEST(FrameReader, TakesNothingBeforeTheLengthIsComplete) {
  // Until all four length bytes are in, next_frame succeeds with no frame and consumes nothing.
  // This holds even for "ff ff ff", which could only become a length over the limit.
  for (const char* bytes : {"", "00", "00 00 00", "ff ff ff"}) {
    FrameReader reader(kProbeLimit);
    reader.extend(from_hex(bytes));
    auto next = reader.next_frame();
    ASSERT_TRUE(next.has_value()) << bytes;
    EXPECT_FALSE(next->has_value()) << bytes;
    EXPECT_EQ(reader.buffered(), from_hex(bytes).size());
  }
}

TEST(FrameReader, ChecksTheBodyLength) {
  struct Case {
    const char* length;
    std::optional<DecodeError> error;
    const char* text;
  };
  // The limit applies to the body, meaning the bytes after the length field, and a body must hold
  // at least the 2-byte type id. "00 00 01 00" is 65536, so it is accepted and only waits for its
  // body.
  const Case cases[] = {
      {"00 00 01 00", std::nullopt, ""},  // 65536: the limit itself, waits for its body
      {"01 00 01 00", DecodeError::FrameTooLong{65537, 65536}, "frame body length 65537 exceeds limit 65536"},
      {"ff ff ff ff", DecodeError::FrameTooLong{0xFFFFFFFF, 65536}, "frame body length 4294967295 exceeds limit 65536"},
      {"00 00 00 00", DecodeError::FrameTooShort{0}, "frame body length 0 is smaller than the message type header"},
      {"01 00 00 00", DecodeError::FrameTooShort{1}, "frame body length 1 is smaller than the message type header"},
  };
  for (const Case& c : cases) {
    FrameReader reader(kProbeLimit);
    reader.extend(from_hex(c.length));
    for (int call = 0; call < 2; ++call) {  // an error stays, with the buffer as it was
      auto next = reader.next_frame();
      if (!c.error) {
        ASSERT_TRUE(next.has_value()) << c.length;
        EXPECT_FALSE(next->has_value());
        continue;
      }
      ASSERT_FALSE(next.has_value()) << c.length;
      EXPECT_EQ(next.error(), *c.error);
      EXPECT_EQ(next.error().text(), c.text);
      EXPECT_EQ(reader.buffered(), 4u);
    }
  }
}

TEST(FrameReader, ReservesOnlyWhatTheDeclaredFrameNeeds) {
  // A reader with limit 10 reserves room for a whole frame, at least 4 + 10 = 14 bytes. With the
  // large limit it starts with only a few kilobytes.
  FrameReader small(10);
  EXPECT_GE(small.capacity(), 14u);
  EXPECT_LT(small.capacity(), 64u);

  FrameReader big(kProbeLimit);
  EXPECT_GE(big.capacity(), 4100u);
  EXPECT_LT(big.capacity(), 8192u);
  // A declared body of 65536 bytes, with one of them present, grows the buffer to at least the
  // whole frame of 65540 bytes but to less than twice that.
  big.extend(from_hex("00 00 01 00 01"));
  ASSERT_TRUE(big.next_frame().has_value());
  const std::size_t room = big.capacity();
  EXPECT_GE(room, 65540u);
  EXPECT_LT(room, 2 * 65540u);
  // The rest of the declared frame arrives without further growth.
  std::vector<std::uint8_t> rest(65535, 0);
  // Together with the byte already in, these 65535 bytes complete the 65536-byte body. Its first
  // two bytes, 01 00, are type id 0x0001, which leaves 65534 bytes of payload.
  big.extend(rest);
  EXPECT_EQ(big.capacity(), room);
  auto frame = big.next_frame();
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  EXPECT_EQ((*frame)->type_id, 0x0001);
  EXPECT_EQ((*frame)->payload.size(), 65534u);

  // A length above the limit reserves nothing.
  FrameReader refused(kProbeLimit);
  refused.extend(from_hex("ff ff ff ff"));
  // This fails with FrameTooLong, and the refused length reserves no room for its body.
  EXPECT_FALSE(refused.next_frame().has_value());
  EXPECT_LT(refused.capacity(), 8192u);
}

TEST(FrameReader, SplitsFramesArrivingTogether) {
  // A 10-byte Ping frame, a 6-byte Movement07 frame and one stray byte all arrive in a single
  // extend.
  auto bytes = frame_of(codec::Ping{7});
  const auto second = frame_of(codec::Movement07{});
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.push_back(0x06);  // the start of a third

  FrameReader reader(kProbeLimit);
  reader.extend(bytes);
  auto first = reader.next_frame();
  ASSERT_TRUE(first.has_value() && first->has_value());
  // Each call takes exactly one frame. The third call finds only the stray byte, returns no frame
  // and leaves that byte buffered.
  EXPECT_EQ(**first, (Frame{0x0004, from_hex("07 00 00 00")}));
  auto next = reader.next_frame();
  ASSERT_TRUE(next.has_value() && next->has_value());
  EXPECT_EQ(**next, (Frame{0x0207, {}}));
  auto none = reader.next_frame();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(reader.buffered(), 1u);
}

TEST(FrameReader, AssemblesAFrameArrivingByteByByte) {
  const codec::ClientHello hello{7, 0x12B63342, codec::ClientKind::Launcher, "launcher/0.4.0"};
  const auto bytes = frame_of(hello);
  FrameReader reader(kProbeLimit);
  // Every call before the last byte must succeed without a frame. Only the final byte completes
  // the frame, and nothing stays buffered afterwards.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    reader.extend(std::span(bytes).subspan(i, 1));
    auto next = reader.next_frame();
    ASSERT_TRUE(next.has_value()) << i;
    if (i + 1 < bytes.size()) {
      ASSERT_FALSE(next->has_value()) << i;
      continue;
    }
    ASSERT_TRUE(next->has_value());
    auto decoded = (*next)->decode();
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    // The message itself, not the Message: comparing or printing a Message instantiates code for
    // every alternative, which makes this file a slow compile.
    const auto* got = std::get_if<codec::ClientHello>(&*decoded);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(*got == hello);
  }
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(FrameReader, DecodeReportsTheMessageError) {
  // A Frame built directly, not read from bytes. decode checks its type id, and the error text
  // prints 0x0F03 as four lowercase hex digits.
  const Frame unknown{0x0F03, {}};
  ASSERT_FALSE(unknown.decode().has_value());
  EXPECT_EQ(unknown.decode().error().text(), "unknown message type 0x0f03");
}

}  // namespace
}  // namespace protocol::frame
