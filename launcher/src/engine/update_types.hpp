#pragma once
// The values through which an update run talks to its caller: the mode it runs in, the events it hands
// to the caller's ProgressSink, its outcome or its error and the notices for the user. All are plain
// values that own their texts; the release manifest travels as a shared, read-only handle.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/fsx_error.hpp"
#include "engine/http_error.hpp"
#include "engine/plan.hpp"
#include "platform/io_error.hpp"
#include "release_manifest/error.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/version.hpp"

namespace launcher::updater {

using SharedManifest = std::shared_ptr<const release_manifest::manifest::Manifest>;
// A named text argument, in the order the value lists them (for rendering under a message key).
using NamedText = std::pair<std::string_view, std::string>;

enum class UpdateMode : std::uint8_t {
  Check = 0,   // fetch, verify, scan and plan; no game file changes, no self-update
  Update = 1,  // the normal run
  Verify = 2,  // like Update, but every listed file is hashed again
};

enum class UpdatePhase : std::uint8_t {
  Checking = 0,
  SelfUpdating = 1,
  Scanning = 2,
  Downloading = 3,
  Removing = 4,
  Finishing = 5,
};

// "check", "update", "verify".
[[nodiscard]] std::string_view mode_name(UpdateMode mode);

// An informational message for the user, rendered under message_key() with fields() as named arguments.
// Each variant of the events, outcomes and errors below names its own tag (kTag), which the logs and
// the tests read, and where it has one its catalogue key or log label.
struct Notice {
  struct StartingOver {
    static constexpr std::uint8_t kTag = 0;
    static constexpr std::string_view kKey = "launcher.notice.starting_over";
    friend bool operator==(const StartingOver&, const StartingOver&) = default;
  };
  struct RolledBack {  // versions as MAJOR.MINOR.PATCH
    static constexpr std::uint8_t kTag = 1;
    static constexpr std::string_view kKey = "launcher.notice.rolled_back";
    std::string from;
    std::string to;
    friend bool operator==(const RolledBack&, const RolledBack&) = default;
  };
  struct LauncherUpdated {
    static constexpr std::uint8_t kTag = 2;
    static constexpr std::string_view kKey = "launcher.notice.launcher_updated";
    std::string version;
    friend bool operator==(const LauncherUpdated&, const LauncherUpdated&) = default;
  };
  struct CannotRemove {  // error: the FsxError's English text
    static constexpr std::uint8_t kTag = 3;
    static constexpr std::string_view kKey = "launcher.notice.cannot_remove";
    std::string path;
    std::string error;
    friend bool operator==(const CannotRemove&, const CannotRemove&) = default;
  };
  struct Damaged {
    static constexpr std::uint8_t kTag = 4;
    static constexpr std::string_view kKey = "launcher.notice.damaged";
    std::string path;
    friend bool operator==(const Damaged&, const Damaged&) = default;
  };
  struct ConfigProblem {  // set by the window, never by a run
    static constexpr std::uint8_t kTag = 5;
    static constexpr std::string_view kKey = "launcher.notice.config_problem";
    std::string problem;
    friend bool operator==(const ConfigProblem&, const ConfigProblem&) = default;
  };

  std::variant<StartingOver, RolledBack, LauncherUpdated, CannotRemove, Damaged, ConfigProblem> value;

  [[nodiscard]] std::uint8_t tag() const;
  [[nodiscard]] std::string_view message_key() const;
  // The fields by name, in declaration order (e.g. {"from", ...}, {"to", ...}).
  [[nodiscard]] std::vector<NamedText> fields() const;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// One thing that happened during a run. Tags 0-5 are the Notice's own tag; the other variants have 6-13.
struct UpdateEvent {
  struct Stage {
    static constexpr std::uint8_t kTag = 6;
    UpdatePhase phase = UpdatePhase::Checking;
    friend bool operator==(const Stage&, const Stage&) = default;
  };
  struct Release {  // the manifest the run works with
    static constexpr std::uint8_t kTag = 7;
    SharedManifest manifest;
    // False: the release fetched from the patch server, its signature verified. True: the installed
    // release's local copy, which the offline fallback works with when the patch server is unreachable
    // or its channel record was refused; no signature was checked for it in this run.
    bool installed_copy = false;
    friend bool operator==(const Release&, const Release&) = default;
  };
  struct Scan {  // after the last file one more with an empty path and done == total
    static constexpr std::uint8_t kTag = 8;
    std::string path;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    friend bool operator==(const Scan&, const Scan&) = default;
  };
  struct Plan {
    static constexpr std::uint8_t kTag = 9;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t removals = 0;
    std::uint64_t unchanged = 0;
    friend bool operator==(const Plan&, const Plan&) = default;
  };
  struct File {
    static constexpr std::uint8_t kTag = 10;
    std::string path;
    std::uint64_t index = 0;
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    friend bool operator==(const File&, const File&) = default;
  };
  struct Progress {
    static constexpr std::uint8_t kTag = 11;
    std::uint64_t file_done = 0;
    std::uint64_t file_size = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  struct Installed {
    static constexpr std::uint8_t kTag = 12;
    std::string path;
    friend bool operator==(const Installed&, const Installed&) = default;
  };
  struct Removed {
    static constexpr std::uint8_t kTag = 13;
    std::string path;
    friend bool operator==(const Removed&, const Removed&) = default;
  };

  std::variant<Notice, Stage, Release, Scan, Plan, File, Progress, Installed, Removed> value;

