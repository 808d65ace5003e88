#pragma once
// Chat messages.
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

struct ChatText {
  static constexpr std::uint16_t type_id = 0x0601;
  std::string f0;

  static constexpr auto fields() { return FieldList{field<&ChatText::f0, 120>}; }
  friend bool operator==(const ChatText&, const ChatText&) = default;
};

struct ChatMessage {
  static constexpr std::uint16_t type_id = 0x0602;
  std::uint32_t f0 = 0;
  std::string f1;
  ChatChannel f2{};
  std::string f3;
  std::vector<NoticeEntry> f4;
  std::string f5;

  static constexpr auto fields() {
    return FieldList{field<&ChatMessage::f0>,     field<&ChatMessage::f1, 32>, field<&ChatMessage::f2>,
                     field<&ChatMessage::f3, 48>, field<&ChatMessage::f4, 4>,  field<&ChatMessage::f5, 120>};
  }
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ChatRejected {
  static constexpr std::uint16_t type_id = 0x0603;
  ChatRejectReason f0{};

  static constexpr auto fields() { return FieldList{field<&ChatRejected::f0>}; }
  friend bool operator==(const ChatRejected&, const ChatRejected&) = default;
};

}  // namespace protocol::codec
