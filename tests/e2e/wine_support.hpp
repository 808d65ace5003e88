#pragma once
// What the Wine tests share: the Windows build's programs, how a Windows program names a file of this
// machine, and running a Windows program under Wine in the tests' prefix.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.hpp"

namespace tsm_e2e {

// The wine program that runs a Windows program.
[[nodiscard]] std::filesystem::path wine_program();

// launcher.exe, the game stand-in (tests/e2e/fake_game_win.cpp) and the DLL that records its
// loading (tests/e2e/planted_dll_win.cpp) of the Windows build.
[[nodiscard]] std::filesystem::path windows_launcher();
[[nodiscard]] std::filesystem::path fake_game();
[[nodiscard]] std::filesystem::path planted_dll();

// The folder of the tests' Wine prefix that its programs see as C:\windows.
[[nodiscard]] std::filesystem::path prefix_windows_folder();

// The name a Windows program gives a file of this machine: below the folder of drive T: (where the
// tests' temporary folders are) on T:, elsewhere on Wine's drive Z:, the root folder.
[[nodiscard]] std::string windows_path(const std::filesystem::path& path);

// The environment of a Wine process of the tests' prefix (made by the wine_e2e_prefix_start test,
// whose Wine server it finds below TMPDIR=/tmp as scripts/wine-session sets it), with UTF-8 as the
// system's character set.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> wine_env();

// Runs a Windows program under Wine with wine_env() added to `options`' environment.
[[nodiscard]] RunResult run_windows(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                    RunOptions options = {});

}  // namespace tsm_e2e
