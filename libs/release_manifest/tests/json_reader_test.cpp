// The strict JSON reader (parse_json_value and JsonReader): values, numbers,
// strings, repeated keys, depth, and every message with its line and column.
#include "release_manifest/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "release_manifest/canonical.hpp"

namespace {

using release_manifest::JsonError;
using release_manifest::canonical::DuplicateKeys;
using release_manifest::canonical::find_repeated_key;
using release_manifest::canonical::JsonMember;
using release_manifest::canonical::JsonParseOptions;
using release_manifest::canonical::JsonReader;
using release_manifest::canonical::JsonValue;
using release_manifest::canonical::parse_json_value;
using Type = JsonValue::Type;

// Parses with the default options. On failure it records a non-fatal test failure that shows the
// input and the error text, then returns a default JsonValue so the calling test can go on and
// report its own mismatches.
JsonValue parse_ok(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? std::string() : v.error().text());
  return v ? std::move(*v) : JsonValue();
}

// One expected failure: the input, the exact message, and the 1-based line and column that the
// reader must report for it.
struct ErrorRow {
  std::string text;
  std::string message;
  std::uint32_t line;
  std::uint32_t column;
};

// Builds nested documents, e.g. nested("[", 2, "", "]") gives "[[]]". Passing an empty close
// string leaves the containers unterminated, which the depth rows use to hit the limit before any
// EOF.
std::string nested(const std::string& open, int count, const std::string& inner, const std::string& close) {
  std::string out;
  for (int i = 0; i < count; ++i) out += open;
  out += inner;
  for (int i = 0; i < count; ++i) out += close;
  return out;
}

// Shared message for a raw byte below 0x20 inside a string. Both the error table and the
// per-offset loop in Strings use it.
const char* const kControl = "control character (\\u0000-\\u001F) found while parsing a string";

