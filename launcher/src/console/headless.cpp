#include "console/headless.hpp"

#include <cstdio>
#include <limits>
#include <utility>
#include <variant>

#include "base/log.hpp"
#include "common/overloaded.hpp"
#include "engine/http.hpp"
#include "engine/plan.hpp"
#include "engine/self_update.hpp"
#include "engine/updater.hpp"
#include "platform/c_library.hpp"
#include "platform/fs.hpp"
#include "startup/launch.hpp"
#include "status/status.hpp"
#include "texts/i18n.hpp"
#include "texts/texts.hpp"
#include "text_util/escape.hpp"
#include "text_util/number.hpp"

#ifndef TSM_LAUNCHER_VERSION
#error "TSM_LAUNCHER_VERSION must name the launcher's version"
#endif

namespace launcher::console {
namespace {

using updater::UpdateEvent;

constexpr std::string_view kVersion = TSM_LAUNCHER_VERSION;
constexpr std::string_view kLogTarget = "launcher::cli";

// The size text (English in the console: it never sets a language).
std::string size_text(std::uint64_t bytes) { return i18n::format_size(bytes); }

std::string progress_line(ConsoleProgress& progress, const UpdateEvent::Progress& event,
                          std::chrono::steady_clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - progress.start).count();
  progress.window.push(seconds, event.done);
  if (event.done == 0) return {};
  if (progress.last_progress_line && now - *progress.last_progress_line < std::chrono::seconds(1)) return {};
  if (event.done >= event.total) return {};
  progress.last_progress_line = now;
  std::string line = "progress: " + size_text(event.done) + " of " + size_text(event.total);
  if (auto rate = progress.window.rate()) line += " \xC2\xB7 " + progress::speed_text(*rate);
  if (auto eta = progress.window.eta_seconds(event.total - event.done)) {
    line += " \xC2\xB7 " + progress::eta_text(*eta) + " left";
  }
  return line;
}

// Writes each line.
void print_all(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) print_str(line);
}

std::string version_text(const updater::SharedManifest& manifest) {
  return manifest ? manifest->version.to_string() : std::string("?");
}

// A path as the console prints it: a line break or a terminal control in a folder name is escaped, so
// that it can neither start a line of its own nor change the terminal.
std::string shown_path(const std::filesystem::path& path) { return text_util::escape_text(platform::display(path)); }

std::size_t file_count(const updater::SharedManifest& manifest) { return manifest ? manifest->files.size() : 0; }

int probe_status(const env::Env& env) {
  const std::string& server = env.config.server;
  const status::ServerStatus result =
      status::probe_server(server, status::PROTOCOL_FINGERPRINT, status::PROTOCOL_VERSION,
                           status::ProbeTimeouts{std::chrono::seconds(3), std::chrono::seconds(3)});
  if (const auto* online = std::get_if<status::Online>(&result)) {
    print_str("server " + server + ": online, " + std::to_string(online->rtt_ms) + " ms" +
              (online->dev ? " (dev)" : ""));
    return 0;
  }
  if (const auto* mismatch = std::get_if<status::VersionMismatch>(&result)) {
    print_str("server " + server + ": version mismatch: " + mismatch->message);
    return 5;
  }
  print_str("server " + server + ": offline: " + std::get<status::Offline>(result).message);
  return 4;
}

int start_game(const Request& args, const env::Env& env, const release_manifest::manifest::Manifest& manifest) {
  auto command = launch::game_command(env.install_dir, manifest, env.config, args.game_args);
  if (!command) {
    print_str("error: " + command.error().message());
    return 1;
  }
  log::info(kLogTarget, "starting the game (--play)", {{"exe", command->program}, {"server", env.config.server}});
  auto pid = launch::start_checked(env.install_dir, manifest, *command);
  if (!pid) {
    if (const auto* io = std::get_if<platform::IoError>(&pid.error())) {
      print_str("error: cannot start the game: " + io->message());
      return 1;
    }
    const auto* check = std::get_if<updater::UpdateError>(&pid.error());
    const std::string text =
        check ? check->fmt() : launch::english_client_changed(std::get<launch::ClientChanged>(pid.error()));
    log::error(kLogTarget, "game not started", {{"error", text}});
    print_str("error: " + text);
    return 1;
  }
  print_str("started the game: " + shown_path(command->program) + " --server " + env.config.server + " (pid " +
            std::to_string(*pid) + ")");
  return 0;
}

