#pragma once
// launch: the command that starts the game client, the same for the console's --play and the window's
// PLAY button, and its start.
//
// The game is always started by its full path with an argument vector: never through a shell and
// never looked up in PATH. The command's arguments come only from the checked settings in force and
// the caller's extra arguments.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/fsx.hpp"
#include "engine/update_types.hpp"
#include "platform/io_error.hpp"
#include "release_manifest/manifest.hpp"
#include "startup/config.hpp"

namespace launcher::launch {

// A program, its arguments (without the program name) and the folder it runs in. The environment is
// the launcher's own.
struct GameCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path working_folder;
  friend bool operator==(const GameCommand&, const GameCommand&) = default;
};

// `<install_dir>/client` joined with the manifest's client_exe by fsx::safe_join: an InvalidPath error
// for a client_exe that breaks the install-path rules. Nothing is looked up on disk.
[[nodiscard]] std::expected<std::filesystem::path, fsx::FsxError> client_exe_path(
    const std::filesystem::path& install_dir, const release_manifest::manifest::Manifest& manifest);

// The language code to hand to the game: the setting's code when the catalogue registry holds a
// catalogue for exactly that code; nothing for an automatic setting or a code without a catalogue.
[[nodiscard]] std::optional<std::string> catalog_language(const std::optional<std::string>& language);

// "--server", the settings' server, then "--locale=<code>" when catalog_language() gives a code.
[[nodiscard]] std::vector<std::string> client_args(const config::Config& config);

// client_exe_path() as the program, client_args() followed by `extra` in their order, and the folder
// that holds the program as the working folder.
[[nodiscard]] std::expected<GameCommand, fsx::FsxError> game_command(
    const std::filesystem::path& install_dir, const release_manifest::manifest::Manifest& manifest,
    const config::Config& config, std::span<const std::string> extra);

// Checks the client executable right before a start: the file at client_exe_path() must be a regular
// file (not a link) whose size and SHA-256 are those of the manifest's entry for client_exe. Anything
// else (a changed, missing or unreadable file, an entry the manifest lacks) is UpdateError::Corrupt
// with client_exe as the path, and the file's entry is dropped from the hash index under the update
// lock, so that the next update hashes the file again and repairs it (when another run holds the lock,
// the index is left to it). A client_exe that breaks the install-path rules is UpdateError::Files.
[[nodiscard]] std::expected<void, updater::UpdateError> verify_client(
    const std::filesystem::path& install_dir, const release_manifest::manifest::Manifest& manifest);

// Why a checked start failed: the client check's error, or the operating system's error of the start.
using StartError = std::variant<updater::UpdateError, platform::IoError>;

// The one way the game is started (the console's --play and the window's PLAY): verify_client(), then
// start() of `command`. The game is never started when the check fails.
[[nodiscard]] std::expected<pid_t, StartError> start_checked(const std::filesystem::path& install_dir,
                                                             const release_manifest::manifest::Manifest& manifest,
                                                             const GameCommand& command);

// Starts the command with the launcher's standard input, output and error and returns the new
// process's id; the child is never awaited. A relative program or folder is made absolute first, so
// that the program is found whatever the working folder. Every failure to start it (missing program,
// not executable, a working folder that cannot be entered) is the operating system's error; a program
// whose start failed is never reported as started.
[[nodiscard]] std::expected<pid_t, platform::IoError> start(const GameCommand& command);

}  // namespace launcher::launch
