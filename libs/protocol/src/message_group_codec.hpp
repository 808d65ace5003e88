#pragma once
// The definition of `message_groups::group_codec`, for the groups' source files only: each one
// instantiates it for its own group, and with it the readers and writers of that group's messages.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include "common/try.hpp"
#include "message_groups.hpp"
#include "protocol/message.hpp"
#include "protocol/wire.hpp"

namespace protocol::codec::message_groups {

// Reads the message of alternative `I` from the whole payload and builds the result in place (a
// `Message` is never moved: moving one instantiates a constructor for every alternative).
template <std::size_t I>
Result<Message> decode_alternative(std::span<const std::uint8_t> payload) {
  using T = std::variant_alternative_t<I, Message>;
  Reader reader(payload);
  TSM_TRY_ASSIGN(auto value, decode_value<T>(reader));
  if (reader.remaining() != 0) {
    return std::unexpected(DecodeError::TrailingBytes{reader.remaining()});
  }
  return Result<Message>(std::in_place, std::in_place_index<I>, std::move(value));
}

// Appends the payload of `message`, which holds alternative `I`.
template <std::size_t I>
void encode_alternative(const Message& message, ByteBuffer& out) {
  encode_value(out, *std::get_if<I>(&message));
}

// The decoders and encoders of the alternatives first .. first + count - 1.
template <std::size_t First, std::size_t... K>
struct AlternativeTables {
  static constexpr std::array<Decoder, sizeof...(K)> decoders{&decode_alternative<First + K>...};
  static constexpr std::array<Encoder, sizeof...(K)> encoders{&encode_alternative<First + K>...};
};

template <std::size_t First, std::size_t... K>
constexpr GroupCodec codec_of(std::index_sequence<K...>) noexcept {
  using Tables = AlternativeTables<First, K...>;
  return {Tables::decoders, Tables::encoders};
}

template <std::uint8_t Group>
GroupCodec group_codec() noexcept {
  constexpr GroupRange range = kGroups[Group];
  static_assert(range.count != 0, "a group without messages has no codec");
  return codec_of<range.first>(std::make_index_sequence<range.count>{});
}

}  // namespace protocol::codec::message_groups