int report_outcome(const Request& args, const env::Env& env, const updater::UpdateOutcome& outcome) {
  using O = updater::UpdateOutcome;
  return std::visit(common::Overloaded{
                        [&](const O::UpToDate& value) -> int {
                          if (args.play) return start_game(args, env, *value.release);
                          print_str("up to date: " + version_text(value.release) + " (" +
                                    std::to_string(file_count(value.release)) + " files)");
                          return 0;
                        },
                        [&](const O::UpdateAvailable& value) -> int {
                          if (args.play) {
                            print_str("error: the update was not installed");
                            return 1;
                          }
                          const plan::Plan empty;
                          const plan::Plan& plan = value.plan ? *value.plan : empty;
                          print_str("update available: " + version_text(value.release) + " \xE2\x80\x94 " +
                                    std::to_string(plan.downloads.size()) + " file(s) to download (" +
                                    size_text(plan.download_bytes) + "), " + std::to_string(plan.removals.size()) +
                                    " to remove" + (value.launcher_update ? ", launcher update" : ""));
                          for (const auto& entry : plan.downloads) {
                            print_str("  get " + entry.path + " (" + size_text(entry.size) + ")");
                          }
                          for (const auto& path : plan.removals) print_str("  remove " + path);
                          return 2;
                        },
                        [&](const O::Updated& value) -> int {
                          if (args.play) return start_game(args, env, *value.release);
                          print_str("updated to " + version_text(value.release) + ": " + std::to_string(value.files) +
                                    " file(s) downloaded (" + size_text(value.bytes) + "), " +
                                    std::to_string(value.removed) + " removed");
                          return 0;
                        },
                        [&](const O::Restart& value) -> int {
                          const std::string version = value.release ? value.release->launcher.version.to_string() : "?";
                          print_str("launcher updated to " + version + " \xE2\x80\x94 re-running the new launcher");
                          if (!value.release) return 1;
                          return rerun_launcher(env, value.release->launcher.sha256);
                        },
                        [&](const O::Offline& value) -> int {
                          if (args.play) {
                            print_str("offline: can't update (" + value.detail + "); playing the installed " +
                                      version_text(value.installed));
                            if (!value.installed) return 1;
                            return start_game(args, env, *value.installed);
                          }
                          print_str("offline: can't update (" + value.detail + "); installed " +
                                    version_text(value.installed) + " is intact");
                          return 3;
                        },
                    },
                    outcome.value);
}

int run_update(const Request& args, const env::Env& env) {
  const updater::UpdateMode mode = args.check    ? updater::UpdateMode::Check
                                   : args.verify ? updater::UpdateMode::Verify
                                                 : updater::UpdateMode::Update;
  print_str("launcher " + std::string(kVersion) + " \xC2\xB7 install " + shown_path(env.install_dir) +
            " \xC2\xB7 patch " + http::shown_url(env.config.patch_url) + " (" + env.config.channel + ")");
  const updater::UpdateOptions options = env.update_options(mode, env.config);
  ConsoleProgress progress;
  const updater::ProgressSink sink = [&progress](UpdateEvent event) { progress.on_event(event); };
  const std::atomic<bool> cancel{false};
  const auto result = updater::start_update(options, sink, cancel);
  if (!result) {
    const std::string text = result.error().fmt();
    if (!args.play) log::error(kLogTarget, "update failed", {{"error", text}});
    print_str("error: " + text);
    return 1;
  }
  return report_outcome(args, env, *result);
}

}  // namespace

