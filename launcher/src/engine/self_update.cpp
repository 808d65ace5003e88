#include "engine/self_update.hpp"

#include <thread>
#include <utility>

#include "common/try.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/program_file.hpp"

namespace launcher::self_update {
namespace {

namespace fs = std::filesystem;
using platform::IoError;

bool exists_no_follow(const fs::path& path) { return platform::read_attributes(path).has_value(); }

// Whether `a` and `b` lead to the same folder, links followed: the same file identity (device and
// inode; on Windows the volume serial number and file index), so no name is compared and paths of any
// length work.
bool same_folder(const fs::path& a, const fs::path& b) {
  const auto first = platform::read_target_attributes(a);
  if (!first || !first->is_folder()) return false;
  const auto second = platform::read_target_attributes(b);
  return second && second->is_folder() && first->same_file(*second);
}

}  // namespace

release_manifest::Version build_version() { return identity::marker_version(identity::version_marker()); }

SelfUpdateDecision self_update_decision(const release_manifest::manifest::LauncherEntry& entry,
                                        const identity::LauncherIdentity& identity, const fs::path& install_dir,
                                        bool self_updated) {
  using Skip = SelfUpdateDecision::Skip;
  if (entry.sha256 == identity.sha256) return {SelfUpdateDecision::Same{}};
  if (entry.version < identity.version) {
    return {Skip{"this launcher (" + identity.version.to_string() + ") is newer than the release's (" +
                 entry.version.to_string() + ")"}};
  }
  if (entry.version == identity.version) {
    return {Skip{"the release's launcher is a different build of the same version " + entry.version.to_string() +
                 " \xE2\x80\x94 only a newer version replaces this one"}};
  }
  const fs::path exe_folder = identity.path.parent_path();
  if (exe_folder.empty() || !same_folder(install_dir, exe_folder)) {
    return {Skip{"the launcher is not running from the install folder (development build)"}};
  }
  if (self_updated) {
    return {Skip{"already self-updated once in this run but still differs from the release's launcher " +
                 entry.version.to_string() + " \xE2\x80\x94 not retrying (check the release)"}};
  }
  return {SelfUpdateDecision::Needed{}};
}

fs::path old_launcher_path(const fs::path& exe, unsigned n) {
  fs::path name = exe.filename();
  name += n == 0 ? std::string(".old") : ".old-" + std::to_string(n);
  return exe.parent_path() / name;
}

namespace {

// The first old name of `exe` that is free, deleting an occupant that can be deleted; the error of the
// swap when all 17 are held.
std::expected<fs::path, IoError> free_old_name(const fs::path& exe) {
  IoError last_delete;
  for (unsigned n = 0; n <= kMaxOldLauncher; ++n) {
    fs::path candidate = old_launcher_path(exe, n);
    if (!exists_no_follow(candidate)) return candidate;
    auto removed = platform::remove_file(candidate);
    if (removed) return candidate;
    last_delete = std::move(removed.error());
  }
  return std::unexpected(IoError(last_delete.code, "too many locked .old launcher files"));
}

}  // namespace

std::expected<void, IoError> swap_launcher(const fs::path& exe, const fs::path& new_file) {
  return swap_launcher(exe, new_file, SwapHooks{});
}

std::expected<void, IoError> swap_launcher(const fs::path& exe, const fs::path& new_file, const SwapHooks& hooks) {
  const auto step_done = [&](SwapStep step) {
    if (hooks.after) hooks.after(step);
  };
  TSM_TRY_ASSIGN(auto old, free_old_name(exe));
  step_done(SwapStep::OldNameFree);
  platform::ReplaceHooks replace_hooks;
  replace_hooks.after = [&](platform::ReplaceStep step) {
    step_done(step == platform::ReplaceStep::OldKept ? SwapStep::OldKept : SwapStep::NewInPlace);
  };
  replace_hooks.link = hooks.link;
  auto replaced = platform::replace_program_file(exe, old, new_file, replace_hooks);
  if (replaced) return {};
  const platform::ReplaceError& failure = replaced.error();
  if (!failure.restore) return std::unexpected(failure.error);
  return std::unexpected(
      IoError(failure.error.code, "self-update failed (" + failure.error.message() +
                                      ") and restoring the launcher failed too (" + failure.restore->message() +
                                      "); rename " + platform::display(old) + " back to " + platform::display(exe)));
}

std::vector<std::string> relaunch_arguments(std::span<const std::string> args) {
  std::vector<std::string> out;
  out.reserve(args.size() + 1);
  bool placed = false;
  for (const std::string& arg : args) {
    if (!placed && arg == kSelfUpdatedArg) continue;
    if (!placed && arg == "--") {
      out.emplace_back(kSelfUpdatedArg);
      placed = true;
    }
    out.push_back(arg);
  }
  if (!placed) out.emplace_back(kSelfUpdatedArg);
  return out;
}

std::expected<platform::Child, IoError> start_new_launcher(const fs::path& exe, const release_manifest::Sha256& sha256,
                                                           std::span<const std::string> args, RelaunchFolder folder) {
  TSM_TRY_ASSIGN(auto holder, platform::Dir::open(exe.has_parent_path() ? exe.parent_path() : fs::path(".")));
  TSM_TRY_ASSIGN(auto program, platform::ProgramFile::open(holder, platform::path_text(exe.filename())));
  TSM_TRY_ASSIGN(auto reader, program.read_from_start());
  auto digest = release_manifest::digest::sha256_file(reader.release_descriptor());
  if (!digest) return std::unexpected(IoError(digest.error()));
  if (digest->sha256 != sha256) {
    return std::unexpected(
        platform::refusal(std::errc::operation_not_permitted,
                          platform::display(exe) + " is not the release's launcher (its SHA-256 differs)"));
  }
  const platform::Dir* working = folder == RelaunchFolder::ExecutableFolder ? &holder : nullptr;
  return platform::spawn_program(program, relaunch_arguments(args), working);
}

std::uint32_t remove_old_launchers(const fs::path& exe, std::uint32_t retries, std::chrono::milliseconds pause) {
  std::uint32_t removed = 0;
  for (unsigned n = 0; n <= kMaxOldLauncher; ++n) {
    const fs::path old = old_launcher_path(exe, n);
    if (!exists_no_follow(old)) continue;
    for (std::uint64_t attempt = 0; attempt <= retries; ++attempt) {
      if (platform::remove_file(old)) {
        ++removed;
        break;
      }
      if (attempt < retries) std::this_thread::sleep_for(pause);
    }
  }
  return removed;
}

}  // namespace launcher::self_update
