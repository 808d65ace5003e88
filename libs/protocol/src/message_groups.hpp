#pragma once
// The message set by groups (a type id's high byte), for the message module's own sources (not part
// of this library's interface): where each type id sits among the alternatives of `Message`, and the
// codec of one group's messages. Each group's source file (<group>_messages.cpp) compiles the codec
// of its own messages only, so that no compile unit instantiates the readers and writers of the whole
// set; message.cpp only dispatches to them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include "protocol/message.hpp"

namespace protocol::codec::message_groups {

// A type id's high byte can name this many groups.
inline constexpr std::size_t kGroupCount = 256;

// The group of a type id: its high byte.
[[nodiscard]] constexpr std::uint8_t group_of(std::uint16_t type_id) noexcept {
  return static_cast<std::uint8_t>(type_id >> 8);
}

template <std::size_t... I>
constexpr std::array<std::uint16_t, kMessageCount> type_id_table(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Message>::type_id...};
}

// The type id of every alternative, indexed by variant number.
inline constexpr auto kTypeIds = type_id_table(std::make_index_sequence<kMessageCount>{});

// The alternatives of one group: its first variant number and its size.
struct GroupRange {
  std::uint8_t first = 0;
  std::uint8_t count = 0;
};

constexpr std::array<GroupRange, kGroupCount> group_table() {
  std::array<GroupRange, kGroupCount> groups{};
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    auto& group = groups[group_of(kTypeIds[i])];
    if (group.count == 0) group.first = static_cast<std::uint8_t>(i);
    ++group.count;
  }
  return groups;
}

inline constexpr auto kGroups = group_table();

// Whether `ids`, the type ids of the alternatives in variant order, are as the dispatch needs them:
// ascending, so that each group's messages sit next to each other, and in each group running from 1
// without gaps.
constexpr bool ids_are_dense(std::span<const std::uint16_t> ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool starts_group = i == 0 || group_of(ids[i]) != group_of(ids[i - 1]);
    if (i > 0 && ids[i] <= ids[i - 1]) return false;
    if (starts_group ? (ids[i] & 0xFF) != 1 : ids[i] != ids[i - 1] + 1) return false;
  }
  return true;
}
static_assert(ids_are_dense(kTypeIds), "type ids must ascend and run from 1 without gaps in each group");

// Decodes the payload of one message (see `decode_message`).
using Decoder = Result<Message> (*)(std::span<const std::uint8_t> payload);
// Appends the payload of a message that holds the encoder's alternative.
using Encoder = void (*)(const Message& message, ByteBuffer& out);

// The readers and writers of one group's messages, indexed by a type id's low byte minus 1.
struct GroupCodec {
  std::span<const Decoder> decoders;
  std::span<const Encoder> encoders;
};

// The codec of the messages of `Group`, a group that has messages. Defined in the group's source
// file by an explicit instantiation of message_group_codec.hpp's definition. Any thread.
template <std::uint8_t Group>
[[nodiscard]] GroupCodec group_codec() noexcept;

}  // namespace protocol::codec::message_groups
