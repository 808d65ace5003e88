#pragma once
// fsx is the update engine's file-system layer, built on the platform layer's Dir and File: the only
// way the update engine turns a release manifest's install path into a path on disk, and the only way
// it places, replaces and deletes game files and writes its state files.
//
// Guarantees of every operation that takes a root and a manifest path `rel`:
//  - `rel` is checked by the install-path rules before any file is touched;
//  - every folder below the root is opened by descriptor, one component at a time, without following a
//    link (openat with O_NOFOLLOW | O_DIRECTORY), and the file operation works relative to the last one,
//    so a folder swapped for a link between two steps is refused, never followed;
//  - a link on the way from the root to the target is refused (`Link`), never followed;
//  - a write goes only to a target whose real parent folder lies inside the real root (`Outside`);
//  - every failure is an FsxError naming the path at which it happened; nothing is logged.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/fsx_error.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/error.hpp"

namespace launcher::fsx {

using platform::IoError;

// The text of the I/O error for a file where a folder is needed on the way to a target.
inline constexpr std::string_view kFileInTheWay = "a file is in the way";
// Appended to the system's text when a file cannot be replaced because a running program holds it
// (platform::is_held_by_another_program()).
inline constexpr std::string_view kGameRunningHint = " \xE2\x80\x94 is the game still running? Close it and try again";

// The mode of the launcher's own state folders (`.launcher`, `downloads`), which no other user may
// read or change; the files in them (the state files, the update lock, the log) are made with
// platform::kPrivateMode.
inline constexpr platform::FileMode kStateFolderMode = 0700;

// The modes install_file() gives a game file: kExecutableFileMode when the release marks it exec, else
// kGameFileMode; kExecuteBits are the execute bits of the first.
inline constexpr platform::FileMode kGameFileMode = 0644;
inline constexpr platform::FileMode kExecutableFileMode = 0755;
inline constexpr platform::FileMode kExecuteBits = 0111;

// Whether the mode of `attributes` lacks any of kExecuteBits. Always false where files have no execute
// bits (Windows, platform::kHasExecuteBits).
[[nodiscard]] bool lacks_execute_bits(const platform::Attributes& attributes);

// platform::make_private() of each of the state files `names` of the state folder `folder` that is a
// regular file of the user's with one link, opened without following a link (an older build made the
// state files 0644); a missing file, or one that cannot be opened or changed, is passed over. The
// update lock is never one of them: the lock makes it private itself.
void make_state_files_private(const platform::Dir& folder, std::span<const std::string_view> names);

// `root` with each "/"-separated component of `rel` appended. Checks `rel` by the install-path rules
// (InvalidPath); touches no file.
[[nodiscard]] std::expected<std::filesystem::path, FsxError> safe_join(const std::filesystem::path& root,
                                                                       std::string_view rel);

// The text of the I/O error that install_file() reports when the name of the checked download no longer
// leads to the descriptor that was checked.
inline constexpr std::string_view kReplacedAfterCheck = "the file was replaced after it was checked";

// The I/O error for a path under the install folder that is (or goes through) a link: ELOOP, with
// FsxError::Link's text for `path`.
[[nodiscard]] IoError link_refused(const std::filesystem::path& path);

// Opens the folder `name` of `parent` without following a link; when `create` holds a mode and nothing
// is there, makes it with that mode first. A link is Link, a file (or anything but a folder) is Io with
// "a file is in the way", a folder that another user could change (platform::FolderPlace::Own) is Io with
// EPERM and the refusal's cause as text, other failures Io; each with the folder's path.
[[nodiscard]] std::expected<platform::Dir, FsxError> open_subfolder(const platform::Dir& parent, std::string_view name,
                                                                    std::optional<platform::FileMode> create);

// `<install>/client`, created (0755) when missing and opened from the install folder without following
// a link: Link when it is one, Io with its path when it cannot be made or opened.
[[nodiscard]] std::expected<platform::Dir, FsxError> open_client_dir(const std::filesystem::path& install);

// safe_join(), then refuses a link among the folders between root and target (Link with the path
// walked so far). Folders that are missing or cannot be read are passed over; the last component is not
// examined and nothing is canonicalised. For reading or deleting a file that may exist.
[[nodiscard]] std::expected<std::filesystem::path, FsxError> resolve_existing(const std::filesystem::path& root,
                                                                              std::string_view rel);

// safe_join(), then makes the target writable: creates each missing folder on the way (one level at a
// time), refuses a link (Link) or a file (Io, "a file is in the way") on the way, refuses a target
// whose real parent is not under the real root (Outside), a target that is a link (Link) or a folder
// (IsFolder). Folders it created stay when a later step fails. Only tests call it: it shows the rules
// that install_file() applies as it walks to its target.
[[nodiscard]] std::expected<std::filesystem::path, FsxError> prepare_target(const std::filesystem::path& root,
                                                                            std::string_view rel);

// An open partial download `<state>/downloads/<64 hex digits>.part`: the downloads folder, the file's
// name in it and the file itself, open for reading and writing. What is hashed is `file`, and
// install_file() moves exactly that file.
struct Partial {
  std::shared_ptr<const platform::Dir> folder;  // never null; shared by the partial files of a run
  std::string name;
  platform::File file;

