#pragma once
// DecodeError: the one error of the frame reader, of every payload reader and of message decoding,
// with its fixed English display texts. A plain value: it refers to nothing but the static name of
// an enumeration.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace protocol::codec {

class DecodeError {
 public:
  // A reader needed `needed` more bytes than the `remaining` ones.
  struct Truncated {
    std::uint64_t needed = 0;
    std::uint64_t remaining = 0;
    friend bool operator==(const Truncated&, const Truncated&) = default;
  };
  // A message's reader finished with `count` payload bytes left over.
  struct TrailingBytes {
    std::uint64_t count = 0;
    friend bool operator==(const TrailingBytes&, const TrailingBytes&) = default;
  };
  struct UnknownMessageType {
    std::uint16_t type_id = 0;
    friend bool operator==(const UnknownMessageType&, const UnknownMessageType&) = default;
  };
  // `enum_name` is the enumeration's type name, a static text.
  struct UnknownEnumValue {
    std::uint8_t value = 0;
    std::string_view enum_name;
    friend bool operator==(const UnknownEnumValue&, const UnknownEnumValue&) = default;
  };
  struct InvalidBool {
    std::uint8_t byte = 0;
    friend bool operator==(const InvalidBool&, const InvalidBool&) = default;
  };
  struct InvalidOptionTag {
    std::uint8_t byte = 0;
    friend bool operator==(const InvalidOptionTag&, const InvalidOptionTag&) = default;
  };
  struct InvalidUtf8 {
    friend bool operator==(const InvalidUtf8&, const InvalidUtf8&) = default;
  };
  struct StringTooLong {
    std::uint64_t len = 0;
    std::uint64_t max_len = 0;
    friend bool operator==(const StringTooLong&, const StringTooLong&) = default;
  };
  struct ListTooLong {
    std::uint64_t len = 0;
    std::uint64_t max_len = 0;
    friend bool operator==(const ListTooLong&, const ListTooLong&) = default;
  };
  // A frame's body length above the frame reader's limit.
  struct FrameTooLong {
    std::uint64_t len = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const FrameTooLong&, const FrameTooLong&) = default;
  };
  // A frame's body length below 2, too short for the type id.
  struct FrameTooShort {
    std::uint32_t len = 0;
    friend bool operator==(const FrameTooShort&, const FrameTooShort&) = default;
  };

  using Detail = std::variant<Truncated, TrailingBytes, UnknownMessageType, UnknownEnumValue, InvalidBool,
                              InvalidOptionTag, InvalidUtf8, StringTooLong, ListTooLong, FrameTooLong, FrameTooShort>;

  // Implicit from every variant, so that `return std::unexpected(DecodeError::InvalidUtf8{});` reads
  // as the error it is.
  template <class T>
  requires std::constructible_from<Detail, T> DecodeError(T detail) : detail_(std::move(detail)) {}

  [[nodiscard]] const Detail& detail() const noexcept { return detail_; }

  // The variant's alternative, or null when the error is another one.
  template <class T>
  [[nodiscard]] const T* get_if() const noexcept {
    return std::get_if<T>(&detail_);
  }

  // The English display text, for example "truncated payload: needed 3 more byte(s), 1 remaining"
  // or "unknown message type 0x0f03".
  [[nodiscard]] std::string text() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  Detail detail_;
};

}  // namespace protocol::codec
