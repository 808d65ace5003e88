// The anti-rollback decision over fuzzed remembered state and fuzzed, correctly signed channel records.
// The input is read as choices: the remembered state (the bytes of a channels.json, or channels built
// from choices), then up to four channel records aimed at what is remembered (same or nearby sequence
// numbers, same or other digest), each signed with the test key and read by the real loader, then the
// clock. Checks, for any input:
// - a refusal is exactly what the rule says (Older only below the remembered sequence, SameNumber only
//   at the remembered sequence with another digest, Expired only from the expiry second on), and an
//   acceptance breaks none of them;
// - remembering changes the memory exactly when the record is newer, and the record just remembered is
//   accepted again at once;
// - the memory written after every step reads back unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/channel_memory.hpp"
#include "fuzz_support/release_records.hpp"
#include "release_manifest/channel.hpp"
#include "release_manifest/digest.hpp"

namespace {

using namespace tsm::fuzzing;
using launcher::channel_memory::ChannelMemory;
using launcher::channel_memory::SeenRecord;
using launcher::channel_memory::StaleRecord;
using release_manifest::JsonMember;
using release_manifest::JsonValue;
using release_manifest::channel::ChannelPointer;

void check(bool condition) {
  if (!condition) std::abort();
}

release_manifest::Sha256 make_digest(FuzzInput& in) {
  release_manifest::Sha256 digest{};
  digest[0] = in.byte() & 3;  // few digests, so that two records often share one
  if (in.one_in(4)) {
    for (auto& b : digest) b = in.byte();
  }
  return digest;
}

ChannelMemory make_memory(FuzzInput& in) {
  if (in.flag()) {
    const std::string text = in.text(2048);
    if (auto parsed = launcher::channel_memory::parse_channel_memory(text)) return *parsed;
  }
  ChannelMemory memory;
  const std::uint64_t count = in.number(3);
  for (std::uint64_t i = 0; i < count; ++i) {
    SeenRecord seen;
    seen.sequence = in.one_in(8) ? UINT64_MAX - in.number(1) : 1 + in.number(9);
    auto version = release_manifest::version::parse_version(make_version(in));
    if (version) seen.version = *version;
    seen.manifest_sha256 = make_digest(in);
    seen.published = make_timestamp(in);
    memory.channels[make_channel_name(in)] = seen;
  }
  // Only what the reader would take from a file: the memory is always one that was read back.
  auto read_back =
      launcher::channel_memory::parse_channel_memory(launcher::channel_memory::channel_memory_text(memory));
  return read_back ? *read_back : ChannelMemory{};
}

// A statement aimed at the memory: one of its channels, near its sequence, often its digest.
JsonValue make_statement(FuzzInput& in, const ChannelMemory& memory) {
  std::string channel = make_channel_name(in);
  std::uint64_t sequence = 1 + in.number(9);
  std::string digest = release_manifest::digest::to_hex(make_digest(in));
  if (!memory.channels.empty() && !in.one_in(4)) {
    auto it = memory.channels.begin();
    std::advance(it, static_cast<long>(in.number(memory.channels.size() - 1)));
    channel = it->first;
    const std::uint64_t step = in.number(2);
    sequence = in.flag() ? it->second.sequence - std::min(step, it->second.sequence)
                         : it->second.sequence + std::min(step, UINT64_MAX - it->second.sequence);
    if (in.flag()) digest = release_manifest::digest::to_hex(it->second.manifest_sha256);
  }
  return JsonValue::object({
      JsonMember{"channel", JsonValue::string(std::move(channel))},
      JsonMember{"expires", JsonValue::string(in.one_in(4) ? make_timestamp(in) : std::string("2030-01-01T00:00:00Z"))},
      JsonMember{"format", JsonValue::unsigned_integer(1)},
      JsonMember{"manifest_sha256", JsonValue::string(std::move(digest))},
      JsonMember{"published", JsonValue::string(make_timestamp(in))},
      JsonMember{"sequence", JsonValue::unsigned_integer(sequence)},
      JsonMember{"version", JsonValue::string(make_version(in))},
  });
}

void check_decision(const ChannelMemory& memory, const ChannelPointer& pointer, const std::string& now,
                    const std::optional<StaleRecord>& stale) {
  const auto it = memory.channels.find(pointer.channel);
  const bool older = it != memory.channels.end() && pointer.sequence < it->second.sequence;
  const bool same_number = it != memory.channels.end() && pointer.sequence == it->second.sequence &&
                           pointer.manifest_sha256 != it->second.manifest_sha256;
  const bool expired = now >= pointer.expires;
  if (!stale) {
    check(!older && !same_number && !expired);
    return;
  }
  check(!stale->message().empty());
  if (const auto* o = std::get_if<StaleRecord::Older>(&stale->value)) {
    check(older && o->seq == pointer.sequence && o->seen_seq == it->second.sequence && o->version == pointer.version &&
          o->seen_version == it->second.version);
  } else if (const auto* s = std::get_if<StaleRecord::SameNumber>(&stale->value)) {
    check(same_number && s->seq == pointer.sequence);
  } else {
    check(expired && std::get<StaleRecord::Expired>(stale->value).expires == pointer.expires);
  }
}

void check_round_trip(const ChannelMemory& memory) {
  auto again = launcher::channel_memory::parse_channel_memory(launcher::channel_memory::channel_memory_text(memory));
  check(again.has_value() && *again == memory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in({data, size});
  ChannelMemory memory = make_memory(in);
  const std::uint64_t records = 1 + in.number(3);
  for (std::uint64_t i = 0; i < records && !in.empty(); ++i) {
    const std::string statement = canonical_bytes(make_statement(in, memory));
    const std::string record = make_channel_record(in, statement);
    auto pointer = release_manifest::channel::load_channel_record(as_bytes(record), test_keys());
    if (!pointer) continue;
    const std::string now = make_timestamp(in);
    const auto stale = launcher::channel_memory::check_channel_record(memory, *pointer, now);
    check_decision(memory, *pointer, now, stale);
    if (stale) continue;
    const auto it = memory.channels.find(pointer->channel);
    const bool newer = it == memory.channels.end() || it->second.sequence < pointer->sequence;
    check(launcher::channel_memory::remember_channel_record(memory, *pointer) == newer);
    check(memory.channels.at(pointer->channel).sequence == pointer->sequence);
    check(!launcher::channel_memory::check_channel_record(memory, *pointer, now).has_value());
    check_round_trip(memory);
  }
  return 0;
}
