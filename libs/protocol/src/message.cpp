#include "protocol/message.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <utility>
#include <variant>

#include "message_groups.hpp"
#include "protocol/frame.hpp"

namespace protocol::codec {
namespace {

using message_groups::GroupCodec;
using message_groups::kGroupCount;
using message_groups::kGroups;

using GroupCodecOf = GroupCodec (*)() noexcept;

// The codec of group `G`; none for a group without messages.
template <std::size_t G>
constexpr GroupCodecOf codec_of_group() noexcept {
  if constexpr (kGroups[G].count == 0) {
    return nullptr;
  } else {
    return &message_groups::group_codec<static_cast<std::uint8_t>(G)>;
  }
}

template <std::size_t... G>
constexpr std::array<GroupCodecOf, kGroupCount> codec_table(std::index_sequence<G...>) {
  return {codec_of_group<G>()...};
}

// Every group's codec, indexed by group number.
constexpr auto kGroupCodecs = codec_table(std::make_index_sequence<kGroupCount>{});

}  // namespace

std::uint16_t message_type(const Message& message) noexcept {
  // A valueless message (left so by an exception while it was assigned) has no type: as std::visit
  // inside this noexcept function would, it ends the program.
  if (message.valueless_by_exception()) std::terminate();
  return message_groups::kTypeIds[message.index()];
}

void encode_body(const Message& message, ByteBuffer& out) {
  if (message.valueless_by_exception()) throw std::bad_variant_access();
  const std::uint16_t type_id = message_type(message);
  const GroupCodec codec = kGroupCodecs[message_groups::group_of(type_id)]();
  codec.encoders[(type_id & 0xFF) - 1](message, out);
}

void write_message(const Message& message, ByteBuffer& out) { frame::write_frame(out, message_type(message), message); }

Result<Message> decode_message(std::uint16_t type_id, std::span<const std::uint8_t> payload) {
  const std::uint8_t group = message_groups::group_of(type_id);
  const unsigned index = type_id & 0xFF;
  if (index == 0 || index > kGroups[group].count) {
    return std::unexpected(DecodeError::UnknownMessageType{type_id});
  }
  return kGroupCodecs[group]().decoders[index - 1](payload);
}

}  // namespace protocol::codec
