/*
 * Declares the character-range messages, whose type ids run without gaps from 0x0401 to 0x0419.
 * They share the account messages' shape: a type_id, members defaulted to zero or
 * brace-initialized, a static fields() FieldList of member pointers, and a defaulted operator==.
 * Character06 and Character0F list no fields at all. Only the vectors in Character0B, Character16,
 * Character17 and Character18 pass a number to field.
 */
#pragma once
// Character messages: combat, stats, experience and skills.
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

// Every member defaults to zero, so a default-constructed Character01 compares equal to one whose
// members are all zero.
struct Character01 {
  static constexpr std::uint16_t type_id = 0x0401;
  std::uint32_t f0 = 0;
  std::uint32_t f1 = 0;

  static constexpr auto fields() { return FieldList{field<&Character01::f0>, field<&Character01::f1>}; }
  friend bool operator==(const Character01&, const Character01&) = default;
};

struct Character02 {
  static constexpr std::uint16_t type_id = 0x0402;
  std::uint32_t f0 = 0;

  static constexpr auto fields() { return FieldList{field<&Character02::f0>}; }
  friend bool operator==(const Character02&, const Character02&) = default;
};

// Widths are mixed: three 32-bit members, one byte, two more 32-bit members and a 16-bit one.
// Because fields() sets the order, reordering that list changes the message even if the members
// stay put.
struct Character03 {
  static constexpr std::uint16_t type_id = 0x0403;
  std::uint32_t f0 = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
  std::uint8_t f3 = 0;
  std::uint32_t f4 = 0;
  std::uint32_t f5 = 0;
  std::uint16_t f6 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Character03::f0>, field<&Character03::f1>, field<&Character03::f2>, field<&Character03::f3>,
                     field<&Character03::f4>, field<&Character03::f5>, field<&Character03::f6>};
  }
  friend bool operator==(const Character03&, const Character03&) = default;
};

struct Character04 {
  static constexpr std::uint16_t type_id = 0x0404;
  std::uint32_t f0 = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Character04::f0>, field<&Character04::f1>, field<&Character04::f2>};
  }
  friend bool operator==(const Character04&, const Character04&) = default;
};

struct Character05 {
  static constexpr std::uint16_t type_id = 0x0405;
  std::uint32_t f0 = 0;
  std::uint32_t f1 = 0;

  static constexpr auto fields() { return FieldList{field<&Character05::f0>, field<&Character05::f1>}; }
  friend bool operator==(const Character05&, const Character05&) = default;
};

// Lists no fields, so only its type_id sets it apart from Character0F.
struct Character06 {
  static constexpr std::uint16_t type_id = 0x0406;
  static constexpr auto fields() { return FieldList{}; }
  friend bool operator==(const Character06&, const Character06&) = default;
};

// Opens with a 32-bit member followed by two 16-bit ones, unlike the u32/u16/byte openings of
// Character11, Character14 and Character16.
struct Character07 {
  static constexpr std::uint16_t type_id = 0x0407;
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint16_t f2 = 0;
  std::uint32_t f3 = 0;
  std::uint32_t f4 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Character07::f0>, field<&Character07::f1>, field<&Character07::f2>, field<&Character07::f3>,
                     field<&Character07::f4>};
  }
  friend bool operator==(const Character07&, const Character07&) = default;
};

struct AttackRejected {
  static constexpr std::uint16_t type_id = 0x0408;
  std::uint32_t f0 = 0;
  AttackRejectReason f1{};

  // The reason enum is value-initialized to zero by f1{}, which keeps default objects comparable.
  static constexpr auto fields() { return FieldList{field<&AttackRejected::f0>, field<&AttackRejected::f1>}; }
  friend bool operator==(const AttackRejected&, const AttackRejected&) = default;
};

struct Character09 {
  static constexpr std::uint16_t type_id = 0x0409;
  std::uint32_t f0 = 0;
  std::uint32_t f1 = 0;

  static constexpr auto fields() { return FieldList{field<&Character09::f0>, field<&Character09::f1>}; }
  friend bool operator==(const Character09&, const Character09&) = default;
};

struct CharacterStateUpdate {
  static constexpr std::uint16_t type_id = 0x040A;
  CharacterState f0;

  // Wraps a single CharacterState record, the same type PlayerSnapshot carries as f5.
  static constexpr auto fields() { return FieldList{field<&CharacterStateUpdate::f0>}; }
  friend bool operator==(const CharacterStateUpdate&, const CharacterStateUpdate&) = default;
};

struct Character0B {
  static constexpr std::uint16_t type_id = 0x040B;
  std::vector<std::uint8_t> f0;

  // The only byte vector in this file, with 6 passed to field.
  static constexpr auto fields() { return FieldList{field<&Character0B::f0, 6>}; }
  friend bool operator==(const Character0B&, const Character0B&) = default;
};

struct StatsResult {
  static constexpr std::uint16_t type_id = 0x040C;
  bool f0 = false;
  StatsError f1{};

  // StatsResult, RespecResult and SkillAllocResult, like the account result messages, open with a
  // bool followed by an error enum.
  static constexpr auto fields() { return FieldList{field<&StatsResult::f0>, field<&StatsResult::f1>}; }
  friend bool operator==(const StatsResult&, const StatsResult&) = default;
};

struct Character0D {
  static constexpr std::uint16_t type_id = 0x040D;
  std::uint16_t f0 = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
  std::uint32_t f3 = 0;
  std::uint16_t f4 = 0;
  std::uint32_t f5 = 0;
  std::uint32_t f6 = 0;
  std::uint32_t f7 = 0;

