#pragma once
// Item messages: inventory, equipment, use and shops.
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

struct Items01 {
  static constexpr std::uint16_t type_id = 0x0501;
  std::uint32_t f0 = 0;

  static constexpr auto fields() { return FieldList{field<&Items01::f0>}; }
  friend bool operator==(const Items01&, const Items01&) = default;
};

struct PickUpRejected {
  static constexpr std::uint16_t type_id = 0x0502;
  std::uint32_t f0 = 0;
  PickUpError f1{};

  static constexpr auto fields() { return FieldList{field<&PickUpRejected::f0>, field<&PickUpRejected::f1>}; }
  friend bool operator==(const PickUpRejected&, const PickUpRejected&) = default;
};

struct Items03 {
  static constexpr std::uint16_t type_id = 0x0503;
  std::vector<SlotEntry> f0;

  static constexpr auto fields() { return FieldList{field<&Items03::f0, 64>}; }
  friend bool operator==(const Items03&, const Items03&) = default;
};

struct Items04 {
  static constexpr std::uint16_t type_id = 0x0504;
  std::uint8_t f0 = 0;

  static constexpr auto fields() { return FieldList{field<&Items04::f0>}; }
  friend bool operator==(const Items04&, const Items04&) = default;
};

struct Items05 {
  static constexpr std::uint16_t type_id = 0x0505;
  EquipSlot f0{};

  static constexpr auto fields() { return FieldList{field<&Items05::f0>}; }
  friend bool operator==(const Items05&, const Items05&) = default;
};

struct EquipResult {
  static constexpr std::uint16_t type_id = 0x0506;
  bool f0 = false;
  EquipError f1{};
  std::uint8_t f2 = 0;

  static constexpr auto fields() {
    return FieldList{field<&EquipResult::f0>, field<&EquipResult::f1>, field<&EquipResult::f2>};
  }
  friend bool operator==(const EquipResult&, const EquipResult&) = default;
};

struct Items07 {
  static constexpr std::uint16_t type_id = 0x0507;
  Triple16 f0;

  static constexpr auto fields() { return FieldList{field<&Items07::f0>}; }
  friend bool operator==(const Items07&, const Items07&) = default;
};

struct Items08 {
  static constexpr std::uint16_t type_id = 0x0508;
  std::uint8_t f0 = 0;

  static constexpr auto fields() { return FieldList{field<&Items08::f0>}; }
  friend bool operator==(const Items08&, const Items08&) = default;
};

struct UseItemResult {
  static constexpr std::uint16_t type_id = 0x0509;
  bool f0 = false;
  UseItemError f1{};
  std::uint8_t f2 = 0;
  std::uint16_t f3 = 0;

  static constexpr auto fields() {
    return FieldList{field<&UseItemResult::f0>, field<&UseItemResult::f1>, field<&UseItemResult::f2>,
                     field<&UseItemResult::f3>};
  }
  friend bool operator==(const UseItemResult&, const UseItemResult&) = default;
};

struct Items0A {
  static constexpr std::uint16_t type_id = 0x050A;
  std::uint32_t f0 = 0;

  static constexpr auto fields() { return FieldList{field<&Items0A::f0>}; }
  friend bool operator==(const Items0A&, const Items0A&) = default;
};

struct Items0B {
  static constexpr std::uint16_t type_id = 0x050B;
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  std::vector<KeyedValue> f2;
  std::uint16_t f3 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Items0B::f0>, field<&Items0B::f1>, field<&Items0B::f2, 32>, field<&Items0B::f3>};
  }
  friend bool operator==(const Items0B&, const Items0B&) = default;
};

struct Items0C {
  static constexpr std::uint16_t type_id = 0x050C;
  Triple16 f0;

  static constexpr auto fields() { return FieldList{field<&Items0C::f0>}; }
  friend bool operator==(const Items0C&, const Items0C&) = default;
};

struct Items0D {
  static constexpr std::uint16_t type_id = 0x050D;
  std::uint16_t f0 = 0;
  std::uint8_t f1 = 0;
  std::uint16_t f2 = 0;

  static constexpr auto fields() { return FieldList{field<&Items0D::f0>, field<&Items0D::f1>, field<&Items0D::f2>}; }
  friend bool operator==(const Items0D&, const Items0D&) = default;
};

struct ShopResult {
  static constexpr std::uint16_t type_id = 0x050E;
  bool f0 = false;
  ShopError f1{};
  std::uint16_t f2 = 0;
  std::uint16_t f3 = 0;
  std::uint32_t f4 = 0;

  static constexpr auto fields() {
    return FieldList{field<&ShopResult::f0>, field<&ShopResult::f1>, field<&ShopResult::f2>, field<&ShopResult::f3>,
                     field<&ShopResult::f4>};
  }
  friend bool operator==(const ShopResult&, const ShopResult&) = default;
};

struct ShopResult2 {
  static constexpr std::uint16_t type_id = 0x050F;
  bool f0 = false;
  ShopError f1{};
  std::uint8_t f2 = 0;
  std::uint16_t f3 = 0;
  std::uint16_t f4 = 0;
  std::uint32_t f5 = 0;

  static constexpr auto fields() {
    return FieldList{field<&ShopResult2::f0>, field<&ShopResult2::f1>, field<&ShopResult2::f2>,
                     field<&ShopResult2::f3>, field<&ShopResult2::f4>, field<&ShopResult2::f5>};
  }
  friend bool operator==(const ShopResult2&, const ShopResult2&) = default;
};

struct Items10 {
  static constexpr std::uint16_t type_id = 0x0510;
  static constexpr auto fields() { return FieldList{}; }
  friend bool operator==(const Items10&, const Items10&) = default;
};

}  // namespace protocol::codec
