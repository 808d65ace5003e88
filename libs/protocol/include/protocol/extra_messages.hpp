#pragma once
// Extra messages.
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

struct Extra01 {
  static constexpr std::uint16_t type_id = 0x0F01;
  Triple16 f0;

  static constexpr auto fields() { return FieldList{field<&Extra01::f0>}; }
  friend bool operator==(const Extra01&, const Extra01&) = default;
};

struct Extra02 {
  static constexpr std::uint16_t type_id = 0x0F02;
  Triple16 f0;

  static constexpr auto fields() { return FieldList{field<&Extra02::f0>}; }
  friend bool operator==(const Extra02&, const Extra02&) = default;
};

}  // namespace protocol::codec