  [[nodiscard]] std::filesystem::path path() const { return folder->child(name); }
};

// Opens the partial download of `sha256` in the downloads folder `downloads` (as open_downloads_dir()
// opens it) for resuming, its content kept. A partial that is a link, is not a regular file, has more
// than one link or belongs to another user is removed (only its name: nothing it leads to is touched)
// and created afresh; so is any partial when `fresh` is set. Never follows or writes through a link. A
// partial made here is created with `mode` (the mode its installed file will have, before the umask).
[[nodiscard]] std::expected<Partial, IoError> open_partial(std::shared_ptr<const platform::Dir> downloads,
                                                           const release_manifest::Sha256& sha256, bool fresh,
                                                           platform::FileMode mode = 0644);

// The folders of the install folder as one run reaches them: the folders between the root and the
// last target are kept open (as many descriptors as that target is deep), so that the next targets
// in them (an install goes through its files in path order) are not walked again.
// Each folder is opened (made when missing) and checked to lie under the real root when it is first
// reached, and again right before each install into it (still_inside()). forget()
// drops every kept folder (after something was removed). For reading only (Reach::Existing), missing
// folders are not made and nothing is checked against the real root: a folder is only opened without
// following a link.
class InstallFolders {
 public:
  enum class Reach { Create, Existing };
  explicit InstallFolders(const platform::Dir& root, Reach reach = Reach::Create) : root_(root), reach_(reach) {}

  // The open folder holding `rel` (a valid install path, whose full path is `target`), each missing
  // folder made (one level at a time) and each refused as open_subfolder() refuses it, or when it does
  // not lie under the real root (Outside names `target`); with Reach::Existing, the folder as
  // open_subfolder() opens one that exists.
  [[nodiscard]] std::expected<const platform::Dir*, FsxError> parent_of(std::string_view rel,
                                                                        const std::filesystem::path& target);
  [[nodiscard]] const platform::Dir& root() const { return root_; }
  void forget() { chain_.clear(); }
  // Whether the open `folder` (the root or one that parent_of() gave) still lies under the root's real
  // path as it was when first needed: Outside with `target` when it was moved out since. install_file()
  // asks it right before each rename, so a kept folder moved out of the root never receives a file.
  [[nodiscard]] std::expected<void, FsxError> still_inside(const platform::Dir& folder,
                                                           const std::filesystem::path& target);

