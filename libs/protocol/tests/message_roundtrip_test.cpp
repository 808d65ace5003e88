// The round trip of every message: the tests of message_roundtrip.hpp, which the files
// message_roundtrip_<group>.cpp register for their messages. This file holds their non-generic parts
// and checks that every message has its tests.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "message_roundtrip.hpp"

namespace protocol::codec::roundtrip {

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

::testing::AssertionResult rejects_with(std::uint16_t type_id, std::span<const std::uint8_t> payload,
                                        const DecodeError& expected) {
  auto decoded = decode_message(type_id, payload);
  if (decoded) return ::testing::AssertionFailure() << "decoded, expected: " << expected.text();
  if (decoded.error() != expected) {
    return ::testing::AssertionFailure() << decoded.error().text() << ", expected: " << expected.text();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult cuts_are_truncated(std::uint16_t type_id, std::vector<std::uint8_t> payload) {
  for (std::size_t cut = 0; cut < payload.size(); ++cut) {
    auto decoded = decode_message(type_id, std::span(payload).first(cut));
    if (decoded) return ::testing::AssertionFailure() << "cut at " << cut << " decoded";
    if (decoded.error().get_if<DecodeError::Truncated>() == nullptr) {
      return ::testing::AssertionFailure() << "cut at " << cut << ": " << decoded.error().text();
    }
  }
  payload.push_back(0);
  return rejects_with(type_id, payload, DecodeError::TrailingBytes{1}) << " (one byte more)";
}

std::string type_id_name(std::uint16_t type_id) {
  char name[5];
  std::snprintf(name, sizeof name, "%04X", type_id);
  return name;
}

namespace {

constexpr std::string_view kSuite = "MessageRoundTrip/";

// Runs the body that it was registered with.
class RoundTripTest : public ::testing::Test {
 public:
  explicit RoundTripTest(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

}  // namespace

void register_tests(std::uint16_t type_id, std::span<const NamedTest> tests, const std::source_location& where) {
  const std::string suite = std::string(kSuite) + type_id_name(type_id);
  for (const NamedTest& test : tests) {
    ::testing::RegisterTest(suite.c_str(), test.name, nullptr, nullptr, where.file_name(),
                            static_cast<int>(where.line()),
                            [body = test.body]() -> ::testing::Test* { return new RoundTripTest(body); });
  }
}

namespace {

// The round-trip suites that the test program holds (by their type id names) and their test counts.
std::map<std::string, std::size_t> suites_run() {
  std::map<std::string, std::size_t> suites;
  const auto& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    const std::string_view name = suite.name();
    if (!name.starts_with(kSuite)) continue;
    suites[std::string(name.substr(kSuite.size()))] = static_cast<std::size_t>(suite.total_test_count());
  }
  return suites;
}

// The order the dispatch needs of the variant's type ids: a group's messages next to each other, from 1
// without gaps.
namespace dense {
using Ids = std::array<std::uint16_t, 3>;
static_assert(message_groups::ids_are_dense(Ids{0x0001, 0x0101, 0x0102}));
static_assert(!message_groups::ids_are_dense(Ids{0x0101, 0x0201, 0x0103}));  // group 1 split by group 2
static_assert(!message_groups::ids_are_dense(Ids{0x0101, 0x0103, 0x0201}));  // a gap
static_assert(!message_groups::ids_are_dense(Ids{0x0102, 0x0101, 0x0201}));  // descending
static_assert(!message_groups::ids_are_dense(Ids{0x0101, 0x0102, 0x0202}));  // a group not from 1
static_assert(!message_groups::ids_are_dense(Ids{0x0101, 0x0101, 0x0201}));  // twice
}  // namespace dense

// Each message of the wire table has its suite once, whichever file registers it, and no suite names
// another type id; the table is the protocol's, so a message missing from the library shows too.
TEST(MessageRoundTripCoverage, EveryMessageHasItsSuite) {
  auto suites = suites_run();
  for (const auto& [type_id, sizes] : payload_sizes()) {
    const std::string name = type_id_name(type_id);
    EXPECT_EQ(suites[name], kTestsPerMessage) << "the round-trip tests of message " << name;
  }
  EXPECT_EQ(suites.size(), payload_sizes().size());
  EXPECT_EQ(kMessageCount, payload_sizes().size());
}

}  // namespace
}  // namespace protocol::codec::roundtrip
