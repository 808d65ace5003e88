#pragma once
// Install paths: relative "/"-separated paths that stay inside the install folder and are portable to a
// case-insensitive Windows file system.

#include <expected>
#include <string>
#include <string_view>

#include "release_manifest/error.hpp"
#include "text_util/ascii.hpp"

namespace release_manifest::install_path {

inline constexpr std::size_t kMaxPathBytes = 200;
inline constexpr std::size_t kMaxComponents = 8;
inline constexpr std::size_t kMaxComponentBytes = 64;

// Accepts 1 to 200 bytes, not starting with "/", at most 8 non-empty components of at most 64 bytes of
// [A-Za-z0-9._+-], none of them "." or "..", ending with "." or a Windows device name (CON, COM1,
// lpt1.log, ...). A refusal is InvalidPath with the path (clipped to 208 characters) and one fixed reason.
[[nodiscard]] std::expected<void, ReleaseError> validate_install_path(std::string_view path);

// A copy with A-Z replaced by a-z; every other byte is kept.
[[nodiscard]] inline std::string ascii_lowercase(std::string_view text) { return text_util::to_lower(text); }

}  // namespace release_manifest::install_path
