#pragma once
// A strict pull reader over one JSON document, for readers that must take a record straight from its
// bytes and report their own faults with a position (`manifest.sig`: "duplicate field",
// "unknown field", "missing field" with line and column; later the state files and `locales.json`).
//
// It is the same reader as parse_json_value (same grammar, messages and positions, see canonical.hpp)
// taken one step at a time. Typical use for an object record:
//
//   JsonReader r(bytes);
//   auto kind = r.peek();                        // skips white space; "EOF while parsing a value" ...
//   if (*kind != JsonReader::Kind::Object) { auto v = r.read_value(); /* "invalid type: " +
//                                                   describe_found(*v) ... r.error_here(...) */ }
//   (void)r.begin_object();
//   std::string key;
//   while (*r.next_key(key)) {                   // false once the object's `}` is read
//     std::size_t at = r.offset();               // just after the member's `:`
//     if (seen) return r.error_at(at, "duplicate field `" + key + "`");
//     std::string text;
//     if (!*r.read_string(text)) { auto v = r.read_value(); ... }
//   }
//   ... "missing field" with r.error_here(...) ...
//   r.finish();                                  // "trailing characters"
//
// Every call that returns an error leaves the reader at the fault; the reader must not be used further.
// The calls must follow the document's structure: after next_key() gave a key, the member's value must be
// read (read_value, skip_value, read_string, begin_object or begin_array) before the next next_key().

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "release_manifest/canonical.hpp"
#include "release_manifest/error.hpp"

namespace release_manifest::canonical {

class JsonReader {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  // The reader keeps pointers into `bytes`, which must outlive it.
  explicit JsonReader(std::span<const std::uint8_t> bytes);
  explicit JsonReader(std::string_view bytes);

  // Skips white space and tells the kind of the value that starts there, by its first byte alone.
  // Errors: "EOF while parsing a value", "expected value".
  [[nodiscard]] std::expected<Kind, JsonError> peek();

  // Reads the next value whole (any kind, nested containers within the depth limit).
  [[nodiscard]] std::expected<JsonValue, JsonError> read_value(const JsonParseOptions& options = {});
  // Reads the next value whole and drops it (still checked in full).
  [[nodiscard]] std::expected<void, JsonError> skip_value();
  // When the next value is a string: reads it into `out` and gives true. Otherwise gives false and
  // reads nothing (the value can then be read with read_value, say to describe it).
  [[nodiscard]] std::expected<bool, JsonError> read_string(std::string& out);

  // When the next value is an object: reads its `{` and gives true; otherwise false, nothing read.
  // "recursion limit exceeded" when it would be the 128th open container.
  [[nodiscard]] std::expected<bool, JsonError> begin_object();
  // Inside an object: reads the `,` before a further member, the member's key and its `:`, and gives
  // true with the key in `key`; or reads the object's `}` and gives false. Errors: "EOF while parsing an
  // object", "expected `,` or `}`", "trailing comma", "key must be a string", "expected `:`",
  // "EOF while parsing a value" and the string errors.
  [[nodiscard]] std::expected<bool, JsonError> next_key(std::string& key);

  // When the next value is an array: reads its `[` and gives true; otherwise false, nothing read.
  [[nodiscard]] std::expected<bool, JsonError> begin_array();
  // Inside an array: reads the `,` before a further element and gives true (the element is then read
  // by the caller); or reads the array's `]` and gives false. Errors: "EOF while parsing a list",
  // "expected `,` or `]`", "trailing comma", "EOF while parsing a value".
  [[nodiscard]] std::expected<bool, JsonError> next_element();

  // After the document's one value: only white space may follow, else "trailing characters".
  [[nodiscard]] std::expected<void, JsonError> finish();

  // The byte offset at which the reader stands: the first byte not yet read.
  [[nodiscard]] std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  // A JsonError with `message` and the line and column of byte `offset` (at most the input's size).
  [[nodiscard]] JsonError error_at(std::size_t offset, std::string message) const;
  // error_at(offset(), message).
  [[nodiscard]] JsonError error_here(std::string message) const { return error_at(offset(), std::move(message)); }
  // The number of arrays and objects currently open.
  [[nodiscard]] std::size_t depth() const { return open_.size(); }

 private:
  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  // Per open container, innermost last: true while it has had no element yet.
  std::vector<bool> open_;
};

}  // namespace release_manifest::canonical

namespace release_manifest {
using canonical::JsonReader;
}
