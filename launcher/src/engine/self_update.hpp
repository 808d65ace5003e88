#pragma once
// The launcher's self-update: whether a release's launcher must replace the running one, the swap of
// the executables with the `.old` names, the start of the new launcher and the removal of the
// executables that an earlier swap left behind. Part of the update engine.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/identity.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/version.hpp"

namespace launcher::self_update {

struct SelfUpdateDecision {
  struct Same {  // the release's launcher has the running launcher's SHA-256
    friend bool operator==(const Same&, const Same&) = default;
  };
  struct Needed {  // the running launcher must be replaced by the release's
    friend bool operator==(const Needed&, const Needed&) = default;
  };
  struct Skip {  // no replacement; `reason` (English) is for the log
    std::string reason;
    friend bool operator==(const Skip&, const Skip&) = default;
  };

  std::variant<Same, Needed, Skip> value;
  friend bool operator==(const SelfUpdateDecision&, const SelfUpdateDecision&) = default;
};

// The highest n of the old launcher names `<exe>.old`, `<exe>.old-1` ... `<exe>.old-16`.
inline constexpr unsigned kMaxOldLauncher = 16;
inline constexpr std::string_view kSelfUpdatedArg = "--self-updated";

// The version of this build's marker (0.0.0 when it does not parse).
[[nodiscard]] release_manifest::Version build_version();

// In this order: Same when the digests are equal; Skip when the release's version is lower or equal;
// Skip when the install folder and the executable's folder, links followed, are not the same folder by
// their file identity (or either cannot be read); Skip when this process was started by a self-update;
// else Needed.
[[nodiscard]] SelfUpdateDecision self_update_decision(const release_manifest::manifest::LauncherEntry& entry,
                                                      const identity::LauncherIdentity& identity,
                                                      const std::filesystem::path& install_dir, bool self_updated);

// `exe` with ".old" (n = 0) or ".old-<n>" (n = 1 to 16) appended to its file name, in the same folder.
[[nodiscard]] std::filesystem::path old_launcher_path(const std::filesystem::path& exe, unsigned n);

// The steps of a swap, in the order they happen.
enum class SwapStep : std::uint8_t {
  OldNameFree,  // a free old name was found (its earlier occupant deleted, when there was one)
  OldKept,      // the running executable is under the old name: a second link or a copy (POSIX), or
                // renamed to it (Windows)
  NewInPlace,   // the new file is the executable
};

// What a test changes in a swap: `after` is called after each step (a test ends the process there, as a
// kill would); `link` takes the place of platform::hard_link on POSIX (a test makes it fail).
struct SwapHooks {
  std::function<void(SwapStep)> after;
  std::function<std::expected<void, platform::IoError>(const std::filesystem::path& from,
                                                       const std::filesystem::path& to)>
      link;
};

// Replaces the executable `exe` by `new_file`: the first old name that is free or whose occupant can
// be deleted receives the running executable and `new_file` takes its name, as
// platform::replace_program_file() does it on this system. The running process goes on from its file,
// which stays under the old name. When all 17 names are held by entries that cannot be deleted it
// fails with "too many locked .old launcher files" and nothing has changed. A failure to keep the old
// file or to move the new one in is returned, with `exe` as it was; where the old file had to be put
// back and could not be (Windows), the error reads "self-update failed ({error}) and restoring the
// launcher failed too ({error}); rename {old} back to {exe}".
// On POSIX a working `exe` exists at every moment, and a swap ended by a kill leaves `exe` whole (the
// old or the new launcher) and at most an old name that remove_old_launchers() deletes; on Windows a
// kill between its two renames leaves the old launcher under the old name only.
[[nodiscard]] std::expected<void, platform::IoError> swap_launcher(const std::filesystem::path& exe,
                                                                   const std::filesystem::path& new_file);
[[nodiscard]] std::expected<void, platform::IoError> swap_launcher(const std::filesystem::path& exe,
                                                                   const std::filesystem::path& new_file,
                                                                   const SwapHooks& hooks);

// The arguments for the new launcher: `args` with every "--self-updated" before the first "--" left
// out, and one "--self-updated" put just before that "--" (at the end when there is none). Arguments
// after the "--" are the game's and are kept as they are, so the new launcher always sees the flag.
[[nodiscard]] std::vector<std::string> relaunch_arguments(std::span<const std::string> args);

// Where the new launcher runs: in the caller's working folder, or in the folder of its executable.
enum class RelaunchFolder : std::uint8_t { Inherited, ExecutableFolder };

// Starts the new launcher `exe` with relaunch_arguments(args), with the inherited environment and
// standard handles: the file at `exe` is opened once (without following a link at its name), its
// content hashed through that open file and, only when it is `sha256` (the release's launcher), exactly
// that file is started, so no rename between the check and the start changes what runs. A file of
// other content is refused with "{exe} is not the release's launcher (its SHA-256 differs)". The
// console waits for the child and passes its exit code on; the window leaves it running and ends.
// Failing to open, hash or start it is the returned error.
[[nodiscard]] std::expected<platform::Child, platform::IoError> start_new_launcher(
    const std::filesystem::path& exe, const release_manifest::Sha256& sha256, std::span<const std::string> args,
    RelaunchFolder folder);

// Deletes the old launcher names of `exe` that exist, trying each up to retries + 1 times with `pause`
// between tries, and returns how many it deleted. Names that do not exist cost no try and no pause.
// Failures are not reported.
std::uint32_t remove_old_launchers(const std::filesystem::path& exe, std::uint32_t retries,
                                   std::chrono::milliseconds pause);

}  // namespace launcher::self_update
