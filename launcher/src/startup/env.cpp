#include "startup/env.hpp"

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "base/log.hpp"
#include "common/try.hpp"
#include "engine/fsx.hpp"
#include "engine/http.hpp"
#include "engine/self_update.hpp"
#include "engine/updater.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "platform/trust.hpp"
#include "release_manifest/error.hpp"
#include "text_util/ascii.hpp"
#include "text_util/escape.hpp"
#include "startup/cli.hpp"
#include "startup/log_file.hpp"

#ifndef TSM_LAUNCHER_VERSION
#error "TSM_LAUNCHER_VERSION must name the launcher's version"
#endif
// The release-key text, hex-encoded by the build so that any text survives the compiler's command line.
#ifndef TSM_RELEASE_PUBKEYS_HEX
#define TSM_RELEASE_PUBKEYS_HEX ""
#endif

namespace launcher::env {
namespace {

namespace fs = std::filesystem;

std::string decode_hex(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = text_util::hex_digit_value(hex[i]);
    const int low = text_util::hex_digit_value(hex[i + 1]);
    if (high < 0 || low < 0) break;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// The path options whose relative values are made absolute in the kept arguments.
constexpr std::string_view kPathOptions[] = {"--install-dir", "--config", "--screenshot"};

std::string absolute_text(std::string_view value, const fs::path& cwd) {
  const fs::path path = platform::path_from_text(value);
  if (path.empty() || path.is_absolute()) return std::string(value);
  return platform::path_text(cwd / path);
}

// The install folder that --install-dir names (created), or the executable's folder; with whether it
// is made where missing.
std::expected<std::pair<fs::path, bool>, StartupError> chosen_install_dir(const cli::Args& args, const fs::path& exe) {
  if (args.install_dir) return std::pair{*args.install_dir, true};
  fs::path parent = exe.parent_path();
  if (parent.empty()) return std::unexpected(StartupError{"the launcher executable has no parent folder", {}});
  return std::pair{std::move(parent), false};
}

// The state folders and the log file; false (no log) when either cannot be made.
bool set_up_log(const fs::path& install_dir) {
  const fs::path state = fsx::state_dir(install_dir);
  if (!fsx::downloads_dir(state)) return false;
  return log::install_file_log(fsx::log_file_path(state));
}

void start_cleanup_thread(const fs::path& exe) {
  // Without a thread, the clean-up is skipped for this process; the next start tries again.
  if (auto started = platform::start_thread("cleanup", [exe] { cleanup_thread_main(exe); })) started->detach();
}

}  // namespace

std::string StartupError::text() const {
  std::string out = message;
  for (const std::string& cause : causes) {
    out += ": ";
    out += cause;
  }
  return out;
}

StartupError exe_not_found_error(const platform::IoError& error) {
  return StartupError{"cannot find the launcher executable", {error.message()}};
}

StartupError create_dir_error(const fs::path& folder, const platform::IoError& error) {
  return StartupError{"cannot create " + platform::display(folder), {error.message()}};
}

StartupError invalid_setting_error(const config::ConfigError& error) {
  return StartupError{"invalid command-line setting: " + error.message(), {}};
}

std::vector<fs::path> own_folders(const fs::path& install_dir) {
  const fs::path state = fsx::state_dir(install_dir);
  return {install_dir, fsx::client_dir(install_dir), state, state / fsx::kDownloadsFolder};
}

std::expected<platform::Dir, StartupError> open_install_dir(const fs::path& folder, bool create) {
  const auto refused = [](platform::FolderRefusal refusal) {
    return std::unexpected(StartupError{std::move(refusal.message), {std::move(refusal.cause)}});
  };
  auto walked = platform::open_trusted_folder(folder, {.create = create, .last = platform::FolderPlace::Own});
  if (!walked) {
    if (auto* refusal = std::get_if<platform::FolderRefusal>(&walked.error())) return refused(std::move(*refusal));
    return std::unexpected(create_dir_error(folder, std::get<platform::IoError>(walked.error())));
  }
  const fs::path reached = walked->final_path().value_or(walked->path());
  for (const fs::path& own : own_folders(reached)) {
    if (own == reached) continue;  // judged by the walk
    if (auto refusal = platform::check_folder(own, platform::FolderPlace::Own)) return refused(std::move(*refusal));
  }
  return std::move(*walked);
}

std::string_view release_key_text() {
  static const std::string text = decode_hex(TSM_RELEASE_PUBKEYS_HEX);
  return text;
}

KeysResult read_release_keys(std::string_view text) {
  auto keys = release_manifest::trust::parse_trusted_keys(text);
  if (!keys) {
    return KeysResult{{}, "embedded TSM_RELEASE_PUBKEYS is invalid: " + keys.error().message()};
  }
  if (keys->empty()) {
    return KeysResult{{}, "this launcher build trusts no release key (built without TSM_RELEASE_PUBKEYS)"};
  }
  return KeysResult{std::move(*keys), std::nullopt};
}

std::vector<std::string> absolute_path_args(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool value_next = false;
  bool game_part = false;
  for (const std::string& arg : args) {
    if (game_part) {
      out.push_back(arg);
      continue;
    }
    if (value_next) {
      value_next = false;
      // A "--" in the value's place ends the options (the parser read the option without a value).
      if (arg != "--") {
        out.push_back(absolute_text(arg, cwd));
        continue;
      }
    }
    if (arg == "--") {
      game_part = true;
      out.push_back(arg);
      continue;
    }
    bool done = false;
    for (std::string_view option : kPathOptions) {
      if (arg == option) {
        value_next = true;
        break;
      }
      if (arg.size() > option.size() + 1 && arg.starts_with(option) && arg[option.size()] == '=') {
        out.push_back(std::string(option) + "=" + absolute_text(std::string_view(arg).substr(option.size() + 1), cwd));
        done = true;
        break;
      }
    }
    if (!done) out.push_back(arg);
  }
  return out;
}

void cleanup_thread_main(const fs::path& exe) {
  try {
    const std::uint32_t removed = self_update::remove_old_launchers(exe, 25, std::chrono::milliseconds(200));
    if (removed > 0) log::info(kLogTarget, "removed old launcher files", {{"removed", removed}});
  } catch (const std::exception&) {
    // Nothing to report it to; the files stay for the next start.
  }
}

std::expected<Env, StartupError> Env::setup(const cli::Args& args) {
  // 1. The running executable.
  auto exe = platform::current_exe();
  if (!exe) return std::unexpected(exe_not_found_error(exe.error()));

  // 2, 3. The install folder, reached from the root so that another user's link cannot decide where it
  // is, and its final path. Folders that another user may change are refused before anything is
  // created in them.
  TSM_TRY_ASSIGN(const auto chosen, chosen_install_dir(args, *exe));
  Env env;
  TSM_TRY_ASSIGN(env.install_folder, open_install_dir(chosen.first, chosen.second));
  env.install_dir = env.install_folder.final_path().value_or(env.install_folder.path());

  // 4, 5. The log, then the first event.
  (void)set_up_log(env.install_dir);
  log::info(kLogTarget, "launcher start",
            {log::quoted("version", TSM_LAUNCHER_VERSION),
             {"install_dir", env.install_dir},
             log::quoted("defaults", config::defaults_marker())});

  // 6. The settings file.
  // Only the install folder's own launcher.toml is the launcher's to make private; a file that --config
  // names keeps the mode its owner gave it (it may be shared on purpose).
  env.settings_path = args.config ? *args.config : env.install_dir / "launcher.toml";
  env.settings_change = args.config ? platform::ModeChange::Keep : platform::ModeChange::PrivateIfOwn;
  config::LoadedConfig loaded = config::Config::load(env.settings_path, env.settings_change);
  if (loaded.made_private_from) {
    log::info(kLogTarget, "settings file made private",
              {{"path", env.settings_path}, {"was", platform::mode_text(*loaded.made_private_from)}});
  }
  if (loaded.problem) {
    env.settings_problem = loaded.problem->message();
    log::warn(kLogTarget, "settings file unusable, using defaults", {{"problem", *env.settings_problem}});
  } else if (!loaded.existed) {
    if (auto saved = loaded.config.save(env.settings_path, env.settings_change); !saved) {
      log::warn(kLogTarget, "cannot write default settings", {{"error", saved.error().message()}});
    }
  }

  // 7. The public-server offer, from the file's own values.
  if (!loaded.problem && loaded.existed && !args.server && !args.patch_url) {
    env.public_offer = loaded.config.public_offer();
    if (env.public_offer) {
      log::info(kLogTarget, "settings still name the local dev servers; offering this build's public servers",
                {{"server", env.public_offer->server}, {"patch_url", http::shown_url(env.public_offer->patch_url)}});
    }
  }

  // 8, 9. This run's overrides, never saved, then the checks.
  const config::Overrides overrides{args.patch_url, args.channel, args.server, args.language};
  env.loaded_config = loaded.config;
  env.config = overrides.apply(loaded.config);
  if (auto valid = env.config.validate(); !valid) return std::unexpected(invalid_setting_error(valid.error()));

  // 10. The release keys.
  KeysResult keys = read_release_keys(release_key_text());
  env.trusted_keys = std::move(keys.keys);
  env.keys_problem = std::move(keys.problem);
  if (env.keys_problem) log::error(kLogTarget, "no usable release keys", {{"problem", *env.keys_problem}});

  // 11. The running launcher, and the clean-up of what an earlier self-update left.
  if (!args.no_self_update) {
    auto identity = ::launcher::identity::current_launcher();
    if (!identity) {
      log::warn(kLogTarget, "cannot hash own executable; self-update off", {{"error", identity.error().message()}});
    } else {
      start_cleanup_thread(identity->path);
      env.launcher = std::move(*identity);
    }
  }

  // 12. The arguments for a re-run.
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  env.args = ec ? args.raw : absolute_path_args(args.raw, cwd);
  env.self_updated = args.self_updated;
  return env;
}

updater::UpdateOptions Env::update_options(updater::UpdateMode mode, const config::Config& settings) const {
  updater::UpdateOptions options;
  options.install_dir = install_dir;
  options.patch_url = settings.patch_url;
  options.channel = settings.channel;
  options.trusted_keys = trusted_keys;
  options.launcher = launcher;
  options.http = http::HttpSettings{};
  options.self_updated = self_updated;
  options.mode = mode;
  return options;
}

}  // namespace launcher::env
