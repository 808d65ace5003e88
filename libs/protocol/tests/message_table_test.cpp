// Payloads as bytes -> the message they decode to (and encode from, byte for byte) or the exact decode
// error; and the names and value counts of every enumeration.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/message.hpp"
#include "protocol_test_support.hpp"

namespace protocol::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::from_hex;

// Hex pieces and runs of a repeated byte, concatenated.
struct Piece {
  // Implicit, so `cat`'s braced list can mix hex strings with {count, byte} runs.
  Piece(const char* hex) : bytes(from_hex(hex)) {}
  // A run of `count` copies of `fill`. For example, {33, 'a'} gives 33 bytes of 0x61, enough to
  // push a 32-byte string limit one past.
  Piece(std::size_t count, char fill) : bytes(count, static_cast<std::uint8_t>(fill)) {}
  Bytes bytes;
};

// Concatenates the pieces in the order listed, for example a header followed by a long run.
Bytes cat(std::initializer_list<Piece> pieces) {
  Bytes out;
  for (const Piece& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

// The message that a payload must decode to, held with its own type: the test compares and encodes
// the message itself. Comparing, copying or converting whole `Message`s instead instantiates code for
// every alternative in this file, which makes it one of the build's slowest compiles.
class ExpectedMessage {
 public:
  // Accepts any T that `Message` can hold as an alternative. A copy of the message is captured in
  // both lambdas, so one vector of cases can hold messages of different types while each check
  // still works on T itself.
  template <class T>
  requires std::is_constructible_v<Message, std::in_place_type_t<T>> ExpectedMessage(
      T message)  // NOLINT(google-explicit-constructor): the table lists bare messages
      : matches_([message](const Message& decoded) { return matches(decoded, message); }),
        encode_([message] { return encode(message); }) {}

  // Whether `decoded` holds this message.
  [[nodiscard]] ::testing::AssertionResult matches(const Message& decoded) const { return matches_(decoded); }
  // The message's type id and payload, as `message_type` and `encode_body` give them.
  [[nodiscard]] std::pair<std::uint16_t, ByteBuffer> encoded() const { return encode_(); }

 private:
  // Fails with the alternative's index when decoding chose another type, and separately when the
  // type is right but a field differs.
  template <class T>
  static ::testing::AssertionResult matches(const Message& decoded, const T& message) {
    const T* got = std::get_if<T>(&decoded);
    if (got == nullptr) return ::testing::AssertionFailure() << "decoded to alternative " << decoded.index();
    if (!(*got == message)) return ::testing::AssertionFailure() << "decoded to another value";
    return ::testing::AssertionSuccess();
  }

  // Builds the message in place in an empty `Message` with emplace, then takes the type id and
  // payload the encoder produces. The test compares these with the case's bytes.
  template <class T>
  static std::pair<std::uint16_t, ByteBuffer> encode(const T& message) {
    Message as_message;
    as_message.emplace<T>(message);
    ByteBuffer body;
    encode_body(as_message, body);
    return {message_type(as_message), std::move(body)};
  }

  // The only state: type-erased checks that each capture their own copy of the message, so an
  // ExpectedMessage can be copied into the table.
  std::function<::testing::AssertionResult(const Message&)> matches_;
  std::function<std::pair<std::uint16_t, ByteBuffer>()> encode_;
};

// `what` labels the case in failure traces. `expected` is either a message, which must decode and
// re-encode to the same bytes, or the exact error that decoding must report.
struct Case {
  const char* what;
  std::uint16_t type_id;
  Bytes payload;
  std::variant<ExpectedMessage, DecodeError> expected;
};

using E = DecodeError;

// Built once on first use. Integers are little-endian, and a string is a 2-byte length followed by
// its bytes. In "launcher hello", 07 00 is 7, 42 33 b6 12 is 0x12B63342, 00 is the first
// ClientKind and 0e 00 announces the 14 characters that follow.
const std::vector<Case>& cases() {
  // Length checks come before the data is read. "refuse, text of 129" has only two bytes after the
  // length 81 00 = 129, yet it reports StringTooLong{129, 128} rather than Truncated. The same
  // holds for "char list of 9", where 09 00 exceeds 8.
  static const std::vector<Case> table = {
      {"launcher hello", 0x0001, cat({"07 00 42 33 b6 12 00 0e 00", "6c 61 75 6e 63 68 65 72 2f 30 2e 34 2e 30"}),
       ClientHello{7, 0x12B63342, ClientKind::Launcher, "launcher/0.4.0"}},
      {"hello name of 33 bytes", 0x0001, cat({"07 00 42 33 b6 12 00 21 00", {33, 'a'}}), E::StringTooLong{33, 32}},
      {"accept, dev", 0x0002, from_hex("03 02 09 04 03 02 01 01"), ServerAccept{0x0203, 9, 0x01020304, true}},
      {"accept, bool byte 2", 0x0002, from_hex("03 02 09 04 03 02 01 02"), E::InvalidBool{2}},
      {"refuse, version mismatch", 0x0003, from_hex("00 02 00 68 69"),
       ServerRefuse{DisconnectReason::VersionMismatch, "hi"}},
      {"refuse, duplicate login", 0x0003, from_hex("06 00 00"), ServerRefuse{DisconnectReason::DuplicateLogin, ""}},
      {"refuse, reason 7", 0x0003, from_hex("07 00 00"), E::UnknownEnumValue{7, "DisconnectReason"}},
      {"refuse, text of 129", 0x0003, from_hex("00 81 00 61 61"), E::StringTooLong{129, 128}},
      {"refuse, text not UTF-8", 0x0003, from_hex("00 01 00 ff"), E::InvalidUtf8{}},
      {"ping 1000", 0x0004, from_hex("e8 03 00 00"), Ping{1000}},
      {"ping of 3 bytes", 0x0004, from_hex("e8 03 00"), E::Truncated{1, 3}},
      {"ping of 5 bytes", 0x0004, from_hex("e8 03 00 00 00"), E::TrailingBytes{1}},
      {"pong", 0x0005, from_hex("e8 03 00 00 01 00 00 00"), Pong{1000, 1}},
      {"char list of 9", 0x0104, from_hex("09 00"), E::ListTooLong{9, 8}},
      {"char list of 3 with 2 bytes", 0x0104, from_hex("03 00 00 00"), E::Truncated{1, 2}},
      {"char create result, bool only", 0x0106, from_hex("01"), E::Truncated{1, 0}},
      {"char create result, error 8 under true", 0x0106, from_hex("01 08 00"), E::UnknownEnumValue{8, "CharError"}},
      {"char create result, no summary", 0x0106, from_hex("00 07 00"),
       CharCreateResult{false, CharError{7}, std::nullopt}},
      {"account 0B, one byte", 0x010B, from_hex("00"), E::TrailingBytes{1}},
      {"account 0C, empty", 0x010C, {}, Account0C{}},
      {"movement 07, one byte", 0x0207, from_hex("00"), E::TrailingBytes{1}},
      {"path, steps 7 and 8", 0x0202, from_hex("01 00 00 00  02 00 00 00 03 00 04 00 05 00  02 00 07 08"),
       E::UnknownEnumValue{8, "Dir"}},
      {"path, steps 7 and 0", 0x0204, from_hex("01 00 00 00  02 00 00 00 03 00 04 00 05 00  02 00 07 00"),
       Movement04{1, Path{2, 3, 4, 5, {Dir{7}, Dir{0}}}}},
      {"move rejected, option tag 2", 0x0203, from_hex("01 00 00 00 04 02 00 03 00 02"), E::InvalidOptionTag{2}},
      {"move rejected, no path", 0x0203, from_hex("01 00 00 00 04 02 00 03 00 00"),
       MoveRejected{1, MoveRejectReason{4}, 2, 3, std::nullopt}},
      {"entity appear, options absent", 0x0301,
       from_hex("01 00 00 00 03 00 00 02 00 03 00 04 00 05 00 00 00 06 00 00 00 00 02 00 00 00"),
       EntityAppear{1, EntityKind{3}, "", 2, 3, 4, 5, 6, std::nullopt, Pose{2}, std::nullopt, std::nullopt,
                    std::nullopt}},
      {"entity appear, quest marker 4", 0x0301,
       from_hex("01 00 00 00 03 00 00 02 00 03 00 04 00 05 00 00 00 06 00 00 00 00 02 00 00 01 "
                "09 00 04"),
       E::UnknownEnumValue{4, "QuestMarker"}},
      {"character 0B, 7 bytes", 0x040B, from_hex("07 00 ff ff ff ff ff ff ff"), E::ListTooLong{7, 6}},
      {"character 0B, 6 bytes 0xff", 0x040B, from_hex("06 00 ff ff ff ff ff ff"),
       Character0B{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
      {"skill rejected, error 11", 0x0413, from_hex("01 00 00 00 02 00 0b"), E::UnknownEnumValue{11, "SkillError"}},
      {"skill rejected, error 10", 0x0413, from_hex("01 00 00 00 02 00 0a"), SkillRejected{1, 2, SkillError{10}}},
      {"character 16, third hit kind 4", 0x0416,
       cat({"01 00 00 00 02 00 03 04 00 00 00 03 00", "0a 00 00 00 00 0b 00 00 00 0c 0d 00 00 00",
            "0a 00 00 00 03 0b 00 00 00 0c 0d 00 00 00", "0a 00 00 00 04 0b 00 00 00 0c 0d 00 00 00"}),
       E::UnknownEnumValue{4, "HitKind"}},
      {"items 04, byte 0xff", 0x0504, from_hex("ff"), Items04{0xFF}},
      {"items 05, slot 3", 0x0505, from_hex("03"), E::UnknownEnumValue{3, "EquipSlot"}},
      {"items 05, slot 2", 0x0505, from_hex("02"), Items05{EquipSlot{2}}},
      {"shop result 2 of 10 bytes", 0x050F, from_hex("01 0a 05 01 00 02 00 03 00 00"), E::Truncated{1, 3}},
      {"shop result 2 of 11 bytes", 0x050F, from_hex("01 0a 05 01 00 02 00 03 00 00 00"),
       ShopResult2{true, ShopError{10}, 5, 1, 2, 3}},
      {"chat text, empty", 0x0601, from_hex("00 00"), ChatText{""}},
      {"chat text, one byte more", 0x0601, from_hex("00 00 00"), E::TrailingBytes{1}},
      {"chat rejected, reason 4", 0x0603, from_hex("04"), E::UnknownEnumValue{4, "ChatRejectReason"}},
      {"dialog page, text of 601", 0x0701, cat({"01 00 00 00 02 00 03 00 00 00 59 02", {601, 'a'}}),
       E::StringTooLong{601, 600}},
      {"quest update, 5 steps", 0x0705, from_hex("01 00 02 05 00 00 00 00 00 00"), E::ListTooLong{5, 4}},
      {"quest update, 2 steps in 3 bytes", 0x0705, from_hex("01 00 02 02 00 07 00 08"), E::Truncated{1, 1}},
      {"quest update, 2 steps", 0x0705, from_hex("01 00 02 02 00 07 00 08 00 01"),
       QuestUpdate{QuestEntry{1, 2, {7, 8}, QuestState{1}}}},
      {"extra 02", 0x0F02, from_hex("01 00 02 00 03 00"), Extra02{Triple16{1, 2, 3}}},
      {"extra 01 is another variant", 0x0F01, from_hex("01 00 02 00 03 00"), Extra01{Triple16{1, 2, 3}}},
      {"id 0x0000", 0x0000, {}, E::UnknownMessageType{0x0000}},
      {"id 0x0007", 0x0007, {}, E::UnknownMessageType{0x0007}},
      {"id 0x010D", 0x010D, {}, E::UnknownMessageType{0x010D}},
      {"id 0x0209", 0x0209, {}, E::UnknownMessageType{0x0209}},
      {"id 0x0420", 0x0420, {}, E::UnknownMessageType{0x0420}},
      {"id 0x0800", 0x0800, {}, E::UnknownMessageType{0x0800}},
      {"id 0x0F03, payload not looked at", 0x0F03, from_hex("ff ff"), E::UnknownMessageType{0x0F03}},
      {"id 0xFFFF", 0xFFFF, {}, E::UnknownMessageType{0xFFFF}},
  };
  // The unknown-id cases are ids just past each group's last message or in groups with no
  // messages. As "id 0x0F03" shows, such an id is refused without its payload being examined.
  return table;
}

// Error cases must fail with an equal DecodeError, and the text is printed only to explain a
// mismatch. Message cases check both directions: the decoded value must equal the listed message,
// and encoding that message must give back the payload and type id byte for byte.
TEST(MessageTable, DecodesAndEncodesToTheByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    auto decoded = decode_message(c.type_id, c.payload);
    if (const auto* error = std::get_if<DecodeError>(&c.expected)) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), *error) << decoded.error().text();
      continue;
    }
    const ExpectedMessage& message = std::get<ExpectedMessage>(c.expected);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_TRUE(message.matches(*decoded));
    const auto [type_id, body] = message.encoded();
    // Both sides are compared as hex text so that a failure shows a readable byte diff.
    EXPECT_EQ(test::to_hex(body), test::to_hex(c.payload));
    EXPECT_EQ(type_id, c.type_id);
  }
}

