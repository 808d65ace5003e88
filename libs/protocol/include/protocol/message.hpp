#pragma once
// `Message`: the closed set of the 86 messages of the game's wire protocol, one alternative per
// message in ascending type-id order, and the operations that turn a message into a payload or a frame
// and a frame's type id and payload back into a message. Every message is handled in both directions.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "protocol/account_messages.hpp"
#include "protocol/character_messages.hpp"
#include "protocol/chat_messages.hpp"
#include "protocol/codec.hpp"
#include "protocol/dialog_messages.hpp"
#include "protocol/extra_messages.hpp"
#include "protocol/items_messages.hpp"
#include "protocol/movement_messages.hpp"
#include "protocol/session_messages.hpp"
#include "protocol/world_messages.hpp"

namespace protocol::codec {

using Message =
    std::variant<ClientHello, ServerAccept, ServerRefuse, Ping, Pong, SessionNotice, AuthRequestA, AuthRequestB,
                 AuthResult, CharList, CharCreate, CharCreateResult, Account07, PlayerSnapshot, CharDelete,
                 CharDeleteResult, Account0B, Account0C, Movement01, Movement02, MoveRejected, Movement04, Movement05,
                 Movement06, Movement07, Movement08, EntityAppear, EntityDisappear, MapChange, World04, World05,
                 NpcRejected, QuestMarkerUpdate, Character01, Character02, Character03, Character04, Character05,
                 Character06, Character07, AttackRejected, Character09, CharacterStateUpdate, Character0B, StatsResult,
                 Character0D, ExpUpdate, Character0F, RespecResult, Character11, Character12, SkillRejected,
                 Character14, CastEnded, Character16, Character17, Character18, SkillAllocResult, Items01,
                 PickUpRejected, Items03, Items04, Items05, EquipResult, Items07, Items08, UseItemResult, Items0A,
                 Items0B, Items0C, Items0D, ShopResult, ShopResult2, Items10, ChatText, ChatMessage, ChatRejected,
                 DialogPage, Dialog02, Dialog03, DialogEnded, QuestUpdate, QuestLog, Hint, Extra01, Extra02>;

inline constexpr std::size_t kMessageCount = std::variant_size_v<Message>;

// The message's type id (group number x 256 + index within the group). Cannot fail.
[[nodiscard]] std::uint16_t message_type(const Message& message) noexcept;

// Appends the message's payload (nothing for a message without fields). Cannot fail; strings and
// lists above their field's limit are written in full up to 65535 bytes or elements.
void encode_body(const Message& message, ByteBuffer& out);

// Appends the whole frame of the message: length, type id and payload.
void write_message(const Message& message, ByteBuffer& out);

// Decodes the payload of a message of type `type_id`: `UnknownMessageType` for an id outside the
// message set (the payload is not looked at), the first error of the message's reader, or
// `TrailingBytes` when the reader leaves payload bytes unconsumed.
[[nodiscard]] Result<Message> decode_message(std::uint16_t type_id, std::span<const std::uint8_t> payload);

}  // namespace protocol::codec
