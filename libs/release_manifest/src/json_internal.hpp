#pragma once
// Private pieces shared by the JSON reader and the canonical writer.

#include <cstdint>
#include <cstring>

#include "release_manifest/canonical.hpp"

namespace release_manifest::canonical::detail {

// Brings an object's members into ascending byte order of their keys (stable). Unless `keep_all`, of
// every run of equal keys only the last member stays.
void normalize_members(JsonValue::Object& members, bool keep_all);

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t load8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Whether any of the 8 bytes is below 0x20, a quotation mark or a backslash (exact, no false alarms).
inline bool has_json_special8(std::uint64_t v) {
  const std::uint64_t ctrl = (v - kOnes * 0x20) & ~v & kHighs;
  const std::uint64_t q = v ^ (kOnes * 0x22);
  const std::uint64_t bs = v ^ (kOnes * 0x5C);
  return (ctrl | ((q - kOnes) & ~q & kHighs) | ((bs - kOnes) & ~bs & kHighs)) != 0;
}

// The same, or any byte at or above 0x80.
inline bool has_json_special_or_high8(std::uint64_t v) { return (v & kHighs) != 0 || has_json_special8(v); }

}  // namespace release_manifest::canonical::detail
