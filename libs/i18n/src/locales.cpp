/*
 * Reads the locales table from JSON text into a Locales value and looks locales up by code or by a
 * system language tag. Parsing runs in two passes. First, read_record walks the JSON document
 * against a fixed field table and fills RawFile and its RawLocale entries through a per-record
 * field reader. Then parse_locales checks the raw values (format, code shape, uniqueness, plural
 * rule, separators, source) and moves them into Locale records. Reading errors come back as
 * Kind::Json and rule violations as Kind::Check. find_locale and match_locale return pointers into
 * the table's vector, which stay valid while that vector is not modified or destroyed.
 */
#include "i18n/locales.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "common/try.hpp"
#include "release_manifest/canonical.hpp"
#include "text_util/ascii.hpp"
#include "text_util/escape.hpp"

namespace i18n::locales {
namespace {

using release_manifest::JsonError;
using release_manifest::JsonValue;

template <typename T>
using Read = std::expected<T, JsonError>;

struct RawLocale {
  std::string code;
  std::string name;
  std::string plural;
  std::string group_sep;
  std::uint8_t group_min_digits = 0;
  std::string decimal_sep;
};

// The whole file as read; doc is type-checked but never carried into the Locales result.
struct RawFile {
  std::uint32_t format = 0;
  std::string doc;
  std::string source;
  std::vector<RawLocale> locales;
};

// The order of each table is both the member order the array form must follow and the index the
// field readers switch on, so reordering an entry means changing read_file_field or
// read_locale_field too.
constexpr std::array<std::string_view, 4> kFileFields = {"format", "doc", "source", "locales"};
constexpr std::array<std::string_view, 6> kLocaleFields = {
    "code", "name", "plural", "group_sep", "group_min_digits", "decimal_sep"};

// Reader errors have no source position, so both position numbers are zero; syntax errors from the
// JSON parser carry a real line instead.
[[nodiscard]] std::unexpected<JsonError> reader_error(std::string message) {
  return std::unexpected(JsonError{std::move(message), 0, 0});
}

// The shortest text that reads back as `value`, always with a fraction or an exponent.
[[nodiscard]] std::string float_text(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string raw(buffer, end);
  std::string out;
  // Examples: 4.5 prints as "4.5" and is kept; 1.0 prints as "1" and gains ".0"; 1e-7 prints as
  // "1e-07" and becomes "1e-7".
  const std::size_t e = raw.find('e');
  if (e == std::string::npos) {
    out = raw;
    // The letters 'n' and 'i' catch "nan" and "inf", which must not get a fraction appended.
    if (out.find_first_of(".ni") == std::string::npos) out += ".0";
    return out;
  }
  out = raw.substr(0, e + 1);
  std::string_view exponent = std::string_view(raw).substr(e + 1);
  if (exponent.starts_with('+')) exponent.remove_prefix(1);
  // A '+' is dropped, a '-' kept, and leading zeros removed while at least one digit remains.
  if (exponent.starts_with('-')) {
    out += '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
  return out;
}

// How an unexpected value is named in the reader's type errors.
[[nodiscard]] std::string describe(const JsonValue& value) {
  using Type = JsonValue::Type;
  switch (value.type()) {
    case Type::Null: return "null";
    case Type::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Unsigned: return "integer `" + std::to_string(value.as_unsigned()) + "`";
    case Type::Negative: return "integer `" + std::to_string(value.as_negative()) + "`";
    case Type::Float: return "floating point `" + float_text(value.as_float()) + "`";
    case Type::String: return "string " + release_manifest::quote_text(value.as_string());
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "null";
}

[[nodiscard]] std::unexpected<JsonError> type_error(const JsonValue& value, std::string_view expected) {
  return reader_error("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

[[nodiscard]] Read<std::uint64_t> read_unsigned(const JsonValue& value, std::uint64_t max, std::string_view what) {
  // A number of the right kind but out of range (negative, or above max) is an "invalid value"; a
  // non-integer such as 4.5 or "1" is an "invalid type". With max UINT32_MAX, 4294967296 gives
  // "invalid value: integer `4294967296`, expected u32".
  if (value.type() == JsonValue::Type::Negative ||
      (value.type() == JsonValue::Type::Unsigned && value.as_unsigned() > max)) {
    return reader_error("invalid value: " + describe(value) + ", expected " + std::string(what));
  }
  if (value.type() != JsonValue::Type::Unsigned) return type_error(value, what);
  return value.as_unsigned();
}

[[nodiscard]] Read<std::string> read_string(const JsonValue& value) {
  if (value.type() != JsonValue::Type::String) return type_error(value, "a string");
  return value.as_string();
}

template <std::size_t N>
[[nodiscard]] std::string unknown_field(std::string_view key, const std::array<std::string_view, N>& fields) {
  std::string message = "unknown field `" + std::string(key) + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(fields[i]) + "`";
  }
  return message;
}

// Reads one record field by its index in the record's field table.
template <typename Record>
using FieldReader = std::expected<void, JsonError> (*)(Record& record, std::size_t field, const JsonValue& value);

// Visits an object's members (or an array's elements in field order) and reports the first missing
// required field; `required` flags the fields that have no default.
template <typename Record, std::size_t N>
[[nodiscard]] std::expected<void, JsonError> read_record(const JsonValue& value,
                                                         const std::array<std::string_view, N>& fields,
                                                         const std::array<bool, N>& required, std::string_view name,
                                                         Record& record, FieldReader<Record> read_field) {
  // The array form is positional: it needs exactly N elements and reads each one, so fields that
  // are optional in the object form are required here.
  if (value.type() == JsonValue::Type::Array) {
    const auto& elements = value.as_array();
    if (elements.size() != N) {
      return reader_error("invalid length " + std::to_string(elements.size()) + ", expected " + std::string(name) +
                          " with " + std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < N; ++i) {
      TSM_TRY(read_field(record, i, elements[i]));
    }
    return {};
  }
  // Anything else, such as null or a string, is a type error naming the record, e.g. "expected
  // struct RawFile".
  if (value.type() != JsonValue::Type::Object) return type_error(value, name);
  // The object was read keeping every member of a repeated key; they stand next to each other, the first
  // one first, so a field seen twice is refused after its first value has been read.
  std::array<bool, N> seen{};
  for (const auto& member : value.as_object()) {
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i] == member.key) index = i;
    }
    if (index == N) return reader_error(unknown_field(member.key, fields));
    // The repeat is refused before its value is read, so {"doc": "a", "doc": null} reports the
    // duplicate, while {"doc": null, "doc": "a"} fails on the first value's type.
    if (seen[index]) return reader_error("duplicate field `" + member.key + "`");
    TSM_TRY(read_field(record, index, member.value));
    seen[index] = true;
  }
  // Runs after all present members were read, so a bad value or an unknown key is reported before
  // a missing field.
  for (std::size_t i = 0; i < N; ++i) {
    if (required[i] && !seen[i]) return reader_error("missing field `" + std::string(fields[i]) + "`");
  }
  return {};
}

std::expected<void, JsonError> read_locale_field(RawLocale& raw, std::size_t field, const JsonValue& value) {
  // Index 4 is group_min_digits; the u8 limit makes 256 an "invalid value" error rather than a
  // wrapped byte.
  if (field == 4) {
    TSM_TRY_ASSIGN(auto number, read_unsigned(value, UINT8_MAX, "u8"));
    raw.group_min_digits = static_cast<std::uint8_t>(number);
    return {};
  }
  TSM_TRY_ASSIGN(auto text, read_string(value));
  // Slot 4 is null because the numeric field has already returned above.
  std::string* targets[] = {&raw.code, &raw.name, &raw.plural, &raw.group_sep, nullptr, &raw.decimal_sep};
  *targets[field] = std::move(text);
  return {};
}

std::expected<void, JsonError> read_file_field(RawFile& raw, std::size_t field, const JsonValue& value) {
  switch (field) {
    case 0: {
      TSM_TRY_ASSIGN(auto number, read_unsigned(value, UINT32_MAX, "u32"));
      raw.format = static_cast<std::uint32_t>(number);
      return {};
    }
    case 1:
    case 2: {
      TSM_TRY_ASSIGN(auto text, read_string(value));
      (field == 1 ? raw.doc : raw.source) = std::move(text);
      return {};
    }
    // Index 3, the locale list: each element is read as a record with all six fields required, and
    // the first bad element ends the read with its error.
    default: {
      if (value.type() != JsonValue::Type::Array) return type_error(value, "a sequence");
      for (const auto& element : value.as_array()) {
        RawLocale locale;
        auto read = read_record(element, kLocaleFields, {true, true, true, true, true, true}, "struct RawLocale",
                                locale, read_locale_field);
        if (!read) return read;
        raw.locales.push_back(std::move(locale));
      }
      return {};
    }
  }
}

[[nodiscard]] std::unexpected<LocalesError> check_error(std::string message) {
  LocalesError error;
  error.kind = LocalesError::Kind::Check;
  error.check = std::move(message);
  return std::unexpected(std::move(error));
}

[[nodiscard]] std::unexpected<LocalesError> json_error(JsonError json) {
  LocalesError error;
  error.kind = LocalesError::Kind::Json;
  error.json = std::move(json);
  return std::unexpected(std::move(error));
}

[[nodiscard]] bool is_code(std::string_view code) {
  // Exactly two ASCII letters a–z: "en" passes; "EN", "e1" and "eng" fail.
  return code.size() == 2 && code[0] >= 'a' && code[0] <= 'z' && code[1] >= 'a' && code[1] <= 'z';
}

}  // namespace

std::string LocalesError::text() const { return "locales.json: " + (kind == Kind::Json ? json.text() : check); }

std::expected<Locales, LocalesError> parse_locales(std::string_view text) {
  using release_manifest::canonical::DuplicateKeys;
  // KeepAll keeps every member of a repeated key, so read_record can see the repetition and refuse
  // it.
  auto document = release_manifest::canonical::parse_json_value(text, {.duplicate_keys = DuplicateKeys::KeepAll});
  if (!document) return json_error(std::move(document.error()));
  RawFile raw;
  auto read = read_record(*document, kFileFields, {true, false, true, true}, "struct RawFile", raw, read_file_field);
  if (!read) return json_error(std::move(read.error()));

  // The first failure is returned, with checks in this order: format, then each locale in list
  // order, then source.
  if (raw.format != 1) return check_error("format " + std::to_string(raw.format) + " (want 1)");
  Locales table;
  for (auto& entry : raw.locales) {
    if (!is_code(entry.code))
      return check_error("locale code " + text_util::quote_controls(entry.code) + " is not ^[a-z]{2}$");
    // Only locales already accepted are searched, so the second of two equal codes is the one
    // reported.
    if (find_locale(table, entry.code) != nullptr)
      return check_error("duplicate locale " + text_util::quote_controls(entry.code));
    Locale locale;
    if (entry.plural == "one_other") {
      locale.plural = PluralRule::OneOther;
    } else if (entry.plural == "east_slavic") {
      locale.plural = PluralRule::EastSlavic;
    } else {
      return check_error(entry.code + ": unknown plural rule " + text_util::quote_controls(entry.plural));
    }
    // group_sep may be empty, which leaves formatted numbers ungrouped; a minimum below 4 is
    // refused here even though the reader allowed 0..255.
    if (entry.name.empty() || entry.decimal_sep.empty() || entry.group_min_digits < 4) {
      return check_error(entry.code + ": name / decimal_sep empty or group_min_digits < 4");
    }
    locale.code = std::move(entry.code);
    locale.name = std::move(entry.name);
    locale.group_sep = std::move(entry.group_sep);
    locale.decimal_sep = std::move(entry.decimal_sep);
    locale.group_min_digits = entry.group_min_digits;
    table.locales.push_back(std::move(locale));
  }
  // Runs after all locales are in, so an empty locale list always fails here.
  if (find_locale(table, raw.source) == nullptr) {
    return check_error("source " + text_util::quote_controls(raw.source) + " is not a listed locale");
  }
  table.source = std::move(raw.source);
  return table;
}

// Linear, exact and case-sensitive: "RU" does not find "ru".
const Locale* find_locale(const Locales& table, std::string_view code) {
  for (const Locale& locale : table.locales) {
    if (locale.code == code) return &locale;
  }
  return nullptr;
}

const Locale* match_locale(const Locales& table, std::string_view tag) {
  // The language part is everything before the first '-', '.', '@' or '_', lowercased:
  // "ru_RU.UTF-8" gives "ru" and "EN" gives "en", while "rus" finds nothing.
  const std::string prefix = text_util::to_lower(tag.substr(0, tag.find_first_of("-.@_")));
  // An empty tag, or one starting with a separator like "-en", has no language part.
  if (prefix.empty()) return nullptr;
  return find_locale(table, prefix);
}

}  // namespace i18n::locales
