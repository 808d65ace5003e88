// SignatureFile::from_json_bytes: `manifest.sig` read in one pass, each fault reported with its position.
#include <array>

#include "common/try.hpp"
#include "release_manifest/channel.hpp"
#include "release_manifest/json_reader.hpp"
#include "release_manifest/record_reader.hpp"

namespace release_manifest::channel {
namespace {

// The order of this table matches targets and seen in from_json_bytes, so index i names the same
// field in all three. The same table is the expected list in unknown-field errors.
constexpr std::array<std::string_view, 3> kFieldNames = {"algorithm", "key_id", "signature"};

// The type error for a value that is not what the reader expected, positioned at `at`.
std::unexpected<JsonError> wrong_value(JsonReader& reader, std::size_t at, std::string_view expected) {
  // The offending value is read only to describe it. The error is placed at `at`, the offset
  // before that value was read.
  TSM_TRY_ASSIGN(auto found, reader.read_value());
  return std::unexpected(reader.error_at(at, record_reader::invalid_type(found, expected).message));
}

}  // namespace

std::expected<SignatureFile, JsonError> SignatureFile::from_json_bytes(std::span<const std::uint8_t> bytes) {
  JsonReader reader(bytes);
  TSM_TRY_ASSIGN(auto kind, reader.peek());
  if (kind != JsonReader::Kind::Object) {
    return wrong_value(reader, reader.offset(), "struct SignatureFile");
  }
  TSM_TRY(reader.begin_object());
  SignatureFile file;
  // These point into file, so a successful read_string writes straight into the matching field.
  const std::array<std::string*, 3> targets = {&file.algorithm, &file.key_id, &file.signature};
  std::array<bool, 3> seen{};
  std::string key;
  for (;;) {
    TSM_TRY_ASSIGN(auto more, reader.next_key(key));
    if (!more) {
      break;
    }
    // This is the offset right after the key, and it positions both the unknown-field and the
    // duplicate-field errors.
    const std::size_t at = reader.offset();
    std::size_t index = 0;
    // This is a linear search of the three names. An index equal to the table size means the key
    // matched none of them.
    while (index < kFieldNames.size() && kFieldNames[index] != key) {
      ++index;
    }
    if (index == kFieldNames.size()) {
      return std::unexpected(reader.error_at(at, record_reader::unknown_field(key, kFieldNames).message));
    }
    if (seen[index]) {
      return std::unexpected(reader.error_at(at, record_reader::duplicate_field(kFieldNames[index]).message));
    }
    TSM_TRY_ASSIGN(auto is_string, reader.read_string(*targets[index]));
    if (!is_string) {
      return wrong_value(reader, reader.offset(), "a string");
    }
    seen[index] = true;
  }
  // Missing fields are checked only after the whole object has been read, so an unknown or
  // duplicate key is reported first. Among several missing fields, the first one in table order is
  // named.
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (!seen[i]) {
      return std::unexpected(reader.error_here(record_reader::missing_field(kFieldNames[i]).message));
    }
  }
  TSM_TRY(reader.finish());
  return file;
}

}  // namespace release_manifest::channel
