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
  release_manifest::trust::TrustedKeys trusted_keys;  // empty: the run fails with NoKeys
  std::optional<identity::LauncherIdentity> launcher;      // absent: self-update is off
  http::HttpSettings http;                            // the transfer limits
  bool self_updated = false;                          // this process was started by a self-update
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

// One pass of the run with a ready agent; called by start_update only (once or twice), under the lock.
[[nodiscard]] std::expected<UpdateOutcome, UpdateError> run_update(const UpdateOptions& options,
                                                                   const http::HttpAgent& agent,
                                                                   const ProgressSink& sink,
                                                                   const std::atomic<bool>& cancel);

// Creates or opens <state>/update.lock (never truncating it) and locks it exclusively without waiting:
// Busy when another run, in this or another process, holds it; State naming the lock file for any other
// failure. The state folder and the lock file are reached without following a link.
[[nodiscard]] std::expected<UpdateLock, UpdateError> acquire_update_lock(const std::filesystem::path& state);

// Downloads `entry` into its partial file in <state>/downloads (resuming what is there), sending File
// and Progress events, and proves its SHA-256 and size; a damaged download is logged, reported as
// Damaged and fetched once more from zero, a second damaged one fails with Corrupt. Gives the proven
// partial file, still open: the descriptor that was hashed (see fsx::open_partial). A download that
// runs out of disk space removes its partial file, and its error says how much space the update still
// needs (`total` less `done`).
[[nodiscard]] std::expected<fsx::Partial, UpdateError> download_file(
    const UpdateOptions& options, const http::HttpAgent& agent, const std::filesystem::path& state,
    const release_manifest::manifest::FileEntry& entry, std::uint64_t index, std::uint64_t count,
    std::uint64_t done, std::uint64_t total, const ProgressSink& sink, const std::atomic<bool>& cancel);

// What a run does when the patch server is unreachable or its channel record was refused (`error` is
// Unreachable or Stale): without an installed manifest, `error` unchanged; otherwise it rescans the
// installed release and gives Offline when every file is present with its digest, else the same kind of
// error whose detail says that the installed files are incomplete. Writes nothing but index.json.
[[nodiscard]] std::expected<UpdateOutcome, UpdateError> offline_fallback(
    const UpdateOptions& options, const std::optional<release_manifest::manifest::Manifest>& installed,
    UpdateError error, const ProgressSink& sink, const std::atomic<bool>& cancel);

}  // namespace launcher::updater
