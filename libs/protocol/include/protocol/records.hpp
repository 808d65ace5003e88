/*
 * Each record below declares its members with defaults and a static fields() that names them in
 * wire order, and the encode_value and decode_into folds in wire.hpp walk that list, so member
 * order in fields(), not in the struct, fixes the byte layout. A record nested in another, such as
 * Appearance inside CharSummary, is written inline with no length or tag, and a std::optional of a
 * record gets a one-byte tag before it. The numbers in field<..., N> limit only the reader: the
 * writer cuts strings and lists at kMaxWireCount alone. The defaulted operator== compares every
 * member, which lets a decoded value be checked against the one that was encoded.
 */
#pragma once
// The records of the game's wire protocol: groups of fields that messages carry inline, with nothing
// before or after them. Fields are named by position.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/enums.hpp"
#include "protocol/wire.hpp"

namespace protocol::codec {

// A string is a u16 byte count and then its bytes, so with both strings empty this record takes 2
// + 2 + 1 = 5 bytes.
struct NoticeEntry {
  std::string f0;
  std::string f1;
  bool f2 = false;

  static constexpr auto fields() {
    // The limits 16 and 48 count bytes, not characters. A 20-byte f0 still encodes, but the reader
    // then fails with StringTooLong{20, 16}.
    return FieldList{field<&NoticeEntry::f0, 16>, field<&NoticeEntry::f1, 48>, field<&NoticeEntry::f2>};
  }
  friend bool operator==(const NoticeEntry&, const NoticeEntry&) = default;
};

// Six single bytes with no prefix, so this record always takes exactly 6 bytes wherever it is
// nested.
struct Appearance {
  std::uint8_t f0 = 0;
  std::uint8_t f1 = 0;
  std::uint8_t f2 = 0;
  std::uint8_t f3 = 0;
  std::uint8_t f4 = 0;
  std::uint8_t f5 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Appearance::f0>, field<&Appearance::f1>, field<&Appearance::f2>,
                     field<&Appearance::f3>, field<&Appearance::f4>, field<&Appearance::f5>};
  }
  friend bool operator==(const Appearance&, const Appearance&) = default;
};

// With both strings empty this record takes 4 + 2 + 2 + 4 + 1 + 2 + 6 + 1 + 2 = 24 bytes. Each
// string adds its byte count on top, up to 32 bytes on read.
struct CharSummary {
  std::uint32_t f0 = 0;
  std::string f1;
  std::uint16_t f2 = 0;
  std::uint32_t f3 = 0;
  std::uint8_t f4 = 0;
  std::string f5;
  Appearance f6;
  std::uint8_t f7 = 0;
  std::uint16_t f8 = 0;

  static constexpr auto fields() {
    // f6 takes the six bytes of an Appearance in place, between f5's string bytes and f7.
    return FieldList{field<&CharSummary::f0>, field<&CharSummary::f1, 32>, field<&CharSummary::f2>,
                     field<&CharSummary::f3>, field<&CharSummary::f4>,     field<&CharSummary::f5, 32>,
                     field<&CharSummary::f6>, field<&CharSummary::f7>,     field<&CharSummary::f8>};
  }
  friend bool operator==(const CharSummary&, const CharSummary&) = default;
};

// Apart from f26, each member is a fixed-width integer or an Appearance. The fixed part is
// therefore 71 bytes, plus whatever encoding f26's type has.
struct CharacterState {
  std::uint16_t f0 = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
  std::uint8_t f3 = 0;
  std::uint16_t f4 = 0;
  std::uint32_t f5 = 0;
  std::uint32_t f6 = 0;
  Appearance f7;
  Appearance f8;
  std::uint16_t f9 = 0;
  std::uint32_t f10 = 0;
  std::uint32_t f11 = 0;
  std::uint32_t f12 = 0;
  std::uint32_t f13 = 0;
  std::uint16_t f14 = 0;
  std::uint16_t f15 = 0;
  std::uint16_t f16 = 0;
  std::uint8_t f17 = 0;
  std::uint16_t f18 = 0;
  std::uint16_t f19 = 0;
  std::uint8_t f20 = 0;
  std::uint16_t f21 = 0;
  std::uint8_t f22 = 0;
  std::uint16_t f23 = 0;
  std::uint16_t f24 = 0;
  std::uint16_t f25 = 0;
  Pose f26{};

  // A member left out of this list is never written, and a decoded value keeps its default for it.
  // Every member added to the struct must be added here, in its wire position, as well.
  static constexpr auto fields() {
    return FieldList{field<&CharacterState::f0>,  field<&CharacterState::f1>,  field<&CharacterState::f2>,
                     field<&CharacterState::f3>,  field<&CharacterState::f4>,  field<&CharacterState::f5>,
                     field<&CharacterState::f6>,  field<&CharacterState::f7>,  field<&CharacterState::f8>,
                     field<&CharacterState::f9>,  field<&CharacterState::f10>, field<&CharacterState::f11>,
                     field<&CharacterState::f12>, field<&CharacterState::f13>, field<&CharacterState::f14>,
                     field<&CharacterState::f15>, field<&CharacterState::f16>, field<&CharacterState::f17>,
                     field<&CharacterState::f18>, field<&CharacterState::f19>, field<&CharacterState::f20>,
                     field<&CharacterState::f21>, field<&CharacterState::f22>, field<&CharacterState::f23>,
                     field<&CharacterState::f24>, field<&CharacterState::f25>, field<&CharacterState::f26>};
  }
  friend bool operator==(const CharacterState&, const CharacterState&) = default;
};

// Three little-endian u16 values, 6 bytes. World04 and the optional f10 of EntityAppear carry this
// record.
struct Triple16 {
  std::uint16_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint16_t f2 = 0;

