/*
 * Keeps every write of an update inside an install root and makes each write all-or-nothing.
 * safe_join checks a relative install path and joins its slash-separated parts onto the root.
 * resolve_existing refuses a link among the folders on the way. prepare_target also creates
 * missing folders, checks that the resolved parent lies under the resolved root, and refuses a
 * link or a folder at the target, before install_file renames a finished file into place.
 * remove_file deletes a file and then the folders it leaves empty, while write_atomic writes
 * through a ".tmp" sibling that is synced and renamed.
 */
#include "fsx.hpp"
#include "overloaded.hpp"

#include <cerrno>
#include <vector>

#include "platform/fs.hpp"
#include "release_manifest/install_path.hpp"

namespace launcher::fsx {
namespace {

namespace fs = std::filesystem;
using platform::is_not_found;

FsxError io_error(const fs::path& path, IoError source) { return FsxError{FsxError::Io{path, std::move(source)}}; }

// The components of a path, without empty ones (a trailing "/") and ".".
std::vector<fs::path> components(const fs::path& path) {
  // Because empty parts and "." are dropped, "a/b/" and "./a/b" both give {"a", "b"}, so same_path
  // treats them as equal.
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  return parts;
}

// True when `path`'s components begin with all of `base`'s.
bool lies_under(const fs::path& path, const fs::path& base) {
  const std::vector<fs::path> inner = components(path);
  const std::vector<fs::path> outer = components(base);
  // Whole components are compared, so "/x/y/z" lies under "/x/y" but "/x/yz" does not.
  if (outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// The folder names between the root and the target: every component of `rel` but the last.
std::vector<std::string_view> folder_components(std::string_view rel) {
  // Only text before each slash is kept: "a/b/c.txt" gives {"a", "b"}, and "c.txt" gives none.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', start)) {
    parts.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The errors for which a failed replace gets the hint that the game may hold the file.
bool held_by_another_program(const IoError& error) {
  switch (error.errno_value()) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string FsxError::message() const {
  return std::visit(
      Overloaded{
          [](const InvalidPath& e) { return e.error.message(); },
          [](const Link& e) {
            return platform::display(e.path) + " goes through a link; refusing to write outside the install folder";
          },
          [](const Outside& e) { return platform::display(e.path) + " is not inside the install folder"; },
          [](const IsFolder& e) { return platform::display(e.path) + " exists but is a folder"; },
          [](const Io& e) { return platform::display(e.path) + ": " + e.source.message(); },
      },
      value);
}

std::expected<fs::path, FsxError> safe_join(const fs::path& root, std::string_view rel) {
  if (auto valid = release_manifest::install_path::validate_install_path(rel); !valid) {
    return std::unexpected(FsxError{FsxError::InvalidPath{std::move(valid.error())}});
  }
  // Each piece is appended with /=, so the result uses the platform's separator whatever `rel`
  // used.
  fs::path joined = root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    joined /= rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return joined;
}

std::expected<fs::path, FsxError> resolve_existing(const fs::path& root, std::string_view rel) {
  auto target = safe_join(root, rel);
  if (!target) return target;
  fs::path walked = root;
  // A folder whose attributes cannot be read is passed over, so a missing folder is no error here;
  // only a link stops the walk.
  for (std::string_view folder : folder_components(rel)) {
    walked /= folder;
    const auto attributes = platform::read_attributes(walked);
    if (attributes && attributes->is_link()) return std::unexpected(FsxError{FsxError::Link{walked}});
  }
  return target;
}

std::expected<fs::path, FsxError> prepare_target(const fs::path& root, std::string_view rel) {
  auto target = safe_join(root, rel);
  if (!target) return target;
  // The root is resolved once, up front, so the later check compares real locations and not the
  // spelled path.
  const auto real_root = platform::final_path(root);
  if (!real_root) return std::unexpected(io_error(root, real_root.error()));

  fs::path walked = root;
  for (std::string_view folder : folder_components(rel)) {
    walked /= folder;
    const auto attributes = platform::read_attributes(walked);
    // A missing folder is created and the walk goes on; any other failure to read it ends the
    // call.
    if (!attributes) {
      if (!is_not_found(attributes.error())) return std::unexpected(io_error(walked, attributes.error()));
      if (auto made = platform::create_folder(walked); !made) return std::unexpected(io_error(walked, made.error()));
      continue;
    }
    if (attributes->is_link()) return std::unexpected(FsxError{FsxError::Link{walked}});
    // A regular file where a folder is needed is reported as file_exists with the kFileInTheWay
    // text.
    if (!attributes->is_folder()) {
      return std::unexpected(
          io_error(walked, IoError(std::make_error_code(std::errc::file_exists), std::string(kFileInTheWay))));
    }
  }

  const fs::path parent = target->has_parent_path() ? target->parent_path() : root;
  const auto real_parent = platform::final_path(parent);
  if (!real_parent) return std::unexpected(io_error(parent, real_parent.error()));
  // This catches a parent that resolves outside the root, which the per-folder link checks alone
  // would miss.
  if (!lies_under(*real_parent, *real_root)) return std::unexpected(FsxError{FsxError::Outside{*target}});

  // A target that cannot be read, such as one that does not yet exist, is accepted as a new file.
  const auto own = platform::read_attributes(*target);
  if (own && own->is_link()) return std::unexpected(FsxError{FsxError::Link{*target}});
  if (own && own->is_folder()) return std::unexpected(FsxError{FsxError::IsFolder{*target}});
  return target;
}

std::expected<fs::path, FsxError> install_file(const fs::path& root, std::string_view rel, const fs::path& source,
                                               bool exec) {
  auto target = prepare_target(root, rel);
  if (!target) return target;
  // The mode is set on the source before the rename, so the file appears with its final mode: 0755
  // when `exec`, otherwise 0644.
  if (auto moded = platform::set_file_mode(source, exec ? 0755 : 0644); !moded) {
    return std::unexpected(io_error(source, moded.error()));
  }
  auto renamed = platform::rename_replace(source, *target);
  if (renamed) return target;
  IoError error = renamed.error();
  // Permission, busy and text-busy errors get kGameRunningHint appended, keeping the original
  // error code.
  if (held_by_another_program(error)) error = IoError(error.code, error.message() + std::string(kGameRunningHint));
  return std::unexpected(io_error(*target, std::move(error)));
}

std::expected<bool, FsxError> remove_file(const fs::path& root, std::string_view rel) {
  auto target = resolve_existing(root, rel);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto attributes = platform::read_attributes(*target);
  if (!attributes) {
    // A file that is already gone counts as done and returns false, not an error.
    if (is_not_found(attributes.error())) return false;
    return std::unexpected(io_error(*target, attributes.error()));
  }
  if (attributes->is_folder()) return std::unexpected(FsxError{FsxError::IsFolder{*target}});
  if (auto removed = platform::remove_file(*target); !removed) {
    return std::unexpected(io_error(*target, removed.error()));
  }
  // Empty parents are removed up to, but not including, the root. For root R and rel "a/b/f", the
  // loop tries R/a/b and then R/a, stopping at the first folder that is not removed.
  for (fs::path folder = target->parent_path(); !same_path(folder, root) && lies_under(folder, root);
       folder = folder.parent_path()) {
    if (!platform::remove_empty_folder(folder)) break;
  }
  return true;
}

fs::path temp_path(const fs::path& path) {
  fs::path temp = path;
  temp += ".tmp";
  return temp;
}

std::expected<void, IoError> write_atomic(const fs::path& path, std::string_view data) {
  const fs::path temp = temp_path(path);
  // A stale temporary (or a link planted in its place) is removed, never written through.
  (void)platform::remove_file(temp);
  // create_new runs after the stale temporary is removed, so it makes a fresh file rather than
  // opening an old one.
  auto file = platform::File::create_new(temp, 0644);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write_all(data); !written) return written;
  // The data is synced before the rename, so the name never points at unwritten content.
  if (auto synced = file->sync(); !synced) return synced;
  if (auto closed = file->close(); !closed) return closed;
  if (auto renamed = platform::rename_replace(temp, path); !renamed) return renamed;
  // For a bare file name the current folder "." is synced, which makes the rename itself durable.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return platform::sync_folder(folder);
}

std::expected<void, IoError> write_atomic(const fs::path& path, std::span<const std::uint8_t> data) {
  return write_atomic(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::expected<void, IoError> prune_dir(const fs::path& dir, const std::set<std::string>& keep) {
  auto entries = platform::list_folder(dir);
  if (!entries) return std::unexpected(entries.error());
  for (const platform::FolderEntry& entry : *entries) {
    // Only regular files not named in `keep` are deleted; folders and links stay, and a failed
    // removal is ignored.
    if (entry.kind != platform::FileKind::Regular) continue;
    if (keep.contains(entry.name)) continue;
    (void)platform::remove_file(dir / entry.name);
  }
  return {};
}

fs::path state_dir(const fs::path& install) { return install / ".launcher"; }

fs::path log_file_path(const fs::path& dir) { return dir / "launcher.log"; }

std::expected<void, IoError> downloads_dir(const fs::path& state) { return platform::create_folders(state / "downloads"); }

fs::path partial_path(const fs::path& state, const release_manifest::Sha256& sha256) {
  // A partial download is named by its expected digest in hex plus ".part", inside the downloads
  // folder.
  return state / "downloads" / (release_manifest::digest::to_hex(sha256) + ".part");
}

}  // namespace launcher::fsx
