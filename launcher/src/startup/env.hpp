#pragma once
// env: the start-up environment that both modes run on (Env, built once by Env::setup).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/identity.hpp"
#include "engine/update_types.hpp"
#include "engine/updater.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"
#include "platform/small_file.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/trust.hpp"
#include "release_manifest/version.hpp"
#include "startup/cli.hpp"
#include "startup/config.hpp"

namespace launcher::env {

// A failure that stops the start-up: a message and the chain of its causes. main prints it as
// "launcher: " followed by the message and each cause, joined by ": ".
struct StartupError {
  std::string message;
  std::vector<std::string> causes;

  // The message and each cause joined by ": ".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const StartupError&, const StartupError&) = default;
};

// "cannot find the launcher executable", caused by `error`.
[[nodiscard]] StartupError exe_not_found_error(const platform::IoError& error);
// "cannot create {folder}", caused by `error`.
[[nodiscard]] StartupError create_dir_error(const std::filesystem::path& folder, const platform::IoError& error);
// "invalid command-line setting: {error}", no separate cause.
[[nodiscard]] StartupError invalid_setting_error(const config::ConfigError& error);

// The folders of the install folder that the start-up checks, each read without following a link:
// the install folder, its `client` and `.launcher` folders and `.launcher/downloads`.
[[nodiscard]] std::vector<std::filesystem::path> own_folders(const std::filesystem::path& install_dir);

// The install folder `folder`, reached so that no other user can decide where it is or change what the
// launcher starts or keeps there: platform::open_trusted_folder() walks to it from the root of the file
// system, judging every folder on the way by the rule for folders above the install folder and the
// folder itself by the rule of the launcher's own folders, following only the user's and root's links,
// and with `create` making every missing folder on the way. Then each of own_folders() below it that
// exists is judged by the rule of the launcher's own folders (platform/trust.hpp), for the effective
// user. A refusal is the error, its message and cause those of the platform::FolderRefusal; a folder
// that cannot be made is create_dir_error() of `folder` as given. The result holds the install folder
// open.
[[nodiscard]] std::expected<platform::Dir, StartupError> open_install_dir(const std::filesystem::path& folder,
                                                                          bool create);

// The log target of this module.
inline constexpr std::string_view kLogTarget = "launcher::env";

// The start-up environment.
struct Env {
  // The install folder as open_install_dir() reached it. The run opens what it holds by install_dir,
  // the final path: every folder on it was judged, and nobody else can change it. Empty in an Env made
  // by hand.
  platform::Dir install_folder;
  std::filesystem::path install_dir;    // the final path of install_folder (its walked path when that fails)
  std::filesystem::path settings_path;  // --config as given, else <install_dir>/launcher.toml
  // What reading and saving the settings file do to its mode: PrivateIfOwn for the install folder's
  // own launcher.toml, Keep for a file that --config names.
  platform::ModeChange settings_change = platform::ModeChange::Keep;
  config::Config config;  // the settings in force: as loaded, with this run's overrides
  // The settings as loaded from the file (the defaults when it was missing or unusable), without this
  // run's overrides: what a later save starts from, so an override is never written.
  config::Config loaded_config;
  release_manifest::trust::TrustedKeys trusted_keys;  // empty when the key text is unusable
  // The process arguments after the program name, kept for a re-run; a relative --install-dir,
  // --config or --screenshot value is made absolute.
  std::vector<std::string> args;
  std::optional<std::string> settings_problem;  // the ConfigError's text when the file was unusable
  std::optional<config::PublicOffer> public_offer;
  std::optional<std::string> keys_problem;             // why the build has no usable release key
  std::optional<identity::LauncherIdentity> launcher;  // absent with --no-self-update or when unhashable
  bool self_updated = false;

  // Builds the environment, in this order: the executable's path; the install folder (--install-dir,
  // created with every missing folder on the way, else the executable's folder) reached and judged by
  // open_install_dir(), held in install_folder, and its final path; the state folders and the log
  // (without a log when they cannot be made); the "launcher start" event; the settings file (loaded, or
  // the defaults written when there is none; the install folder's own launcher.toml made private when
  // it is the user's and the user is not root, a file that --config names left with its mode; see
  // config::Config::load); the public-server offer; the overrides, checked; the release keys; the
  // running launcher's identity and the detached clean-up thread of old launcher files (unless
  // --no-self-update); the kept arguments. Fails only when the executable cannot be found or has no
  // folder, a folder on the way to the install folder cannot be made ("cannot create" the
  // folder as given), the install folder or a folder on the way or of the launcher's in it fails the
  // trust check (nothing is created in or through a refused folder then), or the overrides fail the
  // settings checks; whatever was created before stays.
  [[nodiscard]] static std::expected<Env, StartupError> setup(const cli::Args& args);

  // A new UpdateOptions for one run in `mode` with the settings `config` (every value copied, the fixed
  // transfer limits). Cannot fail; no side effect.
  [[nodiscard]] updater::UpdateOptions update_options(updater::UpdateMode mode, const config::Config& config) const;
};

// The clean-up thread's body: deletes the old launcher executables beside `exe` (25 more tries each,
// 200 ms apart) and logs "removed old launcher files" when it deleted any. Never throws.
void cleanup_thread_main(const std::filesystem::path& exe);

// The build's release-key text (TSM_RELEASE_PUBKEYS).
[[nodiscard]] std::string_view release_key_text();

// The keys of `text`, or the problem: "embedded TSM_RELEASE_PUBKEYS is invalid: {error}", or "this
// launcher build trusts no release key (built without TSM_RELEASE_PUBKEYS)" when it names none.
struct KeysResult {
  release_manifest::trust::TrustedKeys keys;
  std::optional<std::string> problem;
};
[[nodiscard]] KeysResult read_release_keys(std::string_view text);

// `args` (process arguments after the program name) with the value of every --install-dir, --config
// and --screenshot before the first "--" made absolute against `cwd`, in both the "--opt VALUE" and
// the "--opt=VALUE" form. Nothing else changes.
[[nodiscard]] std::vector<std::string> absolute_path_args(const std::vector<std::string>& args,
                                                          const std::filesystem::path& cwd);

}  // namespace launcher::env