TEST(JsonReader, EveryMessageWithItsPosition) {
  const ErrorRow rows[] = {
      // EOF where a value must start.
      {"", "EOF while parsing a value", 1, 1},
      {"   ", "EOF while parsing a value", 1, 4},
      {"\n\n", "EOF while parsing a value", 3, 1},
      {"[1,", "EOF while parsing a value", 1, 4},
      {"{\"a\":", "EOF while parsing a value", 1, 6},
      {"{\"a\":1,", "EOF while parsing a value", 1, 8},
      {"{\"a\":1, \n", "EOF while parsing a value", 2, 1},
      // Literals.
      {"t", "EOF while parsing a value", 1, 2},
      {"tru", "EOF while parsing a value", 1, 4},
      {"nul", "EOF while parsing a value", 1, 4},
      {"fals", "EOF while parsing a value", 1, 5},
      {"[tr", "EOF while parsing a value", 1, 4},
      {"trux", "expected ident", 1, 4},
      {"nulL", "expected ident", 1, 4},
      {"falsy", "expected ident", 1, 5},
      {"nan", "expected ident", 1, 2},
      {"[t]", "expected ident", 1, 3},
      {"{\n  \"a\": tru\n}", "expected ident", 2, 11},
      // A value cannot start here.
      {"]", "expected value", 1, 1},
      {"}", "expected value", 1, 1},
      {"x", "expected value", 1, 1},
      {"NaN", "expected value", 1, 1},
      {"Infinity", "expected value", 1, 1},
      {"+1", "expected value", 1, 1},
      {".5", "expected value", 1, 1},
      {"'a'", "expected value", 1, 1},
      {"\xef\xbb\xbf{}", "expected value", 1, 1},
      {"[,1]", "expected value", 1, 2},
      {"[1,,2]", "expected value", 1, 4},
      {"{\"a\":}", "expected value", 1, 6},
      {"{\"a\":,}", "expected value", 1, 6},
      {"  \n  :", "expected value", 2, 3},
      // Lists.
      {"[", "EOF while parsing a list", 1, 2},
      {"[1", "EOF while parsing a list", 1, 3},
      {"[1 ", "EOF while parsing a list", 1, 4},
      {"[[]", "EOF while parsing a list", 1, 4},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"[1:2]", "expected `,` or `]`", 1, 3},
      {"[1}", "expected `,` or `]`", 1, 3},
      {"[truex]", "expected `,` or `]`", 1, 6},
      {"[1x]", "expected `,` or `]`", 1, 3},
      {"[1,]", "trailing comma", 1, 4},
      {"[1,\n ]", "trailing comma", 2, 2},
      {"[\r\n1\r\n,]", "trailing comma", 3, 2},
      // Objects.
      {"{", "EOF while parsing an object", 1, 2},
      {"{ ", "EOF while parsing an object", 1, 3},
      {"{\"a\"", "EOF while parsing an object", 1, 5},
      {"{\"a\" ", "EOF while parsing an object", 1, 6},
      {"{\"a\":1", "EOF while parsing an object", 1, 7},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"{\"a\",1}", "expected `:`", 1, 5},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
      {"{\"a\":1]", "expected `,` or `}`", 1, 7},
      {"{1:2}", "key must be a string", 1, 2},
      {"{,}", "key must be a string", 1, 2},
      {"{a:1}", "key must be a string", 1, 2},
      {"{\"a\":1,2}", "key must be a string", 1, 8},
      {"{\"a\":1,}", "trailing comma", 1, 8},
      {"{\"a\":1,\n}", "trailing comma", 2, 1},
      // Strings.
      {"\"abc", "EOF while parsing a string", 1, 5},
      {"\"", "EOF while parsing a string", 1, 2},
      {"\"a\\", "EOF while parsing a string", 1, 4},
      {"\"\\u12", "EOF while parsing a string", 1, 6},
      {"\"\\uD800", "EOF while parsing a string", 1, 8},
      {"\"\\uD800\\", "EOF while parsing a string", 1, 9},
      {"\"\\uD800\\u", "EOF while parsing a string", 1, 10},
      {"\"\\uD800\\uDC0", "EOF while parsing a string", 1, 13},
      {"\"\xc3", "EOF while parsing a string", 1, 3},
      {"\"\xf0\x9f\x98", "EOF while parsing a string", 1, 5},
      {"{\"ab", "EOF while parsing a string", 1, 5},
      {"\"\\x\"", "invalid escape", 1, 3},
      {"\"\\U0041\"", "invalid escape", 1, 3},
      {"\"\\'\"", "invalid escape", 1, 3},
      {"\"\\u12\"", "invalid escape", 1, 6},
      {"\"\\u00g0\"", "invalid escape", 1, 6},
      {"\"\\uD800\\uZZZZ\"", "invalid escape", 1, 10},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape", 1, 2},
      {"\"ab\\uDFFF\"", "lone leading surrogate in hex escape", 1, 4},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 2},
      {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape", 1, 2},
      {"\"\\uD800\"", "unexpected end of hex escape", 1, 8},
      {"\"\\uDBFFx\"", "unexpected end of hex escape", 1, 8},
      {"\"\\uD800\\n\"", "unexpected end of hex escape", 1, 9},
      {std::string("\"a\0\"", 4), kControl, 1, 3},
      {"\"a\x01\"", kControl, 1, 3},
      {"\"\x1f\"", kControl, 1, 2},
      {"\"a\nb\"", kControl, 1, 3},
      {"\"a\tb\"", kControl, 1, 3},
      {"[\n\"x\ry\"]", kControl, 2, 3},
      {"\"\xff\"", "invalid unicode code point", 1, 2},
      {"\"\x80\"", "invalid unicode code point", 1, 2},
      {"\"\xc3(\"", "invalid unicode code point", 1, 3},
      {"\"\xc3\"", "invalid unicode code point", 1, 3},
      {"\"\xc0\x80\"", "invalid unicode code point", 1, 2},
      {"\"\xc1\xbf\"", "invalid unicode code point", 1, 2},
      {"\"\xe0\x80\x80\"", "invalid unicode code point", 1, 3},
      {"\"\xed\xa0\x80\"", "invalid unicode code point", 1, 3},
      {"\"\xe2\x82\"", "invalid unicode code point", 1, 4},
      {"\"\xf0\x8f\xbf\xbf\"", "invalid unicode code point", 1, 3},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point", 1, 3},
      {"\"\xf5\x80\x80\x80\"", "invalid unicode code point", 1, 2},
      {"\"\xf0\x9f\x98\x41\"", "invalid unicode code point", 1, 5},
      {"{\"k\xff\":1}", "invalid unicode code point", 1, 4},
      // Numbers.
      {"-", "invalid number", 1, 2},
      {"-a", "invalid number", 1, 2},
      {"[-]", "invalid number", 1, 3},
      {"- 1", "invalid number", 1, 2},
      {"01", "invalid number", 1, 2},
      {"00", "invalid number", 1, 2},
      {"-01", "invalid number", 1, 3},
      {"[1, 012]", "invalid number", 1, 6},
      {"1.", "invalid number", 1, 3},
      {"1.e5", "invalid number", 1, 3},
      {"[1.]", "invalid number", 1, 4},
      {"1e", "invalid number", 1, 3},
      {"1e+", "invalid number", 1, 4},
      {"1E-x", "invalid number", 1, 4},
      {"1.5e", "invalid number", 1, 5},
      {"-.5", "invalid number", 1, 2},
      {"1e400", "number out of range", 1, 1},
      {"-1e400", "number out of range", 1, 1},
      {"[0, -1e400]", "number out of range", 1, 5},
      {"1.7976931348623159e308", "number out of range", 1, 1},
      {"1e99999999999999999999999", "number out of range", 1, 1},
      {"\n  123456789e305", "number out of range", 2, 3},
      // After the value.
      {"1 2", "trailing characters", 1, 3},
      {"{}x", "trailing characters", 1, 3},
      {"[]]", "trailing characters", 1, 3},
      {"1.5.3", "trailing characters", 1, 4},
      {"0x10", "trailing characters", 1, 2},
      {"\"a\"\"b\"", "trailing characters", 1, 4},
      {"null\n\n  null", "trailing characters", 3, 3},
      {std::string("true\0", 5), "trailing characters", 1, 5},
      {"1\xc2\xa0", "trailing characters", 1, 2},
      // Depth.
      {nested("[", 128, "", "]"), "recursion limit exceeded", 1, 128},
      {nested("{\"a\":", 128, "1", "}"), "recursion limit exceeded", 1, 636},
      {nested("[", 200, "", ""), "recursion limit exceeded", 1, 128},
      {nested("[", 127, "{", ""), "recursion limit exceeded", 1, 128},
  };
  // The ASSERT stops at the first input that parses, because error() must not be read from a value
  // that holds a result.
  for (const auto& row : rows) {
    auto v = parse_json_value(row.text);
    ASSERT_FALSE(v.has_value()) << row.text;
    // JsonError equality covers the message, line and column together. On a mismatch, text()
    // prints all three for the diagnostic.
    EXPECT_EQ(v.error(), (JsonError{row.message, row.line, row.column}))
        << "input: " << row.text << "\ngot: " << v.error().text();
  }
}

