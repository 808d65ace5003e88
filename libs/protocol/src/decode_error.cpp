/*
 * Turns each alternative of DecodeError's variant into a short English message through one
 * std::visit. The last branch's static_assert makes any new alternative fail to compile until it
 * gets a branch of its own ahead of FrameTooShort. Two helpers format the numbers: hex4 for
 * message type ids and dec for every other count or value.
 */
#include "protocol/decode_error.hpp"

#include <string>
#include <type_traits>

namespace protocol::codec {
namespace {

// "0x" and four lowercase hexadecimal digits.
std::string hex4(std::uint16_t value) {
  // The value is printed as four nibbles from the highest down, so 0x2a gives "0x002a" and the
  // width stays fixed.
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kDigits[(value >> shift) & 0xF];
  }
  return out;
}

// Taking a u64 lets every field width, from a byte up to a size_t count, go through one function
// without a cast.
std::string dec(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::string DecodeError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Truncated>) {
          // needed is the number of bytes still missing, not the total asked for. Truncated{3, 1}
          // prints "needed 3 more byte(s), 1 remaining".
          return "truncated payload: needed " + dec(e.needed) + " more byte(s), " + dec(e.remaining) + " remaining";
        } else if constexpr (std::is_same_v<E, TrailingBytes>) {
          return dec(e.count) + " trailing byte(s) after message";
        } else if constexpr (std::is_same_v<E, UnknownMessageType>) {
          return "unknown message type " + hex4(e.type_id);
        } else if constexpr (std::is_same_v<E, UnknownEnumValue>) {
          return "unknown value " + dec(e.value) + " for enum " + std::string(e.enum_name);
        } else if constexpr (std::is_same_v<E, InvalidBool>) {
          return "invalid bool byte " + dec(e.byte);
        } else if constexpr (std::is_same_v<E, InvalidOptionTag>) {
          return "invalid option tag " + dec(e.byte);
        } else if constexpr (std::is_same_v<E, InvalidUtf8>) {
          return "string is not valid UTF-8";
        } else if constexpr (std::is_same_v<E, StringTooLong>) {
          return "string length " + dec(e.len) + " exceeds max_len " + dec(e.max_len);
        } else if constexpr (std::is_same_v<E, ListTooLong>) {
          return "list length " + dec(e.len) + " exceeds max_len " + dec(e.max_len);
        } else if constexpr (std::is_same_v<E, FrameTooLong>) {
          return "frame body length " + dec(e.len) + " exceeds limit " + dec(e.limit);
        } else {
          static_assert(std::is_same_v<E, FrameTooShort>);
          return "frame body length " + dec(e.len) + " is smaller than the message type header";
        }
      },
      detail_);
}

}  // namespace protocol::codec
