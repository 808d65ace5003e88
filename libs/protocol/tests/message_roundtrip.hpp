#pragma once
// The generic round trip of every message, as tests that each message group registers from a file
// of its own (message_roundtrip_<group>.cpp), so that no compile unit holds the tests of the whole
// set: the encoded sizes of the smallest and the largest accepted value, round trips at every limit,
// every limit plus one, every enumeration value count, every truncation and one trailing byte.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "message_groups.hpp"
#include "protocol/message.hpp"
#include "protocol/wire.hpp"
#include "protocol_test_support.hpp"

namespace protocol::codec::roundtrip {

struct SizeRange {
  std::size_t min;
  std::size_t max;
};

// The accepted payload sizes of every message, by type id, as the protocol's tables state them.
[[nodiscard]] const std::map<std::uint16_t, SizeRange>& payload_sizes();

// Whether decoding `payload` as a message of `type_id` fails with exactly `expected`.
[[nodiscard]] ::testing::AssertionResult rejects_with(std::uint16_t type_id, std::span<const std::uint8_t> payload,
                                                      const DecodeError& expected);

// Whether every proper prefix of `payload` fails to decode as `Truncated`, and `payload` with one more
// byte as `TrailingBytes` {1}.
[[nodiscard]] ::testing::AssertionResult cuts_are_truncated(std::uint16_t type_id, std::vector<std::uint8_t> payload);

// A message's name in its round-trip suite's name: its type id in four hex digits.
[[nodiscard]] std::string type_id_name(std::uint16_t type_id);

// One test of a message: its name and its body.
struct NamedTest {
  const char* name;
  void (*body)();
};

// The number of round-trip tests of each message.
inline constexpr std::size_t kTestsPerMessage = 5;

// Registers the tests of the message of `type_id` in the suite "MessageRoundTrip/<type id name>".
void register_tests(std::uint16_t type_id, std::span<const NamedTest> tests, const std::source_location& where);

using message_groups::group_of;
using message_groups::GroupRange;
using message_groups::kGroups;
using message_groups::kTypeIds;

// Builds the largest accepted value of a type: strings and lists at their limits, options present,
// enumerations at their last value. Optionally breaks one limited field (the `break_limit`-th met in
// depth-first order, counting one element per list) to limit + 1, or one enumeration field to its
// value count, and records the error that decoding must then report.
struct Filler {
  int break_limit = -1;
  int break_enum = -1;
  int limits_seen = 0;
  int enums_seen = 0;
  std::uint32_t counter = 1;
  std::optional<DecodeError> expected;

  template <std::size_t MaxLen, class T>
  void fill(T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      v = true;
    } else if constexpr (std::is_integral_v<T>) {
      v = static_cast<T>(counter++ * 0x01010101u);
    } else if constexpr (WireEnum<T>) {
      const EnumInfo info = enum_info(T{});
      if (enums_seen++ == break_enum) {
        v = static_cast<T>(info.count);
        expected = DecodeError::UnknownEnumValue{info.count, info.name};
      } else {
        v = static_cast<T>(info.count - 1);
      }
    } else if constexpr (std::is_same_v<T, std::string>) {
      std::size_t len = MaxLen;
      if (limits_seen++ == break_limit) {
        len = MaxLen + 1;
        expected = DecodeError::StringTooLong{len, MaxLen};
      }
      // Two-byte characters where they fit, so UTF-8 validation sees real text.
      v.clear();
      while (v.size() + 2 <= len) v += "\xC3\xA9";
      if (v.size() < len) v += 'x';
    } else if constexpr (kIsList<T>) {
      std::size_t len = MaxLen;
      if (limits_seen++ == break_limit) {
        len = MaxLen + 1;
        expected = DecodeError::ListTooLong{len, MaxLen};
      }
      v.resize(len);
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i == 0) {
          fill<0>(v[i]);
        } else {
          Filler plain;  // breaks nothing
          plain.counter = counter;
          plain.fill<0>(v[i]);
        }
      }
    } else if constexpr (kIsOption<T>) {
      fill<0>(v.emplace());
    } else {
      apply_fields(T::fields(), [&](auto... f) { (fill<decltype(f)::max_len>(v.*(f.member)), ...); });
    }
  }
};

template <class T>
T largest(Filler& filler) {
  T value{};
  filler.fill<0>(value);
  return value;
}

// The type id and the payload of `value` as a `Message`. The message is built by emplace and never
// moved: a variant's move and its construction in place instantiate a constructor for every
// alternative before T's, which costs the compiler more than the test itself.
template <class T>
std::pair<std::uint16_t, std::vector<std::uint8_t>> encoded(const T& value) {
  Message message;
  message.template emplace<T>(value);
  ByteBuffer out;
  encode_body(message, out);
  return {message_type(message), std::move(out)};
}