// text() appends " at line L column C" to the message, using the same 1-based position as the
// fields.
TEST(JsonReader, ErrorTextCarriesThePosition) {
  auto v = parse_json_value("{\"a\":1,}");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().text(), "trailing comma at line 1 column 8");
}

// Every array or object counts one level, whatever its kind. 127 levels are accepted and the 128th
// is rejected.
TEST(JsonReader, DepthLimitIs127) {
  auto v = parse_json_value(nested("[", 127, "", "]"));
  ASSERT_TRUE(v.has_value());
  // 127 objects each holding the next, plus the innermost array, makes 128 levels, one past the
  // limit.
  auto o = parse_json_value(nested("{\"a\":", 127, "[]", "}").substr(0));  // 127 objects + 1 array = 128
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().message, "recursion limit exceeded");
  // 126 objects plus the array is 127 levels, which must parse and keep its whole shape.
  auto p = parse_json_value(nested("{\"a\":", 126, "[]", "}"));
  ASSERT_TRUE(p.has_value());
  // inner points into p, so p must outlive the walk.
  const JsonValue* inner = &*p;
  int depth = 0;
  // Each find("a") steps one object down; the loop ends at the first non-object, which must be the
  // innermost array after 126 steps.
  while (inner->type() == Type::Object) {
    inner = inner->find("a");
    ++depth;
  }
  EXPECT_EQ(depth, 126);
  EXPECT_EQ(inner->type(), Type::Array);
}

// Space, tab, CR and LF are all allowed before and after the single top-level value.
TEST(JsonReader, Literals) {
  EXPECT_TRUE(parse_ok("null").is_null());
  EXPECT_EQ(parse_ok("true"), JsonValue::boolean(true));
  EXPECT_EQ(parse_ok("false"), JsonValue::boolean(false));
  EXPECT_EQ(parse_ok(" \t\r\n null \t\r\n"), JsonValue::null());
}

