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

class JsonValue {
 public:
  enum class Type : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  using Array = std::vector<JsonValue>;
  // Members in ascending byte order of their keys, each key once.
  using Object = std::vector<JsonMember>;

  JsonValue() = default;  // null
  [[nodiscard]] static JsonValue null() { return {}; }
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
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> value_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

// Reads the one JSON document in `bytes` (UTF-8, no byte-order mark). Errors carry line and column.
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_value(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_value(std::string_view bytes);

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

}  // namespace release_manifest::canonical

namespace release_manifest {
using canonical::JsonMember;
using canonical::JsonValue;
}