  // Eight entries, with 16-bit members at positions 0 and 4 and 32-bit members everywhere else.
  static constexpr auto fields() {
    return FieldList{field<&Character0D::f0>, field<&Character0D::f1>, field<&Character0D::f2>,
                     field<&Character0D::f3>, field<&Character0D::f4>, field<&Character0D::f5>,
                     field<&Character0D::f6>, field<&Character0D::f7>};
  }
  friend bool operator==(const Character0D&, const Character0D&) = default;
};

struct ExpUpdate {
  static constexpr std::uint16_t type_id = 0x040E;
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  // f2 has type ExpTrack and is brace-initialized to its zero value.
  ExpTrack f2{};

  static constexpr auto fields() {
    return FieldList{field<&ExpUpdate::f0>, field<&ExpUpdate::f1>, field<&ExpUpdate::f2>};
  }
  friend bool operator==(const ExpUpdate&, const ExpUpdate&) = default;
};

struct Character0F {
  static constexpr std::uint16_t type_id = 0x040F;
  static constexpr auto fields() { return FieldList{}; }
  friend bool operator==(const Character0F&, const Character0F&) = default;
};

struct RespecResult {
  static constexpr std::uint16_t type_id = 0x0410;
  bool f0 = false;
  RespecError f1{};
  // The trailing 32-bit member follows the error enum, as in AuthResult and CharDeleteResult.
  std::uint32_t f2 = 0;

  static constexpr auto fields() {
    return FieldList{field<&RespecResult::f0>, field<&RespecResult::f1>, field<&RespecResult::f2>};
  }
  friend bool operator==(const RespecResult&, const RespecResult&) = default;
};

// Character11, Character14 and Character16 all open with a 32-bit member, a 16-bit member and a
// byte, and then diverge.
struct Character11 {
  static constexpr std::uint16_t type_id = 0x0411;
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint8_t f2 = 0;
  std::uint32_t f3 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Character11::f0>, field<&Character11::f1>, field<&Character11::f2>,
                     field<&Character11::f3>};
  }
  friend bool operator==(const Character11&, const Character11&) = default;
};

// Opens like Character11 but has no byte: a 16-bit member sits directly before two 32-bit ones.
struct Character12 {
  static constexpr std::uint16_t type_id = 0x0412;
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint32_t f2 = 0;
  std::uint32_t f3 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Character12::f0>, field<&Character12::f1>, field<&Character12::f2>,
                     field<&Character12::f3>};
  }
  friend bool operator==(const Character12&, const Character12&) = default;
};

struct SkillRejected {
  static constexpr std::uint16_t type_id = 0x0413;
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  // The error enum comes last, after the 32-bit and 16-bit members shared with the other skill
  // messages.
  SkillError f2{};

  static constexpr auto fields() {
    return FieldList{field<&SkillRejected::f0>, field<&SkillRejected::f1>, field<&SkillRejected::f2>};
  }
  friend bool operator==(const SkillRejected&, const SkillRejected&) = default;
};

struct Character14 {
  static constexpr std::uint16_t type_id = 0x0414;
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint8_t f2 = 0;
  std::uint32_t f3 = 0;
  std::uint32_t f4 = 0;
  // A trailing 16-bit member follows two 32-bit ones, the widest scalar layout among the messages
  // that open with 32, 16 and 8 bits.
  std::uint16_t f5 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Character14::f0>, field<&Character14::f1>, field<&Character14::f2>,
                     field<&Character14::f3>, field<&Character14::f4>, field<&Character14::f5>};
  }
  friend bool operator==(const Character14&, const Character14&) = default;
};

struct CastEnded {
  static constexpr std::uint16_t type_id = 0x0415;
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  // The reason enum sits third, between the 16-bit member and a trailing 32-bit one.
  CastEndReason f2{};
  std::uint32_t f3 = 0;

  static constexpr auto fields() {
    return FieldList{field<&CastEnded::f0>, field<&CastEnded::f1>, field<&CastEnded::f2>, field<&CastEnded::f3>};
  }
  friend bool operator==(const CastEnded&, const CastEnded&) = default;
};

struct Character16 {
  static constexpr std::uint16_t type_id = 0x0416;
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint8_t f2 = 0;
  std::uint32_t f3 = 0;
  std::vector<HitRecord> f4;

  static constexpr auto fields() {
    // The HitRecord vector comes last, after four scalars, with 16 passed to field.
    return FieldList{field<&Character16::f0>, field<&Character16::f1>, field<&Character16::f2>, field<&Character16::f3>,
                     field<&Character16::f4, 16>};
  }
  friend bool operator==(const Character16&, const Character16&) = default;
};

struct Character17 {
  static constexpr std::uint16_t type_id = 0x0417;
  std::vector<KeyedEntry> f0;
  std::uint16_t f1 = 0;

  // The vector comes first and the 16-bit scalar after it, so the whole sequence precedes f1 in
  // the order fields() sets.
  static constexpr auto fields() { return FieldList{field<&Character17::f0, 32>, field<&Character17::f1>}; }
  friend bool operator==(const Character17&, const Character17&) = default;
};

struct Character18 {
  static constexpr std::uint16_t type_id = 0x0418;
  std::vector<KeyedByte> f0;

  // A vector of KeyedByte elements, with 16 passed to field.
  static constexpr auto fields() { return FieldList{field<&Character18::f0, 16>}; }
  friend bool operator==(const Character18&, const Character18&) = default;
};

struct SkillAllocResult {
  static constexpr std::uint16_t type_id = 0x0419;
  bool f0 = false;
  SkillAllocError f1{};

  // The last id in the range, following the bool-then-error-enum pattern of the other result
  // messages.
  static constexpr auto fields() { return FieldList{field<&SkillAllocResult::f0>, field<&SkillAllocResult::f1>}; }
  friend bool operator==(const SkillAllocResult&, const SkillAllocResult&) = default;
};

}  // namespace protocol::codec