// Integers without fraction or exponent stay exact. Non-negative ones up to 2^64-1 become
// unsigned_integer, and negative ones down to the int64 minimum become negative_integer. "0" is
// unsigned, and anything beyond either range becomes Float, as FloatingPoint shows.
TEST(JsonReader, Integers) {
  struct Row {
    const char* text;
    JsonValue value;
  };
  const Row rows[] = {
      {"0", JsonValue::unsigned_integer(0)},
      {"7", JsonValue::unsigned_integer(7)},
      {"1234567890", JsonValue::unsigned_integer(1234567890)},
      {"9999999999999999999", JsonValue::unsigned_integer(9999999999999999999ull)},
      {"10000000000000000000", JsonValue::unsigned_integer(10000000000000000000ull)},
      {"18446744073709551615", JsonValue::unsigned_integer(18446744073709551615ull)},
      {"-1", JsonValue::negative_integer(-1)},
      {"-42", JsonValue::negative_integer(-42)},
      {"-9223372036854775807", JsonValue::negative_integer(-9223372036854775807ll)},
      {"-9223372036854775808", JsonValue::negative_integer(std::numeric_limits<std::int64_t>::min())},
  };
  // JsonValue equality also compares the type, so an unsigned 7 would not match a Float 7.
  for (const auto& row : rows) EXPECT_EQ(parse_ok(row.text), row.value) << row.text;
}

// A fraction, an exponent, or an integer outside the integer ranges all yield Float. For example,
// "18446744073709551616" is 2^64, one past the unsigned maximum. "-9223372036854775809" is one
// below the int64 minimum and rounds to -2^63. Underflow quietly becomes zero, while overflow is
// an error. "2.4703282292062327e-324" is half the smallest subnormal and rounds to even, which is
// zero.
TEST(JsonReader, FloatingPoint) {
  struct Row {
    const char* text;
    double value;
  };
  const Row rows[] = {
      {"18446744073709551616", 18446744073709551616.0},
      {"99999999999999999999", 1e20},
      {"-9223372036854775809", -9223372036854775808.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1.0", 1.0},
      {"1e3", 1000.0},
      {"1E3", 1000.0},
      {"1e+3", 1000.0},
      {"1E-3", 0.001},
      {"0.5", 0.5},
      {"-2.5", -2.5},
      {"0.1", 0.1},
      {"0e0", 0.0},
      {"0e999999999999", 0.0},
      {"1.5e300", 1.5e300},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1e-320", 1e-320},
      {"1e-400", 0.0},
      {"2.4703282292062327e-324", 0.0},
      {"1e-99999999999999999999", 0.0},
      {"0.000000000000000000000000000000000000000000000000001e-300", 0.0},
      // Correct rounding: ties to even, and a digit far out that breaks the tie.
      {"9007199254740993.0", 9007199254740992.0},
      {"9007199254740993.0000000000000000000001", 9007199254740994.0},
      {"9007199254740995.0", 9007199254740996.0},
      {"2.2250738585072011e-308", 2.225073858507201e-308},
      {"7.2057594037927933e16", 72057594037927936.0},
  };
  for (const auto& row : rows) {
    const JsonValue v = parse_ok(row.text);
    // A Float is checked by type first, because as_float on another type is not what is being
    // tested.
    ASSERT_EQ(v.type(), Type::Float) << row.text;
    EXPECT_EQ(v.as_float(), row.value) << row.text;
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign is compared separately to catch a lost
    // negative zero.
    EXPECT_EQ(std::signbit(v.as_float()), std::signbit(row.value)) << row.text;
  }
  // "-0" becomes a Float rather than an integer, which keeps the minus sign that an integer zero
  // cannot hold.
  const JsonValue minus_zero = parse_ok("-0");
  ASSERT_EQ(minus_zero.type(), Type::Float);
  EXPECT_EQ(minus_zero.as_float(), 0.0);
  EXPECT_TRUE(std::signbit(minus_zero.as_float()));
  const JsonValue minus_zero_point = parse_ok("-0.0");
  ASSERT_EQ(minus_zero_point.type(), Type::Float);
  EXPECT_TRUE(std::signbit(minus_zero_point.as_float()));
  // An underflowing negative number becomes -0.0, not +0.0.
  const JsonValue underflow = parse_ok("-1e-400");
  ASSERT_EQ(underflow.type(), Type::Float);
  EXPECT_TRUE(std::signbit(underflow.as_float()));

  // A long mantissa and an exponent that cancel out.
  const std::string tiny = "0." + std::string(399, '0') + "1e400";
  // The mantissa is 10^-400 (399 zeros, then a 1), and the exponent multiplies it by 10^400 to
  // give exactly 1. This only works if the digits and the exponent are combined before the value
  // is scaled into double range.
  const JsonValue one = parse_ok(tiny);
  ASSERT_EQ(one.type(), Type::Float);
  EXPECT_EQ(one.as_float(), 1.0);
  // A 1 followed by 400 zeros is 10^400; the e-400 brings it back to 1.0 instead of overflowing
  // first.
  const std::string big = "1" + std::string(400, '0') + "e-400";
  EXPECT_EQ(parse_ok(big).as_float(), 1.0);
  // The same 401 digits with no exponent overflow a double. The error points at the number's first
  // byte.
  EXPECT_EQ(parse_json_value("1" + std::string(400, '0')).error(), (JsonError{"number out of range", 1, 1}));
}

TEST(JsonReader, Strings) {
  struct Row {
    std::string text;
    std::string value;
  };
  const Row rows[] = {
      {R"("")", ""},
      {R"("abc")", "abc"},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9")", "A\xc3\xa9\xc3\xa9"},
      {R"("\u0000")", std::string("\0", 1)},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\u001f\u007f")", "\x1f\x7f"},
      {R"("\u20ac")", "\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
      {R"("\udbff\udfff")", "\xf4\x8f\xbf\xbf"},
      {R"("\uffff")", "\xef\xbf\xbf"},
      {"\"\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80\x7f\"", "\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80\x7f"},
      {"\"0123456789abcdef0123456789abcdef\\n0123456789abcdef\"", "0123456789abcdef0123456789abcdef\n0123456789abcdef"},
      {"\"\xef\xbb\xbf\"", "\xef\xbb\xbf"},
  };
  for (const auto& row : rows) {
    const JsonValue v = parse_ok(row.text);
    ASSERT_EQ(v.type(), Type::String) << row.text;
    EXPECT_EQ(v.as_string(), row.value) << row.text;
  }
  // Long strings go through the 8-byte scan with special bytes at every offset.
  for (std::size_t at = 0; at < 24; ++at) {
    // The 2-byte sequence C3 A9 is placed at offset at, so at 7, 15 or 23 it straddles an 8-byte
    // boundary or ends the body.
    std::string body(24, 'x');
    body[at] = '\xc3';
    body.insert(at + 1, "\xa9");
    const JsonValue v = parse_ok("\"" + body + "\"");
    EXPECT_EQ(v.as_string(), body);
    // The two-byte escape \t decodes to the single tab byte, so the expected body is one byte
    // shorter than the input body.
    std::string escaped(24, 'y');
    escaped.insert(at, "\\t");
    std::string expected(24, 'y');
    expected.insert(at, "\t");
    EXPECT_EQ(parse_ok("\"" + escaped + "\"").as_string(), expected);
    std::string control(24, 'z');
    control[at] = '\x02';
    // The opening quote is column 1, so the byte at body index at is column at+2; at 0 the control
    // byte is at column 2.
    EXPECT_EQ(parse_json_value("\"" + control + "\"").error(),
              (JsonError{kControl, 1, static_cast<std::uint32_t>(at + 2)}));
  }
}

