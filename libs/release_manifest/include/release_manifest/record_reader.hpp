#pragma once
// Reading records out of a JsonValue: the shared field rules and error texts of every record reader
// (release records and the install state files alike).
//
// A record reader visits an object's members in ascending key order, reads each known member by its
// field's rule and stops at the first failure; after the last member it reports the first absent
// required field in declaration order. Errors carry no position (line 0) and never name the record
// element that failed.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/try.hpp"
#include "release_manifest/canonical.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/error.hpp"
#include "release_manifest/version.hpp"

namespace release_manifest::record_reader {

template <typename T>
using ReadResult = std::expected<T, JsonError>;

// How a value met in a document is named in messages ("integer `5`", "sequence", ...).
using canonical::describe_found;

// "missing field `{name}`".
[[nodiscard]] JsonError missing_field(std::string_view name);
// "invalid type: {found}, expected {expected}".
[[nodiscard]] JsonError invalid_type(const JsonValue& found, std::string_view expected);
// "unknown field `{key}`, expected ..." listing `fields` ("`a`", "`a` or `b`", "one of `a`, `b`, `c`").
// Non-printable characters of `key` are escaped.
[[nodiscard]] JsonError unknown_field(std::string_view key, std::span<const std::string_view> fields);
// "duplicate field `{name}`".
[[nodiscard]] JsonError duplicate_field(std::string_view name);

// Field rules. Each takes the member's value (texts are moved out of it).
[[nodiscard]] ReadResult<std::string> read_string(JsonValue& value);
[[nodiscard]] ReadResult<std::uint32_t> read_u32(const JsonValue& value);
[[nodiscard]] ReadResult<std::uint64_t> read_u64(const JsonValue& value);
[[nodiscard]] ReadResult<bool> read_bool(const JsonValue& value);
// A string accepted by parse_sha256_hex; a refused string fails with that parser's full message.
[[nodiscard]] ReadResult<Sha256> read_sha256(const JsonValue& value);
// A string accepted by parse_version; a refused string fails with that parser's full message.
[[nodiscard]] ReadResult<Version> read_version(const JsonValue& value);

// The members of an object record, or "invalid type: {found}, expected {record}" for any other value
// (arrays included: records are never read from the array form).
[[nodiscard]] ReadResult<JsonValue::Object*> expect_object(JsonValue& value, std::string_view record);

// One field of a record type R: its JSON name, whether it must be present, and how its value is read
// into the record.
template <typename R>
struct Field {
  std::string_view name;
  bool required = true;
  ReadResult<void> (*read)(R& record, JsonValue& value) = nullptr;
};

enum class UnknownMembers : std::uint8_t { Skip, Refuse };

// Reads `value` as a record named `record` (e.g. "struct FileEntry") with `fields` in declaration
// order. Absent optional fields keep the value they have in `R{}`. With UnknownMembers::Refuse an
// unknown member fails at once with unknown_field().
template <typename R, std::size_t N>
[[nodiscard]] ReadResult<R> read_record(JsonValue& value, std::string_view record,
                                        const std::array<Field<R>, N>& fields,
                                        UnknownMembers unknown = UnknownMembers::Skip) {
  static_assert(N <= 32);
  TSM_TRY_ASSIGN(auto members, expect_object(value, record));
  R result{};
  std::bitset<N> seen;
  for (JsonMember& member : *members) {
    std::size_t index = 0;
    while (index < N && fields[index].name != member.key) {
      ++index;
    }
    if (index == N) {
      if (unknown == UnknownMembers::Refuse) {
        std::array<std::string_view, N> names;
        for (std::size_t i = 0; i < N; ++i) {
          names[i] = fields[i].name;
        }
        return std::unexpected(unknown_field(member.key, names));
      }
      continue;
    }
    TSM_TRY(fields[index].read(result, member.value));
    seen.set(index);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen.test(i)) {
      return std::unexpected(missing_field(fields[i].name));
    }
  }
  return result;
}

// Stores the result of a field rule into `target`, passing its error on.
template <typename T, typename U>
[[nodiscard]] ReadResult<void> assign(T& target, ReadResult<U> read) {
  TSM_TRY(read);
  target = std::move(*read);
  return {};
}

}  // namespace release_manifest::record_reader
