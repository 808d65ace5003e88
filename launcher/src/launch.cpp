#include "launch.hpp"

#include <utility>

#include "i18n.hpp"
#include "platform/process.hpp"

namespace launcher::launch {
namespace {

namespace fs = std::filesystem;

fs::path absolute_or_same(const fs::path& path) {
  std::error_code error;
  fs::path out = fs::absolute(path, error);
  return error ? path : out;
}

}  // namespace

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
  if (!program) return std::unexpected(std::move(program.error()));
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
  if (!child) return std::unexpected(std::move(child.error()));
  return child->pid();
}

}  // namespace launcher::launch
