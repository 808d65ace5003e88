#pragma once
// The generic JSON value, the strict JSON reader that produces it, and the canonical writer whose
// bytes the release signatures cover.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "release_manifest/error.hpp"

namespace release_manifest::canonical {

struct JsonMember;
namespace detail {
struct JsonAccess;
}

class JsonValue {
 public:
  enum class Type : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  using Array = std::vector<JsonValue>;
  // Members in ascending byte order of their keys, each key once.
  using Object = std::vector<JsonMember>;

  JsonValue() = default;  // null
  [[nodiscard]] static JsonValue null();
  [[nodiscard]] static JsonValue boolean(bool value);
  [[nodiscard]] static JsonValue unsigned_integer(std::uint64_t value);
  // `value` must be negative.
  [[nodiscard]] static JsonValue negative_integer(std::int64_t value);
  [[nodiscard]] static JsonValue floating(double value);
  [[nodiscard]] static JsonValue string(std::string value);
  [[nodiscard]] static JsonValue array(Array elements);
  // Sorts the members by key; of repeated keys the last one is kept.
  [[nodiscard]] static JsonValue object(Object members);

  [[nodiscard]] Type type() const { return static_cast<Type>(value_.index()); }
  [[nodiscard]] bool is_null() const { return type() == Type::Null; }

  // Accessors; each requires the matching type().
  [[nodiscard]] bool as_bool() const { return std::get<bool>(value_); }
  [[nodiscard]] std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(value_); }
  [[nodiscard]] std::int64_t as_negative() const { return std::get<std::int64_t>(value_); }
  [[nodiscard]] double as_float() const { return std::get<double>(value_); }
  [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(value_); }
  [[nodiscard]] std::string& as_string() { return std::get<std::string>(value_); }
  [[nodiscard]] const Array& as_array() const { return std::get<Array>(value_); }
  [[nodiscard]] Array& as_array() { return std::get<Array>(value_); }
  [[nodiscard]] const Object& as_object() const { return std::get<Object>(value_); }
  [[nodiscard]] Object& as_object() { return std::get<Object>(value_); }

  // The member with this key of an object, or nullptr (also when this is no object).
  [[nodiscard]] const JsonValue* find(std::string_view key) const;
  [[nodiscard]] JsonValue* find(std::string_view key);

  friend bool operator==(const JsonValue&, const JsonValue&);

 private:
  friend struct detail::JsonAccess;
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> value_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

// Defined here, where JsonMember is complete (clang instantiates the variant's members eagerly).
inline JsonValue JsonValue::null() { return {}; }

// What the reader does with a key that occurs more than once within one object.
enum class DuplicateKeys : std::uint8_t {
  // The member that comes last replaces the earlier ones; the object holds each key once.
  KeepLast,
  // Every member is kept. The object's members are still in ascending byte order of their keys, and the
  // members of a repeated key stand next to each other in document order. For readers that must refuse
  // a repeated field ("duplicate field `{name}`") while another object takes the last one (the launcher's
  // state files): see find_repeated_key. `find` gives the last
  // of the members with the key, and the canonical writer writes every member.
  KeepAll,
};

struct JsonParseOptions {
  DuplicateKeys duplicate_keys = DuplicateKeys::KeepLast;
};

// Reads the one JSON document in `bytes` (UTF-8, no byte-order mark). Errors carry line and column:
// line = 1 + the line feeds before the byte at which the fault is found, column = that byte's 1-based
// offset within its line (at the end of the input: one past the last byte). The fault byte is the one that
// cannot continue the document (for "number out of range": the number's first byte; for "lone leading
// surrogate in hex escape": the `\` of the escape that holds the unpaired surrogate). Numbers: integers
// without fraction and exponent are Unsigned (0 to 2^64-1) or Negative (-1 to -2^63); every other
// number (-0, fractions, exponents, integers beyond those ranges) is Float, correctly rounded; a finite
// number too large for a double is "number out of range", one too small is 0.0. Nesting deeper than 127
// arrays or objects is "recursion limit exceeded". Strings keep U+0000 from `\u0000`.
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_value(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_value(std::string_view bytes);
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_value(std::span<const std::uint8_t> bytes,
                                                                   const JsonParseOptions& options);
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_value(std::string_view bytes,
                                                                   const JsonParseOptions& options);

// The first member whose key equals the key of the member before it (so the second occurrence of the
// first repeated key in byte order), or nullptr. Only an object read with DuplicateKeys::KeepAll (or
// filled through as_object()) can hold one.
[[nodiscard]] const JsonMember* find_repeated_key(const JsonValue::Object& members);

// The record readers' description of a value met ("found" in "invalid type: {found}, expected {what}"): "null",
// "boolean `true`", "integer `5`", "integer `-3`", "floating point `1.5`", "string " + quote_text(text), "sequence",
// "map".
[[nodiscard]] std::string describe_found(const JsonValue& value);

// A double in its shortest form that reads back as the same number, always with a fraction or an
// exponent: "1.5", "1.0", "-0.0", "1e20", "1e-7", "1.5e300"; "inf", "-inf", "NaN" for the non-finite.
// Locale-independent.
[[nodiscard]] std::string format_float(double value);

// The canonical bytes of `value`: no white space, members sorted by key bytes, minimal string escapes.
// A floating-point number anywhere is NonCanonicalValue "floating-point number".
[[nodiscard]] std::expected<std::string, ReleaseError> to_canonical_json(const JsonValue& value);
// Appends the canonical form of `value` to `out`; on an error `out` holds a partial form.
[[nodiscard]] std::expected<void, ReleaseError> write_canonical_json(std::string& out, const JsonValue& value);
// Appends `text` as one canonical JSON string.
void write_json_string(std::string& out, std::string_view text);

// Parses `bytes`, re-encodes the value canonically and compares: Json, NonCanonicalValue or NotCanonical
// on failure, the parsed value otherwise.
[[nodiscard]] std::expected<JsonValue, ReleaseError> check_canonical(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<JsonValue, ReleaseError> check_canonical(std::string_view bytes);

}  // namespace release_manifest::canonical

namespace release_manifest {
using canonical::JsonMember;
using canonical::JsonValue;
}  // namespace release_manifest