 private:
  const platform::Dir& root_;
  Reach reach_;
  std::optional<std::filesystem::path> real_root_;
  std::vector<std::pair<std::string, platform::Dir>> chain_;  // by their path below the root, checked
};

// install_file() below the folders of `folders`. On success `installed` (when given) receives the
// installed file's attributes as read from its descriptor just before the move (its mode as set), so
// that nothing need look at the file again.
[[nodiscard]] std::expected<std::filesystem::path, FsxError> install_file(InstallFolders& folders, std::string_view rel,
                                                                          const Partial& source, bool exec,
                                                                          platform::Attributes* installed = nullptr);

// The target's folder made as InstallFolders::parent_of() does (below the already open `root`), then
// moves the partial download `source` onto the target in one renameat, replacing a file that is there. The
// source gets mode 0755 when `exec` is true, else 0644, through its descriptor before the move (unless
// it has that mode already); its name must still lead to that descriptor (else Io on the source,
// kReplacedAfterCheck). When the rename is refused as platform::is_held_by_another_program() tells, the
// error's text carries kGameRunningHint. On failure the source stays where it was.
[[nodiscard]] std::expected<std::filesystem::path, FsxError> install_file(const platform::Dir& root,
                                                                          std::string_view rel, const Partial& source,
                                                                          bool exec = false);

// Gives the regular file `rel` below the folders of `folders` (Reach::Existing is enough) the
// kExecuteBits that its mode lacks, through a descriptor of the file opened without following a link;
// its content, its last-write time and its other bits stay. A link at `rel` or on the way is Link, a
// folder there IsFolder, any other failure Io with the file's path. Does nothing where files have no
// execute bits.
[[nodiscard]] std::expected<void, FsxError> restore_execute_bits(InstallFolders& folders, std::string_view rel);

// resolve_existing(), then deletes the target (a file or a link itself, never what a link points to):
// true when something was deleted, false when nothing was there. A folder fails with IsFolder. Folders
// that the delete left empty are removed upwards, up to (never including) the root; the first folder
// that cannot be removed ends that quietly. Works below the open `root`; the path form opens the root
// first (following a link to the root itself).
[[nodiscard]] std::expected<bool, FsxError> remove_file(const platform::Dir& root, std::string_view rel);
[[nodiscard]] std::expected<bool, FsxError> remove_file(const std::filesystem::path& root, std::string_view rel);

// The state folder `state` (`<install>/.launcher`), opened from the folder above it (which may itself
// sit behind a link) without following a link; link_refused(state) when it is one.
[[nodiscard]] std::expected<platform::Dir, IoError> open_state_dir(const std::filesystem::path& state);
// `<state>/downloads`, both levels opened so; link_refused() names the level that is a link.
[[nodiscard]] std::expected<platform::Dir, IoError> open_downloads_dir(const std::filesystem::path& state);

// The whole content of the state file `path` (a file of the state folder) when it holds at most
// `max_bytes` bytes: its folder opened as open_state_dir() does, the file without following a link and
// only when it is a regular file. A larger file is EFBIG, told by its size before anything is read or
// while it is read (platform::read_bounded(): at most `max_bytes` + 1 bytes are read, in pieces).
[[nodiscard]] std::expected<std::string, IoError> read_state_file(const std::filesystem::path& path,
                                                                  std::size_t max_bytes);
// Deletes the state file `path` (its folder opened as open_state_dir() does); a link goes itself.
[[nodiscard]] std::expected<void, IoError> remove_state_file(const std::filesystem::path& path);

// The temporary file that write_atomic() writes through.
struct AtomicTemp {
  std::string_view name;         // its name in the folder; empty: the file name plus ".tmp"
  bool kept_on_failure = false;  // a failure leaves it (with what was written) rather than removing it
  bool exact_mode = false;       // it gets exactly the mode asked for, whatever the umask
};

// Replaces the file `name` of `folder` with exactly `data`: writes the temporary (a stale one is
// unlinked first and the new one created with O_EXCL | O_NOFOLLOW, so a planted link never redirects
// the write), flushes it, renames it over `name` and flushes the folder, all relative to the
// descriptor. On failure the target keeps its old content and the temporary this call created is
// removed, unless `temp` keeps it. The temporary name is the file name plus ".tmp" whatever the
// extension (installed.json is written through installed.json.tmp), unless `temp` names another.
// The new file gets `mode` (less the umask, unless `temp` asks for the exact mode).
[[nodiscard]] std::expected<void, IoError> write_atomic(const platform::Dir& folder, std::string_view name,
                                                        std::string_view data,
                                                        platform::FileMode mode = platform::kPrivateMode,
                                                        const AtomicTemp& temp = {});
// The same for the state file `path`: its folder is opened as open_state_dir() does.
[[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& path, std::string_view data,
                                                        platform::FileMode mode = platform::kPrivateMode);
[[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> data);
// The temporary path write_atomic() writes through.
[[nodiscard]] std::filesystem::path temp_path(const std::filesystem::path& path);

// Deletes every regular file directly in `dir` whose name is not in `keep` (exact byte compare; with an
// empty `keep`, every regular file). Folders, links and other entries are never touched; entries that
// cannot be read and failed deletes are passed over. Fails only when `dir` cannot be listed. Every
// delete is relative to the descriptor, so nothing outside the folder is ever touched.
[[nodiscard]] std::expected<void, IoError> prune_dir(const platform::Dir& dir, const std::set<std::string>& keep);

// The folder of the install folder that holds the game client's files.
inline constexpr std::string_view kClientFolder = "client";
// The folder of the state folder that holds the partial downloads.
inline constexpr std::string_view kDownloadsFolder = "downloads";

// `<install>/.launcher`.
[[nodiscard]] std::filesystem::path state_dir(const std::filesystem::path& install);
// `<install>/client` (kClientFolder).
[[nodiscard]] std::filesystem::path client_dir(const std::filesystem::path& install);
// `<dir>/launcher.log`.
[[nodiscard]] std::filesystem::path log_file_path(const std::filesystem::path& dir);
// Creates `<state>/downloads` with every missing folder above it; an existing folder is success. The
// folders above the state folder get 0755, the state folder and downloads kStateFolderMode, which an
// existing state folder or downloads folder of another mode is given too; the state folder and
// downloads are made and checked without following a link (link_refused()).
[[nodiscard]] std::expected<void, IoError> downloads_dir(const std::filesystem::path& state);
// `<state>/downloads/<64 lowercase hex digits>.part`.
[[nodiscard]] std::filesystem::path partial_path(const std::filesystem::path& state,
                                                 const release_manifest::Sha256& sha256);

}  // namespace launcher::fsx
