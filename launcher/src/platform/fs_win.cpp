// Windows side of the file-system services: a placeholder until the handle-based side is written;
// every operation fails with ENOSYS.
#include "platform/fs.hpp"

#include <cerrno>

#include "platform/win32.hpp"
#include "text_util/utf8.hpp"

namespace launcher::platform {
namespace {

std::unexpected<IoError> unsupported() { return std::unexpected(IoError::from_errno(ENOSYS)); }

}  // namespace

UserId current_user() { return 0; }
std::expected<Attributes, IoError> read_attributes(const std::filesystem::path&) { return unsupported(); }
std::expected<Attributes, IoError> read_target_attributes(const std::filesystem::path&) { return unsupported(); }
std::expected<std::filesystem::path, IoError> final_path(const std::filesystem::path&) { return unsupported(); }
std::expected<void, IoError> rename_replace(const std::filesystem::path&, const std::filesystem::path&) {
  return unsupported();
}
std::expected<void, IoError> hard_link(const std::filesystem::path&, const std::filesystem::path&) {
  return unsupported();
}
std::expected<void, IoError> remove_file(const std::filesystem::path&) { return unsupported(); }
std::expected<void, IoError> remove_empty_folder(const std::filesystem::path&) { return unsupported(); }
std::expected<void, IoError> create_folder(const std::filesystem::path&) { return unsupported(); }
std::expected<void, IoError> create_folders(const std::filesystem::path&) { return unsupported(); }
std::expected<void, IoError> sync_folder(const std::filesystem::path&) { return unsupported(); }
std::expected<void, IoError> set_file_mode(const std::filesystem::path&, FileMode) { return unsupported(); }
std::expected<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path&) { return unsupported(); }

std::string display(const std::filesystem::path& path) { return win32::utf8(path.native()); }
std::string path_text(const std::filesystem::path& path) { return win32::utf8(path.native()); }
std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(win32::wide(text)); }

File& File::operator=(File&& other) noexcept {
  fd_ = other.release();
  return *this;
}
File::~File() = default;
std::expected<File, IoError> File::open_regular(const std::filesystem::path&) { return unsupported(); }
std::expected<File, IoError> File::open_read(const std::filesystem::path&) { return unsupported(); }
std::expected<File, IoError> File::create_new(const std::filesystem::path&, FileMode) { return unsupported(); }
std::expected<File, IoError> File::open_or_create(const std::filesystem::path&, FileMode) { return unsupported(); }
int File::release_descriptor() { return -1; }
std::expected<void, IoError> File::close() { return {}; }
std::expected<void, IoError> File::write_all(std::span<const std::byte>) { return unsupported(); }
std::expected<void, IoError> File::write_all(std::string_view) { return unsupported(); }
std::expected<std::size_t, IoError> File::read_some(std::span<std::byte>) { return unsupported(); }
std::expected<std::string, IoError> File::read_to_end() { return unsupported(); }
std::expected<void, IoError> File::copy_from(File&) { return unsupported(); }
std::expected<void, IoError> File::sync() { return unsupported(); }
void File::start_writeback(std::uint64_t, std::uint64_t) {}
std::expected<Attributes, IoError> File::attributes() const { return unsupported(); }
std::expected<void, IoError> File::set_mode(FileMode) const { return unsupported(); }
std::expected<File, IoError> File::duplicate() const { return unsupported(); }
std::expected<void, IoError> File::truncate(std::uint64_t) { return unsupported(); }
std::expected<void, IoError> File::seek(std::uint64_t) { return unsupported(); }

std::expected<Dir, IoError> Dir::open(const std::filesystem::path&) { return unsupported(); }
std::expected<Dir, IoError> Dir::open_folder(std::string_view) const { return unsupported(); }
std::expected<void, IoError> Dir::make_folder(std::string_view, FileMode) const { return unsupported(); }
std::expected<Attributes, IoError> Dir::attributes(std::string_view) const { return unsupported(); }
std::expected<Attributes, IoError> Dir::own_attributes() const { return unsupported(); }
std::expected<std::filesystem::path, IoError> Dir::final_path() const { return unsupported(); }
std::expected<File, IoError> Dir::open_regular(std::string_view) const { return unsupported(); }
std::expected<File, IoError> Dir::open_or_create(std::string_view, FileMode) const { return unsupported(); }
std::expected<File, IoError> Dir::create_new(std::string_view, FileMode) const { return unsupported(); }
std::expected<File, IoError> Dir::open_append(std::string_view, FileMode) const { return unsupported(); }
std::expected<void, IoError> Dir::rename(std::string_view, const Dir&, std::string_view) const { return unsupported(); }
std::expected<void, IoError> Dir::remove_file(std::string_view) const { return unsupported(); }
std::expected<void, IoError> Dir::remove_folder(std::string_view) const { return unsupported(); }
std::expected<std::vector<FolderEntry>, IoError> Dir::list() const { return unsupported(); }
std::expected<void, IoError> Dir::sync() const { return unsupported(); }

}  // namespace launcher::platform
