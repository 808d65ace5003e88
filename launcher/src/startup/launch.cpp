#include "startup/launch.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <variant>

#include "common/try.hpp"
#include "engine/state.hpp"
#include "engine/updater.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/program_file.hpp"
#include "platform/trust.hpp"
#include "release_manifest/digest.hpp"
#include "texts/i18n.hpp"

namespace launcher::launch {
namespace {

namespace fs = std::filesystem;

fs::path absolute_or_same(const fs::path& path) { return platform::absolute_path(path).value_or(path); }

// The catalogue key of ClientChanged's text.
constexpr std::string_view kClientChangedKey = "launcher.error.client_changed";

// Whether the open file holds exactly `entry`'s size and SHA-256; the error when it cannot be read.
std::expected<bool, platform::IoError> matches(const platform::ProgramFile& program,
                                               const release_manifest::manifest::FileEntry& entry) {
  TSM_TRY_ASSIGN(auto reader, program.read_from_start());
  auto digest = release_manifest::digest::sha256_file(reader.release_descriptor());
  if (!digest) return std::unexpected(platform::IoError(digest.error()));
  return digest->size == entry.size && digest->sha256 == entry.sha256;
}

// Drops the hash index's entry for `manifest_path`, under the update lock; nothing when the lock is
// held elsewhere or the index cannot be written (the next scan then still hashes what has changed
// size or time).
void forget_index_entry(const fs::path& install_dir, const std::string& manifest_path) {
  const fs::path state = fsx::state_dir(install_dir);
  auto lock = updater::acquire_update_lock(state);
  if (!lock) return;
  const fs::path index_path = state / state::kIndexFile;
  state::HashIndex index = state::read_index(index_path);
  if (index.entries.erase(manifest_path) == 0) return;
  (void)state::write_index(index, index_path);
}

// A folder refused by the rule of the launcher's own folders, as the start's error.
std::unexpected<StartError> refused(const platform::FolderRefusal& refusal) {
  return std::unexpected(StartError(platform::refusal(std::errc::operation_not_permitted, refusal.text())));
}

// Whether a failed check makes the next update hash the client again: a client that is not the
// installed file does; one that cannot be read, or a refused folder or link on the way, does not.
bool drops_index_entry(const StartError& error) {
  if (std::holds_alternative<ClientChanged>(error)) return true;
  const auto* update = std::get_if<updater::UpdateError>(&error);
  return update != nullptr && std::holds_alternative<updater::UpdateError::Corrupt>(update->value);
}

// A link among the folders on the way to the client, as the start's error.
std::unexpected<StartError> link_on_the_way(const fs::path& link) {
  const fsx::FsxError error{fsx::FsxError::Link{link}};
  return std::unexpected(StartError(updater::UpdateError{updater::UpdateError::Files{error}}));
}

// The folder that holds the client executable `client_exe` (a valid install path), reached from the
// install folder through `client` and each folder of `client_exe` without following a link, each
// checked by the rule of the launcher's own folders. A folder that cannot be opened is the error of
// classify_open_failure().
std::expected<platform::Dir, StartError> open_client_folder(const fs::path& install, std::string_view client_exe) {
  auto folder = platform::Dir::open(install);
  if (!folder) return std::unexpected(classify_open_failure(install, client_exe, folder.error()));
  if (auto refusal = platform::check_folder(*folder, platform::FolderPlace::Own)) return refused(*refusal);
  std::string_view rest = client_exe;
  for (std::string_view name = fsx::kClientFolder;;) {
    auto next = folder->open_folder(name);
    if (!next && next.error().errno_value() == ELOOP) return link_on_the_way(folder->child(name));
    if (!next) return std::unexpected(classify_open_failure(folder->child(name), client_exe, next.error()));
    if (auto refusal = platform::check_folder(*next, platform::FolderPlace::Own)) return refused(*refusal);
    folder = std::move(next);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::move(*folder);
    name = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
  }
}

// The open client executable `program`, checked against the manifest's entry for client_exe.
std::expected<void, StartError> check_content(const platform::ProgramFile& program,
                                              const release_manifest::manifest::Manifest& manifest) {
  const auto entry = std::find_if(manifest.files.begin(), manifest.files.end(),
                                  [&](const auto& file) { return file.path == manifest.client_exe; });
  if (entry == manifest.files.end()) {
    return std::unexpected(StartError(updater::UpdateError{updater::UpdateError::Corrupt{manifest.client_exe}}));
  }
  auto same = matches(program, *entry);
  if (!same) return std::unexpected(classify_open_failure(program.path(), manifest.client_exe, same.error()));
  if (!*same) return std::unexpected(StartError(ClientChanged{manifest.client_exe}));
  return {};
}

}  // namespace

std::string client_changed_message(const ClientChanged& changed) {
  return i18n::translate_args(kClientChangedKey, {{"path", changed.path}});
}

std::string english_client_changed(const ClientChanged& changed) {
  const i18n::ScopedLanguage english("en");
  return client_changed_message(changed);
}

StartError classify_open_failure(const fs::path& where, std::string_view client_exe, const platform::IoError& error) {
  const int value = error.errno_value();
  if (platform::is_not_found(error) || value == ELOOP || value == EINVAL) return ClientChanged{std::string(client_exe)};
  platform::IoError named = error;
  named.detail = platform::display(where) + ": " + error.message();
  return named;
}

std::expected<CheckedClient, StartError> open_checked_client(const fs::path& install_dir,
                                                             const release_manifest::manifest::Manifest& manifest) {
  const fs::path install = absolute_or_same(install_dir);
  if (auto joined = client_exe_path(install, manifest); !joined) {
    return std::unexpected(StartError(updater::UpdateError{updater::UpdateError::Files{std::move(joined.error())}}));
  }
  const auto failed = [&](StartError error) -> std::unexpected<StartError> {
    if (drops_index_entry(error)) forget_index_entry(install_dir, manifest.client_exe);
    return std::unexpected(std::move(error));
  };
  auto folder = open_client_folder(install, manifest.client_exe);
  if (!folder) return failed(std::move(folder.error()));
  const std::string_view client_exe = manifest.client_exe;
  const std::string_view name = client_exe.substr(client_exe.rfind('/') + 1);
  auto program = platform::ProgramFile::open(*folder, name);
  if (!program) return failed(classify_open_failure(folder->child(name), client_exe, program.error()));
  if (auto checked = check_content(*program, manifest); !checked) return failed(std::move(checked.error()));
  return CheckedClient{std::move(*folder), std::move(*program)};
}

std::expected<void, StartError> verify_client_for_testing(const fs::path& install_dir,
                                                          const release_manifest::manifest::Manifest& manifest) {
  TSM_TRY(open_checked_client(install_dir, manifest));
  return {};
}

std::expected<platform::ProcessId, StartError> start_checked(const fs::path& install_dir,
                                                             const release_manifest::manifest::Manifest& manifest,
                                                             const GameCommand& command,
                                                             const std::function<void()>& before_start) {
  TSM_TRY_ASSIGN(auto client, open_checked_client(install_dir, manifest));
  if (before_start) before_start();
  auto child = platform::spawn_program(client.program, command.args, &client.folder);
  if (!child) return std::unexpected(StartError(std::move(child.error())));
  return child->pid();
}

std::expected<fs::path, fsx::FsxError> client_exe_path(const fs::path& install_dir,
                                                       const release_manifest::manifest::Manifest& manifest) {
  return fsx::safe_join(fsx::client_dir(install_dir), manifest.client_exe);
}

std::optional<std::string> catalog_language(const std::optional<std::string>& language) {
  if (!language || !i18n::has_catalog(*language)) return std::nullopt;
  return *language;
}

std::vector<std::string> client_args(const config::Config& config) {
  std::vector<std::string> args = {"--server", config.server};
  if (auto code = catalog_language(config.language)) args.push_back("--locale=" + *code);
  return args;
}

std::expected<GameCommand, fsx::FsxError> game_command(const fs::path& install_dir,
                                                       const release_manifest::manifest::Manifest& manifest,
                                                       const config::Config& config,
                                                       std::span<const std::string> extra) {
  TSM_TRY_ASSIGN(auto program, client_exe_path(install_dir, manifest));
  GameCommand command;
  command.args = client_args(config);
  command.args.insert(command.args.end(), extra.begin(), extra.end());
  command.working_folder = program.parent_path();
  command.program = std::move(program);
  return command;
}

std::expected<platform::ProcessId, platform::IoError> start(const GameCommand& command) {
  const fs::path program = absolute_or_same(command.program);
  const fs::path folder = absolute_or_same(command.working_folder);
  TSM_TRY_ASSIGN(auto child, platform::spawn(program, command.args, folder));
  return child.pid();
}

}  // namespace launcher::launch
