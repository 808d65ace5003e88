/*
 * Builds the JsonError messages shared by the record readers and reads scalar JSON values into
 * typed results. Each reader checks the value's type first and, on a mismatch, reports what it
 * found and what it expected. Out-of-range numbers, and strings that fail digest or version
 * parsing, get their own messages instead.
 */
#include "release_manifest/record_reader.hpp"

#include <initializer_list>
#include <string>

namespace release_manifest::record_reader {
namespace {

// Joins the pieces into one text (one allocation, and no chain of temporary strings).
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

}  // namespace
// For example, name "path" gives "missing field `path`".
JsonError missing_field(std::string_view name) { return JsonError{concat({"missing field `", name, "`"})}; }

JsonError invalid_type(const JsonValue& found, std::string_view expected) {
  return JsonError{concat({"invalid type: ", describe_found(found), ", expected ", expected})};
}

JsonError unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  // Only the key is passed through escape_text; the field names come from the caller's table and
  // are used as they are.
  std::string message = concat({"unknown field `", escape_text(key), "`, expected "});
  if (fields.empty()) {
    message += "nothing";
  } else if (fields.size() == 1) {
    message += concat({"`", fields[0], "`"});
  } else if (fields.size() == 2) {
    message += concat({"`", fields[0], "` or `", fields[1], "`"});
  } else {
    // With three or more fields the names are listed with commas. For example, the signature
    // file's table gives "expected one of `algorithm`, `key_id`, `signature`".
    message += "one of ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i != 0) {
        message += ", ";
      }
      message += concat({"`", fields[i], "`"});
    }
  }
  return JsonError{std::move(message)};
}

JsonError duplicate_field(std::string_view name) { return JsonError{concat({"duplicate field `", name, "`"})}; }

ReadResult<std::string> read_string(JsonValue& value) {
  if (value.type() != JsonValue::Type::String) {
    return std::unexpected(invalid_type(value, "a string"));
  }
  // The text is moved out, so the caller must not read this string from value again.
  return std::move(value.as_string());
}

ReadResult<std::uint32_t> read_u32(const JsonValue& value) {
  // Negative numbers are a separate JSON type. They count as the right type but a wrong value.
  const bool negative = value.type() == JsonValue::Type::Negative;
  if (value.type() != JsonValue::Type::Unsigned && !negative) return std::unexpected(invalid_type(value, "u32"));
  // A negative number, or one above 0xFFFFFFFF such as 4294967296, gives "invalid value" rather
  // than "invalid type".
  if (negative || value.as_unsigned() > 0xFFFFFFFFu) {
    return std::unexpected(JsonError{concat({"invalid value: ", describe_found(value), ", expected u32"})});
  }
  return static_cast<std::uint32_t>(value.as_unsigned());
}

ReadResult<std::uint64_t> read_u64(const JsonValue& value) {
  // Every Unsigned value fits in u64, so only negatives and non-numbers fail here.
  if (value.type() == JsonValue::Type::Unsigned) return value.as_unsigned();
  if (value.type() == JsonValue::Type::Negative) {
    return std::unexpected(JsonError{concat({"invalid value: ", describe_found(value), ", expected u64"})});
  }
  return std::unexpected(invalid_type(value, "u64"));
}

ReadResult<bool> read_bool(const JsonValue& value) {
  if (value.type() != JsonValue::Type::Bool) {
    return std::unexpected(invalid_type(value, "a boolean"));
  }
  return value.as_bool();
}

ReadResult<Sha256> read_sha256(const JsonValue& value) {
  if (value.type() != JsonValue::Type::String) {
    return std::unexpected(invalid_type(value, "a string"));
  }
  auto digest = digest::parse_sha256_hex(value.as_string());
  if (!digest) {
    // A failure to parse the hex keeps the digest parser's own message.
    return std::unexpected(JsonError{digest.error().message()});
  }
  return *digest;
}

ReadResult<Version> read_version(const JsonValue& value) {
  if (value.type() != JsonValue::Type::String) {
    return std::unexpected(invalid_type(value, "a string"));
  }
  auto parsed = version::parse_version(value.as_string());
  if (!parsed) {
    return std::unexpected(JsonError{parsed.error().message()});
  }
  return *parsed;
}

ReadResult<JsonValue::Object*> expect_object(JsonValue& value, std::string_view record) {
  if (value.type() != JsonValue::Type::Object) {
    return std::unexpected(invalid_type(value, record));
  }
  // The pointer refers into value and stays valid only while value lives and keeps its object.
  return &value.as_object();
}

}  // namespace release_manifest::record_reader
