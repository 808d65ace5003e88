/*
 * Every message here has a type_id whose low byte gives its 1-based position in the group's codec
 * tables, which decode_message checks against the group's count. Their fields() lists nest the
 * records of records.hpp inline, and each std::optional member is written as a tag byte, 1
 * followed by the value or 0 alone. So a message's length depends on which options are present and
 * how long its strings are.
 */
#pragma once
// World messages: entities, maps, NPCs and quest markers.
// Each message lists its fields once, in wire order; fields the launcher does not use are named by
// position.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/enums.hpp"
#include "protocol/records.hpp"
#include "protocol/wire.hpp"

namespace protocol::codec {

// The four optional members at the end are tagged one by one, so any mix of present and absent
// values is encoded. With f8 present, the Path follows its tag byte directly.
struct EntityAppear {
  static constexpr std::uint16_t type_id = 0x0301;
  std::uint32_t f0 = 0;
  EntityKind f1{};
  std::string f2;
  std::uint16_t f3 = 0;
  std::uint16_t f4 = 0;
  std::uint16_t f5 = 0;
  std::uint32_t f6 = 0;
  std::uint32_t f7 = 0;
  std::optional<Path> f8;
  Pose f9{};
  std::optional<Triple16> f10;
  std::optional<EntityAppearExtra> f11;
  std::optional<QuestMarkerRef> f12;

  static constexpr auto fields() {
    // f2 is limited to 32 bytes on read. The fold reads the options in order from f8 to f12, so a
    // bad tag on f10 leaves f11 and f12 unread.
    return FieldList{field<&EntityAppear::f0>, field<&EntityAppear::f1>,  field<&EntityAppear::f2, 32>,
                     field<&EntityAppear::f3>, field<&EntityAppear::f4>,  field<&EntityAppear::f5>,
                     field<&EntityAppear::f6>, field<&EntityAppear::f7>,  field<&EntityAppear::f8>,
                     field<&EntityAppear::f9>, field<&EntityAppear::f10>, field<&EntityAppear::f11>,
                     field<&EntityAppear::f12>};
  }
  friend bool operator==(const EntityAppear&, const EntityAppear&) = default;
};

// f0 is followed by the enum f1. An enum byte at or above the enum's value count fails with
// UnknownEnumValue.
struct EntityDisappear {
  static constexpr std::uint16_t type_id = 0x0302;
  std::uint32_t f0 = 0;
  DisappearReason f1{};

  static constexpr auto fields() { return FieldList{field<&EntityDisappear::f0>, field<&EntityDisappear::f1>}; }
  friend bool operator==(const EntityDisappear&, const EntityDisappear&) = default;
};

// This message starts with a string, so every later field's offset shifts with f0's length. f0 may
// be up to 32 bytes when read.
struct MapChange {
  static constexpr std::uint16_t type_id = 0x0303;
  std::string f0;
  std::uint32_t f1 = 0;
  std::uint16_t f2 = 0;
  std::uint16_t f3 = 0;
  std::uint32_t f4 = 0;
  MapChangeReason f5{};

  static constexpr auto fields() {
    return FieldList{field<&MapChange::f0, 32>, field<&MapChange::f1>, field<&MapChange::f2>,
                     field<&MapChange::f3>,     field<&MapChange::f4>, field<&MapChange::f5>};
  }
  friend bool operator==(const MapChange&, const MapChange&) = default;
};

// f1 is a Triple16 written inline, so the body is the 4 bytes of f0 and then 6 more.
struct World04 {
  static constexpr std::uint16_t type_id = 0x0304;
  std::uint32_t f0 = 0;
  Triple16 f1;

  static constexpr auto fields() { return FieldList{field<&World04::f0>, field<&World04::f1>}; }
  friend bool operator==(const World04&, const World04&) = default;
};

// The body is a single u32, 4 bytes.
struct World05 {
  static constexpr std::uint16_t type_id = 0x0305;
  std::uint32_t f0 = 0;

  static constexpr auto fields() { return FieldList{field<&World05::f0>}; }
  friend bool operator==(const World05&, const World05&) = default;
};

// f0 comes first and then the NpcError enum.
struct NpcRejected {
  static constexpr std::uint16_t type_id = 0x0306;
  std::uint32_t f0 = 0;
  NpcError f1{};

  static constexpr auto fields() { return FieldList{field<&NpcRejected::f0>, field<&NpcRejected::f1>}; }
  friend bool operator==(const NpcRejected&, const NpcRejected&) = default;
};

// f0 and then the QuestMarker enum or record. QuestMarkerRef carries the same type beside a u16
// key.
struct QuestMarkerUpdate {
  static constexpr std::uint16_t type_id = 0x0307;
  std::uint32_t f0 = 0;
  QuestMarker f1{};

  static constexpr auto fields() { return FieldList{field<&QuestMarkerUpdate::f0>, field<&QuestMarkerUpdate::f1>}; }
  friend bool operator==(const QuestMarkerUpdate&, const QuestMarkerUpdate&) = default;
};

}  // namespace protocol::codec
