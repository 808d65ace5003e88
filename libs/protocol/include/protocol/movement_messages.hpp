#pragma once
// Movement messages.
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

struct Movement01 {
  static constexpr std::uint16_t type_id = 0x0201;
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint16_t f2 = 0;
  std::uint16_t f3 = 0;
  std::uint16_t f4 = 0;
  std::uint32_t f5 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Movement01::f0>, field<&Movement01::f1>, field<&Movement01::f2>,
                     field<&Movement01::f3>, field<&Movement01::f4>, field<&Movement01::f5>};
  }
  friend bool operator==(const Movement01&, const Movement01&) = default;
};

struct Movement02 {
  static constexpr std::uint16_t type_id = 0x0202;
  std::uint32_t f0 = 0;
  Path f1;

  static constexpr auto fields() { return FieldList{field<&Movement02::f0>, field<&Movement02::f1>}; }
  friend bool operator==(const Movement02&, const Movement02&) = default;
};

struct MoveRejected {
  static constexpr std::uint16_t type_id = 0x0203;
  std::uint32_t f0 = 0;
  MoveRejectReason f1{};
  std::uint16_t f2 = 0;
  std::uint16_t f3 = 0;
  std::optional<Path> f4;

  static constexpr auto fields() {
    return FieldList{field<&MoveRejected::f0>, field<&MoveRejected::f1>, field<&MoveRejected::f2>,
                     field<&MoveRejected::f3>, field<&MoveRejected::f4>};
  }
  friend bool operator==(const MoveRejected&, const MoveRejected&) = default;
};

struct Movement04 {
  static constexpr std::uint16_t type_id = 0x0204;
  std::uint32_t f0 = 0;
  Path f1;

  static constexpr auto fields() { return FieldList{field<&Movement04::f0>, field<&Movement04::f1>}; }
  friend bool operator==(const Movement04&, const Movement04&) = default;
};

struct Movement05 {
  static constexpr std::uint16_t type_id = 0x0205;
  std::uint32_t f0 = 0;
  std::uint32_t f1 = 0;
  std::uint16_t f2 = 0;
  std::uint16_t f3 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Movement05::f0>, field<&Movement05::f1>, field<&Movement05::f2>, field<&Movement05::f3>};
  }
  friend bool operator==(const Movement05&, const Movement05&) = default;
};

struct Movement06 {
  static constexpr std::uint16_t type_id = 0x0206;
  std::uint32_t f0 = 0;
  std::uint32_t f1 = 0;
  std::uint16_t f2 = 0;
  std::uint16_t f3 = 0;
  std::uint32_t f4 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Movement06::f0>, field<&Movement06::f1>, field<&Movement06::f2>, field<&Movement06::f3>,
                     field<&Movement06::f4>};
  }
  friend bool operator==(const Movement06&, const Movement06&) = default;
};

struct Movement07 {
  static constexpr std::uint16_t type_id = 0x0207;
  static constexpr auto fields() { return FieldList{}; }
  friend bool operator==(const Movement07&, const Movement07&) = default;
};

struct Movement08 {
  static constexpr std::uint16_t type_id = 0x0208;
  std::uint32_t f0 = 0;
  bool f1 = false;
  std::uint32_t f2 = 0;

  static constexpr auto fields() {
    return FieldList{field<&Movement08::f0>, field<&Movement08::f1>, field<&Movement08::f2>};
  }
  friend bool operator==(const Movement08&, const Movement08&) = default;
};

}  // namespace protocol::codec
