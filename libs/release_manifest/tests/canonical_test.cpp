// The canonical writer and the canonical check, with golden bytes written out by hand
// (independent of the writer), and the value descriptions of the record readers.
#include "release_manifest/canonical.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using release_manifest::ReleaseError;
using namespace release_manifest::canonical;

const char* const kFloatMessage = "JSON value not allowed in canonical form: floating-point number";

// Runs the writer and records a failure without stopping the test when it refuses. It then gives
// "<error>" rather than dereferencing an empty result, so the golden comparison that follows fails
// as well.
std::string canonical(const JsonValue& v) {
  auto out = to_canonical_json(v);
  EXPECT_TRUE(out.has_value());
  return out ? *out : std::string("<error>");
}

// u covers the whole unsigned range from 0 to 2^64-1. Values below zero must go through
// negative_integer, which is a separate type in JsonValue.
JsonValue u(std::uint64_t n) { return JsonValue::unsigned_integer(n); }
JsonValue s(std::string text) { return JsonValue::string(std::move(text)); }

// Integers are written as plain decimal at both ends of their ranges. The largest u64 and the
// smallest i64 come out digit for digit, with no exponent and no float form.
TEST(CanonicalWriter, ScalarsGolden) {
  EXPECT_EQ(canonical(JsonValue::null()), "null");
  EXPECT_EQ(canonical(JsonValue::boolean(true)), "true");
  EXPECT_EQ(canonical(JsonValue::boolean(false)), "false");
  EXPECT_EQ(canonical(u(0)), "0");
  EXPECT_EQ(canonical(u(42)), "42");
  EXPECT_EQ(canonical(u(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(canonical(JsonValue::negative_integer(-1)), "-1");
  EXPECT_EQ(canonical(JsonValue::negative_integer(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(canonical(JsonValue::array({})), "[]");
  EXPECT_EQ(canonical(JsonValue::object({})), "{}");
}

TEST(CanonicalWriter, StringsGolden) {
  struct Row {
    std::string text;
    std::string golden;
  };
  // The last row puts escapes between long plain runs, so an escape in the middle of the text must
  // land at the right place.
  const Row rows[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x02\x03\x04\x05\x06\x07", R"("\u0001\u0002\u0003\u0004\u0005\u0006\u0007")"},
      {"\x0b\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
       R"("\u000b\u000e\u000f\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")"},
      {" \x7f", "\" \x7f\""},
      {"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\""},
      {"0123456789abcdef\"0123456789abcdef\\0123456789abcdef\x1f",
       R"("0123456789abcdef\"0123456789abcdef\\0123456789abcdef\u001f")"},
  };
  // Each row goes through the whole writer and through write_json_string. Starting from "prefix:"
  // shows that write_json_string appends after existing text instead of replacing it.
  for (const auto& row : rows) {
    EXPECT_EQ(canonical(s(row.text)), row.golden);
    std::string out = "prefix:";
    write_json_string(out, row.text);
    EXPECT_EQ(out, "prefix:" + row.golden);
  }
}

TEST(CanonicalWriter, MemberOrderGolden) {
  // Keys sort by raw bytes, not by letter. "B" (0x42) comes before "a" (0x61), and "a" comes
  // before its extension "aa". The two-byte key starting 0xC3 comes after every ASCII key.
  JsonValue v = JsonValue::object({
      {"\xc3\xa9", u(4)},
      {"aa", u(3)},
      {"a", u(2)},
      {"B", u(1)},
  });
  EXPECT_EQ(canonical(v), "{\"B\":1,\"a\":2,\"aa\":3,\"\xc3\xa9\":4}");
  // A value whose members were put out of order through as_object() is still written sorted.
  JsonValue w = JsonValue::object({});
  // as_object() gives mutable access, so members can be pushed in any order. The writer must
  // therefore sort at write time rather than trust the order the factory made. The empty key sorts
  // first.
  w.as_object().push_back({"z", u(1)});
  w.as_object().push_back({"m", JsonValue::array({u(1), JsonValue::null()})});
  w.as_object().push_back({"", JsonValue::object({})});
  EXPECT_EQ(canonical(w), R"({"":{},"m":[1,null],"z":1})");
}

TEST(CanonicalWriter, NestedGolden) {
  // Sorting applies at every depth: inside "signed" the output order is channel, format, sequence,
  // version whatever the input order. Arrays keep their element order.
  const JsonValue v = JsonValue::object({
      {"signed",
       JsonValue::object({{"version", s("1.4.0")}, {"sequence", u(7)}, {"format", u(1)}, {"channel", s("stable")}})},
      {"signature", JsonValue::object({{"key_id", s("0123456789abcdef")}, {"algorithm", s("ed25519")}})},
      {"list", JsonValue::array({JsonValue::array({}), JsonValue::negative_integer(-5), JsonValue::boolean(false)})},
  });
  EXPECT_EQ(canonical(v), R"({"list":[[],-5,false],"signature":{"algorithm":"ed25519","key_id":"0123456789abcdef"},)"
                          R"("signed":{"channel":"stable","format":1,"sequence":7,"version":"1.4.0"}})");
}

// Every float is refused, including integral ones such as 1.0, both signed zeros, NaN and floats
// buried inside arrays or nested objects. Each gives kind NonCanonicalValue with the fixed text
// "floating-point number".
TEST(CanonicalWriter, FloatsAreRefused) {
  for (const JsonValue& v : {JsonValue::floating(1.0), JsonValue::floating(0.0), JsonValue::floating(-0.0),
                             JsonValue::floating(std::nan("")), JsonValue::array({u(1), JsonValue::floating(2.5)}),
                             JsonValue::object({{"a", JsonValue::object({{"deep", JsonValue::floating(1e300)}})}})}) {
    auto out = to_canonical_json(v);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, ReleaseError::Kind::NonCanonicalValue);
    EXPECT_EQ(out.error().text, "floating-point number");
    EXPECT_EQ(out.error().message(), kFloatMessage);
  }
  // write_canonical_json appends, and leaves the partial form on an error.
  std::string out = "x";
  ASSERT_TRUE(write_canonical_json(out, JsonValue::array({u(1)})).has_value());
  EXPECT_EQ(out, "x[1]");
  auto failed = write_canonical_json(out, JsonValue::array({u(2), JsonValue::floating(1.5)}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), kFloatMessage);
  // Only the first four characters are compared. This proves the earlier content survives a failed
  // write without fixing what the partial tail looks like.
  EXPECT_EQ(out.substr(0, 4), "x[1]");
}

// Canonical means the text parses and re-encodes to the same bytes, NotCanonical means it is valid
// JSON whose re-encoding differs, Float means it holds a number that can only be read as a float,
// and Json means it fails to parse.
enum class Expect { Canonical, NotCanonical, Float, Json };

struct CheckRow {
  std::string text;
  Expect expect;
};

TEST(CanonicalCheck, EdgeCasesOfPart1104) {
  // The float rows with members out of order or leading white space still report Float, so the
  // float check runs before the byte comparison. "[01]" and a lone 0xFF byte are parse errors.
  const CheckRow rows[] = {
      {R"({"b":1,"a":2})", Expect::NotCanonical},
      {R"({"a":2,"b":1})", Expect::Canonical},
      {R"({"a":1,"a":2})", Expect::NotCanonical},
      {R"({"a":2,"a":2})", Expect::NotCanonical},
      {"{\"a\":1}\n", Expect::NotCanonical},
      {" {\"a\":1}", Expect::NotCanonical},
      {"{\"a\":1}\t", Expect::NotCanonical},
      {"{\"a\": 1}", Expect::NotCanonical},
      {"[1.0]", Expect::Float},
      {"[1e2]", Expect::Float},
      {"[-0]", Expect::Float},
      {"[0.5]", Expect::Float},
      {"[0]", Expect::Canonical},
      {"[-1]", Expect::Canonical},
      {"18446744073709551615", Expect::Canonical},
      {"-9223372036854775808", Expect::Canonical},
      {"18446744073709551616", Expect::Float},
      {"-9223372036854775809", Expect::Float},
      {R"("\u0041")", Expect::NotCanonical},
      {R"("\/")", Expect::NotCanonical},
      {R"("A")", Expect::Canonical},
      {R"("/")", Expect::Canonical},
      {R"("\u001f")", Expect::Canonical},
      {R"("\u001F")", Expect::NotCanonical},
      {"\"\x7f\"", Expect::Canonical},
      {R"("\u007f")", Expect::NotCanonical},
      {"\"\xc3\xa9\"", Expect::Canonical},
      {R"("\u00e9")", Expect::NotCanonical},
      {R"("\ud83d\ude00")", Expect::NotCanonical},
      {"\"\xf0\x9f\x98\x80\"", Expect::Canonical},
      {R"("\n\t\"\\\b\f\r")", Expect::Canonical},
      {R"("\u000a")", Expect::NotCanonical},
      {R"("\u0000")", Expect::Canonical},
      {R"("\u000b")", Expect::Canonical},
      {"{\"B\":1,\"a\":2,\"aa\":3,\"\xc3\xa9\":4}", Expect::Canonical},
      {"{\"a\":2,\"B\":1,\"aa\":3,\"\xc3\xa9\":4}", Expect::NotCanonical},
      {"{\"B\":1,\"a\":2,\"\xc3\xa9\":4,\"aa\":3}", Expect::NotCanonical},
      {"{\"aa\":1,\"a\":2}", Expect::NotCanonical},
      {"{}", Expect::Canonical},
      {"[]", Expect::Canonical},
      {"{ }", Expect::NotCanonical},
      {"[ ]", Expect::NotCanonical},
      {"null", Expect::Canonical},
      {"true", Expect::Canonical},
      {"[true,false,null]", Expect::Canonical},
      {"[true, false]", Expect::NotCanonical},
      {"-0", Expect::Float},
      {"1E2", Expect::Float},
      {R"({"files":[],"format":1,"unknown":{"note":[1,2.5]}})", Expect::Float},
      {R"({"a":1.5,"b":1})", Expect::Float},
      {R"({"b":1,"a":1.5})", Expect::Float},  // the float is reported before any comparison
      {" 1.5", Expect::Float},
      {"", Expect::Json},
      {"{", Expect::Json},
      {"[01]", Expect::Json},
      {"\"\xff\"", Expect::Json},
  };
  for (const auto& row : rows) {
    auto r = check_canonical(row.text);
    switch (row.expect) {
      case Expect::Canonical:
        ASSERT_TRUE(r.has_value()) << row.text << ": " << r.error().message();
        // Round trip: writing the returned value must reproduce the input byte for byte.
        EXPECT_EQ(canonical(*r), row.text);
        break;
      case Expect::NotCanonical:
        ASSERT_FALSE(r.has_value()) << row.text;
        EXPECT_EQ(r.error().kind, ReleaseError::Kind::NotCanonical) << row.text;
        // Every NotCanonical failure carries one fixed message, with no position and no hint of
        // where the bytes differ.
        EXPECT_EQ(r.error().message(), "manifest is not canonical JSON (re-encoded bytes differ)");
        break;
      case Expect::Float:
        ASSERT_FALSE(r.has_value()) << row.text;
        EXPECT_EQ(r.error().kind, ReleaseError::Kind::NonCanonicalValue) << row.text;
        EXPECT_EQ(r.error().message(), kFloatMessage);
        break;
      case Expect::Json:
        ASSERT_FALSE(r.has_value()) << row.text;
        // Only the kind is checked here, since the parse error text and position vary by row.
        EXPECT_EQ(r.error().kind, ReleaseError::Kind::Json) << row.text;
        break;
    }
  }
}

TEST(CanonicalCheck, JsonErrorKeepsItsPosition) {
  auto r = check_canonical(std::string_view("{\"a\":1,\n}"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ReleaseError::Kind::Json);
  EXPECT_EQ(r.error().json, (release_manifest::JsonError{"trailing comma", 2, 1}));
  EXPECT_EQ(r.error().message(), "manifest is not valid JSON: trailing comma at line 2 column 1");
}

TEST(CanonicalCheck, AManifestGolden) {
  // Written out by hand: members in byte order, no white space, no final line feed.
  const std::string golden = R"({"channel":"stable","client_exe":"client/game.exe","created":"2024-05-01T12:00:00Z",)"
                             R"("files":[{"exec":true,"path":"client/game.exe","sha256":")"
                             "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
                             R"(","size":3},{"exec":false,"path":"client/data/\u00e9.pak","sha256":")"
                             "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
                             R"(","size":0}],"format":1,"launcher":null,"min_launcher_version":"0.4.0",)"
                             R"("news":[{"body":"Line one\nLine two","date":"2024-05-01","l10n":{"ru":{"body":")"
                             "\xd0\xa2\xd0\xb5\xd0\xba\xd1\x81\xd1\x82"
                             R"(","title":")"
                             "\xd0\x97\xd0\xb0\xd0\xb3\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xb2\xd0\xbe\xd0\xba"
                             R"("}},"title":"Title"}],"product":"Tesmir Online","version":"1.4.0"})";
  auto r = check_canonical(golden);
  ASSERT_FALSE(r.has_value());  // "\u00e9" is not the canonical form of é
  EXPECT_EQ(r.error().kind, ReleaseError::Kind::NotCanonical);
  std::string fixed = golden;
  // Swapping the six-character escape for the two raw UTF-8 bytes is the only change needed,
  // because the rest of the golden is already sorted and has no white space.
  fixed.replace(fixed.find("\\u00e9"), 6, "\xc3\xa9");
  auto ok = check_canonical(fixed);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->find("files")->as_array().size(), 2u);
  // The parsed path holds the decoded raw bytes, not the escape text.
  EXPECT_EQ(ok->find("files")->as_array()[1].find("path")->as_string(), "client/data/\xc3\xa9.pak");
  EXPECT_EQ(*ok->find("format"), u(1));
}