// A key containing NUL is distinct from its prefix "a", and both members survive. Ordering by
// bytes puts the shorter prefix "a" first. find takes a string_view with an explicit length, so
// the embedded NUL is part of the key it looks up.
TEST(JsonReader, KeysWithNulAreKept) {
  const JsonValue v = parse_ok(R"({"a\u0000b":1,"a":2})");
  ASSERT_EQ(v.type(), Type::Object);
  ASSERT_EQ(v.as_object().size(), 2u);
  EXPECT_EQ(v.as_object()[0].key, "a");
  EXPECT_EQ(v.as_object()[1].key, std::string("a\0b", 3));
  ASSERT_NE(v.find(std::string_view("a\0b", 3)), nullptr);
  EXPECT_EQ(*v.find(std::string_view("a\0b", 3)), JsonValue::unsigned_integer(1));
}

// find returns nullptr both for a missing key and when called on a non-object such as the array.
TEST(JsonReader, ArraysAndObjects) {
  const JsonValue v = parse_ok(R"( { "list" : [ 1 , -2 , "x" , [ ] , { } , null ] , "b" : true } )");
  ASSERT_EQ(v.type(), Type::Object);
  const JsonValue* list = v.find("list");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->type(), Type::Array);
  const JsonValue::Array expected = {JsonValue::unsigned_integer(1), JsonValue::negative_integer(-2),
                                     JsonValue::string("x"),         JsonValue::array({}),
                                     JsonValue::object({}),          JsonValue::null()};
  EXPECT_EQ(list->as_array(), expected);
  EXPECT_EQ(*v.find("b"), JsonValue::boolean(true));
  EXPECT_EQ(v.find("c"), nullptr);
  EXPECT_EQ(list->find("b"), nullptr);
  // Members are held in ascending byte order.
  ASSERT_EQ(v.as_object().size(), 2u);
  // The order follows key bytes, not the document: "b" (0x62) comes before "list" (0x6C) although
  // "list" was written first.
  EXPECT_EQ(v.as_object()[0].key, "b");
  EXPECT_EQ(v.as_object()[1].key, "list");
}

