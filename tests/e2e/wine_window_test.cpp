// The window of the Windows launcher (launcher.exe of the Windows build) under Wine, each test on an
// Xvfb of its own: every demo state in English and Russian against the Linux window's goldens, the
// window's title, sizes and icon as the X server reports them and Alt+F4 ending it, PLAY starting the
// Windows game stand-in, the Settings dialog's Cancel, Save and "Open install folder" driven by
// xdotool, and a live window installing a release from nginx and showing it offline without it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "picture.hpp"
#include "nginx_server.hpp"
#include "tls_server/fake_game_server.hpp"
#include "window_driver.hpp"
#include "wine_support.hpp"

namespace tsm_e2e {
namespace {

namespace fs = std::filesystem;

// How long a test waits for one condition: far beyond what it takes, within the test's 60 s limit.
constexpr auto kWait = std::chrono::seconds(40);

// The environment of the window (Mesa's software OpenGL through Wine's opengl32), logging its events
// and each input callback and frame to its install folder.
Env wine_window_env() {
  Env env = wine_env();
  const Env window = logging_window_env();
  env.insert(env.end(), window.begin(), window.end());
  return env;
}

// A window of launcher.exe, started with `args` (the program's environment: wine_window_env() and `env`).
class Window {
 public:
  Window(const fs::path& exe, std::vector<std::string> args, const Env& env = {})
      : process_(wine_program().string(), with_program(exe, std::move(args)), {.env = merged(env)}) {}

  [[nodiscard]] bool started() const { return process_.started(); }
  [[nodiscard]] std::optional<int> exit_code(Clock::duration limit = kWait) { return process_.wait_for_exit(limit); }

