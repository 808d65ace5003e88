/*
 * Keeps, for each channel, the last release pointer this install accepted, and decides whether a
 * newly fetched pointer may be accepted. read_channel_memory and parse_channel_memory turn the
 * file's text into a ChannelMemory. check_channel_record compares a fetched pointer with that
 * memory and the current time without changing anything. After acceptance, remember_channel_record
 * updates the entry, and channel_memory_text with write_channel_memory store it again. The reader
 * takes each entry either as an object with four named members or as a four-element array in the
 * same order, while the writer always produces the object form.
 */
#include "engine/channel_memory.hpp"

#include <utility>

#include "engine/fsx.hpp"
#include "engine/state.hpp"
#include "platform/fs.hpp"
#include "release_manifest/canonical.hpp"

namespace launcher::channel_memory {
namespace {

namespace rm = release_manifest;
using rm::JsonValue;
using rm::canonical::JsonMember;

// Reads objects with every member kept, so that a repeated field can be refused.
constexpr rm::canonical::JsonParseOptions kKeepAll{.duplicate_keys = rm::canonical::DuplicateKeys::KeepAll};

// The last member named `key`; nullptr when absent; `count` gets the number of occurrences.
const JsonValue* member(const JsonValue::Object& members, std::string_view key, std::size_t& count) {
  // Every member is scanned and the last match wins, so for {"a":1,"a":2} the result points at 2
  // with count 2; callers refuse any count other than 1.
  const JsonValue* found = nullptr;
  count = 0;
  for (const JsonMember& m : members) {
    if (m.key == key) {
      found = &m.value;
      ++count;
    }
  }
  return found;
}

std::optional<SeenRecord> read_seen(const JsonValue& value) {
  // The slots follow kNames: sequence, version, manifest_sha256, published; both input forms fill
  // them in this order before the shared type checks.
  const JsonValue* fields[4] = {};
  static constexpr std::string_view kNames[4] = {"sequence", "version", "manifest_sha256", "published"};
  if (value.type() == JsonValue::Type::Array) {
    const auto& elements = value.as_array();
    // The array form is positional, so a wrong length cannot be matched to the names and refuses
    // the entry.
    if (elements.size() != 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) fields[i] = &elements[i];
  } else if (value.type() == JsonValue::Type::Object) {
    for (std::size_t i = 0; i < 4; ++i) {
      std::size_t count = 0;
      fields[i] = member(value.as_object(), kNames[i], count);
      // A missing name (count 0) and a repeated one (count 2 or more) both refuse the entry;
      // members with other names are not looked at.
      if (count != 1) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // Any value type other than Unsigned refuses the entry.
  if (fields[0]->type() != JsonValue::Type::Unsigned) return std::nullopt;
  if (fields[1]->type() != JsonValue::Type::String) return std::nullopt;
  if (fields[2]->type() != JsonValue::Type::String) return std::nullopt;
  if (fields[3]->type() != JsonValue::Type::String) return std::nullopt;
  // Version and digest must parse as well, but published is only required to be a string.
  auto version = rm::version::parse_version(fields[1]->as_string());
  if (!version) return std::nullopt;
  auto digest = rm::digest::parse_sha256_hex(fields[2]->as_string());
  if (!digest) return std::nullopt;
  return SeenRecord{.sequence = fields[0]->as_unsigned(),
                    .version = *version,
                    .manifest_sha256 = *digest,
                    .published = fields[3]->as_string()};
}

}  // namespace

std::string StaleRecord::message() const {
  struct Text {
    std::string operator()(const Older& v) const {
      return "the patch server sent an older release record (#" + std::to_string(v.seq) + ", release " +
             v.version.to_string() + ") than this launcher already accepted (#" + std::to_string(v.seen_seq) +
             ", release " + v.seen_version.to_string() + ") \xE2\x80\x94 refusing it, it may be replayed old data";
    }
    std::string operator()(const SameNumber& v) const {
      return "the patch server sent two different release records with the same number #" + std::to_string(v.seq);
    }
    std::string operator()(const Expired& v) const {
      return "the patch server's release record expired on " + v.expires + " (the game's operator must re-publish it)";
    }
  };
  // std::visit calls the operator that matches the alternative held in `value`.
  return std::visit(Text{}, value);
}

std::optional<ChannelMemory> parse_channel_memory(std::string_view text) {
  // Duplicate keys are kept so that member() can count them and a repeated "channels" or field
  // name refuses the text.
  auto value = rm::canonical::parse_json_value(text, kKeepAll);
  if (!value) return std::nullopt;
  const JsonValue* channels = nullptr;
  // In the object form, exactly one "channels" member is required and any other top-level members
  // are ignored. In the array form, a single element is itself the channels object.
  if (value->type() == JsonValue::Type::Object) {
    std::size_t count = 0;
    channels = member(value->as_object(), "channels", count);
    if (count != 1) return std::nullopt;
  } else if (value->type() == JsonValue::Type::Array && value->as_array().size() == 1) {
    channels = &value->as_array().front();
  } else {
    return std::nullopt;
  }
  if (channels->type() != JsonValue::Type::Object) return std::nullopt;
  ChannelMemory memory;
  // Members of a repeated name stand in document order, so the later one replaces the earlier.
  for (const JsonMember& m : channels->as_object()) {
    // One bad entry refuses the whole text, which read_channel_memory then treats as the empty
    // memory.
    auto seen = read_seen(m.value);
    if (!seen) return std::nullopt;
    memory.channels[m.key] = std::move(*seen);
  }
  return memory;
}

ChannelMemory read_channel_memory(const std::filesystem::path& path) {
  // No text is returned for a missing, unreadable or oversized file, so each of these yields the
  // empty memory.
  auto text = state::read_state_text(path, kChannelsLimit);
  if (!text) return {};
  return parse_channel_memory(*text).value_or(ChannelMemory{});
}

std::optional<StaleRecord> check_channel_record(const ChannelMemory& memory, const rm::channel::ChannelPointer& pointer,
                                                std::string_view now) {
  // Only a channel already remembered is checked for sequence and digest; an unknown channel goes
  // straight to the expiry check.
  if (auto it = memory.channels.find(pointer.channel); it != memory.channels.end()) {
    const SeenRecord& seen = it->second;
    // For example, with sequence 7 remembered, a pointer with sequence 5 is Older, while 8 passes
    // on to the expiry check.
    if (pointer.sequence < seen.sequence) {
      return StaleRecord{StaleRecord::Older{.seq = pointer.sequence,
                                            .version = pointer.version,
                                            .seen_seq = seen.sequence,
                                            .seen_version = seen.version}};
    }
    // The same sequence with the same digest is the same record fetched again, so it is not
    // refused here.
    if (pointer.sequence == seen.sequence && pointer.manifest_sha256 != seen.manifest_sha256) {
      return StaleRecord{StaleRecord::SameNumber{.seq = pointer.sequence}};
    }
  }
  // The comparison is by bytes, so `now` and `expires` must share one timestamp format for text
  // order to match time order. A `now` equal to `expires` already refuses the record.
  if (now >= std::string_view(pointer.expires)) {
    return StaleRecord{StaleRecord::Expired{.expires = pointer.expires}};
  }
  return std::nullopt;
}

bool remember_channel_record(ChannelMemory& memory, const rm::channel::ChannelPointer& pointer) {
  // An equal or higher remembered sequence leaves the entry alone. With 7 remembered, a pointer
  // with 7 returns false, so the caller can skip the write, while 8 replaces the entry and returns
  // true.
  if (auto it = memory.channels.find(pointer.channel);
      it != memory.channels.end() && it->second.sequence >= pointer.sequence) {
    return false;
  }
  memory.channels[pointer.channel] = SeenRecord{.sequence = pointer.sequence,
                                                .version = pointer.version,
                                                .manifest_sha256 = pointer.manifest_sha256,
                                                .published = pointer.published};
  return true;
}

std::string channel_memory_text(const ChannelMemory& memory) {
  // The empty memory gets a frame of its own, because the loop below would leave an empty line
  // between the braces.
  if (memory.channels.empty()) return "{\n  \"channels\": {}\n}";
  std::string out = "{\n  \"channels\": {\n";
  bool first = true;
  // std::map iterates in ascending key order, so equal memories always produce identical text.
  for (const auto& [name, seen] : memory.channels) {
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    // write_json_string escapes the channel name where the name needs it.
    release_manifest::canonical::write_json_string(out, name);
    out += ": {\n      \"sequence\": " + std::to_string(seen.sequence) + ",\n      \"version\": ";
    release_manifest::canonical::write_json_string(out, seen.version.to_string());
    out += ",\n      \"manifest_sha256\": ";
    // The digest is written as hexadecimal, the same form parse_sha256_hex reads back in
    // read_seen.
    release_manifest::canonical::write_json_string(out, rm::digest::to_hex(seen.manifest_sha256));
    out += ",\n      \"published\": ";
    release_manifest::canonical::write_json_string(out, seen.published);
    out += "\n    }";
  }
  out += "\n  }\n}";
  return out;
}

std::expected<void, platform::IoError> write_channel_memory(const ChannelMemory& memory,
                                                            const std::filesystem::path& path) {
  // Here fsx::write_atomic uses its default file mode.
  return fsx::write_atomic(path, channel_memory_text(memory));
}

}  // namespace launcher::channel_memory
