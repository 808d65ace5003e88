#pragma once
// launch: the command that starts the game client, the same for the console's --play and the window's
// PLAY button, and its start.
//
// The game is always started by its full path with an argument vector: never through a shell and
// never looked up in PATH. The command's arguments come only from the checked settings in force and
// the caller's extra arguments.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/fsx.hpp"
#include "engine/update_types.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"
#include "platform/program_file.hpp"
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

// The client executable is not the file that the release installed: nothing is at its place (or at
// the place of a folder on its way), something other than a regular file is (a link, a folder, a
// FIFO...), or its size or content differs from the manifest's entry. `path` is the manifest's
// client_exe. Nothing was downloaded: the player's remedy is to verify the game files.
struct ClientChanged {
  std::string path;
  friend bool operator==(const ClientChanged&, const ClientChanged&) = default;
};

// Why a checked start failed: the client check's error (a client_exe that breaks the install-path
// rules, a link among the folders), the operating system's error of the check or the start (a file
// or folder that cannot be opened or read, named in the text; a folder on the way to the client that
// another user could change, refused with the error text of platform::FolderRefusal), or a client
// changed on disk.
using StartError = std::variant<updater::UpdateError, platform::IoError, ClientChanged>;

// ClientChanged's text in the language in force on the calling thread, and in English (the console's
// "error: " line and the log). Any thread.
[[nodiscard]] std::string client_changed_message(const ClientChanged& changed);
[[nodiscard]] std::string english_client_changed(const ClientChanged& changed);

// What a failure to open or read `where` (the client executable or a folder on its way) on the way
// to the client client_exe means: nothing there (is_not_found()), a link (ELOOP) or not a regular file
// (EINVAL) is ClientChanged; any other error (no permission, a file that another program holds
// without sharing, a read error) is that error with its text prefixed by `where` and ": ". Pure.
[[nodiscard]] StartError classify_open_failure(const std::filesystem::path& where, std::string_view client_exe,
                                               const platform::IoError& error);

// The client executable opened for its start: the folder that holds it and the file itself, the file
// being the one that was hashed.
struct CheckedClient {
  platform::Dir folder;
  platform::ProgramFile program;
};

// Opens the client executable right before a start and checks it: the install folder, then `client`
// and each folder of client_exe, each from the one before without following a link and each passing
// the rule of the launcher's own folders (platform::FolderPlace::Own; a refusal is the IoError EPERM
// with the refusal's text), then the file itself, which must be a regular file (not a link) whose size
// and SHA-256, read from the open file, are those of the manifest's entry for client_exe. A link among
// the folders is UpdateError::Files (Link); a client_exe that breaks the install-path rules is
// UpdateError::Files (InvalidPath). A file or folder that cannot be opened or read is the IoError of
// classify_open_failure() and leaves the hash index as it is. A client changed on disk (missing, not a
// regular file, other size or content; see classify_open_failure()) is ClientChanged, and an entry
// that the manifest lacks is UpdateError::Corrupt with client_exe as the path; either drops the
// file's entry from the hash index under the update lock, so that the next update hashes the file
// again and repairs it (when another run holds the lock, the index is left to it).
[[nodiscard]] std::expected<CheckedClient, StartError> open_checked_client(
    const std::filesystem::path& install_dir, const release_manifest::manifest::Manifest& manifest);

// open_checked_client() without keeping the file open; for the tests.
[[nodiscard]] std::expected<void, StartError> verify_client_for_testing(
    const std::filesystem::path& install_dir, const release_manifest::manifest::Manifest& manifest);

// The one way the game is started (the console's --play and the window's PLAY): open_checked_client(),
// then the start of exactly the file that was checked, with `command`'s arguments, in the folder that
// holds it (entered by its open descriptor), with the launcher's environment and standard handles.
// No rename of the file or of a folder above it between the check and the start changes what runs.
// The game is never started when the check fails. `before_start`, when given, is called between the
// check and the start (tests change the files there).
[[nodiscard]] std::expected<platform::ProcessId, StartError> start_checked(
    const std::filesystem::path& install_dir, const release_manifest::manifest::Manifest& manifest,
    const GameCommand& command, const std::function<void()>& before_start = {});

// Starts the command with the launcher's standard input, output and error and returns the new
// process's id; the child is never awaited. A relative program or folder is made absolute first, so
// that the program is found whatever the working folder. Every failure to start it (missing program,
// not executable, a working folder that cannot be entered) is the operating system's error; a program
// whose start failed is never reported as started.
[[nodiscard]] std::expected<platform::ProcessId, platform::IoError> start(const GameCommand& command);

}  // namespace launcher::launch