 private:
  static std::vector<std::string> with_program(const fs::path& exe, std::vector<std::string> args) {
    args.insert(args.begin(), exe.string());
    return args;
  }
  static Env merged(const Env& env) {
    Env all = wine_window_env();
    all.insert(all.end(), env.begin(), env.end());
    return all;
  }
  Background process_;
};

// --- Demo states ---------------------------------------------------------------------------------

class WineDemoState : public ::testing::TestWithParam<DemoShot> {};

// The picture of each demo state matches the Linux build's golden: the same fonts, pictures and layout,
// drawn by the same software renderer through Wine's opengl32. The tolerance is the Linux test's own
// (a channel within 40, at most one pixel in a thousand beyond it).
TEST_P(WineDemoState, MatchesTheLinuxGolden) {
  ASSERT_FALSE(display().empty()) << "Xvfb did not start";
  TempDir temp;
  const std::string what = GetParam().state + "-" + GetParam().language;
  const fs::path shot_path = temp.path() / (what + ".png");
  RunOptions options;
  options.env = wine_window_env();
  options.timeout = kWait;
  const RunResult run =
      run_windows(windows_launcher(),
                  {"--install-dir", windows_path(temp.path() / "install"), "--language", GetParam().language, "--demo",
                   GetParam().state, "--screenshot", windows_path(shot_path)},
                  options);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::optional<Picture> shot = load_png(shot_path);
  const std::optional<Picture> golden = load_png(golden_path(GetParam()));
  ASSERT_TRUE(shot && golden);
  ASSERT_EQ(shot->width, golden->width);
  ASSERT_EQ(shot->height, golden->height);
  const std::size_t differing = differing_pixels(*shot, *golden, GetParam().state);
  if (!few_enough(differing, *golden)) {
    const fs::path kept = fs::temp_directory_path() / ("tsm-wine-window-" + what + ".png");
    fs::copy_file(shot_path, kept, fs::copy_options::overwrite_existing);
    ADD_FAILURE() << differing << " pixels differ from the golden; this run's picture is " << kept;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDemoState, WineDemoState, ::testing::ValuesIn(every_demo_shot()), demo_test_name);

// --- The window itself ---------------------------------------------------------------------------

class WineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(fs::exists(windows_launcher())) << windows_launcher() << " is missing: make windows";
    ASSERT_TRUE(fs::exists(fake_game())) << fake_game() << " is missing: make windows";
    park_pointer();
  }
  TempDir temp_;
};

// The title comes from the program, the icon from its picture, the size as asked (Wine gives the X
// window the class of the executable, "launcher.exe", and reports no size limits to the X server, so
// the minimum size is not read here); Alt+F4, the system's close command, ends the launcher at once
// with exit code 0.
TEST_F(WineWindow, TitleSizeAndIconAndAltF4EndsTheLauncher) {
  Window window(windows_launcher(),
                {"--install-dir", windows_path(temp_.path() / "install"), "--language", "ru", "--demo", "ready"});
  ASSERT_TRUE(window.started());
  const std::string id = find_window(kWait);
  ASSERT_FALSE(id.empty()) << "no window titled Tesmir Online";
  RunResult icon;
  EXPECT_TRUE(wait_until(
      [&] {
        icon = x_tool("xprop", {"-id", id, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
        return icon.out.find("256, 256, ") != std::string::npos;
      },
      kWait))
      << icon.out.substr(0, 200);
  const RunResult props = x_tool("xprop", {"-id", id, "WM_CLASS", "_NET_WM_NAME"});
  EXPECT_NE(props.out.find("_NET_WM_NAME(UTF8_STRING) = \"Tesmir Online \xE2\x80\x94 лаунчер\""), std::string::npos)
      << props.out;
  EXPECT_NE(props.out.find("WM_CLASS(STRING) = \"launcher.exe\""), std::string::npos) << props.out;
  const RunResult info = x_tool("xwininfo", {"-id", id});
  EXPECT_NE(info.out.find("Width: 1100\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Height: 660\n"), std::string::npos) << info.out;

  EXPECT_EQ(x_tool("xdotool", {"windowfocus", "--sync", id}).code, 0);
  EXPECT_EQ(x_tool("xdotool", {"key", "alt+F4"}).code, 0);
  EXPECT_EQ(window.exit_code(std::chrono::seconds(10)), 0);
}

// --- Live windows --------------------------------------------------------------------------------

// Publishes a release whose client is the Windows game stand-in (client\bin\game.exe) and a data file.
fs::path publish_release(const fs::path& root, const std::string& data) {
  const fs::path files = root / "files";
  write_file(files / "bin" / "game.exe", read_file(fake_game()));
  write_file(files / "data" / "a.pak", data);
  Publish release;
  release.from = files;
  release.out = root / "patch";
  release.extra = {"--client-exe", "bin/game.exe"};
  EXPECT_EQ(publish(release), std::nullopt);
  return release.out;
}

// PLAY of a live release, clicked with xdotool, starts the game through the Windows process layer in
// its own folder with the game server and the language; the after-play action "close" then ends the
// launcher with exit code 0.
TEST_F(WineWindow, PlayStartsTheGameWithItsServerAndLocaleAndCloseEndsTheLauncher) {
  auto nginx = tsm_test::NginxServer::start(publish_release(temp_.path(), "data"));
  ASSERT_TRUE(nginx.has_value()) << nginx.error();
  const fs::path install = temp_.path() / "install";
  const fs::path record = temp_.path() / "played";
  write_file(install / "launcher.toml", "after_play = \"close\"\n");
  Window window(windows_launcher(),
                {"--install-dir", windows_path(install), "--patch-url", nginx->base_url(), "--server", "127.0.0.1:1",
                 "--no-self-update", "--language", "en"},
                {{"TSM_FAKE_GAME_RECORD", windows_path(record)}});
  ASSERT_TRUE(window.started());
  const std::string id = find_window(kWait);
  ASSERT_FALSE(id.empty()) << "no window titled Tesmir Online";
  ASSERT_TRUE(wait_until([&] { return log_lines(install, "update run done").size() == 1; }, kWait));
  Input input(id, install, kWait);
  input.last_click(at::kPlay);
  EXPECT_EQ(window.exit_code(), 0);
  const std::string folder = windows_path(install) + "\\client\\bin";
  EXPECT_EQ(tsm::testing::wait_for_file(record) ? read_file(record) : "",
            folder + "\n" + folder + "\\game.exe\n--server\n127.0.0.1:1\n--locale=en\n");
}

// A program put in the place of the file `name` of the test prefix's C:\windows while it lives; the
// prefix's own file is back when it goes away.
class WindowsFolderStandIn {
 public:
  WindowsFolderStandIn(const std::string& name, const fs::path& program)
      : path_(prefix_windows_folder() / name), kept_(path_.string() + ".tsm-kept") {
    fs::rename(path_, kept_);
    write_file(path_, read_file(program));
  }
  WindowsFolderStandIn(const WindowsFolderStandIn&) = delete;
  WindowsFolderStandIn& operator=(const WindowsFolderStandIn&) = delete;
  ~WindowsFolderStandIn() {
    std::error_code ignored;
    fs::rename(kept_, path_, ignored);
  }

 private:
  fs::path path_;
  fs::path kept_;
};

// In the Settings dialog, Cancel writes nothing; "Open install folder" starts explorer.exe of the
// Windows folder (here the recording stand-in in the place of the prefix's own), never the one planted
// beside launcher.exe, with the install folder's path, whole with its blank, leading "-" and Cyrillic
// letters, as its only argument; Save writes only the field changed in the dialog, not this run's
// --language.
TEST_F(WineWindow, SettingsCancelWritesNothingOpenFolderStartsExplorerAndSaveWritesTheChange) {
  const fs::path install = temp_.path() / "-game \xD0\x9C\xD0\xB8\xD1\x80";
  const fs::path exe = install / "launcher.exe";
  write_file(exe, read_file(windows_launcher()));
  write_file(install / "explorer.exe", read_file(fake_game()));
  const WindowsFolderStandIn explorer("explorer.exe", fake_game());
  const fs::path settings = install / "launcher.toml";
  const std::string hand_written = "# mine\npatch_url = \"http://127.0.0.1:1\"\nserver = \"127.0.0.1:1\"\n";
  write_file(settings, hand_written);
  const fs::path record = temp_.path() / "explorer-record";
  Window window(exe, {"--install-dir", windows_path(install), "--no-self-update", "--language", "en"},
                {{"TSM_FAKE_GAME_RECORD", windows_path(record)}});
  ASSERT_TRUE(window.started());
  const std::string id = find_window(kWait);
  ASSERT_FALSE(id.empty()) << "no window titled Tesmir Online";
  Input input(id, install, kWait);

  input.click(at::kSettingsButton);
  input.replace_text(at::kChannelField, "beta");
  input.click(at::kCancel);
  EXPECT_EQ(read_file(settings), hand_written);

  input.click(at::kSettingsButton);
  input.click(at::kOpenFolder);
  ASSERT_TRUE(tsm::testing::wait_for_file(record, kWait));
  std::istringstream lines(read_file(record));
  std::vector<std::string> recorded;
  for (std::string line; std::getline(lines, line);) recorded.push_back(line);
  EXPECT_EQ(std::vector<std::string>(recorded.begin() + std::min<std::size_t>(1, recorded.size()), recorded.end()),
            (std::vector<std::string>{"C:\\windows\\explorer.exe", windows_path(install)}));

  input.replace_text(at::kChannelField, "beta");
  input.click(at::kSave);
  const std::string body =
      "patch_url = \"http://127.0.0.1:1\"\nchannel = \"beta\"\nserver = \"127.0.0.1:1\"\n"
      "after_play = \"minimize\"\nlanguage = \"auto\"\n";
  EXPECT_TRUE(wait_until([&] { return read_file(settings).ends_with(body); }, kWait)) << read_file(settings);
}

// A live window installs a release from nginx and settles Ready with the badge online (a fake game
// server on 127.0.0.1); with nginx stopped, the next start shows the installed release offline.
TEST_F(WineWindow, LiveWindowInstallsAReleaseThenShowsItOfflineWithoutThePatchServer) {
  const std::string data(200000, 'a');
  auto nginx = tsm_test::NginxServer::start(publish_release(temp_.path(), data));
  ASSERT_TRUE(nginx.has_value()) << nginx.error();
  const fs::path install = temp_.path() / "install";
  const auto settle = [&](const fs::path& shot) {
    auto server = tls_server::FakeGameServer::start(*tls_server::script_named("accept"), tls_server::Family::Ipv4,
                                                    std::chrono::seconds(60));
    EXPECT_TRUE(server.has_value());
    RunOptions options;
    options.env = wine_window_env();
    options.timeout = kWait;
    const RunResult run = run_windows(windows_launcher(),
                                      {"--install-dir", windows_path(install), "--patch-url", nginx->base_url(),
                                       "--server", server.has_value() ? (*server)->address() : "127.0.0.1:1",
                                       "--no-self-update", "--language", "en", "--screenshot", windows_path(shot)},
                                      options);
    EXPECT_EQ(run.code, 0) << run.err;
    return load_png(shot);
  };
  const std::array<int, 3> green{132, 196, 110}, orange{232, 170, 80}, fill{176, 124, 54}, play_on{156, 107, 44};
  const auto badge_online = [&](const Picture& p) {
    bool found = false;
    for (int x = 700; x < 930; ++x) found |= near(p.at(x, 48), green, 10);
    return found;
  };

  const std::optional<Picture> ready = settle(temp_.path() / "ready.png");
  ASSERT_TRUE(ready);
  EXPECT_EQ(read_file(install / "client" / "data" / "a.pak"), data);
  EXPECT_TRUE(near(ready->at(56, 527), green, 12)) << text(ready->at(56, 527));
  EXPECT_TRUE(near(ready->at(770, 589), fill, 12)) << text(ready->at(770, 589));
  EXPECT_TRUE(near(ready->at(880, 590), play_on, 10)) << text(ready->at(880, 590));
  EXPECT_TRUE(badge_online(*ready));

  nginx->stop();
  const std::optional<Picture> offline = settle(temp_.path() / "offline.png");
  ASSERT_TRUE(offline);
  EXPECT_TRUE(near(offline->at(56, 527), orange, 12)) << text(offline->at(56, 527));
  EXPECT_FALSE(near(offline->at(770, 589), fill, 30)) << "no bar offline";
  EXPECT_TRUE(near(offline->at(880, 590), play_on, 10)) << text(offline->at(880, 590));
  EXPECT_TRUE(badge_online(*offline));
}

// --- DLLs planted beside launcher.exe ------------------------------------------------------------

// The DLLs that launcher.exe imports or that its libraries load by name (GLFW: dwmapi, dinput8 and
// the first XInput it finds), none of them a known DLL that Windows always takes from the system
// folder. Not here: shcore (which GLFW loads too; a known DLL on Windows) and version, which Wine's
// own system DLLs import and take from beside the program whatever the program does, before it
// runs (Windows' own do not).
constexpr std::array<std::string_view, 10> kPlantedNames = {"opengl32",  "crypt32",   "bcrypt",    "dwmapi",
                                                            "dinput8",   "xinput1_4", "xinput1_3", "xinput9_1_0",
                                                            "xinput1_2", "xinput1_1"};

// Wine's environment for the windows of these tests, where a DLL named in kPlantedNames is taken from a
// file of its name where the search finds one before Wine's own (Windows takes any such file).
Env planted_env(const fs::path& record) {
  std::string overrides = "mscoree,mshtml=;";
  for (const std::string_view name : kPlantedNames) overrides += std::string(name) + ",";
  overrides.back() = '=';
  overrides += "n,b";
  Env env;
  for (auto& [name, value] : wine_window_env()) {
    if (name != "WINEDLLOVERRIDES") env.emplace_back(name, value);
  }
  env.emplace_back("WINEDLLOVERRIDES", overrides);
  env.emplace_back("TSM_PLANTED_DLL_RECORD", windows_path(record));
  return env;
}

RunResult run_planted(const fs::path& folder, const std::vector<std::string>& args, const Env& env) {
  RunOptions options;
  options.env = env;
  options.cwd = folder;
  options.timeout = kWait;
  std::vector<std::string> all = {(folder / "launcher.exe").string()};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(wine_program(), all, options);
}

// An application manifest that sends each name of kPlantedNames to the file of that name beside the
// program, which Windows (and Wine) read as "launcher.exe.manifest" for a program without one of its own.
std::string planted_manifest() {
  std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
      "  <assemblyIdentity type=\"win32\" name=\"TesmirOnline.launcher\" version=\"1.0.0.0\" "
      "processorArchitecture=\"amd64\"/>\n";
  for (const std::string_view name : kPlantedNames) manifest += "  <file name=\"" + std::string(name) + ".dll\"/>\n";
  return manifest + "</assembly>\n";
}

// Puts `exe` as launcher.exe into `folder`, beside the DLL that records its loading under each name of
// kPlantedNames and planted_manifest() as launcher.exe.manifest.
void plant_beside(const fs::path& folder, const fs::path& exe) {
  write_file(folder / "launcher.exe", read_file(exe));
  for (const std::string_view name : kPlantedNames) {
    write_file(folder / (std::string(name) + ".dll"), read_file(planted_dll()));
  }
  write_file(folder / "launcher.exe.manifest", planted_manifest());
}

// A copy of launcher.exe in a folder that also holds a DLL that records its loading under each name of
// kPlantedNames and a manifest that names them all (and that is the current folder): neither the
// console (--version) nor a window (a demo screenshot, which loads OpenGL, GLFW's DLLs and the TLS
// code's) loads any of them, since the launcher's own manifest is the one read. The planted file does
// record its loading, as rundll32 shows when it loads one by its path.
TEST(WinePlantedDlls, NoneBesideTheLauncherIsLoaded) {
  ASSERT_FALSE(display().empty()) << "Xvfb did not start";
  ASSERT_TRUE(fs::exists(planted_dll())) << planted_dll() << " is missing: make windows";
  TempDir temp;
  const fs::path folder = temp.path() / "Downloads";
  plant_beside(folder, windows_launcher());
  const fs::path record = temp.path() / "loaded";
  const Env env = planted_env(record);

  const RunResult version = run_planted(folder, {"--version"}, env);
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_TRUE(version.out.starts_with("launcher ")) << version.out;
  const fs::path shot = temp.path() / "ready.png";
  const RunResult window = run_planted(folder,
                                       {"--install-dir", windows_path(temp.path() / "install"), "--language", "en",
                                        "--demo", "ready", "--screenshot", windows_path(shot)},
                                       env);
  EXPECT_EQ(window.code, 0) << window.err;
  EXPECT_TRUE(load_png(shot).has_value());
  EXPECT_FALSE(fs::exists(record)) << read_file(record);

  RunOptions options;
  options.env = env;
  options.timeout = kWait;
  const RunResult loaded =
      run_program(wine_program(), {"rundll32.exe", windows_path(folder / "dwmapi.dll") + ",record_load"}, options);
  EXPECT_EQ(loaded.code, 0) << loaded.err;
  EXPECT_EQ(fs::exists(record) ? read_file(record) : "", windows_path(folder / "dwmapi.dll") + "\n");
}

}  // namespace
}  // namespace tsm_e2e
