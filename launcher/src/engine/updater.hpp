#pragma once
// updater: one update run of an install folder. start_update() takes the folder's update lock, fetches
// and verifies the channel's release, refuses a stale channel record, replaces the launcher when the
// release carries a newer one, scans the local files, plans, downloads and checks what is missing or
// damaged, installs it, removes what the release no longer lists and saves the install state. Every
// step reaches the caller's ProgressSink as an UpdateEvent, on the caller's thread, before the call
// returns.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/fsx.hpp"
#include "engine/http.hpp"
#include "engine/identity.hpp"
#include "engine/update_types.hpp"
#include "platform/lock.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/trust.hpp"

namespace launcher::updater {

// The input of one run; the run only reads it.
struct UpdateOptions {
  std::filesystem::path install_dir;  // the run works in <install_dir>/client and <install_dir>/.launcher
  std::string patch_url;              // base URL of the patch server
  std::string channel;                // the channel to follow
  release_manifest::trust::TrustedKeys trusted_keys;   // empty: the run fails with NoKeys
  std::optional<identity::LauncherIdentity> launcher;  // absent: self-update is off
  http::HttpSettings http;                             // the transfer limits
  bool self_updated = false;                           // this process was started by a self-update
  UpdateMode mode = UpdateMode::Update;
};

// The held update lock of an install folder; released when the value goes away.
struct UpdateLock {
  platform::FileLock lock;
};

// Brings options.install_dir in step with the current release of options.channel. Runs on the calling
// thread and returns when the run is over; `sink` receives every event, one at a time, before this
// returns. `cancel` is only read: a raised flag ends the run with Cancelled at its next check. A run
// whose first pass fails with a download answered HTTP 404 or 410 is run once more after the
// StartingOver notice; the second pass's result is final. Never throws.
[[nodiscard]] std::expected<UpdateOutcome, UpdateError> start_update(const UpdateOptions& options,
                                                                     const ProgressSink& sink,
                                                                     const std::atomic<bool>& cancel);

// Creates or opens <state>/update.lock (never replacing, truncating or deleting it) and locks it
// exclusively without waiting, as platform::FileLock::try_lock does: Busy when another descriptor, of a
// run in this or another process, holds it; State naming the lock file for any other failure. A lock
// file of another owner is such a State error whatever its mode, also when the user may not open it
// (root's file of 0600 or 0644 in a player's install): "it belongs to user {owner} (mode {mode}), not
// to user {user} running the launcher; run as root: chown {user} {file}" (root is told "...; run the
// launcher as the owner (user {owner}) instead"), the file left as it is; a
// link at its name is FsxError::Link's text. A lock file that others may open is made private first,
// busy or not. The state folder and the lock file are reached without following a link. Holding the
// lock, it makes the state files that others may open private (fsx::make_state_files_private()).
[[nodiscard]] std::expected<UpdateLock, UpdateError> acquire_update_lock(const std::filesystem::path& state);

}  // namespace launcher::updater
