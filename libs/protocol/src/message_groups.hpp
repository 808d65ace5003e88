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

// The dispatch relies on ids ascending without gaps inside each group, counted from 1.
constexpr bool ids_are_dense() {
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    const auto& group = kGroups[group_of(kTypeIds[i])];
    if ((kTypeIds[i] & 0xFF) != i - group.first + 1) return false;
  }
  return true;
}
static_assert(ids_are_dense(), "type ids must run from index 1 without gaps in each group");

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
