#include "protocol/message.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "common/try.hpp"
#include "protocol/frame.hpp"
#include "protocol/wire.hpp"

namespace protocol::codec {
namespace {

template <std::size_t... I>
constexpr std::array<std::uint16_t, kMessageCount> type_id_table(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Message>::type_id...};
}

// The type id of every variant, indexed by variant number.
constexpr auto kTypeIds = type_id_table(std::make_index_sequence<kMessageCount>{});

// The variants of one group (the type id's high byte): its first variant number and its size.
struct GroupRange {
  std::uint8_t first = 0;
  std::uint8_t count = 0;
};

constexpr std::array<GroupRange, 256> group_table() {
  std::array<GroupRange, 256> groups{};
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    auto& group = groups[kTypeIds[i] >> 8];
    if (group.count == 0) group.first = static_cast<std::uint8_t>(i);
    ++group.count;
  }
  return groups;
}

constexpr auto kGroups = group_table();

// The dispatch relies on ids ascending without gaps inside each group, counted from 1.
constexpr bool ids_are_dense() {
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    const auto& group = kGroups[kTypeIds[i] >> 8];
    if ((kTypeIds[i] & 0xFF) != i - group.first + 1) return false;
  }
  return true;
}
static_assert(ids_are_dense(), "type ids must run from index 1 without gaps in each group");

template <std::size_t I>
Result<Message> decode_variant(std::span<const std::uint8_t> payload) {
  using T = std::variant_alternative_t<I, Message>;
  Reader reader(payload);
  TSM_TRY_ASSIGN(auto value, decode_value<T>(reader));
  if (reader.remaining() != 0) {
    return std::unexpected(DecodeError::TrailingBytes{reader.remaining()});
  }
  return Message(std::in_place_index<I>, std::move(value));
}

using Decoder = Result<Message> (*)(std::span<const std::uint8_t>);

template <std::size_t... I>
constexpr std::array<Decoder, kMessageCount> decoder_table(std::index_sequence<I...>) {
  return {&decode_variant<I>...};
}

constexpr auto kDecoders = decoder_table(std::make_index_sequence<kMessageCount>{});

}  // namespace

std::uint16_t message_type(const Message& message) noexcept {
  return std::visit([](const auto& m) { return std::remove_cvref_t<decltype(m)>::type_id; }, message);
}

void encode_body(const Message& message, ByteBuffer& out) {
  std::visit([&](const auto& m) { encode_value(out, m); }, message);
}

void write_message(const Message& message, ByteBuffer& out) { frame::write_frame(out, message_type(message), message); }

Result<Message> decode_message(std::uint16_t type_id, std::span<const std::uint8_t> payload) {
  const GroupRange group = kGroups[type_id >> 8];
  const unsigned index = type_id & 0xFF;
  if (index == 0 || index > group.count) {
    return std::unexpected(DecodeError::UnknownMessageType{type_id});
  }
  return kDecoders[group.first + index - 1](payload);
}

}  // namespace protocol::codec
