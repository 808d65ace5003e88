#pragma once
// Release and launcher versions: MAJOR.MINOR.PATCH, three unsigned 32-bit numbers.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "release_manifest/error.hpp"

namespace release_manifest::version {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  // "MAJOR.MINOR.PATCH" in plain decimal.
  [[nodiscard]] std::string to_string() const;
  friend auto operator<=>(const Version&, const Version&) = default;
};

// Accepts exactly three dot-separated decimal numbers of 1-10 digits, no leading zeros (but "0"), each at
// most 4294967295; anything else is InvalidVersion with the input clipped to 40 characters.
[[nodiscard]] std::expected<Version, ReleaseError> parse_version(std::string_view text);

}  // namespace release_manifest::version

namespace release_manifest {
using version::Version;
}