  static constexpr auto fields() { return FieldList{field<&Triple16::f0>, field<&Triple16::f1>, field<&Triple16::f2>}; }
  friend bool operator==(const Triple16&, const Triple16&) = default;
};

// 1 + 2 + 2 = 5 bytes with no padding, because each field is written byte by byte rather than
// copied as a struct.
struct SlotEntry {
  std::uint8_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint16_t f2 = 0;

  static constexpr auto fields() {
    return FieldList{field<&SlotEntry::f0>, field<&SlotEntry::f1>, field<&SlotEntry::f2>};
  }
  friend bool operator==(const SlotEntry&, const SlotEntry&) = default;
};

// 2 + 1 + 4 = 7 bytes, in the field order shown.
struct KeyedEntry {
  std::uint16_t f0 = 0;
  std::uint8_t f1 = 0;
  std::uint32_t f2 = 0;

  static constexpr auto fields() {
    return FieldList{field<&KeyedEntry::f0>, field<&KeyedEntry::f1>, field<&KeyedEntry::f2>};
  }
  friend bool operator==(const KeyedEntry&, const KeyedEntry&) = default;
};

// The fixed part takes 4 + 2 + 2 + 2 = 10 bytes. After it come a u16 count and the Dir elements.
struct Path {
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint16_t f2 = 0;
  std::uint16_t f3 = 0;
  std::vector<Dir> f4;

  static constexpr auto fields() {
    // The reader rejects a count above 32 with ListTooLong. It also rejects a count larger than
    // the bytes left, because read_list_count assumes each element takes at least one byte.
    return FieldList{field<&Path::f0>, field<&Path::f1>, field<&Path::f2>, field<&Path::f3>, field<&Path::f4, 32>};
  }
  friend bool operator==(const Path&, const Path&) = default;
};

// 2 + 2 + 4 + 4 = 12 bytes. EntityAppear carries it only behind an option tag.
struct EntityAppearExtra {
  std::uint16_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint32_t f2 = 0;
  std::uint32_t f3 = 0;

  static constexpr auto fields() {
    return FieldList{field<&EntityAppearExtra::f0>, field<&EntityAppearExtra::f1>, field<&EntityAppearExtra::f2>,
                     field<&EntityAppearExtra::f3>};
  }
  friend bool operator==(const EntityAppearExtra&, const EntityAppearExtra&) = default;
};

// f1 is decoded through the WireEnum branch or the record branch, whichever its type matches, so a
// value outside the enum fails the whole record.
struct QuestMarkerRef {
  std::uint16_t f0 = 0;
  QuestMarker f1{};

  static constexpr auto fields() { return FieldList{field<&QuestMarkerRef::f0>, field<&QuestMarkerRef::f1>}; }
  friend bool operator==(const QuestMarkerRef&, const QuestMarkerRef&) = default;
};

// Two u16 values, 4 bytes.
struct Pair16 {
  std::uint16_t f0 = 0;
  std::uint16_t f1 = 0;

  static constexpr auto fields() { return FieldList{field<&Pair16::f0>, field<&Pair16::f1>}; }
  friend bool operator==(const Pair16&, const Pair16&) = default;
};

// The reader checks f1 first among the non-integer fields. If f1 fails, f2 to f4 are left unread
// and the error is returned.
struct HitRecord {
  std::uint32_t f0 = 0;
  HitKind f1{};
  std::uint32_t f2 = 0;
  std::uint8_t f3 = 0;
  std::uint32_t f4 = 0;

  static constexpr auto fields() {
    return FieldList{field<&HitRecord::f0>, field<&HitRecord::f1>, field<&HitRecord::f2>, field<&HitRecord::f3>,
                     field<&HitRecord::f4>};
  }
  friend bool operator==(const HitRecord&, const HitRecord&) = default;
};

// 2 + 1 = 3 bytes.
struct KeyedByte {
  std::uint16_t f0 = 0;
  std::uint8_t f1 = 0;

  static constexpr auto fields() { return FieldList{field<&KeyedByte::f0>, field<&KeyedByte::f1>}; }
  friend bool operator==(const KeyedByte&, const KeyedByte&) = default;
};

// 2 + 4 = 6 bytes.
struct KeyedValue {
  std::uint16_t f0 = 0;
  std::uint32_t f1 = 0;

  static constexpr auto fields() { return FieldList{field<&KeyedValue::f0>, field<&KeyedValue::f1>}; }
  friend bool operator==(const KeyedValue&, const KeyedValue&) = default;
};

// The reader allows at most 4 elements in f2. Three elements take a 2-byte count and 6 bytes of
// values.
struct QuestEntry {
  std::uint16_t f0 = 0;
  std::uint8_t f1 = 0;
  std::vector<std::uint16_t> f2;
  QuestState f3{};

  static constexpr auto fields() {
    // The count is checked only against the bytes left, not against twice that number. A count of
    // 3 with 4 bytes left passes, and the third element then fails with Truncated.
    return FieldList{field<&QuestEntry::f0>, field<&QuestEntry::f1>, field<&QuestEntry::f2, 4>, field<&QuestEntry::f3>};
  }
  friend bool operator==(const QuestEntry&, const QuestEntry&) = default;
};

// The limits 48 and 96 bound f1 and f2 when read. An empty option takes 1 + 2 + 2 = 5 bytes.
struct DialogOption {
  std::uint8_t f0 = 0;
  std::string f1;
  std::string f2;

  static constexpr auto fields() {
    return FieldList{field<&DialogOption::f0>, field<&DialogOption::f1, 48>, field<&DialogOption::f2, 96>};
  }
  friend bool operator==(const DialogOption&, const DialogOption&) = default;
};

}  // namespace protocol::codec