// By default a later value replaces an earlier one at every nesting level, and the member takes
// its sorted place. The result holds each key once, so find_repeated_key finds nothing.
TEST(JsonReader, LastOfRepeatedKeysWins) {
  const JsonValue v = parse_ok(R"({"b":1,"a":2,"b":3,"c":{"x":1,"x":[2]}})");
  const JsonValue expected = JsonValue::object({
      {"a", JsonValue::unsigned_integer(2)},
      {"b", JsonValue::unsigned_integer(3)},
      {"c", JsonValue::object({{"x", JsonValue::array({JsonValue::unsigned_integer(2)})}})},
  });
  EXPECT_EQ(v, expected);
  EXPECT_EQ(find_repeated_key(v.as_object()), nullptr);
  const JsonValue same = parse_ok(R"({"a":1,"a":2})");
  ASSERT_EQ(same.as_object().size(), 1u);
  EXPECT_EQ(*same.find("a"), JsonValue::unsigned_integer(2));
}

// KeepAll keeps every member. Keys are still sorted, and repeats of one key stay in document order
// (1, 3, 4). find_repeated_key points at the second member of the first repeated run, here
// members[2]. find returns the last repeat, 4.
TEST(JsonReader, KeepAllKeepsRepeatedKeysInDocumentOrder) {
  JsonParseOptions options;
  options.duplicate_keys = DuplicateKeys::KeepAll;
  auto v = parse_json_value(R"({"b":1,"a":2,"b":3,"c":{"x":1,"x":[2]},"b":4})", options);
  ASSERT_TRUE(v.has_value());
  const auto& members = v->as_object();
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0], (JsonMember{"a", JsonValue::unsigned_integer(2)}));
  EXPECT_EQ(members[1], (JsonMember{"b", JsonValue::unsigned_integer(1)}));
  EXPECT_EQ(members[2], (JsonMember{"b", JsonValue::unsigned_integer(3)}));
  EXPECT_EQ(members[3], (JsonMember{"b", JsonValue::unsigned_integer(4)}));
  EXPECT_EQ(members[4].key, "c");
  EXPECT_EQ(find_repeated_key(members), &members[2]);
  EXPECT_EQ(*v->find("b"), JsonValue::unsigned_integer(4));
  // The option also reaches nested objects: both "x" members are kept, in document order.
  const auto& inner = members[4].value.as_object();
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0], (JsonMember{"x", JsonValue::unsigned_integer(1)}));
  EXPECT_EQ(find_repeated_key(inner), &inner[1]);
  // Without repeats, KeepAll reads what KeepLast reads.
  auto plain = parse_json_value(R"({"z":[1],"y":{"q":null}})", options);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, parse_ok(R"({"z":[1],"y":{"q":null}})"));
  EXPECT_EQ(find_repeated_key(plain->as_object()), nullptr);
}

// A byte span is read like text. Only the span's length bounds the input.
TEST(JsonReader, ByteSpanInput) {
  const std::uint8_t bytes[] = {'[', '1', ',', '2', ']'};
  auto v = parse_json_value(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_array().size(), 2u);
  // A document cut short inside the span.
  auto cut = parse_json_value(std::span<const std::uint8_t>(bytes, 3));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), (JsonError{"EOF while parsing a value", 1, 4}));
}

// ---- the pull reader ----