// The writer does not enforce max_len. A 33-character name is written in full, after the 9 fixed
// bytes (2 + 4 + 1 + the 2-byte length), and only the decoder refuses it.
TEST(MessageTable, WriterSendsOverLongValuesInFull) {
  ByteBuffer body;
  encode_body(ClientHello{7, 0x12B63342, ClientKind::Launcher, std::string(33, 'a')}, body);
  EXPECT_EQ(body.size(), 9u + 33u);
  auto decoded = decode_message(0x0001, body);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().text(), "string length 33 exceeds max_len 32");
}

// Expands the pack into one (name, value count) pair per enumeration, in pack order. The
// value-initialised `Es{}` only selects the matching enum_info.
template <class... Es>
std::vector<std::pair<std::string, int>> infos() {
  return {{std::string(enum_info(Es{}).name), enum_info(Es{}).count}...};
}

TEST(Enumerations, HaveTheirNamesAndValueCounts) {
  const std::vector<std::pair<std::string, int>> expected = {
      {"ClientKind", 2},
      {"DisconnectReason", 7},
      {"AuthError", 8},
      {"CharError", 8},
      {"Pose", 3},
      {"DeleteCharError", 5},
      {"Dir", 8},
      {"MoveRejectReason", 5},
      {"EntityKind", 4},
      {"QuestMarker", 4},
      {"DisappearReason", 5},
      {"MapChangeReason", 3},
      {"NpcError", 5},
      {"AttackRejectReason", 7},
      {"StatsError", 7},
      {"ExpTrack", 2},
      {"RespecError", 7},
      {"SkillError", 11},
      {"CastEndReason", 5},
      {"HitKind", 4},
      {"SkillAllocError", 8},
      {"PickUpError", 7},
      {"EquipSlot", 3},
      {"EquipError", 9},
      {"UseItemError", 8},
      {"ShopError", 11},
      {"ChatChannel", 3},
      {"ChatRejectReason", 4},
      {"DialogEndReason", 4},
      {"QuestState", 2},
      {"HintTarget", 4},
  };
  // The pack must list the enumerations in the same order as `expected`, because the two vectors
  // are compared element by element.
  EXPECT_EQ((infos<ClientKind, DisconnectReason, AuthError, CharError, Pose, DeleteCharError, Dir, MoveRejectReason,
                   EntityKind, QuestMarker, DisappearReason, MapChangeReason, NpcError, AttackRejectReason, StatsError,
                   ExpTrack, RespecError, SkillError, CastEndReason, HitKind, SkillAllocError, PickUpError, EquipSlot,
                   EquipError, UseItemError, ShopError, ChatChannel, ChatRejectReason, DialogEndReason, QuestState,
                   HintTarget>()),
            expected);
}

TEST(Enumerations, NameTheRefusalReasons) {
  const char* names[] = {"VersionMismatch", "ProtocolError", "RateLimited",   "AuthTimeout",
                         "ServerShutdown",  "Kicked",        "DuplicateLogin"};
  // Values 0 to 6 name the reasons in declaration order. The value count, 7, is outside the
  // enumeration and is checked separately below.
  for (std::uint8_t i = 0; i < 7; ++i) EXPECT_EQ(name_of(DisconnectReason{i}), names[i]);
  EXPECT_EQ(name_of(DisconnectReason{7}), "");
}

}  // namespace
}  // namespace protocol::codec
