// Every message of the set, through one generic test: the encoded sizes of the smallest and the
// largest accepted value, round trips at every limit, every limit plus one, every enumeration value
// count, every truncation and one trailing byte.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/message.hpp"
#include "protocol/wire.hpp"
#include "protocol_test_support.hpp"

namespace protocol::codec {
namespace {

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

template <class T>
std::vector<std::uint8_t> body_of(const T& value) {
  ByteBuffer out;
  encode_body(Message(value), out);
  return out;
}

struct SizeRange {
  std::size_t min;
  std::size_t max;
};

// The accepted payload sizes of every message, by type id, as the protocol's tables state them.
const std::map<std::uint16_t, SizeRange>& payload_sizes() {
  static const std::map<std::uint16_t, SizeRange> sizes = {
      {0x0001, {9, 41}},   {0x0002, {8, 8}},    {0x0003, {3, 131}},   {0x0004, {4, 4}},     {0x0005, {8, 8}},
      {0x0006, {6, 586}},  {0x0101, {4, 156}},  {0x0102, {4, 156}},   {0x0103, {6, 6}},     {0x0104, {2, 706}},
      {0x0105, {9, 41}},   {0x0106, {3, 91}},   {0x0107, {4, 4}},     {0x0108, {105, 681}}, {0x0109, {6, 38}},
      {0x010A, {6, 6}},    {0x010B, {0, 0}},    {0x010C, {0, 0}},     {0x0201, {16, 16}},   {0x0202, {16, 48}},
      {0x0203, {10, 54}},  {0x0204, {16, 48}},  {0x0205, {12, 12}},   {0x0206, {16, 16}},   {0x0207, {0, 0}},
      {0x0208, {9, 9}},    {0x0301, {26, 123}}, {0x0302, {5, 5}},     {0x0303, {15, 47}},   {0x0304, {10, 10}},
      {0x0305, {4, 4}},    {0x0306, {5, 5}},    {0x0307, {5, 5}},     {0x0401, {8, 8}},     {0x0402, {4, 4}},
      {0x0403, {23, 23}},  {0x0404, {12, 12}},  {0x0405, {8, 8}},     {0x0406, {0, 0}},     {0x0407, {16, 16}},
      {0x0408, {5, 5}},    {0x0409, {8, 8}},    {0x040A, {73, 73}},   {0x040B, {2, 8}},     {0x040C, {2, 2}},
      {0x040D, {28, 28}},  {0x040E, {7, 7}},    {0x040F, {0, 0}},     {0x0410, {6, 6}},     {0x0411, {11, 11}},
      {0x0412, {14, 14}},  {0x0413, {7, 7}},    {0x0414, {17, 17}},   {0x0415, {11, 11}},   {0x0416, {13, 237}},
      {0x0417, {4, 228}},  {0x0418, {2, 50}},   {0x0419, {2, 2}},     {0x0501, {4, 4}},     {0x0502, {5, 5}},
      {0x0503, {2, 322}},  {0x0504, {1, 1}},    {0x0505, {1, 1}},     {0x0506, {3, 3}},     {0x0507, {6, 6}},
      {0x0508, {1, 1}},    {0x0509, {5, 5}},    {0x050A, {4, 4}},     {0x050B, {10, 202}},  {0x050C, {6, 6}},
      {0x050D, {5, 5}},    {0x050E, {10, 10}},  {0x050F, {11, 11}},   {0x0510, {0, 0}},     {0x0601, {2, 122}},
      {0x0602, {13, 489}}, {0x0603, {1, 1}},    {0x0701, {16, 1590}}, {0x0702, {5, 5}},     {0x0703, {0, 0}},
      {0x0704, {5, 5}},    {0x0705, {6, 14}},   {0x0706, {2, 450}},   {0x0707, {17, 329}},  {0x0F01, {6, 6}},
      {0x0F02, {6, 6}},
  };
  return sizes;
}

template <class V>
struct AllOf;
template <class... Ts>
struct AllOf<std::variant<Ts...>> {
  using type = ::testing::Types<Ts...>;
};

template <class T>
class MessageRoundTrip : public ::testing::Test {};
TYPED_TEST_SUITE(MessageRoundTrip, AllOf<Message>::type);

TYPED_TEST(MessageRoundTrip, TypeIdAndSizesMatchTheTables) {
  using T = TypeParam;
  EXPECT_EQ(message_type(Message(T{})), T::type_id);
  ASSERT_EQ(payload_sizes().count(T::type_id), 1u);
  const SizeRange range = payload_sizes().at(T::type_id);
  EXPECT_EQ(body_of(T{}).size(), range.min);
  Filler filler;
  EXPECT_EQ(body_of(largest<T>(filler)).size(), range.max);
}

TYPED_TEST(MessageRoundTrip, SmallestAndLargestDecodeToEqualValues) {
  using T = TypeParam;
  Filler filler;
  for (const T& value : {T{}, largest<T>(filler)}) {
    const auto bytes = body_of(value);
    auto decoded = decode_message(T::type_id, bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    ASSERT_TRUE(std::holds_alternative<T>(*decoded));
    EXPECT_TRUE(std::get<T>(*decoded) == value);
  }
}

TYPED_TEST(MessageRoundTrip, EveryLimitPlusOneIsRejected) {
  using T = TypeParam;
  Filler count;
  static_cast<void>(largest<T>(count));
  for (int i = 0; i < count.limits_seen; ++i) {
    Filler breaker;
    breaker.break_limit = i;
    const auto bytes = body_of(largest<T>(breaker));
    ASSERT_TRUE(breaker.expected.has_value());
    auto decoded = decode_message(T::type_id, bytes);
    ASSERT_FALSE(decoded.has_value()) << "limited field " << i;
    EXPECT_EQ(decoded.error(), *breaker.expected) << "limited field " << i;
  }
}

TYPED_TEST(MessageRoundTrip, EveryEnumerationValueCountIsRejected) {
  using T = TypeParam;
  Filler count;
  static_cast<void>(largest<T>(count));
  for (int i = 0; i < count.enums_seen; ++i) {
    Filler breaker;
    breaker.break_enum = i;
    const auto bytes = body_of(largest<T>(breaker));
    ASSERT_TRUE(breaker.expected.has_value());
    auto decoded = decode_message(T::type_id, bytes);
    ASSERT_FALSE(decoded.has_value()) << "enumeration field " << i;
    EXPECT_EQ(decoded.error(), *breaker.expected) << "enumeration field " << i;
  }
}

TYPED_TEST(MessageRoundTrip, EveryCutIsTruncatedAndAnExtraByteIsTrailing) {
  using T = TypeParam;
  Filler filler;
  auto bytes = body_of(largest<T>(filler));
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    auto decoded = decode_message(T::type_id, std::span(bytes).first(cut));
    ASSERT_FALSE(decoded.has_value()) << "cut at " << cut;
    EXPECT_NE(decoded.error().template get_if<DecodeError::Truncated>(), nullptr)
        << "cut at " << cut << ": " << decoded.error().text();
  }
  bytes.push_back(0);
  auto decoded = decode_message(T::type_id, bytes);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), DecodeError(DecodeError::TrailingBytes{1}));
}

}  // namespace
}  // namespace protocol::codec
