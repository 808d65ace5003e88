/*
 * Gives the Wine tests the paths of the Windows build's programs and of the tests' prefix, all
 * built from compile-time macros, turns a path of this machine into the name a Windows program
 * uses, and runs a Windows program under Wine with the prefix's environment.
 */
#include "wine_support.hpp"

#include <algorithm>

namespace tsm_e2e {
namespace fs = std::filesystem;

fs::path wine_program() { return TSM_WINE_PROGRAM; }
fs::path windows_launcher() { return fs::path(TSM_WINE_WINDOWS_BUILD) / "launcher" / "launcher.exe"; }
fs::path fake_game() { return fs::path(TSM_WINE_WINDOWS_BUILD) / "tests" / "e2e" / "fake_game.exe"; }
fs::path planted_dll() { return fs::path(TSM_WINE_WINDOWS_BUILD) / "tests" / "e2e" / "planted_dll.dll"; }
fs::path prefix_windows_folder() { return fs::path(TSM_WINE_PREFIX) / "drive_c" / "windows"; }

std::string windows_path(const fs::path& path) {
  // Computed once, on the first call; made canonical so that a path below the drive folder matches
  // its prefix.
  static const std::string drive_t = fs::weakly_canonical(TSM_WINE_DRIVE_T).string();
  std::string text = path.string();
  // The trailing "/" keeps a sibling folder such as "<drive_t>x" from matching. With drive_t
  // "/tmp/t", "/tmp/t/a/b" becomes "T:\a\b", and "/home/a" becomes "Z:\home\a".
  if (text.starts_with(drive_t + "/")) {
    text = "T:" + text.substr(drive_t.size());
  } else {
    text = "Z:" + text;
  }
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::vector<std::pair<std::string, std::string>> wine_env() {
  return {{"WINEPREFIX", TSM_WINE_PREFIX}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="},
          {"WINEARCH", "win64"},           {"TMPDIR", "/tmp"},    {"LANG", "C.UTF-8"}};
}

RunResult run_windows(const fs::path& exe, const std::vector<std::string>& args, RunOptions options) {
  const auto wine = wine_env();
  options.env.insert(options.env.end(), wine.begin(), wine.end());
  // The executable is wine's first argument, and the caller's arguments follow it.
  std::vector<std::string> all = {exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(wine_program(), all, options);
}

}  // namespace tsm_e2e
