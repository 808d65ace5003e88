/*
 * Declares the account-range messages, whose type ids run without gaps from 0x0101 to 0x010C. Each
 * struct pairs a 16-bit type_id with a static fields() FieldList of member pointers, and that list
 * sets the order, not the order in which members are declared. String and vector entries pass a
 * number to field beside the member, while scalar, enum, optional and record entries pass none.
 * The defaulted operator== lets round-trip checks, such as the frame fuzz target's, compare a
 * re-decoded message with the original.
 */
#pragma once
// Account messages: authentication and the character list.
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

// AuthRequestA and AuthRequestB list the same member types with the same numbers, so only type_id
// tells them apart.
struct AuthRequestA {
  static constexpr std::uint16_t type_id = 0x0101;
  std::string f0;
  std::string f1;

  static constexpr auto fields() { return FieldList{field<&AuthRequestA::f0, 24>, field<&AuthRequestA::f1, 128>}; }
  friend bool operator==(const AuthRequestA&, const AuthRequestA&) = default;
};

struct AuthRequestB {
  static constexpr std::uint16_t type_id = 0x0102;
  std::string f0;
  std::string f1;

  static constexpr auto fields() { return FieldList{field<&AuthRequestB::f0, 24>, field<&AuthRequestB::f1, 128>}; }
  friend bool operator==(const AuthRequestB&, const AuthRequestB&) = default;
};

struct AuthResult {
  static constexpr std::uint16_t type_id = 0x0103;
  bool f0 = false;
  // Brace-initialized so a default-constructed message has a set value for the defaulted
  // comparison.
  AuthError f1{};
  std::uint32_t f2 = 0;

  static constexpr auto fields() {
    return FieldList{field<&AuthResult::f0>, field<&AuthResult::f1>, field<&AuthResult::f2>};
  }
  friend bool operator==(const AuthResult&, const AuthResult&) = default;
};

struct CharList {
  static constexpr std::uint16_t type_id = 0x0104;
  std::vector<CharSummary> f0;

  // A vector of CharSummary records, with 8 passed to field.
  static constexpr auto fields() { return FieldList{field<&CharList::f0, 8>}; }
  friend bool operator==(const CharList&, const CharList&) = default;
};

struct CharCreate {
  static constexpr std::uint16_t type_id = 0x0105;
  std::string f0;
  std::uint8_t f1 = 0;
  Appearance f2;

  static constexpr auto fields() {
    return FieldList{field<&CharCreate::f0, 32>, field<&CharCreate::f1>, field<&CharCreate::f2>};
  }
  friend bool operator==(const CharCreate&, const CharCreate&) = default;
};

struct CharCreateResult {
  static constexpr std::uint16_t type_id = 0x0106;
  bool f0 = false;
  CharError f1{};
  // The optional record is listed in fields() like any other member, with no number beside it.
  std::optional<CharSummary> f2;

  static constexpr auto fields() {
    return FieldList{field<&CharCreateResult::f0>, field<&CharCreateResult::f1>, field<&CharCreateResult::f2>};
  }
  friend bool operator==(const CharCreateResult&, const CharCreateResult&) = default;
};

struct Account07 {
  static constexpr std::uint16_t type_id = 0x0107;
  std::uint32_t f0 = 0;

  static constexpr auto fields() { return FieldList{field<&Account07::f0>}; }
  friend bool operator==(const Account07&, const Account07&) = default;
};

struct PlayerSnapshot {
  static constexpr std::uint16_t type_id = 0x0108;
  std::uint32_t f0 = 0;
  std::string f1;
  std::uint32_t f2 = 0;
  std::uint16_t f3 = 0;
  std::uint16_t f4 = 0;
  CharacterState f5;
  Triple16 f6;
  std::vector<SlotEntry> f7;
  std::uint32_t f8 = 0;
  std::vector<KeyedEntry> f9;
  std::uint32_t f10 = 0;

  static constexpr auto fields() {
    // Eleven entries, one per member, in declaration order. Only the string f1 and the vectors f7
    // and f9 carry numbers: 32, 64 and 32.
    return FieldList{field<&PlayerSnapshot::f0>,     field<&PlayerSnapshot::f1, 32>, field<&PlayerSnapshot::f2>,
                     field<&PlayerSnapshot::f3>,     field<&PlayerSnapshot::f4>,     field<&PlayerSnapshot::f5>,
                     field<&PlayerSnapshot::f6>,     field<&PlayerSnapshot::f7, 64>, field<&PlayerSnapshot::f8>,
                     field<&PlayerSnapshot::f9, 32>, field<&PlayerSnapshot::f10>};
  }
  friend bool operator==(const PlayerSnapshot&, const PlayerSnapshot&) = default;
};

// Like CharCreate, this message carries a string with 32 passed to field, here after a 32-bit
// member.
struct CharDelete {
  static constexpr std::uint16_t type_id = 0x0109;
  std::uint32_t f0 = 0;
  std::string f1;

  static constexpr auto fields() { return FieldList{field<&CharDelete::f0>, field<&CharDelete::f1, 32>}; }
  friend bool operator==(const CharDelete&, const CharDelete&) = default;
};

// Shares the bool-then-error-enum opening of the other result messages, with a trailing 32-bit
// member as in AuthResult.
struct CharDeleteResult {
  static constexpr std::uint16_t type_id = 0x010A;
  bool f0 = false;
  DeleteCharError f1{};
  std::uint32_t f2 = 0;

  static constexpr auto fields() {
    return FieldList{field<&CharDeleteResult::f0>, field<&CharDeleteResult::f1>, field<&CharDeleteResult::f2>};
  }
  friend bool operator==(const CharDeleteResult&, const CharDeleteResult&) = default;
};

struct Account0B {
  static constexpr std::uint16_t type_id = 0x010B;
  // An empty FieldList, so type_id alone distinguishes this message, and likewise Account0C below.
  static constexpr auto fields() { return FieldList{}; }
  friend bool operator==(const Account0B&, const Account0B&) = default;
};

struct Account0C {
  static constexpr std::uint16_t type_id = 0x010C;
  static constexpr auto fields() { return FieldList{}; }
  friend bool operator==(const Account0C&, const Account0C&) = default;
};

}  // namespace protocol::codec