  [[nodiscard]] std::uint8_t tag() const;
  friend bool operator==(const UpdateEvent&, const UpdateEvent&) = default;
};

// The caller's callback: receives every event of a run, by value, on the run's thread, in order, never
// after the run returned. It cannot stop the run (that is the cancel flag's job).
using ProgressSink = std::function<void(UpdateEvent)>;

// The result of a run that did not fail.
struct UpdateOutcome {
  struct UpToDate {
    static constexpr std::uint8_t kTag = 0;
    static constexpr std::string_view kLabel = "up to date";
    SharedManifest release;
  };
  struct UpdateAvailable {  // (mode Check only)
    static constexpr std::uint8_t kTag = 1;
    static constexpr std::string_view kLabel = "update available";
    std::shared_ptr<const plan::Plan> plan;  // the plan exactly as built
    SharedManifest release;
    bool launcher_update = false;
  };
  struct Updated {
    static constexpr std::uint8_t kTag = 2;
    static constexpr std::string_view kLabel = "updated";
    SharedManifest release;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t removed = 0;
  };
  struct Restart {  // the launcher executable was replaced
    static constexpr std::uint8_t kTag = 3;
    static constexpr std::string_view kLabel = "restart";
    SharedManifest release;
  };
  struct Offline {  // the installed release is complete
    static constexpr std::uint8_t kTag = 4;
    static constexpr std::string_view kLabel = "offline";
    std::string detail;
    SharedManifest installed;
  };

  std::variant<UpToDate, UpdateAvailable, Updated, Restart, Offline> value;

  [[nodiscard]] std::uint8_t tag() const;
  // The text of the field `outcome` of the log event "update run done".
  [[nodiscard]] std::string_view label() const;
};

// Why a run failed; 14 variants, tags 0-13 in declaration order.
struct UpdateError {
  struct Unreachable {
    static constexpr std::uint8_t kTag = 0;
    std::string detail;
    friend bool operator==(const Unreachable&, const Unreachable&) = default;
  };
  struct NoRelease {
    static constexpr std::uint8_t kTag = 1;
    std::string channel;
    std::string url;
    std::uint16_t status = 0;
    friend bool operator==(const NoRelease&, const NoRelease&) = default;
  };
  struct NoKeys {
    static constexpr std::uint8_t kTag = 2;
    friend bool operator==(const NoKeys&, const NoKeys&) = default;
  };
  struct Untrusted {
    static constexpr std::uint8_t kTag = 3;
    release_manifest::ReleaseError error;
    friend bool operator==(const Untrusted&, const Untrusted&) = default;
  };
  struct Invalid {
    static constexpr std::uint8_t kTag = 4;
    std::string detail;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct Stale {
    static constexpr std::uint8_t kTag = 5;
    std::string detail;
    friend bool operator==(const Stale&, const Stale&) = default;
  };
  struct LauncherTooOld {
    static constexpr std::uint8_t kTag = 6;
    release_manifest::Version have;     // the running launcher's version
    release_manifest::Version need;     // the manifest's min_launcher_version
    release_manifest::Version release;  // the release's version
    std::string url;
    friend bool operator==(const LauncherTooOld&, const LauncherTooOld&) = default;
  };
  struct Download {
    static constexpr std::uint8_t kTag = 7;
    http::HttpError error;
    friend bool operator==(const Download&, const Download&) = default;
  };
  struct Corrupt {
    static constexpr std::uint8_t kTag = 8;
    std::string path;  // install path
    friend bool operator==(const Corrupt&, const Corrupt&) = default;
  };
  struct Files {
    static constexpr std::uint8_t kTag = 9;
    fsx::FsxError error;
    friend bool operator==(const Files&, const Files&) = default;
  };
  struct State {
    static constexpr std::uint8_t kTag = 10;
    std::filesystem::path path;
    platform::IoError source;
    friend bool operator==(const State&, const State&) = default;
  };
  struct SelfUpdate {
    static constexpr std::uint8_t kTag = 11;
    std::string detail;
    friend bool operator==(const SelfUpdate&, const SelfUpdate&) = default;
  };
  struct Busy {
    static constexpr std::uint8_t kTag = 12;
    friend bool operator==(const Busy&, const Busy&) = default;
  };
  struct Cancelled {
    static constexpr std::uint8_t kTag = 13;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };

  std::variant<Unreachable, NoRelease, NoKeys, Untrusted, Invalid, Stale, LauncherTooOld, Download, Corrupt, Files,
               State, SelfUpdate, Busy, Cancelled>
      value;

  // SelfUpdate whose detail is the error's text.
  [[nodiscard]] static UpdateError self_update_io(const platform::IoError& error);
  // State with a copy of the path and the error.
  [[nodiscard]] static UpdateError state_io(const std::filesystem::path& path, platform::IoError error);

  // The English text, for the console ("error: " + it), the log and the offline fallback.
  [[nodiscard]] std::string fmt() const;
  [[nodiscard]] std::uint8_t tag() const;
  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// Maps a failed fetch of channel.json, manifest.json or manifest.sig: HTTP 404 is NoRelease for
// `channel`; 429 and 5xx are Unreachable ("the patch server answered HTTP {}"); a transport failure is
// Unreachable with its own detail, a refused redirect Unreachable with the error's whole text (both
// addresses); anything else is Download with the error unchanged.
[[nodiscard]] UpdateError release_fetch_error(std::string_view channel, http::HttpError error);

}  // namespace launcher::updater
