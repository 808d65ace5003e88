#pragma once
// Where a Windows link leads: the reparse data of a symbolic link or a junction, as
// FSCTL_GET_REPARSE_POINT gives it, read into the link's target. Pure and built on every system: the
// data is outside input (whoever made the link wrote it), and a fuzz target reads it.
//
// The data, little-endian: the reparse tag (4 bytes), the length of what follows the 8-byte header
// (2 bytes), 2 reserved bytes; then for both kinds the offsets and lengths in bytes of the substitute
// name and of the print name (2 bytes each) within the name buffer, for a symbolic link 4 bytes of
// flags (SYMLINK_FLAG_RELATIVE = 1), then the name buffer of UTF-16 text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace launcher::platform::reparse {

inline constexpr std::uint32_t kMountPointTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT: a junction
inline constexpr std::uint32_t kSymlinkTag = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
// The most reparse data a file holds (MAXIMUM_REPARSE_DATA_BUFFER_SIZE).
inline constexpr std::size_t kMaxDataBytes = 16 * 1024;

// Where a link leads: a full name in the DOS form of dos_form(), or a symbolic link's relative name as
// it holds it (resolved against the folder that holds the link; one that starts with "\" against the
// root of that folder's drive).
struct LinkTarget {
  std::u16string path;
  bool relative = false;
  friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

// The target that the reparse data `data` names: the substitute name (the one the system follows) of
// a symbolic link or a junction. Fails with EINVAL and "malformed link data" when the data is shorter
// than its header says, a name lies outside it or has an odd length, or the name is empty; with
// ENOTSUP and "a link of a kind the launcher does not follow (reparse tag 0x{tag})" for any other tag
// (eight upper-case hexadecimal digits), and with ENOTSUP and "a link to a name the launcher does not
// follow" for a full name that does not start with "\??\" (a device's own name). Any thread.
[[nodiscard]] std::expected<LinkTarget, IoError> link_target(std::span<const std::byte> data);

// The DOS form of a full NT name: "\??\C:\x" is "C:\x", "\??\UNC\server\share\x" is
// "\\server\share\x", any other "\??\" name (a volume's "\??\Volume{...}\x") has "\\?\" in place of
// "\??\"; a name without that prefix is as it is. Pure.
[[nodiscard]] std::u16string dos_form(std::u16string_view name);

}  // namespace launcher::platform::reparse
