#pragma once
// Generic readers and writers over a field list. Every record and message of the protocol describes
// its wire layout once, as a static constexpr `fields()` returning a `FieldList` of
// `field<&T::member>` (strings and lists: `field<&T::member, max_len>`) in wire order; `encode_value`
// and `decode_value` fold over that description. A member's C++ type alone decides its encoding:
//
//   std::uint8_t, std::uint16_t, std::uint32_t, bool, a `WireEnum`, std::string, std::vector<X>,
//   std::optional<X>, or a record (a type with `fields()`), written inline.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/try.hpp"
#include "protocol/codec.hpp"

namespace protocol::codec {

// One field of a record: its member and, for a string or list field, its reader's limit.
template <auto Member, std::size_t MaxLen = 0>
struct FieldDesc {
  static constexpr auto member = Member;
  static constexpr std::size_t max_len = MaxLen;
};

template <auto Member, std::size_t MaxLen = 0>
inline constexpr FieldDesc<Member, MaxLen> field{};

// The field descriptions of a record, in wire order: `FieldList{field<&T::a>, field<&T::b, 16>}`. It
// holds nothing but its type, which every compile unit that includes a record's header instantiates:
// a std::tuple there costs the compiler several times as much.
template <class... F>
struct FieldList {
  constexpr explicit FieldList(F...) noexcept {}
};

// Calls `visit(F{}...)` with the descriptions of the list's fields and returns what it returns.
template <class... F, class Visit>
constexpr decltype(auto) apply_fields(FieldList<F...> /*fields*/, Visit&& visit) {
  return std::forward<Visit>(visit)(F{}...);
}

template <class T>
concept WireRecord = requires {
  T::fields();
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The member type that a pointer to member names.
template <class P>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using type = M;
};

}  // namespace detail

template <class T>
inline constexpr bool kIsList = detail::IsVector<T>::value;
template <class T>
inline constexpr bool kIsOption = detail::IsOptional<T>::value;
// Whether a field of this type carries a reader limit.
template <class T>
inline constexpr bool kIsLimited = kIsList<T> || std::is_same_v<T, std::string>;

template <class F>
using FieldType = typename detail::MemberOf<std::remove_cv_t<decltype(F::member)>>::type;

// Appends `value`'s encoding. Strings and lists are cut only at 65535 bytes or elements.
template <class T>
void encode_value(ByteBuffer& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    write_bool(out, value);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    write_u8(out, value);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    write_u16(out, value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    write_u32(out, value);
  } else if constexpr (WireEnum<T>) {
    write_enum(out, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    write_str(out, value);
  } else if constexpr (kIsList<T>) {
    const std::size_t n = write_list_count(out, value.size());
    for (std::size_t i = 0; i < n; ++i) encode_value(out, value[i]);
  } else if constexpr (kIsOption<T>) {
    write_option_tag(out, value.has_value());
    if (value) encode_value(out, *value);
  } else {
    static_assert(WireRecord<T>, "no wire encoding for this type");
    apply_fields(T::fields(), [&](auto... f) { (encode_value(out, value.*(f.member)), ...); });
  }
}

// Reads one value into `out` (a default-constructed value). `MaxLen` is the limit of a string or
// list; it must be 0 for every other type. On failure `out` holds a partial value to be discarded.
template <std::size_t MaxLen, class T>
[[nodiscard]] Result<void> decode_into(Reader& reader, T& out) {
  static_assert(kIsLimited<T> == (MaxLen != 0), "strings and lists, and only they, take a max_len");
  if constexpr (std::is_same_v<T, bool>) {
    TSM_TRY_ASSIGN(auto v, read_bool(reader));
    out = v;
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    TSM_TRY_ASSIGN(auto v, read_u8(reader));
    out = v;
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    TSM_TRY_ASSIGN(auto v, read_u16(reader));
    out = v;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    TSM_TRY_ASSIGN(auto v, read_u32(reader));
    out = v;
  } else if constexpr (WireEnum<T>) {
    TSM_TRY_ASSIGN(auto v, read_enum<T>(reader));
    out = v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    TSM_TRY_ASSIGN(auto v, read_str(reader, MaxLen));
    out = std::move(v);
  } else if constexpr (kIsList<T>) {
    TSM_TRY_ASSIGN(auto count, read_list_count(reader, MaxLen));
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto& element = out.emplace_back();
      TSM_TRY(decode_into<0>(reader, element));
    }
  } else if constexpr (kIsOption<T>) {
    TSM_TRY_ASSIGN(auto present, read_option_tag(reader));
    if (present) {
      TSM_TRY(decode_into<0>(reader, out.emplace()));
    }
  } else {
    static_assert(WireRecord<T>, "no wire encoding for this type");
    Result<void> result;
    // Stops at the first field that fails.
    static_cast<void>(apply_fields(T::fields(), [&](auto... f) {
      return (... && (result = decode_into<decltype(f)::max_len>(reader, out.*(f.member))).has_value());
    }));
    return result;
  }
  return {};
}

// Reads one record or message in wire order; the reader then stands just past its last byte.
template <WireRecord T>
[[nodiscard]] Result<T> decode_value(Reader& reader) {
  T value{};
  TSM_TRY(decode_into<0>(reader, value));
  return value;
}

}  // namespace protocol::codec
