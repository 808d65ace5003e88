#pragma once
// The enumerations of the game's wire protocol. Each travels as one byte, the value's index 0 to N-1;
// `enum_info` gives N and the name that `UnknownEnumValue` reports. Values without a name of their own
// are used by index, for example `Dir{3}`.

#include <cstdint>
#include <string_view>

#include "protocol/codec.hpp"

namespace protocol::codec {

enum class ClientKind : std::uint8_t { Launcher = 0 };
constexpr EnumInfo enum_info(ClientKind) { return {2, "ClientKind"}; }

enum class DisconnectReason : std::uint8_t {
  VersionMismatch = 0,
  ProtocolError = 1,
  RateLimited = 2,
  AuthTimeout = 3,
  ServerShutdown = 4,
  Kicked = 5,
  DuplicateLogin = 6,
};
constexpr EnumInfo enum_info(DisconnectReason) { return {7, "DisconnectReason"}; }

enum class AuthError : std::uint8_t {};
constexpr EnumInfo enum_info(AuthError) { return {8, "AuthError"}; }

enum class CharError : std::uint8_t {};
constexpr EnumInfo enum_info(CharError) { return {8, "CharError"}; }

enum class Pose : std::uint8_t {};
constexpr EnumInfo enum_info(Pose) { return {3, "Pose"}; }

enum class DeleteCharError : std::uint8_t {};
constexpr EnumInfo enum_info(DeleteCharError) { return {5, "DeleteCharError"}; }

enum class Dir : std::uint8_t {};
constexpr EnumInfo enum_info(Dir) { return {8, "Dir"}; }

enum class MoveRejectReason : std::uint8_t {};
constexpr EnumInfo enum_info(MoveRejectReason) { return {5, "MoveRejectReason"}; }

enum class EntityKind : std::uint8_t {};
constexpr EnumInfo enum_info(EntityKind) { return {4, "EntityKind"}; }

enum class QuestMarker : std::uint8_t {};
constexpr EnumInfo enum_info(QuestMarker) { return {4, "QuestMarker"}; }

enum class DisappearReason : std::uint8_t {};
constexpr EnumInfo enum_info(DisappearReason) { return {5, "DisappearReason"}; }

enum class MapChangeReason : std::uint8_t {};
constexpr EnumInfo enum_info(MapChangeReason) { return {3, "MapChangeReason"}; }

enum class NpcError : std::uint8_t {};
constexpr EnumInfo enum_info(NpcError) { return {5, "NpcError"}; }

enum class AttackRejectReason : std::uint8_t {};
constexpr EnumInfo enum_info(AttackRejectReason) { return {7, "AttackRejectReason"}; }

enum class StatsError : std::uint8_t {};
constexpr EnumInfo enum_info(StatsError) { return {7, "StatsError"}; }

enum class ExpTrack : std::uint8_t {};
constexpr EnumInfo enum_info(ExpTrack) { return {2, "ExpTrack"}; }

enum class RespecError : std::uint8_t {};
constexpr EnumInfo enum_info(RespecError) { return {7, "RespecError"}; }

enum class SkillError : std::uint8_t {};
constexpr EnumInfo enum_info(SkillError) { return {11, "SkillError"}; }

enum class CastEndReason : std::uint8_t {};
constexpr EnumInfo enum_info(CastEndReason) { return {5, "CastEndReason"}; }

enum class HitKind : std::uint8_t {};
constexpr EnumInfo enum_info(HitKind) { return {4, "HitKind"}; }

enum class SkillAllocError : std::uint8_t {};
constexpr EnumInfo enum_info(SkillAllocError) { return {8, "SkillAllocError"}; }

enum class PickUpError : std::uint8_t {};
constexpr EnumInfo enum_info(PickUpError) { return {7, "PickUpError"}; }

enum class EquipSlot : std::uint8_t {};
constexpr EnumInfo enum_info(EquipSlot) { return {3, "EquipSlot"}; }

enum class EquipError : std::uint8_t {};
constexpr EnumInfo enum_info(EquipError) { return {9, "EquipError"}; }

enum class UseItemError : std::uint8_t {};
constexpr EnumInfo enum_info(UseItemError) { return {8, "UseItemError"}; }

enum class ShopError : std::uint8_t {};
constexpr EnumInfo enum_info(ShopError) { return {11, "ShopError"}; }

enum class ChatChannel : std::uint8_t {};
constexpr EnumInfo enum_info(ChatChannel) { return {3, "ChatChannel"}; }

enum class ChatRejectReason : std::uint8_t {};
constexpr EnumInfo enum_info(ChatRejectReason) { return {4, "ChatRejectReason"}; }

enum class DialogEndReason : std::uint8_t {};
constexpr EnumInfo enum_info(DialogEndReason) { return {4, "DialogEndReason"}; }

enum class QuestState : std::uint8_t {};
constexpr EnumInfo enum_info(QuestState) { return {2, "QuestState"}; }

enum class HintTarget : std::uint8_t {};
constexpr EnumInfo enum_info(HintTarget) { return {4, "HintTarget"}; }

// The value's name as the protocol spells it, for example "DuplicateLogin"; "" for a value outside
// the enumeration.
[[nodiscard]] constexpr std::string_view name_of(DisconnectReason reason) {
  switch (reason) {
    case DisconnectReason::VersionMismatch: return "VersionMismatch";
    case DisconnectReason::ProtocolError: return "ProtocolError";
    case DisconnectReason::RateLimited: return "RateLimited";
    case DisconnectReason::AuthTimeout: return "AuthTimeout";
    case DisconnectReason::ServerShutdown: return "ServerShutdown";
    case DisconnectReason::Kicked: return "Kicked";
    case DisconnectReason::DuplicateLogin: return "DuplicateLogin";
  }
  return "";
}

}  // namespace protocol::codec
