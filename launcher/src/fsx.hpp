#pragma once
// fsx: the only way the update engine turns a release manifest's install path into a path on disk, and
// the only way it places, replaces and deletes game files and writes its state files.
//
// Guarantees of every operation that takes a root and a manifest path `rel`:
//  - `rel` is checked by the install-path rules before any file is touched;
//  - a link on the way from the root to the target is refused (`Link`), never followed;
//  - a write goes only to a target whose real parent folder lies inside the real root (`Outside`);
//  - every failure is an FsxError naming the path at which it happened; nothing is logged.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/io_error.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/error.hpp"

namespace launcher::fsx {

using platform::IoError;

struct FsxError {
  // The install-path rules refused the manifest path; the text is the ReleaseError's own.
  struct InvalidPath {
    release_manifest::ReleaseError error;
    friend bool operator==(const InvalidPath&, const InvalidPath&) = default;
  };
  // "{path} goes through a link; refusing to write outside the install folder"
  struct Link {
    std::filesystem::path path;
    friend bool operator==(const Link&, const Link&) = default;
  };
  // "{path} is not inside the install folder"
  struct Outside {
    std::filesystem::path path;
    friend bool operator==(const Outside&, const Outside&) = default;
  };
  // "{path} exists but is a folder"
  struct IsFolder {
    std::filesystem::path path;
    friend bool operator==(const IsFolder&, const IsFolder&) = default;
  };
  // "{path}: {source}"
  struct Io {
    std::filesystem::path path;
    IoError source;
    friend bool operator==(const Io&, const Io&) = default;
  };

  std::variant<InvalidPath, Link, Outside, IsFolder, Io> value;

  // The English text of the table above; paths in their display form (platform::display).
  [[nodiscard]] std::string message() const;
  // The variant's position: 0 InvalidPath ... 4 Io.
  [[nodiscard]] std::size_t tag() const { return value.index(); }
  friend bool operator==(const FsxError&, const FsxError&) = default;
};

// The text of the I/O error that prepare_target() reports for a file where a folder is needed.
inline constexpr std::string_view kFileInTheWay = "a file is in the way";
// Appended to the system's text when a file cannot be replaced because it is held or not writable
// (EACCES, EPERM, EBUSY, ETXTBSY).
inline constexpr std::string_view kGameRunningHint = " \xE2\x80\x94 is the game still running? Close it and try again";

// `root` with each "/"-separated component of `rel` appended. Checks `rel` by the install-path rules
// (InvalidPath); touches no file.
[[nodiscard]] std::expected<std::filesystem::path, FsxError> safe_join(const std::filesystem::path& root,
                                                                       std::string_view rel);

// safe_join(), then refuses a link among the folders between root and target (Link with the path
// walked so far). Folders that are missing or cannot be read are passed over; the last component is not
// examined and nothing is canonicalised. For reading or deleting a file that may exist.
[[nodiscard]] std::expected<std::filesystem::path, FsxError> resolve_existing(const std::filesystem::path& root,
                                                                              std::string_view rel);

// safe_join(), then makes the target writable: creates each missing folder on the way (one level at a
// time), refuses a link (Link) or a file (Io, "a file is in the way") on the way, refuses a target
// whose real parent is not under the real root (Outside), a target that is a link (Link) or a folder
// (IsFolder). Folders it created stay when a later step fails.
[[nodiscard]] std::expected<std::filesystem::path, FsxError> prepare_target(const std::filesystem::path& root,
                                                                            std::string_view rel);

// prepare_target(), then moves the finished download `source` onto the target in one rename, replacing
// a file that is there. The source gets mode 0755 when `exec` is true, else 0644, before the move (it is
// opened without following links; a source that is not a regular file fails with Io on the source).
// When the rename is refused with EACCES, EPERM, EBUSY or ETXTBSY, the error's text carries
// kGameRunningHint. On failure the source stays where it was.
[[nodiscard]] std::expected<std::filesystem::path, FsxError> install_file(const std::filesystem::path& root,
                                                                          std::string_view rel,
                                                                          const std::filesystem::path& source,
                                                                          bool exec = false);

// resolve_existing(), then deletes the target (a file or a link itself, never what a link points to):
// true when something was deleted, false when nothing was there. A folder fails with IsFolder. Folders
// that the delete left empty are removed upwards, up to (never including) the root; the first folder
// that cannot be removed ends that quietly.
[[nodiscard]] std::expected<bool, FsxError> remove_file(const std::filesystem::path& root, std::string_view rel);

// Replaces the file at `path` with exactly `data`: writes `<path>.tmp` (a stale .tmp is unlinked first
// and the new one created with O_EXCL | O_NOFOLLOW, so a planted link never redirects the write),
// flushes it, renames it over `path` and flushes the folder. On failure the target keeps its old content
// and a created .tmp may stay behind. The temporary name is the file name plus ".tmp" whatever the
// extension: installed.json is written through installed.json.tmp.
[[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& path, std::string_view data);
[[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> data);
// The temporary path write_atomic() writes through.
[[nodiscard]] std::filesystem::path temp_path(const std::filesystem::path& path);

// Deletes every regular file directly in `dir` whose name is not in `keep` (exact byte compare; with an
// empty `keep`, every regular file). Folders, links and other entries are never touched; entries that
// cannot be read and failed deletes are passed over. Fails only when `dir` cannot be listed.
[[nodiscard]] std::expected<void, IoError> prune_dir(const std::filesystem::path& dir,
                                                     const std::set<std::string>& keep);

// `<install>/.launcher`.
[[nodiscard]] std::filesystem::path state_dir(const std::filesystem::path& install);
// `<dir>/launcher.log`.
[[nodiscard]] std::filesystem::path log_file_path(const std::filesystem::path& dir);
// Creates `<state>/downloads` with every missing folder above it; an existing folder is success.
[[nodiscard]] std::expected<void, IoError> downloads_dir(const std::filesystem::path& state);
// `<state>/downloads/<64 lowercase hex digits>.part`.
[[nodiscard]] std::filesystem::path partial_path(const std::filesystem::path& state,
                                                 const release_manifest::Sha256& sha256);

}  // namespace launcher::fsx
