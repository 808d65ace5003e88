// The parts of the file-system services that are the same on every system, built on the calls of each
// system's side (fs_posix.cpp; fs_win.cpp and fs_dir_win.cpp).
#include "platform/fs.hpp"

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "common/try.hpp"
#include "platform/fs_shared.hpp"
#ifdef _WIN32
#include "platform/path_form_win.hpp"
#endif

namespace launcher::platform {
namespace {

// Whether nothing but a volume's root is left of `path`, so that there is no folder above to create:
// on Windows also the "\\?\X:" that std::filesystem takes for the parent of "\\?\X:\folder" (POSIX's
// root is its own parent).
bool is_volume_root([[maybe_unused]] const std::filesystem::path& path) {
#ifdef _WIN32
  return winpath::is_root(path.native());
#else
  return false;
#endif
}

// Whether `path` is full in a form that std::filesystem takes for a relative one: on Windows the
// extended-length forms ("\\?\", "\??\").
bool is_extended_length([[maybe_unused]] const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& text = path.native();
  return text.starts_with(L"\\\\?\\") || text.starts_with(L"\\??\\");
#else
  return false;
#endif
}

}  // namespace

namespace fs_shared {

IoError not_regular() { return refusal(std::errc::invalid_argument, "not a regular file"); }

}  // namespace fs_shared

std::string mode_text(FileMode mode) {
  constexpr unsigned kPermissionBits = 07777;
  char text[8];
  (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode) & kPermissionBits);
  return text;
}

std::expected<std::filesystem::path, IoError> absolute_path(const std::filesystem::path& path) {
  if (is_extended_length(path)) return path;
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(IoError(error));
  return full;
}

std::expected<void, IoError> create_folders(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (auto existing = read_target_attributes(path); existing) {
    if (existing->is_folder()) return {};
    return std::unexpected(IoError::from_errno(EEXIST));
  } else if (existing.error().errno_value() != ENOENT) {
    return std::unexpected(std::move(existing.error()));
  }
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path && !is_volume_root(parent)) {
    TSM_TRY(create_folders(parent));
  }
  if (auto made = create_folder(path); !made && made.error().errno_value() != EEXIST) return made;
  TSM_TRY_ASSIGN(auto created, read_target_attributes(path));
  if (!created.is_folder()) return std::unexpected(IoError::from_errno(EEXIST));
  return {};
}

std::expected<Name, IoError> Name::of(std::string_view text) {
#ifdef _WIN32
  constexpr std::string_view kSeparators{"/\\:\0", 4};
#else
  constexpr std::string_view kSeparators{"/\0", 2};
#endif
  if (text.empty() || text == "." || text == ".." || text.find_first_of(kSeparators) != std::string_view::npos) {
    return std::unexpected(IoError::from_errno(EINVAL));
  }
  return Name(text);
}

// Every name handed to a Dir becomes a Name here, for both systems, before the system's side sees it.

std::expected<Dir, IoError> Dir::open_folder(std::string_view name) const {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  return do_open_folder(checked);
}

std::expected<File, IoError> Dir::open_entry(std::string_view name) const {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  return do_open_entry(checked);
}

std::expected<Dir, IoError> Dir::adopt(File entry, std::string_view name) const {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  return do_adopt(std::move(entry), checked);
}

std::expected<void, IoError> Dir::make_folder(std::string_view name, FileMode mode) const {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  return do_make_folder(checked, mode);
}

std::expected<Attributes, IoError> Dir::attributes(std::string_view name) const {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  return do_attributes(checked);
}

std::expected<File, IoError> Dir::open_regular(std::string_view name) const {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  return do_open_regular(checked);
}

std::expected<File, IoError> Dir::open_or_create(std::string_view name, FileMode mode) const {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  return do_open_or_create(checked, mode);
}

std::expected<File, IoError> Dir::create_new(std::string_view name, FileMode mode) const {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  return do_create_new(checked, mode);
}

std::expected<File, IoError> Dir::open_append(std::string_view name, FileMode mode) const {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  return do_open_append(checked, mode);
}

std::expected<void, IoError> Dir::rename(std::string_view from, const Dir& target, std::string_view to) const {
  TSM_TRY_ASSIGN(const Name source, Name::of(from));
  TSM_TRY_ASSIGN(const Name replaced, Name::of(to));
  return do_rename(source, target, replaced);
}

std::expected<void, IoError> Dir::remove_file(std::string_view name) const {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  return do_remove_file(checked);
}

std::expected<void, IoError> Dir::remove_folder(std::string_view name) const {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  return do_remove_folder(checked);
}

std::expected<void, IoError> File::write_all(std::string_view data) {
  return write_all(std::as_bytes(std::span(data.data(), data.size())));
}

std::expected<std::string, IoError> File::read_to_end() {
  // The bytes are read straight into the result, sized for what a regular file holds now (and one
  // byte more, where the end shows) so that it is read with no copy; a file that grows is read on.
  std::size_t room = 64 * 1024;
  if (const auto now = attributes(); now && now->is_regular() && now->size > 0) {
    room = static_cast<std::size_t>(now->size) + 1;
  }
  std::string out(room, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    TSM_TRY_ASSIGN(auto got, read_some(std::as_writable_bytes(std::span(out.data() + used, out.size() - used))));
    if (got == 0) break;
    used += got;
  }
  out.resize(used);
  return out;
}

std::expected<void, IoError> File::copy_from(File& source) {
  constexpr std::size_t kBlock = 256 * 1024;
  std::vector<std::byte> buffer(kBlock);
  for (;;) {
    TSM_TRY_ASSIGN(auto got, source.read_some(buffer));
    if (got == 0) return {};
    TSM_TRY(write_all(std::span<const std::byte>(buffer.data(), got)));
  }
}

}  // namespace launcher::platform