TEST(JsonPullReader, WalksARecord) {
  // Walks one object with the pull reader. peek reports the next value's kind without consuming
  // it. begin_object enters the object (depth 1). next_key yields true with each key and false at
  // the closing brace, and that false also closes the object. The text ends with an LF so that
  // finish has whitespace left to consume.
  const std::string text =
      "{\n  \"signature\": \"c2ln\",\n  \"key_id\" : \"00ff\",\n  \"n\": [1, {\"x\": null}],\n"
      "  \"algorithm\": \"ed25519\"\n}\n";
  JsonReader r(text);
  auto kind = r.peek();
  ASSERT_TRUE(kind.has_value());
  EXPECT_EQ(*kind, JsonReader::Kind::Object);
  ASSERT_TRUE(*r.begin_object());
  EXPECT_EQ(r.depth(), 1u);
  std::string key;
  std::vector<std::string> keys;
  std::vector<std::string> texts;
  for (;;) {
    auto more = r.next_key(key);
    ASSERT_TRUE(more.has_value()) << more.error().text();
    if (!*more) break;
    keys.push_back(key);
    std::string value;
    // read_string returns false without consuming anything when the value is not a string, so the
    // value is still there for peek and read_value.
    auto is_string = r.read_string(value);
    ASSERT_TRUE(is_string.has_value());
    if (*is_string) {
      texts.push_back(value);
    } else {
      auto kind2 = r.peek();
      ASSERT_TRUE(kind2.has_value());
      EXPECT_EQ(*kind2, JsonReader::Kind::Array);
      // read_value consumes the whole array "n", including its nested object, as one tree.
      auto v = r.read_value();
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(release_manifest::canonical::describe_found(*v), "sequence");
    }
  }
  EXPECT_EQ(r.depth(), 0u);
  EXPECT_EQ(keys, (std::vector<std::string>{"signature", "key_id", "n", "algorithm"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"c2ln", "00ff", "ed25519"}));
  // After the closing brace the reader sits just past `}`, one byte before the final LF.
  EXPECT_EQ(r.offset(), text.size() - 1);
  // A record reader's own fault, at the reader's position: just after the `}`, before the final LF.
  EXPECT_EQ(r.error_here("missing field `key_id`"), (JsonError{"missing field `key_id`", 6, 2}));
  EXPECT_TRUE(r.finish().has_value());
  EXPECT_EQ(r.error_here("x"), (JsonError{"x", 7, 1}));
  EXPECT_EQ(r.error_at(0, "y"), (JsonError{"y", 1, 1}));
  EXPECT_EQ(r.error_at(100000, "z"), (JsonError{"z", 7, 1}));
}

TEST(JsonPullReader, KeyPositionForDuplicateField) {
  const std::string text = "{\"a\":\"1\",\n \"a\":\"2\"}";
  JsonReader r(text);
  ASSERT_TRUE(*r.begin_object());
  std::string key;
  ASSERT_TRUE(*r.next_key(key));
  std::string value;
  ASSERT_TRUE(*r.read_string(value));
  ASSERT_TRUE(*r.next_key(key));
  EXPECT_EQ(key, "a");
  EXPECT_EQ(r.error_here("duplicate field `a`"), (JsonError{"duplicate field `a`", 2, 6}));
}

