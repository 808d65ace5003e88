#include "startup/launch.hpp"

#include <algorithm>
#include <utility>

#include "base/try.hpp"
#include "engine/state.hpp"
#include "engine/updater.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "release_manifest/digest.hpp"
#include "texts/i18n.hpp"

namespace launcher::launch {
namespace {

namespace fs = std::filesystem;

fs::path absolute_or_same(const fs::path& path) {
  std::error_code error;
  fs::path out = fs::absolute(path, error);
  return error ? path : out;
}

// True when the file at `path` is a regular file of exactly `entry`'s size and SHA-256.
bool matches(const fs::path& path, const release_manifest::manifest::FileEntry& entry) {
  auto file = platform::File::open_regular(path);
  if (!file) return false;
  auto digest = release_manifest::digest::sha256_file(file->release());
  return digest && digest->size == entry.size && digest->sha256 == entry.sha256;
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

}  // namespace

std::expected<void, updater::UpdateError> verify_client(const fs::path& install_dir,
                                                        const release_manifest::manifest::Manifest& manifest) {
  auto program = fsx::resolve_existing(install_dir / "client", manifest.client_exe);
  if (!program) return std::unexpected(updater::UpdateError{updater::UpdateError::Files{std::move(program.error())}});
  const auto entry = std::find_if(manifest.files.begin(), manifest.files.end(),
                                  [&](const auto& file) { return file.path == manifest.client_exe; });
  if (entry != manifest.files.end() && matches(*program, *entry)) return {};
  forget_index_entry(install_dir, manifest.client_exe);
  return std::unexpected(updater::UpdateError{updater::UpdateError::Corrupt{manifest.client_exe}});
}

std::expected<pid_t, StartError> start_checked(const fs::path& install_dir,
                                               const release_manifest::manifest::Manifest& manifest,
                                               const GameCommand& command) {
  if (auto checked = verify_client(install_dir, manifest); !checked) {
    return std::unexpected(StartError(std::move(checked.error())));
  }
  auto pid = start(command);
  if (!pid) return std::unexpected(StartError(std::move(pid.error())));
  return *pid;
}

std::expected<fs::path, fsx::FsxError> client_exe_path(const fs::path& install_dir,
                                                       const release_manifest::manifest::Manifest& manifest) {
  return fsx::safe_join(install_dir / "client", manifest.client_exe);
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
  auto program = client_exe_path(install_dir, manifest);
  TSM_TRY(program);
  GameCommand command;
  command.args = client_args(config);
  command.args.insert(command.args.end(), extra.begin(), extra.end());
  command.working_folder = program->parent_path();
  command.program = std::move(*program);
  return command;
}

std::expected<pid_t, platform::IoError> start(const GameCommand& command) {
  const fs::path program = absolute_or_same(command.program);
  const fs::path folder = absolute_or_same(command.working_folder);
  auto child = platform::spawn(program, command.args, folder);
  TSM_TRY(child);
  return child->pid();
}

}  // namespace launcher::launch
