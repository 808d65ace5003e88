/*
 * Filesystem helpers for the install folder and its state folder. Relative install paths are
 * validated and joined under a root. Folders are walked one at a time, each opened from the handle
 * of the one above and refused when it is a link or a file. Before anything is placed, the code
 * checks by real paths that the target folder still lies under the root. install_file moves a
 * downloaded ".part" file into place by rename, and InstallFolders keeps the opened chain of
 * folders so consecutive installs into the same folders reuse it. State files are written
 * atomically through a temporary file. State-folder helpers turn FsxError into the IoError their
 * callers report.
 */
#include "engine/fsx.hpp"

#include <cerrno>
#include <vector>

#include "common/try.hpp"
#include "platform/fs.hpp"
#include "platform/small_file.hpp"
#include "platform/trust.hpp"
#include "release_manifest/install_path.hpp"

namespace launcher::fsx {
namespace {

namespace fs = std::filesystem;
using platform::is_not_found;

FsxError io_error(const fs::path& path, IoError source) { return FsxError{FsxError::Io{path, std::move(source)}}; }

// The components of a path, without empty ones (a trailing "/") and ".".
std::vector<fs::path> components(const fs::path& path) {
  // For example, "a/./b/" gives the parts "a" and "b".
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  return parts;
}

// True when `path`'s components begin with all of `base`'s.
bool lies_under(const fs::path& path, const fs::path& base) {
  // The comparison is whole component by component, so "/g/client2" does not lie under
  // "/g/client", while a path equal to its base does.
  const std::vector<fs::path> inner = components(path);
  const std::vector<fs::path> outer = components(base);
  if (outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

// remove_file recognises this error by its detail text and treats a file in the way as nothing to
// delete.
IoError in_the_way() { return platform::refusal(std::errc::file_exists, std::string(kFileInTheWay)); }

// The folder names between the root and the target: every component of `rel` but the last.
std::vector<std::string_view> folder_components(std::string_view rel) {
  // The text after the last slash is never added: "a/b/c.txt" gives "a" and "b", and "c.txt" gives
  // nothing.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', start)) {
    parts.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

std::expected<fs::path, FsxError> safe_join(const fs::path& root, std::string_view rel) {
  // A rejected path fails with InvalidPath carrying the validator's error, before any joining.
  if (auto valid = release_manifest::install_path::validate_install_path(rel); !valid) {
    return std::unexpected(FsxError{FsxError::InvalidPath{std::move(valid.error())}});
  }
  fs::path joined = root;
  std::size_t start = 0;
  for (;;) {
    // Each slash-separated part is appended as its own component, so "a/b" becomes root / "a" /
    // "b" with the platform's separator.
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
  for (std::string_view folder : folder_components(rel)) {
    walked /= folder;
    // Only the folders on the way are checked, not the target itself. A folder whose attributes
    // cannot be read, for instance because it is missing, does not stop the walk.
    const auto attributes = platform::read_attributes(walked);
    if (attributes && attributes->is_link()) return std::unexpected(FsxError{FsxError::Link{walked}});
  }
  return target;
}

IoError link_refused(const fs::path& path) {
  // The code is ELOOP, while the text is that of a Link error for `path`.
  return IoError(IoError::from_errno(ELOOP).code, FsxError{FsxError::Link{path}}.message());
}

namespace {

// Gives the state folder `folder` exactly kStateFolderMode when it has any other bit, as an older
// build left it.
std::expected<void, IoError> tighten_state_folder(const platform::Dir& folder) {
  // Only the permission and special bits (07777) are compared, so file-type bits never cause a
  // change.
  TSM_TRY_ASSIGN(const auto attributes, folder.own_attributes());
  if ((attributes.mode & 07777) == kStateFolderMode) return {};
  return folder.set_mode(kStateFolderMode);
}

}  // namespace

void make_state_files_private(const platform::Dir& folder, std::span<const std::string_view> names) {
  for (const std::string_view name : names) {
    // A file that cannot be opened, is owned by another user, or has more than one link is
    // skipped; a failure of make_private is ignored too.
    auto file = folder.open_regular(name);
    if (!file) continue;
    const auto attributes = file->attributes();
    if (!attributes || attributes->owner != platform::current_user() || attributes->links != 1) continue;
    (void)platform::make_private(*file);
  }
}

std::expected<platform::Dir, FsxError> open_subfolder(const platform::Dir& parent, std::string_view name,
                                                      std::optional<platform::FileMode> create) {
  const fs::path path = parent.child(name);
  auto opened = parent.open_folder(name);
  // Creation is tried only when a mode was given and the folder is missing. EEXIST, such as one
  // made by another process in between, is accepted and the folder is opened again.
  if (!opened && create && opened.error().errno_value() == ENOENT) {
    if (auto made = parent.make_folder(name, *create); !made && made.error().errno_value() != EEXIST) {
      return std::unexpected(io_error(path, made.error()));
    }
    opened = parent.open_folder(name);
  }
  if (opened) {
    // Even an opened folder must pass check_folder; a refusal becomes operation_not_permitted
    // carrying its cause.
    if (auto refusal = platform::check_folder(*opened, platform::FolderPlace::Own)) {
      return std::unexpected(
          io_error(path, platform::refusal(std::errc::operation_not_permitted, std::move(refusal->cause))));
    }
    return std::move(*opened);
  }
  // When opening failed, the entry is classified: a link gives Link, a non-folder gives the
  // file-in-the-way error, and anything else keeps the open error.
  const auto attributes = parent.attributes(name);
  if (attributes && attributes->is_link()) return std::unexpected(FsxError{FsxError::Link{path}});
  if (attributes && !attributes->is_folder()) return std::unexpected(io_error(path, in_the_way()));
  return std::unexpected(io_error(path, opened.error()));
}

std::expected<platform::Dir, FsxError> open_client_dir(const fs::path& install) {
  auto folder = platform::Dir::open(install);
  if (!folder) return std::unexpected(io_error(install, folder.error()));
  // The client folder is created with 0755 when missing; the install folder itself must already
  // exist.
  return open_subfolder(*folder, kClientFolder, platform::FileMode{0755});
}

namespace {

// The folders from the root to a target's parent, each opened from the one before without following a
// link; `folders` holds them below the root, in order.
struct Walk {
  std::vector<platform::Dir> folders;
  std::vector<std::string_view> names;  // the folder names walked, in order
  const platform::Dir* root = nullptr;

  // With no folders walked, the target lies directly in the root.
  [[nodiscard]] const platform::Dir& parent() const { return folders.empty() ? *root : folders.back(); }
  // The folder holding folders[i].
  [[nodiscard]] const platform::Dir& holder(std::size_t i) const { return i == 0 ? *root : folders[i - 1]; }
};

// Walks the folders of `rel` below `root`; `create` makes missing ones (0755).
std::expected<Walk, FsxError> walk(const platform::Dir& root, std::string_view rel, bool create) {
  Walk w;
  w.root = &root;
  for (std::string_view name : folder_components(rel)) {
    // Each folder is opened from its parent's handle, so a path swapped in by name after the walk
    // does not redirect later steps.
    TSM_TRY_ASSIGN(auto next,
                   open_subfolder(w.parent(), name, create ? std::optional<platform::FileMode>(0755) : std::nullopt));
    w.folders.push_back(std::move(next));
    w.names.push_back(name);
  }
  return w;
}

std::string_view last_component(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// The checks of a target once its folder is open: the folder really lies under the root (Outside),
// the target is neither a link (Link) nor a folder (IsFolder).
std::expected<void, FsxError> check_target(const platform::Dir& root, const platform::Dir& parent,
                                           std::string_view name, const fs::path& target) {
  // Real paths of both handles are compared, catching a folder that was reached through a rename
  // or a link.
  const auto real_root = root.final_path();
  if (!real_root) return std::unexpected(io_error(root.path(), real_root.error()));
  const auto real_parent = parent.final_path();
  if (!real_parent) return std::unexpected(io_error(parent.path(), real_parent.error()));
  if (!lies_under(*real_parent, *real_root)) return std::unexpected(FsxError{FsxError::Outside{target}});
  // A missing target is fine, since it is about to be written; only a link or a folder with that
  // name refuses it.
  const auto own = parent.attributes(name);
  if (own && own->is_link()) return std::unexpected(FsxError{FsxError::Link{target}});
  if (own && own->is_folder()) return std::unexpected(FsxError{FsxError::IsFolder{target}});
  return {};
}

std::expected<platform::Dir, FsxError> open_root(const fs::path& root) {
  auto folder = platform::Dir::open(root);
  if (!folder) return std::unexpected(io_error(root, folder.error()));
  return std::move(*folder);
}

// An FsxError of a state folder as the I/O error its callers report.
IoError as_io_error(FsxError error) {
  if (auto* link = std::get_if<FsxError::Link>(&error.value)) return link_refused(link->path);
  if (auto* io = std::get_if<FsxError::Io>(&error.value)) return std::move(io->source);
  return platform::refusal(std::errc::invalid_argument, error.message());
}

}  // namespace

std::expected<fs::path, FsxError> prepare_target(const fs::path& root, std::string_view rel) {
  // Missing folders are created on the way; the opened handles are released on return, and only
  // the joined path is returned.
  auto target = safe_join(root, rel);
  if (!target) return target;
  TSM_TRY_ASSIGN(auto folder, open_root(root));
  TSM_TRY_ASSIGN(auto walked, walk(folder, rel, true));
  TSM_TRY(check_target(folder, walked.parent(), last_component(rel), *target));
  return target;
}

std::expected<Partial, IoError> open_partial(std::shared_ptr<const platform::Dir> folder,
                                             const release_manifest::Sha256& sha256, bool fresh,
                                             platform::FileMode mode) {
  // The name depends only on the content digest, so each expected file has one partial name that a
  // later run can resume.
  std::string name = release_manifest::digest::to_hex(sha256) + ".part";
  if (!fresh) {
    auto file = folder->open_or_create(name, mode);
    if (file) {
      TSM_TRY_ASSIGN(const auto attributes, file->attributes());
      // A file with extra links or another owner is not reused; control falls through to removal
      // and a fresh file.
      if (attributes.links == 1 && attributes.owner == platform::current_user()) {
        return Partial{std::move(folder), std::move(name), std::move(*file)};
      }
    } else if (file.error().errno_value() != ELOOP && file.error().errno_value() != EINVAL) {
      return std::unexpected(file.error());
    }
  }
  // Only the name goes: a hard link's other names and a symbolic link's target stay as they are.
  if (auto removed = folder->remove_file(name); !removed && !is_not_found(removed.error())) {
    return std::unexpected(removed.error());
  }
  // After the removal, a new file is created under the freed name.
  TSM_TRY_ASSIGN(auto file, folder->create_new(name, mode));
  return Partial{std::move(folder), std::move(name), std::move(file)};
}

std::expected<const platform::Dir*, FsxError> InstallFolders::parent_of(std::string_view rel, const fs::path& target) {
  // chain_ caches the folders opened for the previous path, keyed by path prefix. After "a/b/x",
  // the path "a/c/y" reuses "a", finds "a/c" unlike "a/b", drops the cached "a/b" and opens "c"
  // from "a".
  const platform::Dir* parent = &root_;
  std::size_t depth = 0;
  std::size_t end = 0;
  for (std::string_view name : folder_components(rel)) {
    end += name.size();
    // The key is the prefix of `rel` up to this folder, such as "a/b" for the second folder of
    // "a/b/c".
    const std::string_view key = rel.substr(0, end);
    ++end;  // the slash
    if (depth < chain_.size() && chain_[depth].first == key) {
      parent = &chain_[depth++].second;
      continue;
    }
    // Cached entries from here down belong to another branch and would give wrong parents.
    chain_.erase(chain_.begin() + static_cast<std::ptrdiff_t>(depth), chain_.end());
    const bool create = reach_ == Reach::Create;
    TSM_TRY_ASSIGN(auto next,
                   open_subfolder(*parent, name, create ? std::optional<platform::FileMode>(0755) : std::nullopt));
    // Without creation, no folder is made, so the real-path check is left to the caller, as
    // install_file does for the final parent.
    if (!create) {
      chain_.emplace_back(std::string(key), std::move(next));
      parent = &chain_[depth++].second;
      continue;
    }
    TSM_TRY(still_inside(next, target));
    chain_.emplace_back(std::string(key), std::move(next));
    parent = &chain_[depth++].second;
  }
  return parent;
}

std::expected<void, FsxError> InstallFolders::still_inside(const platform::Dir& folder, const fs::path& target) {
  // The root's real path is computed on first use and cached for the life of this object.
  if (!real_root_) {
    auto real = root_.final_path();
    if (!real) return std::unexpected(io_error(root_.path(), real.error()));
    real_root_ = std::move(*real);
  }
  const auto real = folder.final_path();
  if (!real) return std::unexpected(io_error(folder.path(), real.error()));
  if (!lies_under(*real, *real_root_)) return std::unexpected(FsxError{FsxError::Outside{target}});
  return {};
}

std::expected<fs::path, FsxError> install_file(const platform::Dir& root, std::string_view rel, const Partial& source,
                                               bool exec) {
  // A fresh InstallFolders is used for each call, so nothing is cached between calls.
  InstallFolders folders(root);
  return install_file(folders, rel, source, exec);
}

std::expected<fs::path, FsxError> install_file(InstallFolders& folders, std::string_view rel, const Partial& source,
                                               bool exec, platform::Attributes* installed) {
  const platform::Dir& root = folders.root();
  auto target = safe_join(root.path(), rel);
  if (!target) return target;
  TSM_TRY_ASSIGN(auto parent, folders.parent_of(rel, *target));
  const std::string_view name = last_component(rel);
  // The target is checked in the folder that will receive it: a link or folder with that name
  // refuses the install.
  const auto own = parent->attributes(name);
  if (own && own->is_link()) return std::unexpected(FsxError{FsxError::Link{*target}});
  if (own && own->is_folder()) return std::unexpected(FsxError{FsxError::IsFolder{*target}});

  const fs::path source_path = source.path();
  auto opened = source.file.attributes();
  if (!opened) return std::unexpected(io_error(source_path, opened.error()));
  const platform::FileMode mode = exec ? kExecutableFileMode : kGameFileMode;
  // The mode is set on the open partial before it is renamed, so the file never appears under its
  // final name with the wrong mode.
  if ((opened->mode & 07777) != mode) {
    if (auto moded = source.file.set_mode(mode); !moded) {
      return std::unexpected(io_error(source_path, moded.error()));
    }
    // The copied attributes are updated so that *installed reports the new mode without reading
    // the file again.
    opened->mode = mode;
  }
  // The partial's name must still refer to the file held open. Otherwise another file took its
  // place after the checks, and it is not moved.
  const auto named = source.folder->attributes(source.name);
  if (!named || !named->same_file(*opened)) {
    return std::unexpected(io_error(
        source_path, platform::refusal(std::errc::no_such_file_or_directory, std::string(kReplacedAfterCheck))));
  }
  // A kept folder may have been moved away since it was opened (and a link put in its place).
  TSM_TRY(folders.still_inside(*parent, *target));
  // The partial moves from its folder into `parent` under its final name, replacing any file
  // already there.
  auto renamed = source.folder->rename(source.name, *parent, name);
  if (renamed) {
    if (installed != nullptr) *installed = *opened;
    return target;
  }
  IoError error = renamed.error();
  // When another program holds the target, a hint is added to the error text.
  if (platform::is_held_by_another_program(error)) error.detail = error.message() + std::string(kGameRunningHint);
  return std::unexpected(io_error(*target, std::move(error)));
}

bool lacks_execute_bits(const platform::Attributes& attributes) {
  // This is always false on platforms without execute bits; elsewhere it is true when any bit of
  // kExecuteBits is missing.
  return platform::kHasExecuteBits && (attributes.mode & kExecuteBits) != kExecuteBits;
}

std::expected<void, FsxError> restore_execute_bits(InstallFolders& folders, std::string_view rel) {
  // On platforms without execute bits there is nothing to restore, so nothing is checked.
  if constexpr (!platform::kHasExecuteBits) return {};
  TSM_TRY_ASSIGN(const auto target, safe_join(folders.root().path(), rel));
  TSM_TRY_ASSIGN(const auto parent, folders.parent_of(rel, target));
  const std::string_view name = last_component(rel);
  const auto own = parent->attributes(name);
  if (own && own->is_link()) return std::unexpected(FsxError{FsxError::Link{target}});
  if (own && own->is_folder()) return std::unexpected(FsxError{FsxError::IsFolder{target}});
  auto file = parent->open_regular(name);
  if (!file) return std::unexpected(io_error(target, file.error()));
  auto attributes = file->attributes();
  if (!attributes) return std::unexpected(io_error(target, attributes.error()));
  if (!lacks_execute_bits(*attributes)) return {};
  // The missing execute bits are added while every other permission bit is kept.
  if (auto moded = file->set_mode((attributes->mode & 07777) | kExecuteBits); !moded) {
    return std::unexpected(io_error(target, moded.error()));
  }
  return {};
}

std::expected<bool, FsxError> remove_file(const platform::Dir& root, std::string_view rel) {
  TSM_TRY_ASSIGN(auto target, safe_join(root.path(), rel));
  // Nothing is created here: a missing folder just means there is nothing to remove.
  auto walked = walk(root, rel, false);
  if (!walked) {
    const auto* io = std::get_if<FsxError::Io>(&walked.error().value);
    // A folder on the way that is missing or a file: nothing to delete.
    if (io != nullptr && (is_not_found(io->source) || io->source.detail == kFileInTheWay)) return false;
    // Other I/O errors on the way are reported against the target path rather than the folder
    // where they happened.
    if (io != nullptr) return std::unexpected(io_error(target, io->source));
    return std::unexpected(std::move(walked.error()));
  }
  const platform::Dir& parent = walked->parent();
  const std::string_view name = last_component(rel);
  const auto attributes = parent.attributes(name);
  if (!attributes) {
    // A missing target is reported as false, not as an error.
    if (is_not_found(attributes.error())) return false;
    return std::unexpected(io_error(target, attributes.error()));
  }
  if (attributes->is_folder()) return std::unexpected(FsxError{FsxError::IsFolder{target}});
  if (auto removed = parent.remove_file(name); !removed) {
    return std::unexpected(io_error(target, removed.error()));
  }
  // Working from the deepest folder up, each folder emptied by the removal is removed. The loop
  // stops at the first one that cannot be removed, for example one still holding other files, and
  // the root itself is never removed.
  for (std::size_t i = walked->folders.size(); i-- > 0;) {
    // Let go of the folder first: Windows removes no folder that is held open without delete sharing.
    walked->folders.pop_back();
    if (!walked->holder(i).remove_folder(walked->names[i])) break;
  }
  return true;
}

std::expected<bool, FsxError> remove_file(const fs::path& root, std::string_view rel) {
  // The path is validated before the root is opened, and a missing root means there is nothing to
  // remove.
  TSM_TRY(safe_join(root, rel));
  auto folder = platform::Dir::open(root);
  if (!folder) {
    if (is_not_found(folder.error())) return false;
    return std::unexpected(io_error(root, folder.error()));
  }
  return remove_file(*folder, rel);
}

fs::path temp_path(const fs::path& path) {
  // For example, "channels.json" gives "channels.json.tmp", the same default name write_atomic
  // uses.
  fs::path temp = path;
  temp += ".tmp";
  return temp;
}

std::expected<platform::Dir, IoError> open_state_dir(const fs::path& state) {
  // A bare folder name is looked up in the current folder.
  const fs::path above = state.has_parent_path() ? state.parent_path() : fs::path(".");
  TSM_TRY_ASSIGN(auto folder, platform::Dir::open(above));
  // The state folder is opened without being created, so a missing one is an error here.
  auto opened = open_subfolder(folder, platform::path_text(state.filename()), std::nullopt);
  if (!opened) return std::unexpected(as_io_error(std::move(opened.error())));
  return std::move(*opened);
}

std::expected<platform::Dir, IoError> open_downloads_dir(const fs::path& state) {
  TSM_TRY_ASSIGN(auto folder, open_state_dir(state));
  auto opened = open_subfolder(folder, kDownloadsFolder, std::nullopt);
  if (!opened) return std::unexpected(as_io_error(std::move(opened.error())));
  return std::move(*opened);
}

std::expected<std::string, IoError> read_state_file(const fs::path& path, std::size_t max_bytes) {
  // The state folder and the file are both opened through handles, so a linked state folder is
  // refused. The file's size and max_bytes bound the read.
  TSM_TRY_ASSIGN(auto folder, open_state_dir(path.parent_path()));
  TSM_TRY_ASSIGN(auto file, folder.open_regular(platform::path_text(path.filename())));
  TSM_TRY_ASSIGN(const auto attributes, file.attributes());
  return platform::read_bounded(file, attributes.size, max_bytes);
}

std::expected<void, IoError> remove_state_file(const fs::path& path) {
  TSM_TRY_ASSIGN(auto folder, open_state_dir(path.parent_path()));
  return folder.remove_file(platform::path_text(path.filename()));
}

std::expected<void, IoError> write_atomic(const platform::Dir& folder, std::string_view name, std::string_view data,
                                          platform::FileMode mode, const AtomicTemp& temp_file) {
  // Unless the caller names the temporary, it is the target name with ".tmp" added.
  const std::string temp = temp_file.name.empty() ? std::string(name) + ".tmp" : std::string(temp_file.name);
  // A stale temporary (or a link planted in its place) is removed, never written through.
  (void)folder.remove_file(temp);
  TSM_TRY_ASSIGN(auto file, folder.create_new(temp, mode));
  // From here on the temporary is this call's own: a failure removes it, unless the caller keeps it.
  const auto fail = [&](IoError error) -> std::expected<void, IoError> {
    if (!temp_file.kept_on_failure) (void)folder.remove_file(temp);
    return std::unexpected(std::move(error));
  };
  // The mode is set explicitly after creation only when the caller asks for this exact mode.
  if (temp_file.exact_mode) {
    if (auto set = file.set_mode(mode); !set) return fail(set.error());
  }
  if (auto written = file.write_all(data); !written) return fail(written.error());
  // Data is flushed before the rename, so the final name never points at data that is not yet on
  // disk.
  if (auto synced = file.sync(); !synced) return fail(synced.error());
  if (auto closed = file.close(); !closed) return fail(closed.error());
  if (auto renamed = folder.rename(temp, folder, name); !renamed) return fail(renamed.error());
  // The folder is synced after the rename to make the new name itself durable.
  return folder.sync();
}

std::expected<void, IoError> write_atomic(const fs::path& path, std::string_view data, platform::FileMode mode) {
  TSM_TRY_ASSIGN(auto folder, open_state_dir(path.parent_path()));
  return write_atomic(folder, platform::path_text(path.filename()), data, mode);
}

std::expected<void, IoError> write_atomic(const fs::path& path, std::span<const std::uint8_t> data) {
  // The bytes are viewed as characters without copying and written as text data.
  return write_atomic(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::expected<void, IoError> prune_dir(const platform::Dir& dir, const std::set<std::string>& keep) {
  TSM_TRY_ASSIGN(auto entries, dir.list());
  for (const platform::FolderEntry& entry : entries) {
    // Only regular files outside `keep` are removed; folders, links and failed removals are left
    // as they are.
    if (entry.kind != platform::FileKind::Regular) continue;
    if (keep.contains(entry.name)) continue;
    (void)dir.remove_file(entry.name);
  }
  return {};
}

fs::path state_dir(const fs::path& install) { return install / ".launcher"; }

fs::path client_dir(const fs::path& install) { return install / kClientFolder; }

fs::path log_file_path(const fs::path& dir) { return dir / "launcher.log"; }

std::expected<void, IoError> downloads_dir(const fs::path& state) {
  const fs::path above = state.has_parent_path() ? state.parent_path() : fs::path(".");
  // Every folder above the state folder is created first; the state and downloads folders are then
  // opened or made one below the other with kStateFolderMode.
  TSM_TRY(platform::create_folders(above));
  TSM_TRY_ASSIGN(auto folder, platform::Dir::open(above));
  auto own = open_subfolder(folder, platform::path_text(state.filename()), kStateFolderMode);
  if (!own) return std::unexpected(as_io_error(std::move(own.error())));
  // Tightening covers a folder that already existed with looser bits, which open_subfolder leaves
  // unchanged.
  TSM_TRY(tighten_state_folder(*own));
  auto downloads = open_subfolder(*own, kDownloadsFolder, kStateFolderMode);
  if (!downloads) return std::unexpected(as_io_error(std::move(downloads.error())));
  return tighten_state_folder(*downloads);
}

fs::path partial_path(const fs::path& state, const release_manifest::Sha256& sha256) {
  // This path names the same ".part" file that open_partial creates in the downloads folder.
  return state / kDownloadsFolder / (release_manifest::digest::to_hex(sha256) + ".part");
}

}  // namespace launcher::fsx
