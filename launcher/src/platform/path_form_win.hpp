#pragma once
// The forms of Windows paths: the extended-length form ("\\?\") by which Windows' path calls take a
// path beyond MAX_PATH, the limits of a path even in that form, the part of a path that names its
// volume, and the plain form in which the launcher keeps and shows a path. Only the Windows side of the
// platform layer (the *_win.cpp files, and fs.cpp when built for Windows) and Windows tests include this
// header. Any thread may call these functions.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace launcher::platform::winpath {

// The system's own limits: the most UTF-16 units of a path in the extended-length form (what a
// UNICODE_STRING holds), and of one name in it (NTFS's, exFAT's and FAT's longest name).
inline constexpr std::size_t kMaxPathChars = 32767;
inline constexpr std::size_t kMaxNameChars = 255;

// ENAMETOOLONG with the text "path too long", Windows' ERROR_FILENAME_EXCED_RANGE as its system code:
// a path beyond the system's limits.
[[nodiscard]] IoError path_too_long();

// The length of the part of `path` that names a volume's root, with the separator after it where there
// is one: "X:\", "\\?\X:\", "\\server\share\", "\\?\UNC\server\share\", "\\?\Volume{...}\", a lone
// "\" (the current drive's root) or "X:" (the current folder of drive X); 0 for a relative path. Both
// "\" and "/" count as separators. Pure.
[[nodiscard]] std::size_t root_length(std::wstring_view path);
// Whether nothing follows the volume's root in `path`: a root such as "\\?\X:\", or less of one, such
// as the "\\?\X:" that std::filesystem gives as the parent of "\\?\X:\folder". False for an empty
// path. Pure.
[[nodiscard]] bool is_root(std::wstring_view path);

// `path` as Windows' path calls take it beyond MAX_PATH: a long path made full and given the "\\?\"
// prefix ("\\?\UNC\" for a share); a short one, or one that has a prefix, as it is.
[[nodiscard]] std::wstring long_form(const std::filesystem::path& path);
// long_form(path), or path_too_long() when that holds more than kMaxPathChars units or a name (below
// the volume's root) of more than kMaxNameChars.
[[nodiscard]] std::expected<std::wstring, IoError> checked_long_form(const std::filesystem::path& path);

// `path` in the form the launcher keeps: the extended-length form of a drive path without its "\\?\"
// ("\\?\X:\..." becomes "X:\..."), that of a share as "\\server\share\...", any other as it is. Pure.
[[nodiscard]] std::wstring plain_form(std::wstring_view path);

}  // namespace launcher::platform::winpath