TEST(JsonPullReader, KindsAndMismatches) {
  struct Row {
    const char* text;
    JsonReader::Kind kind;
  };
  // peek classifies a value by its first non-whitespace byte; "-1" and "0" are both Number.
  const Row rows[] = {
      {" null", JsonReader::Kind::Null}, {"true", JsonReader::Kind::Bool}, {"false", JsonReader::Kind::Bool},
      {"-1", JsonReader::Kind::Number},  {"0", JsonReader::Kind::Number},  {"\"s\"", JsonReader::Kind::String},
      {"[]", JsonReader::Kind::Array},   {"{}", JsonReader::Kind::Object},
  };
  for (const auto& row : rows) {
    JsonReader r(row.text);
    auto kind = r.peek();
    ASSERT_TRUE(kind.has_value()) << row.text;
    EXPECT_EQ(*kind, row.kind) << row.text;
  }
  // The typed readers leave a mismatched value unread and leave out untouched, so after all three
  // fail the 5 is still there for read_value.
  JsonReader number("5");
  std::string out = "unchanged";
  EXPECT_FALSE(*number.read_string(out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_FALSE(*number.begin_object());
  EXPECT_FALSE(*number.begin_array());
  auto five = number.read_value();
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(release_manifest::canonical::describe_found(*five), "integer `5`");
  // The typed readers return false on a kind mismatch, while syntax errors come back as JsonError,
  // with the same messages and positions as the tree reader.
  EXPECT_TRUE(number.finish().has_value());

  JsonReader empty("  ");
  EXPECT_EQ(empty.peek().error(), (JsonError{"EOF while parsing a value", 1, 3}));
  JsonReader bad("?");
  EXPECT_EQ(bad.peek().error(), (JsonError{"expected value", 1, 1}));
  EXPECT_EQ(JsonReader("[").read_value().error(), (JsonError{"EOF while parsing a list", 1, 2}));
}

// Drives the pull reader one step at a time. Any of begin_object, next_key, skip_value or finish
// can fail, and whichever fails first must match parse_json_value. A trailing comma is reported by
// next_key. Text after `}` is reported by finish. A bad value nested in an array is reported from
// inside skip_value ("{\"a\":[1,]}" at column 9).
TEST(JsonPullReader, SameMessagesAsTheTreeReader) {
  struct Row {
    std::string text;
    JsonError error;
  };
  // Read member by member with skip_value, element by element in arrays.
  const Row rows[] = {
      {"{", {"EOF while parsing an object", 1, 2}},
      {"{\"a\":1,}", {"trailing comma", 1, 8}},
      {"{\"a\":1 \"b\":2}", {"expected `,` or `}`", 1, 8}},
      {"{1:2}", {"key must be a string", 1, 2}},
      {"{\"a\" 1}", {"expected `:`", 1, 6}},
      {"{\"a\"", {"EOF while parsing an object", 1, 5}},
      {"{\"a\":1,", {"EOF while parsing a value", 1, 8}},
      {"{\"a\\x\":1}", {"invalid escape", 1, 5}},
      {"{\"a\":1} x", {"trailing characters", 1, 9}},
      {"{\"a\":[1,]}", {"trailing comma", 1, 9}},
  };
  for (const auto& row : rows) {
    JsonReader r(row.text);
    // result is set on every exit path, so the ASSERT below passes only when some step actually
    // failed.
    std::expected<void, JsonError> result;
    auto opened = r.begin_object();
    if (!opened) {
      result = std::unexpected(opened.error());
    } else {
      std::string key;
      for (;;) {
        auto more = r.next_key(key);
        if (!more) {
          result = std::unexpected(more.error());
          break;
        }
        if (!*more) {
          result = r.finish();
          break;
        }
        auto skipped = r.skip_value();
        if (!skipped) {
          result = skipped;
          break;
        }
      }
    }
    ASSERT_FALSE(result.has_value()) << row.text;
    EXPECT_EQ(result.error(), row.error) << row.text << ": " << result.error().text();
    auto tree = parse_json_value(row.text);
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error(), row.error) << row.text;
  }

  // Arrays follow the same protocol: next_element returns true before each element and false at
  // `]`.
  const Row list_rows[] = {
      {"[", {"EOF while parsing a list", 1, 2}}, {"[1,]", {"trailing comma", 1, 4}},
      {"[1 2]", {"expected `,` or `]`", 1, 4}},  {"[1,", {"EOF while parsing a value", 1, 4}},
      {"[,1]", {"expected value", 1, 2}},
  };
  for (const auto& row : list_rows) {
    JsonReader r(row.text);
    std::expected<void, JsonError> result;
    ASSERT_TRUE(*r.begin_array());
    for (;;) {
      auto more = r.next_element();
      if (!more) {
        result = std::unexpected(more.error());
        break;
      }
      if (!*more) {
        result = r.finish();
        break;
      }
      auto skipped = r.skip_value();
      if (!skipped) {
        result = skipped;
        break;
      }
    }
    ASSERT_FALSE(result.has_value()) << row.text;
    EXPECT_EQ(result.error(), row.error) << row.text << ": " << result.error().text();
  }
}

// begin_array counts containers opened so far. After 127 opens the depth is 127, and the 128th `[`
// is refused at column 128.
TEST(JsonPullReader, DepthLimitCountsOpenContainers) {
  const std::string deep = nested("[", 127, "[]", "]");
  JsonReader r(deep);
  for (int i = 0; i < 127; ++i) {
    auto opened = r.begin_array();
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(*opened);
    ASSERT_TRUE(*r.next_element());
  }
  EXPECT_EQ(r.depth(), 127u);
  EXPECT_EQ(r.begin_array().error(), (JsonError{"recursion limit exceeded", 1, 128}));
  JsonReader r2(deep);
  for (int i = 0; i < 126; ++i) {
    ASSERT_TRUE(*r2.begin_array());
    ASSERT_TRUE(*r2.next_element());
  }
  // read_value counts from the containers the pull reader already has open. Reading the 127th
  // array, which holds another array, goes over the limit at the same column 128 as opening it by
  // hand.
  auto v = r2.read_value();  // the 127th array holds the 128th
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), (JsonError{"recursion limit exceeded", 1, 128}));
}

// read_value takes parse options, so KeepAll keeps both "a" members. Afterwards the array has no
// more elements, and finish succeeds.
TEST(JsonPullReader, ReadValueKeepAll) {
  JsonReader r(R"([{"a":1,"a":2}])");
  ASSERT_TRUE(*r.begin_array());
  ASSERT_TRUE(*r.next_element());
  JsonParseOptions options;
  options.duplicate_keys = DuplicateKeys::KeepAll;
  auto v = r.read_value(options);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_object().size(), 2u);
  EXPECT_FALSE(*r.next_element());
  EXPECT_TRUE(r.finish().has_value());
}

}  // namespace