// describe_found gives the wording for found values. Scalars show their value in backticks,
// strings are quoted with \n and \" escapes, and containers are named only "sequence" or "map",
// with no content. Integral floats keep ".0" so that they read differently from integers.
TEST(Describe, FoundValues) {
  struct Row {
    JsonValue value;
    std::string text;
  };
  const Row rows[] = {
      {JsonValue::null(), "null"},
      {JsonValue::boolean(true), "boolean `true`"},
      {JsonValue::boolean(false), "boolean `false`"},
      {u(5), "integer `5`"},
      {u(18446744073709551615ull), "integer `18446744073709551615`"},
      {JsonValue::negative_integer(-1), "integer `-1`"},
      {JsonValue::negative_integer(std::numeric_limits<std::int64_t>::min()), "integer `-9223372036854775808`"},
      {JsonValue::floating(1.5), "floating point `1.5`"},
      {JsonValue::floating(1.0), "floating point `1.0`"},
      {JsonValue::floating(1e20), "floating point `1e20`"},
      {JsonValue::floating(18446744073709551616.0), "floating point `18446744073709551616.0`"},
      {JsonValue::floating(1.8446744073709552e25), "floating point `1.8446744073709552e25`"},
      {s("x"), "string \"x\""},
      {s("12"), "string \"12\""},
      {s("a\nb\"c"), R"(string "a\nb\"c")"},
      {s(""), "string \"\""},
      {JsonValue::array({u(1)}), "sequence"},
      {JsonValue::array({}), "sequence"},
      {JsonValue::object({}), "map"},
      {JsonValue::object({{"a", u(1)}}), "map"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe_found(row.value), row.text);
}

// Integral values keep a trailing ".0", and exponents are written with no "+" and no padding. 2^64
// is written with all its digits while 1e20 and 1e21 use the exponent form. Non-finite values come
// out as inf, -inf and NaN.
TEST(Describe, FloatForm) {
  struct Row {
    double value;
    const char* text;
  };
  const Row rows[] = {
      {1.5, "1.5"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {123456789.0, "123456789.0"},
      {1e20, "1e20"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {-2.5e-300, "-2.5e-300"},
      {1e-7, "1e-7"},
      {0.001, "0.001"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {18446744073709551616.0, "18446744073709551616.0"},
      {1.8446744073709552e25, "1.8446744073709552e25"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& row : rows) EXPECT_EQ(format_float(row.value), row.text) << row.text;
  // Every finite form reads back as the same number.
  for (double d : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-200, 123.456e78, 9007199254740993.0, 5e-324}) {
    auto v = parse_json_value(format_float(d));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->as_float(), d);
  }
}

// object() sorts by key, and for a repeated key the last value wins: "a" ends as 4 and "b" as 3.
// find gives nullptr for an absent key, including the empty key, and for any non-object. Writing
// through the pointer it returns changes only the copy w, so v and w compare unequal.
TEST(JsonValue, ObjectFactorySortsAndKeepsTheLast) {
  const JsonValue v = JsonValue::object({{"b", u(1)}, {"a", u(2)}, {"b", u(3)}, {"a", u(4)}, {"c", u(5)}});
  ASSERT_EQ(v.as_object().size(), 3u);
  EXPECT_EQ(v.as_object()[0], (JsonMember{"a", u(4)}));
  EXPECT_EQ(v.as_object()[1], (JsonMember{"b", u(3)}));
  EXPECT_EQ(v.as_object()[2], (JsonMember{"c", u(5)}));
  EXPECT_EQ(*v.find("b"), u(3));
  EXPECT_EQ(v.find(""), nullptr);
  EXPECT_EQ(v.find("d"), nullptr);
  EXPECT_EQ(u(1).find("a"), nullptr);
  JsonValue w = v;
  *w.find("a") = s("changed");
  EXPECT_EQ(w.find("a")->as_string(), "changed");
  EXPECT_NE(w, v);
}

// Equality compares the type as well as the number, so unsigned 1, negative -1 and float 1.0 all
// differ. floating(3) stays Float even though its value is integral. A default-constructed value
// is null.
TEST(JsonValue, EqualityAndTypes) {
  EXPECT_EQ(JsonValue(), JsonValue::null());
  EXPECT_NE(u(1), JsonValue::negative_integer(-1));
  EXPECT_NE(u(1), JsonValue::floating(1.0));
  EXPECT_NE(s("1"), u(1));
  EXPECT_EQ(JsonValue::array({u(1), s("x")}), JsonValue::array({u(1), s("x")}));
  EXPECT_EQ(u(3).type(), JsonValue::Type::Unsigned);
  EXPECT_EQ(JsonValue::negative_integer(-3).type(), JsonValue::Type::Negative);
  EXPECT_EQ(JsonValue::floating(3).type(), JsonValue::Type::Float);
  EXPECT_EQ(s("").type(), JsonValue::Type::String);
  EXPECT_EQ(JsonValue::array({}).type(), JsonValue::Type::Array);
  EXPECT_EQ(JsonValue::object({}).type(), JsonValue::Type::Object);
  EXPECT_TRUE(JsonValue().is_null());
}

}  // namespace