template <class T>
std::vector<std::uint8_t> body_of(const T& value) {
  return encoded(value).second;
}

// Whether `value` encodes to a payload that decodes to an equal value of its own type.
template <class T>
::testing::AssertionResult decodes_to_itself(const T& value) {
  const auto bytes = body_of(value);
  auto decoded = decode_message(T::type_id, bytes);
  if (!decoded) return ::testing::AssertionFailure() << decoded.error().text();
  const T* got = std::get_if<T>(&*decoded);
  if (got == nullptr) return ::testing::AssertionFailure() << "decoded to alternative " << decoded->index();
  if (!(*got == value)) return ::testing::AssertionFailure() << "decoded to another value";
  return ::testing::AssertionSuccess();
}

// Breaks each field that the filler counts in `seen` in turn (by setting `breaks`) and expects the
// error that the filler recorded for it; `what` names the kind of field in a failure.
template <class T>
void expect_every_break_rejected(int Filler::*seen, int Filler::*breaks, const char* what) {
  Filler count;
  static_cast<void>(largest<T>(count));
  for (int i = 0; i < count.*seen; ++i) {
    Filler breaker;
    breaker.*breaks = i;
    const auto bytes = body_of(largest<T>(breaker));
    ASSERT_TRUE(breaker.expected.has_value()) << what << " " << i;
    EXPECT_TRUE(rejects_with(T::type_id, bytes, *breaker.expected)) << what << " " << i;
  }
}

template <class T>
void type_id_and_sizes_match_the_tables() {
  EXPECT_EQ(encoded(T{}).first, T::type_id);
  ASSERT_EQ(payload_sizes().count(T::type_id), 1u);
  const SizeRange range = payload_sizes().at(T::type_id);
  EXPECT_EQ(body_of(T{}).size(), range.min);
  Filler filler;
  EXPECT_EQ(body_of(largest<T>(filler)).size(), range.max);
}

template <class T>
void smallest_and_largest_decode_to_equal_values() {
  Filler filler;
  EXPECT_TRUE(decodes_to_itself(T{})) << "smallest";
  EXPECT_TRUE(decodes_to_itself(largest<T>(filler))) << "largest";
}

template <class T>
void every_limit_plus_one_is_rejected() {
  expect_every_break_rejected<T>(&Filler::limits_seen, &Filler::break_limit, "limited field");
}

template <class T>
void every_enumeration_value_count_is_rejected() {
  expect_every_break_rejected<T>(&Filler::enums_seen, &Filler::break_enum, "enumeration field");
}

template <class T>
void every_cut_is_truncated_and_an_extra_byte_is_trailing() {
  Filler filler;
  EXPECT_TRUE(cuts_are_truncated(T::type_id, body_of(largest<T>(filler))));
}

template <class T>
void register_message(const std::source_location& where) {
  static constexpr NamedTest kTests[kTestsPerMessage] = {
      {"TypeIdAndSizesMatchTheTables", &type_id_and_sizes_match_the_tables<T>},
      {"SmallestAndLargestDecodeToEqualValues", &smallest_and_largest_decode_to_equal_values<T>},
      {"EveryLimitPlusOneIsRejected", &every_limit_plus_one_is_rejected<T>},
      {"EveryEnumerationValueCountIsRejected", &every_enumeration_value_count_is_rejected<T>},
      {"EveryCutIsTruncatedAndAnExtraByteIsTrailing", &every_cut_is_truncated_and_an_extra_byte_is_trailing<T>},
  };
  register_tests(T::type_id, kTests, where);
}

// Registers the round-trip tests of the `Part`-th of `Parts` slices of the messages of `Group` (the
// whole group by default), for a namespace-scope constant's initialiser, before the tests run.
template <std::uint8_t Group, std::size_t Part = 0, std::size_t Parts = 1>
bool register_group(const std::source_location& where = std::source_location::current()) {
  constexpr GroupRange group = kGroups[Group];
  static_assert(group.count != 0, "a group without messages");
  static_assert(Part < Parts && Parts <= group.count, "no such slice of the group");
  constexpr std::size_t begin = group.first + group.count * Part / Parts;
  constexpr std::size_t end = group.first + group.count * (Part + 1) / Parts;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (register_message<std::variant_alternative_t<begin + K, Message>>(where), ...);
  }
  (std::make_index_sequence<end - begin>{});
  return true;
}

}  // namespace protocol::codec::roundtrip
