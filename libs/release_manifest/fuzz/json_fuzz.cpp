// Fuzz target: the JSON reader, the pull reader, the canonical writer and the canonical check.
// Checks, for any input:
// - parse_json_value and check_canonical agree (a reader error is the check's Json error, unchanged);
// - a document that passes the check re-encodes to exactly its own bytes;
// - whatever parses and has no float re-encodes to bytes that parse back to the same value and pass the check;
// - the pull reader, walking the document member by member, meets exactly the tree reader's error;
// - the KeepAll option accepts exactly what the default accepts;
// - the text helpers never fail on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/try.hpp"
#include "release_manifest/canonical.hpp"
#include "release_manifest/error.hpp"
#include "release_manifest/json_reader.hpp"

namespace {

using namespace release_manifest;
using namespace release_manifest::canonical;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::expected<void, JsonError> walk(JsonReader& reader) {
  TSM_TRY_ASSIGN(auto kind, reader.peek());
  if (kind == JsonReader::Kind::Object) {
    TSM_TRY_ASSIGN(auto opened, reader.begin_object());
    check(opened);
    std::string key;
    for (;;) {
      TSM_TRY_ASSIGN(auto more, reader.next_key(key));
      if (!more) return {};
      auto inner = walk(reader);
      if (!inner) return inner;
    }
  }
  if (kind == JsonReader::Kind::Array) {
    TSM_TRY_ASSIGN(auto opened, reader.begin_array());
    check(opened);
    for (;;) {
      TSM_TRY_ASSIGN(auto more, reader.next_element());
      if (!more) return {};
      auto inner = walk(reader);
      if (!inner) return inner;
    }
  }
  if (kind == JsonReader::Kind::String) {
    std::string text;
    TSM_TRY_ASSIGN(auto read, reader.read_string(text));
    check(read);
    return {};
  }
  return reader.skip_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = parse_json_value(bytes);
  auto checked = check_canonical(bytes);

  if (!value) {
    check(!checked && checked.error().kind == ReleaseError::Kind::Json && checked.error().json == value.error());
    check(value.error().line >= 1 && value.error().column >= 1);
    check(!value.error().text().empty());
  } else {
    auto encoded = to_canonical_json(*value);
    if (checked) {
      check(encoded.has_value() && *encoded == text);
      check(*checked == *value);
    } else {
      check(checked.error().kind != ReleaseError::Kind::Json);
      check(encoded.has_value() == (checked.error().kind == ReleaseError::Kind::NotCanonical));
    }
    if (encoded) {
      auto again = parse_json_value(*encoded);
      check(again.has_value() && *again == *value);
      auto recheck = check_canonical(*encoded);
      check(recheck.has_value());
    }
    (void)describe_found(*value);
  }

  // The pull reader meets the same error as the tree reader, at the same place.
  JsonReader reader(bytes);
  auto walked = walk(reader);
  if (walked) walked = reader.finish();
  check(walked.has_value() == value.has_value());
  if (!walked) check(walked.error() == value.error());

  JsonParseOptions keep_all;
  keep_all.duplicate_keys = DuplicateKeys::KeepAll;
  auto all = parse_json_value(bytes, keep_all);
  check(all.has_value() == value.has_value());
  if (!all) check(all.error() == value.error());

  // The text helpers take any bytes.
  const std::string quoted = quote_text(text);
  check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  (void)escape_text(text);
  const std::string clipped = clip_text(text, size % 97);
  check(clipped.size() <= size && text.substr(0, clipped.size()) == clipped);
  std::string out;
  write_json_string(out, text);
  return 0;
}