void print_str(std::string_view text) {
  std::FILE* out = stdout;
  const platform::StreamLock lock(out);
  (void)std::fwrite(text.data(), 1, text.size(), out);
  (void)std::fputc('\n', out);
  (void)std::fflush(out);
  std::clearerr(out);
}

std::string release_line(const release_manifest::manifest::Manifest& manifest, bool installed_copy) {
  std::uint64_t total = 0;
  for (const auto& file : manifest.files) {
    total = text_util::saturating_add(total, file.size);
  }
  const std::string body = manifest.version.to_string() + " (" + manifest.channel + "), " +
                           std::to_string(manifest.files.size()) + " files, " + size_text(total);
  if (installed_copy) return "installed release " + body;
  return "release " + body + " \xE2\x80\x94 signature OK";
}

std::vector<std::string> ConsoleProgress::lines_for(const UpdateEvent& event,
                                                    std::chrono::steady_clock::time_point now) {
  std::string line = std::visit(
      common::Overloaded{
          [&](const updater::Notice& value) -> std::string { return "notice: " + texts::english_notice(value); },
          [&](const UpdateEvent::Stage& value) -> std::string {
            if (value.phase == updater::UpdatePhase::Checking) return "checking: fetching the manifest";
            if (value.phase == updater::UpdatePhase::SelfUpdating) return "self-update: downloading the new launcher";
            return {};
          },
          [&](const UpdateEvent::Release& value) -> std::string {
            if (!value.manifest) return {};
            return release_line(*value.manifest, value.installed_copy);
          },
          [&](const UpdateEvent::Scan& value) -> std::string {
            if (value.done != value.total) return {};
            return "scan: " + std::to_string(value.total) + " files checked";
          },
          [&](const UpdateEvent::Plan& value) -> std::string {
            return "plan: " + std::to_string(value.files) + " to download (" + size_text(value.bytes) + "), " +
                   std::to_string(value.removals) + " to remove, " + std::to_string(value.unchanged) + " up to date";
          },
          [&](const UpdateEvent::File& value) -> std::string {
            return "get [" + std::to_string(value.index + 1) + "/" + std::to_string(value.count) + "] " + value.path +
                   " (" + size_text(value.size) + ")";
          },
          [&](const UpdateEvent::Progress& value) -> std::string { return progress_line(*this, value, now); },
          [&](const UpdateEvent::Installed& value) -> std::string { return "installed " + value.path; },
          [&](const UpdateEvent::Removed& value) -> std::string { return "removed " + value.path; },
      },
      event.value);
  if (line.empty()) return {};
  return {std::move(line)};
}

void ConsoleProgress::on_event(const UpdateEvent& event) { print_progress(*this, event); }

void print_progress(ConsoleProgress& progress, const UpdateEvent& event) {
  print_all(progress.lines_for(event, std::chrono::steady_clock::now()));
}

int rerun_launcher(const env::Env& env, const release_manifest::Sha256& launcher_sha256) {
  if (!env.launcher) return 1;
  auto child = self_update::start_new_launcher(env.launcher->path, launcher_sha256, env.args,
                                               self_update::RelaunchFolder::Inherited);
  if (!child) {
    print_str("error: cannot start the new launcher: " + child.error().message());
    return 1;
  }
  auto code = child->wait();
  if (!code) return 1;
  return *code >= 0 && *code <= 255 ? *code : 1;
}

int run_headless(const Request& args, env::Env env) {
  if (env.settings_problem) print_str("warning: " + *env.settings_problem + " (using defaults)");
  if (env.public_offer) {
    print_str("note: settings use this PC's servers; this launcher's public server is " + env.public_offer->server +
              " (patches " + http::shown_url(env.public_offer->patch_url) +
              ") \xE2\x80\x94 switch in the launcher's Settings, or pass --server / --patch-url");
  }
  if (args.status) return probe_status(env);
  return run_update(args, env);
}

}  // namespace launcher::console
