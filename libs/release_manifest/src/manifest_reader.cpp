// Readers of the manifest records from a JsonValue.
#include <array>
#include <utility>

#include "common/try.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/record_reader.hpp"

namespace release_manifest::manifest {
namespace {

using record_reader::assign;
using record_reader::Field;
using record_reader::read_record;
using record_reader::ReadResult;

// A field whose value is read by `Rule` into the member `Member` of R.
template <typename R, auto Member, auto Rule>
ReadResult<void> field_rule(R& record, JsonValue& value) {
  // Rule reads the value and assign stores the result in record.*Member. Because the member
  // pointer and the rule are template arguments, each instantiation is an ordinary function with
  // one fixed signature, so one Field table can hold rules for members of different types.
  return assign(record.*Member, Rule(value));
}

// These wrappers give every rule the same parameter, a mutable JsonValue&. The record_reader
// readers they forward to differ: read_string takes the value mutable so it can move the text out,
// while the other readers take it const.
ReadResult<std::string> read_text(JsonValue& value) { return record_reader::read_string(value); }
ReadResult<std::uint64_t> read_u64(JsonValue& value) { return record_reader::read_u64(value); }
ReadResult<std::uint32_t> read_u32(JsonValue& value) { return record_reader::read_u32(value); }
ReadResult<bool> read_boolean(JsonValue& value) { return record_reader::read_bool(value); }
ReadResult<Sha256> read_sha256(JsonValue& value) { return record_reader::read_sha256(value); }
ReadResult<Version> read_version(JsonValue& value) { return record_reader::read_version(value); }

template <typename R>
ReadResult<std::vector<R>> read_list(JsonValue& value) {
  // A value that is not an array fails with "invalid type: …, expected a sequence" before any
  // element is read.
  if (value.type() != JsonValue::Type::Array) {
    return std::unexpected(record_reader::invalid_type(value, "a sequence"));
  }
  auto& elements = value.as_array();
  std::vector<R> out;
  out.reserve(elements.size());
  for (JsonValue& element : elements) {
    // Each element is moved into R::from_json_value, so after the call the array holds moved-from
    // values. The first element that fails stops the list read with that element's error.
    TSM_TRY_ASSIGN(auto record, R::from_json_value(std::move(element)));
    out.push_back(std::move(record));
  }
  return out;
}

ReadResult<std::map<std::string, NewsText>> read_translations(JsonValue& value) {
  // A value that is not an object fails with "invalid type: …, expected a map".
  if (value.type() != JsonValue::Type::Object) {
    return std::unexpected(record_reader::invalid_type(value, "a map"));
  }
  std::map<std::string, NewsText> out;
  for (JsonMember& member : value.as_object()) {
    TSM_TRY_ASSIGN(auto text, NewsText::from_json_value(std::move(member.value)));
    // insert_or_assign means a key that appears twice in the object keeps its last value. For
    // example, two "de" members leave only the second NewsText. The map also orders entries by
    // key, not by their order in the object.
    out.insert_or_assign(std::move(member.key), std::move(text));
  }
  return out;
}

ReadResult<LauncherEntry> read_launcher_entry(JsonValue& value) {
  // This wraps the single nested record as a rule so that Manifest's table can hold it like the
  // list rules.
  return LauncherEntry::from_json_value(std::move(value));
}

}  // namespace

std::expected<FileEntry, JsonError> FileEntry::from_json_value(JsonValue value) {
  // Each row holds a key name, a flag and a rule, and the table is handed to read_record. Here
  // `exec` is the only row whose flag is false.
  static constexpr std::array<Field<FileEntry>, 4> kFields = {{
      {"path", true, field_rule<FileEntry, &FileEntry::path, read_text>},
      {"size", true, field_rule<FileEntry, &FileEntry::size, read_u64>},
      {"sha256", true, field_rule<FileEntry, &FileEntry::sha256, read_sha256>},
      {"exec", false, field_rule<FileEntry, &FileEntry::exec, read_boolean>},
  }};
  return read_record(value, "struct FileEntry", kFields);
}

std::expected<LauncherEntry, JsonError> LauncherEntry::from_json_value(JsonValue value) {
  // This table has the same path, size and sha256 rows as FileEntry, plus a required version
  // parsed by parse_version instead of an exec flag.
  static constexpr std::array<Field<LauncherEntry>, 4> kFields = {{
      {"path", true, field_rule<LauncherEntry, &LauncherEntry::path, read_text>},
      {"size", true, field_rule<LauncherEntry, &LauncherEntry::size, read_u64>},
      {"sha256", true, field_rule<LauncherEntry, &LauncherEntry::sha256, read_sha256>},
      {"version", true, field_rule<LauncherEntry, &LauncherEntry::version, read_version>},
  }};
  return read_record(value, "struct LauncherEntry", kFields);
}

std::expected<NewsText, JsonError> NewsText::from_json_value(JsonValue value) {
  // NewsText is the record type used for each value of NewsItem's l10n map.
  static constexpr std::array<Field<NewsText>, 2> kFields = {{
      {"title", true, field_rule<NewsText, &NewsText::title, read_text>},
      {"body", true, field_rule<NewsText, &NewsText::body, read_text>},
  }};
  return read_record(value, "struct NewsText", kFields);
}

std::expected<NewsItem, JsonError> NewsItem::from_json_value(JsonValue value) {
  // l10n is the only row with a false flag. Its rule reads an object whose every value must be a
  // NewsText.
  static constexpr std::array<Field<NewsItem>, 4> kFields = {{
      {"date", true, field_rule<NewsItem, &NewsItem::date, read_text>},
      {"title", true, field_rule<NewsItem, &NewsItem::title, read_text>},
      {"body", true, field_rule<NewsItem, &NewsItem::body, read_text>},
      {"l10n", false, field_rule<NewsItem, &NewsItem::l10n, read_translations>},
  }};
  return read_record(value, "struct NewsItem", kFields);
}

std::expected<Manifest, JsonError> Manifest::from_json_value(JsonValue value) {
  // The nesting runs as follows: files is a list of FileEntry, launcher is one LauncherEntry, news
  // is a list of NewsItem, and each NewsItem may hold NewsText translations. product and news are
  // the only rows with a false flag.
  static constexpr std::array<Field<Manifest>, 10> kFields = {{
      {"product", false, field_rule<Manifest, &Manifest::product, read_text>},
      {"format", true, field_rule<Manifest, &Manifest::format, read_u32>},
      {"version", true, field_rule<Manifest, &Manifest::version, read_version>},
      {"channel", true, field_rule<Manifest, &Manifest::channel, read_text>},
      {"created", true, field_rule<Manifest, &Manifest::created, read_text>},
      {"files", true, field_rule<Manifest, &Manifest::files, read_list<FileEntry>>},
      {"launcher", true, field_rule<Manifest, &Manifest::launcher, read_launcher_entry>},
      {"client_exe", true, field_rule<Manifest, &Manifest::client_exe, read_text>},
      {"news", false, field_rule<Manifest, &Manifest::news, read_list<NewsItem>>},
      {"min_launcher_version", true, field_rule<Manifest, &Manifest::min_launcher_version, read_version>},
  }};
  return read_record(value, "struct Manifest", kFields);
}

}  // namespace release_manifest::manifest
