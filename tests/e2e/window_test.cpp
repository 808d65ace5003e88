// The launcher's window as a whole program under a real X server (Xvfb with Mesa's software OpenGL):
// every demo state screenshotted in English and Russian and compared with its golden picture, pixel
// checks where the frame places its status dot, bars and PLAY button, the window's title, class,
// minimum size and icon as the X server reports them, and screenshots into folders that must be made
// or cannot be.
//
// TSM_UPDATE_GOLDENS=1 writes the pictures of this build as the new goldens (look at them first).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "picture.hpp"
#include "nginx_server.hpp"
#include "tls_server/fake_game_server.hpp"
#include "window_driver.hpp"

namespace tsm_e2e {
namespace {

namespace fs = std::filesystem;

struct Shot {
  RunResult run;
  std::optional<Picture> picture;
  fs::path path;
};

Shot screenshot(const TempDir& temp, const std::string& state, const std::string& language) {
  Shot shot;
  shot.path = temp.path() / (state + "-" + language + ".png");
  RunOptions options;
  options.env = window_env();
  options.timeout = std::chrono::seconds(240);
  shot.run = run_launcher({"--install-dir", (temp.path() / "install").string(), "--language", language, "--demo", state,
                           "--screenshot", shot.path.string()},
                          options);
  shot.picture = load_png(shot.path);
  return shot;
}

// A launcher started in the background (killed and reaped when the value goes away), and its window.
struct LiveWindow {
  LiveWindow(const std::vector<std::string>& args, const Env& env)
      : launcher(launcher_path().string(), args, {.env = env}) {}
  Background launcher;
  std::string id;
};

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_FALSE(display().empty()) << "Xvfb did not start"; }
  void SetUp() override { park_pointer(); }

  // Starts the launcher with `args` under `env` and finds its window; none (with the failure recorded)
  // when the launcher does not start or no window appears within two minutes.
  static std::unique_ptr<LiveWindow> open_window(const std::vector<std::string>& args, const Env& env) {
    auto window = std::make_unique<LiveWindow>(args, env);
    if (window->launcher.pid() <= 0) {
      ADD_FAILURE() << "the launcher did not start";
      return nullptr;
    }
    window->id = find_window(std::chrono::seconds(120));
    if (window->id.empty()) {
      ADD_FAILURE() << "no window titled Tesmir Online";
      return nullptr;
    }
    return window;
  }
  // A live window in English on the settings file `install`/launcher.toml, which names a patch server
  // that is down and a closed game server, once its first run has ended; none (with the failure
  // recorded) otherwise.
  static std::unique_ptr<LiveWindow> settled_window(const fs::path& install);
};

// Publishes a release of a game script and one data file under `root`/patch-<name> and returns that
// folder, the patch server's root.
fs::path publish_game(const fs::path& root, const std::string& name, const std::string& version, int sequence,
                      const std::string& content) {
  const fs::path files = root / ("files-" + name);
  write_file(files / "game.exe", "#!/bin/sh\nexit 0\n", true);
  write_file(files / "data" / "a.pak", content);
  Publish spec;
  spec.from = files;
  spec.out = root / ("patch-" + name);
  spec.version = version;
  spec.sequence = sequence;
  EXPECT_EQ(publish(spec), std::nullopt);
  return spec.out;
}

// Publishes a release whose client executable game.exe is the shell script `script` under
// `root`/patch-client and serves it with nginx.
std::expected<tsm_test::NginxServer, std::string> serve_client(const fs::path& root, const std::string& script) {
  const fs::path files = root / "files-client";
  write_file(files / "game.exe", script, true);
  Publish spec;
  spec.from = files;
  spec.out = root / "patch-client";
  if (std::optional<std::string> failed = publish(spec)) return std::unexpected(*failed);
  return tsm_test::NginxServer::start(spec.out);
}

// A client script that writes its arguments, its working folder and its $0 to `record`, by a rename
// once written.
std::string recording_client(const fs::path& record) {
  const std::string temp = record.string() + ".tmp";
  return "#!/bin/sh\n{ echo \"$@\"; pwd; echo \"$0\"; } > '" + temp + "' && mv '" + temp + "' '" + record.string() +
         "'\n";
}

// What recording_client() writes when it runs as the installed game.exe of `install` with `args`.
std::string recorded_start(const fs::path& install, const std::string& args) {
  const fs::path client = fs::canonical(install / "client");
  return args + "\n" + client.string() + "\n" + (client / "game.exe").string() + "\n";
}

// The arguments of a live window on `patch_url` that probes a closed port of this machine.
std::vector<std::string> live_args(const fs::path& install, const std::string& patch_url, const std::string& language) {
  return {"--install-dir", install.string(),   "--patch-url", patch_url, "--server",
          "127.0.0.1:1",   "--no-self-update", "--language",  language};
}

// Every demo state, English and Russian: the picture closes the window by itself with exit code 0, and
// matches its golden picture outside the animated areas. One test each, as each starts the launcher.
class DemoStateTest : public WindowTest, public ::testing::WithParamInterface<DemoShot> {};

TEST_P(DemoStateTest, MatchesItsGoldenPicture) {
  TempDir temp;
  const bool update = std::getenv("TSM_UPDATE_GOLDENS") != nullptr;
  const std::string& state = GetParam().state;
  const std::string what = state + "-" + GetParam().language;
  const Shot shot = screenshot(temp, state, GetParam().language);
  ASSERT_EQ(shot.run.code, 0) << what << "\n" << shot.run.err;
  EXPECT_EQ(shot.run.err, "") << what;
  ASSERT_TRUE(shot.picture) << what;
  EXPECT_EQ(shot.picture->width, 1100) << what;
  EXPECT_EQ(shot.picture->height, 660) << what;
  const fs::path golden_file = golden_path(GetParam());
  if (update) {
    fs::copy_file(shot.path, golden_file, fs::copy_options::overwrite_existing);
    return;
  }
  const std::optional<Picture> golden = load_png(golden_file);
  ASSERT_TRUE(golden) << "no golden picture " << golden_file;
  ASSERT_EQ(golden->width, shot.picture->width);
  ASSERT_EQ(golden->height, shot.picture->height);
  const std::size_t differing = differing_pixels(*shot.picture, *golden, state);
  if (!few_enough(differing, *golden)) {
    const fs::path kept = fs::temp_directory_path() / ("tsm-window-" + what + ".png");
    fs::copy_file(shot.path, kept, fs::copy_options::overwrite_existing);
    ADD_FAILURE() << what << ": " << differing << " pixels differ from " << golden_file << "; this run's picture is "
                  << kept;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDemoState, DemoStateTest, ::testing::ValuesIn(every_demo_shot()), demo_test_name);

// The frame's own coordinates in a 1100 by 660 window: the status dot at (56, 527), the main bar from
// x 50 to 778 on y 578-592 (lower half from 585), the thin bar on y 598-603, PLAY from (814, 525) to
// (1050, 605), and the badge's dot on y 48.
TEST_F(WindowTest, StatusDotBarsPlayAndBadgeSitWhereTheFrameDrawsThem) {
  const std::array<int, 3> green{132, 196, 110}, orange{232, 170, 80}, red{206, 97, 79};
  const std::array<int, 3> fill{176, 124, 54}, well{18, 14, 12}, thin{200, 166, 92};
  const std::array<int, 3> play_on{156, 107, 44}, play_off{51, 43, 38};
  struct Case {
    std::string state;
    std::optional<std::array<int, 3>> dot;
    std::optional<std::array<int, 3>> badge;
    bool play_enabled;
  };
  const std::vector<Case> cases = {
      {"ready", green, green, true},
      {"offline", orange, red, true},
      {"error", red, orange, false},
      {"downloading", std::nullopt, green, false},
      {"checking", std::nullopt, std::nullopt, false},
  };
  TempDir temp;
  std::map<std::string, Picture> shots;
  for (const Case& c : cases) {
    const Shot shot = screenshot(temp, c.state, "en");
    ASSERT_EQ(shot.run.code, 0) << c.state << "\n" << shot.run.err;
    ASSERT_TRUE(shot.picture) << c.state;
    const Picture& p = shots.emplace(c.state, *shot.picture).first->second;
    if (c.dot) {
      EXPECT_TRUE(near(p.at(56, 527), *c.dot, 12)) << c.state << " dot " << text(p.at(56, 527));
    }
    EXPECT_TRUE(near(p.at(880, 590), c.play_enabled ? play_on : play_off, 10))
        << c.state << " PLAY " << text(p.at(880, 590));
    bool badge_dot = false;
    for (int x = 700; x < 930 && c.badge; ++x) badge_dot |= near(p.at(x, 48), *c.badge, 10);
    EXPECT_EQ(badge_dot, c.badge.has_value()) << c.state << " badge dot";
  }

  // Downloading: 190 of 431 MB ends the main bar at x 370.9, 171 of 412 MB the thin bar at 352.2.
  const Picture& d = shots.at("downloading");
  EXPECT_TRUE(near(d.at(364, 589), fill, 12)) << text(d.at(364, 589));
  EXPECT_TRUE(near(d.at(378, 589), well, 8)) << text(d.at(378, 589));
  EXPECT_TRUE(near(d.at(346, 600), thin, 14)) << text(d.at(346, 600));
  EXPECT_TRUE(near(d.at(358, 600), well, 8)) << text(d.at(358, 600));
  // Ready: the bar is full to its right end.
  EXPECT_TRUE(near(shots.at("ready").at(770, 589), fill, 12)) << text(shots.at("ready").at(770, 589));
}

// An unusable settings file: the ready row shows the settings notice in orange in place of the muted
// "every file checked" line.
TEST_F(WindowTest, AnUnusableSettingsFileShowsItsNoticeInTheReadyRow) {
  const auto orange_text = [](const Picture& p) {
    for (int y = 604; y < 620; ++y) {
      for (int x = 50; x < 770; ++x) {
        const std::array<int, 3> c = p.at(x, y);
        if (c[0] > 200 && c[1] > 140 && c[1] < 185 && c[2] < 110) return true;
      }
    }
    return false;
  };
  TempDir temp;
  const Shot plain = screenshot(temp, "ready", "en");
  ASSERT_TRUE(plain.picture);
  EXPECT_FALSE(orange_text(*plain.picture));
  write_file(temp.path() / "install" / "launcher.toml", "after_play = \"Close\"\n");
  const Shot problem = screenshot(temp, "ready", "en");
  ASSERT_EQ(problem.run.code, 0) << problem.run.err;
  ASSERT_TRUE(problem.picture);
  EXPECT_TRUE(orange_text(*problem.picture));
}

// The window as the X server sees it: class and instance, the catalogue's title in the language in
// force, the inner size, the minimum size and the 256 by 256 icon.
TEST_F(WindowTest, TitleClassSizesAndIconReadBackFromTheXServer) {
  TempDir temp;
  const std::unique_ptr<LiveWindow> window = open_window(
      {"--install-dir", (temp.path() / "install").string(), "--language", "ru", "--demo", "ready"}, window_env());
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  RunOptions options = x_tool_options();

  // The window exists before GLFW has set its size limits and icon: read until both are there.
  RunResult props;
  RunResult icon;
  const auto complete = [&] {
    props = run_program("/usr/bin/xprop", {"-id", id, "WM_CLASS", "_NET_WM_NAME", "WM_NORMAL_HINTS"}, options);
    icon = run_program("/usr/bin/xprop", {"-id", id, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"}, options);
    return props.out.find("minimum size") != std::string::npos && icon.out.find(" = 256") != std::string::npos;
  };
  (void)wait_until(complete, std::chrono::seconds(120));
  EXPECT_NE(props.out.find("WM_CLASS(STRING) = \"tsm_game-launcher\", \"tsm_game-launcher\""), std::string::npos)
      << props.out;
  EXPECT_NE(props.out.find("_NET_WM_NAME(UTF8_STRING) = \"Tesmir Online \xE2\x80\x94 лаунчер\""), std::string::npos)
      << props.out;
  EXPECT_NE(props.out.find("program specified minimum size: 900 by 560"), std::string::npos) << props.out;
  EXPECT_TRUE(icon.out.starts_with("_NET_WM_ICON(CARDINAL) = 256, 256, ")) << icon.out.substr(0, 200);

  const RunResult info = run_program("/usr/bin/xwininfo", {"-id", id}, options);
  EXPECT_NE(info.out.find("Width: 1100\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Height: 660\n"), std::string::npos) << info.out;
}

// A release with a newer launcher, run from the install folder: the window's run replaces the
// executable, the next frame starts the new launcher with the same arguments and "--self-updated",
// and the window closes with exit code 0.
TEST_F(WindowTest, SelfUpdateRelaunchesTheNewLauncherAndCloses) {
  TempDir temp;
  const fs::path files = temp.path() / "files";
  const fs::path root = temp.path() / "patch";
  const fs::path install = temp.path() / "install";
  const fs::path record = temp.path() / "relaunch-record";
  const fs::path new_launcher = temp.path() / "new" / "launcher";
  write_file(files / "game.exe", "#!/bin/sh\nexit 0\n", true);
  write_file(new_launcher,
             "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + record.string() + ".tmp' && mv '" +
                 record.string() + ".tmp' '" + record.string() + "'\n",
             true);
  Publish release;
  release.from = files;
  release.out = root;
  release.extra = {"--launcher", new_launcher.string(), "--launcher-version", "9.9.9"};
  ASSERT_EQ(publish(release), std::nullopt);
  auto nginx = tsm_test::NginxServer::start(root);
  ASSERT_TRUE(nginx.has_value()) << nginx.error();
  fs::create_directories(install);
  const fs::path installed_launcher = install / "launcher";
  fs::copy_file(launcher_path(), installed_launcher);
  const fs::path shot = temp.path() / "never.png";

  RunOptions options;
  options.env = window_env();
  options.timeout = std::chrono::seconds(240);
  const RunResult result = run_program(installed_launcher,
                                       {"--install-dir", install.string(), "--patch-url", nginx->base_url(), "--server",
                                        "127.0.0.1:1", "--screenshot", shot.string()},
                                       options);
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_TRUE(tsm::testing::wait_for_file(record));
  EXPECT_EQ(read_file(record), "--install-dir\n" + install.string() + "\n--patch-url\n" + nginx->base_url() +
                                   "\n--server\n127.0.0.1:1\n--screenshot\n" + shot.string() + "\n--self-updated\n");
  EXPECT_EQ(read_file(installed_launcher), read_file(new_launcher));
  EXPECT_FALSE(fs::exists(shot));  // the window closed for the relaunch before it settled
}

// Clicks PLAY of the launcher's window until the launcher has ended (clicks that come before the first
// frame are lost); its exit code, or none after `limit`.
std::optional<int> click_play_until_exit(LiveWindow& window, Clock::duration limit) {
  std::optional<int> code;
  (void)wait_until(
      [&] {
        (void)run_program(
            "/usr/bin/xdotool",
            {"mousemove", "--window", window.id, at::text(at::kPlay)[0], at::text(at::kPlay)[1], "click", "1"},
            x_tool_options());
        code = window.launcher.wait_for_exit(std::chrono::milliseconds(700));
        return code.has_value();
      },
      limit);
  return code;
}

// PLAY in the ready state of a live release starts its game client with the game server and the
// language, and the after-play action "close" then closes the window and ends the launcher with exit
// code 0.
TEST_F(WindowTest, PlayStartsTheGameAndCloseEndsTheLauncher) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const fs::path played = temp.path() / "played";
  auto nginx = serve_client(temp.path(), recording_client(played));
  ASSERT_TRUE(nginx.has_value()) << nginx.error();
  write_file(install / "launcher.toml", "after_play = \"close\"\n");
  const std::unique_ptr<LiveWindow> window = open_window(live_args(install, nginx->base_url(), "en"), window_env());
  ASSERT_TRUE(window);
  ASSERT_EQ(click_play_until_exit(*window, std::chrono::seconds(120)), 0);
  EXPECT_TRUE(tsm::testing::wait_for_file(played));
  EXPECT_EQ(read_file(played), recorded_start(install, "--server 127.0.0.1:1 --locale=en"));
}

// A screenshot path's missing folders are made, and a name without a folder, or in "./", lies in the
// current folder; a folder under a regular file cannot be made, which ends the process with exit code
// 1 after its line on standard error.
TEST_F(WindowTest, ScreenshotFoldersAreMadeAndAFolderThatCannotBeFailsTheRun) {
  TempDir temp;
  RunOptions options;
  options.env = window_env();
  options.cwd = temp.path();
  options.timeout = std::chrono::seconds(240);
  const std::vector<std::string> base = {"--install-dir", (temp.path() / "install").string(), "--demo", "ready"};

  for (const std::string name : {"shots/a/b.png", "out.png", "./dot.png"}) {
    std::vector<std::string> named = base;
    named.insert(named.end(), {"--screenshot", name});
    const RunResult made = run_launcher(named, options);
    EXPECT_EQ(made.code, 0) << name << ": " << made.err;
    EXPECT_TRUE(load_png(temp.path() / name).has_value()) << name;
  }

  write_file(temp.path() / "plain", "a file, not a folder");
  std::vector<std::string> blocked = base;
  blocked.insert(blocked.end(), {"--screenshot", (temp.path() / "plain" / "sub" / "c.png").string()});
  const RunResult failed = run_launcher(blocked, options);
  EXPECT_EQ(failed.code, 1);
  EXPECT_TRUE(failed.err.starts_with("launcher: screenshot failed: ")) << failed.err;
  EXPECT_FALSE(fs::exists(temp.path() / "plain" / "sub"));
}

// The live window against nginx and the fake game server: it installs a fresh release by itself and
// its settled picture shows Ready, the full bar, PLAY enabled and the badge online; with the patch
// server stopped the next start shows the installed release offline, with Retry and no bar.
TEST_F(WindowTest, LiveWindowInstallsAReleaseThenPlaysOfflineWhenThePatchServerIsDown) {
  TempDir temp;
  const fs::path files = temp.path() / "files";
  const fs::path root = temp.path() / "patch";
  const fs::path install = temp.path() / "install";
  write_file(files / "game.exe", "#!/bin/sh\nexit 0\n", true);
  write_file(files / "data" / "a.pak", std::string(200000, 'a'));
  Publish release;
  release.from = files;
  release.out = root;
  ASSERT_EQ(publish(release), std::nullopt);
  auto nginx = tsm_test::NginxServer::start(root);
  ASSERT_TRUE(nginx.has_value()) << nginx.error();

  RunOptions options;
  options.env = window_env();
  options.timeout = std::chrono::seconds(240);
  const auto run_window = [&](const fs::path& shot) {
    auto server = tls_server::FakeGameServer::start(*tls_server::script_named("accept"), tls_server::Family::Ipv4,
                                                    std::chrono::seconds(240));
    EXPECT_TRUE(server.has_value());
    const std::string address = server.has_value() ? (*server)->address() : "127.0.0.1:1";
    return run_launcher({"--install-dir", install.string(), "--patch-url", nginx->base_url(), "--server", address,
                         "--no-self-update", "--language", "en", "--screenshot", shot.string()},
                        options);
  };
  const std::array<int, 3> green{132, 196, 110}, orange{232, 170, 80}, fill{176, 124, 54}, play_on{156, 107, 44};
  const auto badge_dot = [](const Picture& p, std::array<int, 3> colour) {
    bool found = false;
    for (int x = 700; x < 930; ++x) found |= near(p.at(x, 48), colour, 10);
    return found;
  };

  const fs::path first = temp.path() / "first.png";
  const RunResult fresh = run_window(first);
  ASSERT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_EQ(read_file(install / "client" / "data" / "a.pak"), std::string(200000, 'a'));
  const std::optional<Picture> ready = load_png(first);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(near(ready->at(56, 527), green, 12)) << text(ready->at(56, 527));
  EXPECT_TRUE(near(ready->at(770, 589), fill, 12)) << text(ready->at(770, 589));
  EXPECT_TRUE(near(ready->at(880, 590), play_on, 10)) << text(ready->at(880, 590));
  EXPECT_TRUE(badge_dot(*ready, green));

  nginx->stop();
  const fs::path second = temp.path() / "second.png";
  const RunResult offline = run_window(second);
  ASSERT_EQ(offline.code, 0) << offline.err;
  const std::optional<Picture> shown = load_png(second);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(near(shown->at(56, 527), orange, 12)) << text(shown->at(56, 527));
  EXPECT_FALSE(near(shown->at(770, 589), fill, 30)) << "no bar offline";
  EXPECT_TRUE(near(shown->at(880, 590), play_on, 10)) << text(shown->at(880, 590));
  EXPECT_TRUE(badge_dot(*shown, green));
}

// Both dialogs darken the whole screen behind them with black at alpha 150 (each channel of the ready
// picture kept at 105/255) and sit in a frame filled (36,28,25) at alpha 252.
TEST_F(WindowTest, TheDialogsDarkenTheScreenBehindThem) {
  TempDir temp;
  const Shot ready = screenshot(temp, "ready", "en");
  ASSERT_TRUE(ready.picture);
  for (const std::string state : {"settings", "public_offer"}) {
    const Shot shot = screenshot(temp, state, "en");
    ASSERT_EQ(shot.run.code, 0) << state << "\n" << shot.run.err;
    ASSERT_TRUE(shot.picture) << state;
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{20, 20}, {1000, 300}, {150, 640}, {1080, 640}, {60, 527}}) {
      const std::array<int, 3> behind = ready.picture->at(x, y);
      const std::array<int, 3> dimmed{behind[0] * 105 / 255, behind[1] * 105 / 255, behind[2] * 105 / 255};
      EXPECT_TRUE(near(shot.picture->at(x, y), dimmed, 3))
          << state << " at " << x << "," << y << ": " << text(shot.picture->at(x, y)) << " behind " << text(behind);
    }
    const int fill_y = state == "settings" ? 100 : 240;  // right of the title
    EXPECT_TRUE(near(shot.picture->at(800, fill_y), {36, 28, 25}, 3))
        << state << " " << text(shot.picture->at(800, fill_y));
  }
}

// ---- The dialogs with real input ------------------------------------------------------------------

std::string settings_body(const std::string& patch_url, const std::string& server, const std::string& extra = "") {
  return "patch_url = \"" + patch_url + "\"\nchannel = \"stable\"\nserver = \"" + server +
         "\"\nafter_play = \"minimize\"\nlanguage = \"auto\"\n" + extra;
}

// A live window installs release 1 from the patch server of its settings file. Escape and a click
// beside the dialog close it with nothing saved; a saved new patch server (a second nginx with
// release 2) starts a new run that installs release 2 and writes only that change (not the
// --language of this run); Verify game files then repairs a damaged file of the same size.
TEST_F(WindowTest, SettingsDialogClosesWithoutSavingRestartsTheRunOnANewPatchServerAndVerifies) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const auto release = [&](const std::string& name, const std::string& version, const std::string& content) {
    return publish_game(temp.path(), name, version, version == "1.0.0" ? 1 : 2, content);
  };
  const std::string old_content(50000, 'o');
  const std::string new_content(60000, 'n');
  auto first = tsm_test::NginxServer::start(release("one", "1.0.0", old_content));
  auto second = tsm_test::NginxServer::start(release("two", "2.0.0", new_content));
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  const fs::path settings = install / "launcher.toml";
  const std::string hand_written = "# mine\n" + settings_body(first->base_url(), "127.0.0.1:1");
  write_file(settings, hand_written);
  const fs::path pak = install / "client" / "data" / "a.pak";

  const std::unique_ptr<LiveWindow> window =
      open_window({"--install-dir", install.string(), "--no-self-update", "--language", "en"}, logging_window_env());
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  ASSERT_TRUE(wait_until([&] { return log_lines(install, "update run done").size() == 1; }, std::chrono::seconds(120)));
  ASSERT_EQ(read_file(pak), old_content);
  Input input(id, install);

  // Escape, then a click beside the dialog: each closes it with the changed channel unsaved (a Save
  // clicked afterwards lands on the main frame and writes nothing).
  input.click(at::kSettingsButton);
  input.replace_text(at::kChannelField, "beta");
  input.click(at::kDialogTitle);
  input.key("Escape");
  input.click(at::kSave);
  input.click(at::kSettingsButton);
  input.replace_text(at::kChannelField, "beta");
  input.click(at::kBackdrop);
  input.click(at::kSave);
  // Every click above has been taken and drawn: a save among them would have written the file.
  EXPECT_EQ(read_file(settings), hand_written);

  // A new patch server: the file gets that change only, and the new run installs release 2.
  input.click(at::kSettingsButton);
  input.replace_text(at::kPatchField, second->base_url());
  input.click(at::kSave);
  EXPECT_TRUE(wait_until([&] { return read_file(pak) == new_content; }, std::chrono::seconds(120)));
  const std::string saved = read_file(settings);
  EXPECT_TRUE(saved.starts_with("# Launcher settings")) << saved;
  EXPECT_TRUE(saved.ends_with(settings_body(second->base_url(), "127.0.0.1:1"))) << saved;
  ASSERT_TRUE(wait_until([&] { return log_lines(install, "update run done").size() == 2; }, std::chrono::seconds(120)));

  // Verify game files repairs a file damaged without a change of size.
  write_file(pak, std::string(new_content.size(), 'x'));
  input.click(at::kSettingsButton);
  input.click(at::kVerify);
  EXPECT_TRUE(wait_until([&] { return read_file(pak) == new_content; }, std::chrono::seconds(120)));
  ASSERT_TRUE(wait_until([&] { return log_lines(install, "update run done").size() == 3; }, std::chrono::seconds(120)));
  EXPECT_NE(log_lines(install, "update run done").back().find("mode=Verify"), std::string::npos);
}

// A saved new game server is probed at once (the badge's next probe would otherwise stay with the old
// address for ever): the fake game server sees the launcher's greeting within its short lifetime.
TEST_F(WindowTest, ASavedNewGameServerIsProbedAtOnce) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  write_file(install / "launcher.toml", settings_body("http://127.0.0.1:9", "127.0.0.1:1"));
  const std::unique_ptr<LiveWindow> window =
      open_window({"--install-dir", install.string(), "--no-self-update", "--language", "en"}, logging_window_env());
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  ASSERT_TRUE(wait_until([&] { return log_lines(install, "update run ").size() == 1; }, std::chrono::seconds(120)));
  // Without the probe at once the new address would never be probed: the server waits for it, at
  // most its lifetime.
  auto server = tls_server::FakeGameServer::start(*tls_server::script_named("accept"), tls_server::Family::Ipv4,
                                                  std::chrono::seconds(120));
  ASSERT_TRUE(server.has_value()) << server.error();
  Input input(id, install);
  input.click(at::kSettingsButton);
  input.replace_text(at::kServerField, (*server)->address());
  input.click(at::kSave);
  const tls_server::Observed seen = (*server)->finish();
  EXPECT_TRUE(seen.accepted_tcp);
  EXPECT_TRUE(seen.handshake_done) << seen.server_error;
  EXPECT_TRUE(
      read_file(install / "launcher.toml").ends_with(settings_body("http://127.0.0.1:9", (*server)->address())));
}

// A patch server that is down: the window ends its run offline with Retry; once the server is back,
// Retry starts a run that installs the release.
TEST_F(WindowTest, RetryAfterAPatchServerThatWasDownInstallsTheRelease) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const fs::path files = temp.path() / "files";
  write_file(files / "game.exe", "#!/bin/sh\nexit 0\n", true);
  write_file(files / "data" / "a.pak", std::string(40000, 'r'));
  Publish spec;
  spec.from = files;
  spec.out = temp.path() / "patch";
  ASSERT_EQ(publish(spec), std::nullopt);
  auto nginx = tsm_test::NginxServer::start(spec.out);
  ASSERT_TRUE(nginx.has_value()) << nginx.error();
  const std::uint16_t port = nginx->port();
  nginx->stop();

  const std::unique_ptr<LiveWindow> window =
      open_window({"--install-dir", install.string(), "--patch-url", nginx->base_url(), "--server", "127.0.0.1:1",
                   "--no-self-update", "--language", "en"},
                  logging_window_env());
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  ASSERT_TRUE(wait_until([&] { return log_lines(install, "update run ").size() == 1; }, std::chrono::seconds(120)));
  EXPECT_FALSE(fs::exists(install / "client" / "data" / "a.pak"));

  auto back = tsm_test::NginxServer::start(spec.out, port);
  ASSERT_TRUE(back.has_value()) << back.error();
  Input input(id, install);
  input.click(at::kRetry);
  EXPECT_TRUE(wait_until([&] { return log_lines(install, "update run ").size() == 2; }, std::chrono::seconds(120)));
  EXPECT_EQ(read_file(install / "client" / "data" / "a.pak"), std::string(40000, 'r'));
  EXPECT_NE(log_lines(install, "update run ").back().find("outcome=updated"), std::string::npos)
      << log_lines(install, "update run ").back();
}

// PLAY of a live release with the after-play actions that keep the launcher running: the fake game
// client records its arguments and working folder, and the launcher is still running afterwards.
// (Without a window manager on the test's X server an iconified window cannot be told from a shown
// one.)
TEST_F(WindowTest, PlayWithMinimizeOrKeepStartsTheGameInItsFolderAndTheLauncherRuns) {
  for (const std::string after_play : {"minimize", "keep"}) {
    SCOPED_TRACE(after_play);
    TempDir temp;
    const fs::path install = temp.path() / "install";
    const fs::path played = temp.path() / "played";
    auto nginx = serve_client(temp.path(), recording_client(played));
    ASSERT_TRUE(nginx.has_value()) << nginx.error();
    write_file(install / "launcher.toml", "after_play = \"" + after_play + "\"\n");
    const std::unique_ptr<LiveWindow> window =
        open_window(live_args(install, nginx->base_url(), "ru"), logging_window_env());
    ASSERT_TRUE(window);
    const std::string& id = window->id;
    Input input(id, install);
    ASSERT_TRUE(wait_until(
        [&] {
          if (!fs::exists(played)) input.click(at::kPlay);
          return fs::exists(played);
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(read_file(played), recorded_start(install, "--server 127.0.0.1:1 --locale=ru"));
    // The window still takes input and draws after the start, so it did not close.
    input.move({600, 100});
    EXPECT_EQ(window->launcher.wait_for_exit(std::chrono::milliseconds(0)), std::nullopt);
  }
}

// A live release whose client executable was swapped for other bytes of the same size and time: PLAY
// starts nothing, says that the file was changed on disk, and the launcher keeps running.
TEST_F(WindowTest, PlayOfALiveReleaseNeverStartsASwappedClient) {
  TempDir temp;
  const fs::path files = temp.path() / "files";
  const fs::path install = temp.path() / "install";
  const fs::path played = temp.path() / "played";
  const std::string genuine = "#!/bin/sh\necho genuine > '" + played.string() + "'\n";
  std::string swapped = "#!/bin/sh\necho swapped > '" + played.string() + "'\n";
  swapped.resize(genuine.size(), '\n');
  write_file(files / "tsm_game.exe", genuine, true);
  Publish release;
  release.from = files;
  release.out = temp.path() / "patch";
  ASSERT_EQ(publish(release), std::nullopt);
  auto nginx = tsm_test::NginxServer::start(release.out);
  ASSERT_TRUE(nginx.has_value()) << nginx.error();
  write_file(install / "launcher.toml", "after_play = \"keep\"\n");
  RunOptions options;
  options.env = window_env();
  options.timeout = std::chrono::seconds(240);
  const RunResult installed = run_launcher(
      {"--install-dir", install.string(), "--patch-url", nginx->base_url(), "--no-self-update", "--update"}, options);
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;

  const fs::path exe = install / "client" / "tsm_game.exe";
  const auto time = fs::last_write_time(exe);
  write_file(exe, swapped, true);
  fs::last_write_time(exe, time);

  const std::unique_ptr<LiveWindow> window = open_window(
      {"--install-dir", install.string(), "--patch-url", nginx->base_url(), "--no-self-update", "--language", "en"},
      logging_window_env());
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  ASSERT_TRUE(wait_until([&] { return log_lines(install, "update run ").size() == 1; }, std::chrono::seconds(120)));
  Input input(id, install);
  // PLAY, once the run has settled Ready: the launcher refuses the client and says so.
  ASSERT_TRUE(wait_until(
      [&] {
        input.click(at::kPlay);
        return !log_lines(install, "game not started").empty();
      },
      std::chrono::seconds(120)));
  // Nothing was downloaded: the launcher says that the file was changed on disk.
  const std::string refusal = log_lines(install, "game not started").front();
  EXPECT_NE(refusal.find("error=\"tsm_game.exe was changed on disk \xE2\x80\x94 repair it with \\\"Verify game "
                         "files\\\" in Settings\""),
            std::string::npos)
      << refusal;
  EXPECT_FALSE(fs::exists(played)) << read_file(played);
  input.move({600, 100});  // still taking input and drawing
  EXPECT_EQ(window->launcher.wait_for_exit(std::chrono::milliseconds(0)), std::nullopt);
}

// A settings file that names this PC's development servers: the offer shows at start. Keep writes
// keep_local_server and starts no run; Use the public server writes the build's public servers and
// starts a new run against them.
TEST_F(WindowTest, TheOffersAnswersWriteTheSettingsFileAndSwitchStartsARun) {
  struct Case {
    std::array<int, 2> button;
    bool switched;
    std::string written;
  };
  const std::vector<Case> cases = {
      {at::kKeepLocal, false, settings_body("http://127.0.0.1:8088", "127.0.0.1:7777", "keep_local_server = true\n")},
      {at::kUsePublic, true, settings_body(TSM_E2E_PUBLIC_PATCH_URL, TSM_E2E_PUBLIC_SERVER)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switched ? "switch" : "keep");
    TempDir temp;
    const fs::path install = temp.path() / "install";
    const fs::path settings = install / "launcher.toml";
    write_file(settings,
               "server = \"127.0.0.1:7777\"\npatch_url = \"http://127.0.0.1:8088\"\nkeep_local_server = false\n");
    const std::unique_ptr<LiveWindow> window =
        open_window({"--install-dir", install.string(), "--no-self-update", "--language", "en"}, logging_window_env());
    ASSERT_TRUE(window);
    const std::string& id = window->id;
    ASSERT_TRUE(wait_until([&] { return log_lines(install, "update run ").size() == 1; }, std::chrono::seconds(120)));
    Input input(id, install);
    ASSERT_TRUE(wait_until(
        [&] {
          input.click(c.button);
          return !log_lines(install, "public server offer answered").empty();
        },
        std::chrono::seconds(120)));
    const std::string saved = read_file(settings);
    EXPECT_TRUE(saved.ends_with(c.written)) << saved;
    EXPECT_NE(log_lines(install, "public server offer answered")[0].find(c.switched ? "switch=true" : "switch=false"),
              std::string::npos);
    if (c.switched) {
      EXPECT_TRUE(wait_until([&] { return log_lines(install, "update run ").size() == 2; }, std::chrono::seconds(120)));
    } else {
      // The frames after the answer have been drawn, and none started a run.
      input.move({600, 100});
      EXPECT_EQ(log_lines(install, "run started").size(), 1u);
      EXPECT_EQ(log_lines(install, "update run ").size(), 1u);
    }
  }
}

// A click beside the offer closes it unanswered: nothing is written and the offer is gone for this
// run (a click where its Keep button was answers nothing).
TEST_F(WindowTest, TheOfferClosedByAClickBesideItIsGoneForThisRun) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const fs::path settings = install / "launcher.toml";
  const std::string dev = "server = \"127.0.0.1:7777\"\npatch_url = \"http://127.0.0.1:8088\"\n";
  write_file(settings, dev);
  const std::unique_ptr<LiveWindow> window =
      open_window({"--install-dir", install.string(), "--no-self-update", "--language", "en"}, logging_window_env());
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  ASSERT_TRUE(wait_until([&] { return log_lines(install, "update run ").size() == 1; }, std::chrono::seconds(120)));
  Input input(id, install);
  input.click(at::kBackdrop);
  input.click(at::kKeepLocal);
  input.click(at::kUsePublic);
  input.move({600, 100});  // the frames after the last click have been drawn
  EXPECT_EQ(read_file(settings), dev);
  EXPECT_TRUE(log_lines(install, "public server offer answered").empty());
  EXPECT_EQ(log_lines(install, "run started").size(), 1u);
  EXPECT_EQ(log_lines(install, "update run ").size(), 1u);
}

// Russian picked in the language list shows at once and renames the window; Cancel brings English
// back and writes nothing; picked again and saved, Russian stays and is written.
TEST_F(WindowTest, ThePickedLanguageIsPreviewedUntilCancelAndSavedWithSave) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const fs::path settings = install / "launcher.toml";
  const std::string english = settings_body("http://127.0.0.1:9", "127.0.0.1:1");
  write_file(settings, english);
  const std::unique_ptr<LiveWindow> window = open_window({"--install-dir", install.string(), "--no-self-update"}, [] {
    Env env = logging_window_env();
    env.insert(env.end(), {{"LANGUAGE", "en"}, {"LC_ALL", "en_US.UTF-8"}});
    return env;
  }());
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  ASSERT_TRUE(wait_until([&] { return log_lines(install, "update run ").size() == 1; }, std::chrono::seconds(120)));
  const auto title_is = [&](const std::string& title) {
    return wait_until(
        [&] {
          const RunResult props = run_program("/usr/bin/xprop", {"-id", id, "_NET_WM_NAME"}, x_tool_options());
          return props.out == "_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"\n";
        },
        std::chrono::seconds(60));
  };
  const std::string english_title = "Tesmir Online \xE2\x80\x94 Launcher";
  const std::string russian_title =
      "Tesmir Online \xE2\x80\x94 \xD0\xBB\xD0\xB0\xD1\x83\xD0\xBD\xD1\x87\xD0\xB5\xD1\x80";
  ASSERT_TRUE(title_is(english_title));
  Input input(id, install);
  const auto pick_russian = [&] {
    input.click(at::kSettingsButton);
    input.click(at::kLanguageCombo);
    input.click(at::kRussianEntry);
  };
  pick_russian();
  EXPECT_TRUE(title_is(russian_title));
  input.click(at::kCancel);
  EXPECT_TRUE(title_is(english_title));
  EXPECT_EQ(read_file(settings), english);

  pick_russian();
  input.click(at::kSave);
  EXPECT_TRUE(title_is(russian_title));
  EXPECT_TRUE(
      read_file(settings).ends_with("patch_url = \"http://127.0.0.1:9\"\nchannel = \"stable\"\nserver = "
                                    "\"127.0.0.1:1\"\nafter_play = \"minimize\"\nlanguage = \"ru\"\n"))
      << read_file(settings);
}

// In demo mode an answer to the offer is taken in memory only: it is logged, the settings file stays.
TEST_F(WindowTest, TheDemoOffersAnswerWritesNoSettingsFile) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const std::string dev = "server = \"127.0.0.1:7777\"\npatch_url = \"http://127.0.0.1:8088\"\n";
  write_file(install / "launcher.toml", dev);
  const std::unique_ptr<LiveWindow> window = open_window(
      {"--install-dir", install.string(), "--language", "en", "--demo", "public_offer"}, logging_window_env());
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  Input input(id, install);
  ASSERT_TRUE(wait_until(
      [&] {
        input.click(at::kKeepLocal);
        return !log_lines(install, "public server offer answered").empty();
      },
      std::chrono::seconds(120)));
  EXPECT_EQ(read_file(install / "launcher.toml"), dev);
}

// A run downloading from a slow patch server (100 kB a second for a file of 10 MB: far longer than the
// edit takes) when a new patch server is saved: that run ends as cancelled, and the new run then
// installs the new server's release.
TEST_F(WindowTest, ASavedNewPatchServerCancelsTheRunningDownloadAndStartsANewRun) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const auto release = [&](const std::string& name, const std::string& version, const std::string& content) {
    return publish_game(temp.path(), name, version, name == "slow" ? 1 : 2, content);
  };
  auto slow = tsm_test::NginxServer::start(release("slow", "1.0.0", std::string(10'000'000, 's')), 0, 100'000);
  auto fast = tsm_test::NginxServer::start(release("fast", "1.1.0", std::string(20'000, 'f')));
  ASSERT_TRUE(slow.has_value()) << slow.error();
  ASSERT_TRUE(fast.has_value()) << fast.error();
  write_file(install / "launcher.toml", settings_body(slow->base_url(), "127.0.0.1:1"));
  const std::unique_ptr<LiveWindow> window =
      open_window({"--install-dir", install.string(), "--no-self-update", "--language", "en"}, logging_window_env());
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  Input input(id, install);
  // Clicks that come before the first frame are lost: the whole edit is repeated until it is saved.
  ASSERT_TRUE(wait_until(
      [&] {
        input.click(at::kSettingsButton);
        input.replace_text(at::kPatchField, fast->base_url());
        input.click(at::kSave);
        return read_file(install / "launcher.toml").find(fast->base_url()) != std::string::npos;
      },
      std::chrono::seconds(120)));
  EXPECT_TRUE(wait_until([&] { return log_lines(install, "update run ").size() == 2; }, std::chrono::seconds(120)));
  const std::vector<std::string> runs = log_lines(install, "update run ");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].find("update run failed mode=Update error=Cancelled"), std::string::npos) << runs[0];
  EXPECT_NE(runs[1].find("update run done mode=Update outcome=updated"), std::string::npos) << runs[1];
  EXPECT_TRUE(read_file(install / "client" / "data" / "a.pak") == std::string(20'000, 'f'));
}

// ---- Borders, spacing, fitted texts ---------------------------------------------------------------

// Every 1-pixel border is one row of pixels in its own colour, with the pixel beside it (inside, or
// outside for the bars' outside border) in the fill: panels, the badge, the header button, the bar's
// track, PLAY enabled and disabled, and the dialog's frame.
TEST_F(WindowTest, BordersAreCrispRowsOfTheirColour) {
  const std::array<int, 3> panel_border{138, 106, 62}, rim{74, 59, 43}, header{107, 88, 68};
  const std::array<int, 3> play_border{191, 149, 88};  // (90,80,60) at alpha 90 over PLAY's base
  struct Case {
    std::string state;
    std::string what;
    std::array<int, 2> edge;    // a pixel of the border
    std::array<int, 2> beside;  // its neighbour away from the border's outer side
    std::array<int, 3> colour;
  };
  const std::vector<Case> cases = {
      {"ready", "bottom panel, top", {550, 494}, {550, 495}, panel_border},
      {"ready", "bottom panel, left", {24, 560}, {25, 560}, panel_border},
      {"ready", "news panel, top", {300, 136}, {300, 137}, panel_border},
      {"ready", "badge, top", {850, 30}, {850, 31}, rim},
      {"ready", "Settings button, top", {1000, 30}, {1000, 31}, header},
      {"ready", "bar track, above", {300, 577}, {300, 576}, rim},
      {"ready", "bar track, left", {49, 585}, {48, 585}, rim},
      {"ready", "PLAY, top", {930, 525}, {930, 526}, play_border},
      {"error", "PLAY disabled, top", {930, 525}, {930, 526}, rim},
      {"settings", "dialog, top", {550, 44}, {550, 45}, panel_border},
      {"settings", "dialog, left", {262, 300}, {263, 300}, panel_border},
  };
  TempDir temp;
  std::map<std::string, Shot> shots;
  for (const Case& c : cases) {
    if (!shots.contains(c.state)) shots.emplace(c.state, screenshot(temp, c.state, "en"));
    const Shot& shot = shots.at(c.state);
    ASSERT_TRUE(shot.picture) << c.state << "\n" << shot.run.err;
    const std::array<int, 3> edge = shot.picture->at(c.edge[0], c.edge[1]);
    const std::array<int, 3> beside = shot.picture->at(c.beside[0], c.beside[1]);
    EXPECT_TRUE(near(edge, c.colour, 6)) << c.what << ": " << text(edge) << " for " << text(c.colour);
    EXPECT_FALSE(near(beside, c.colour, 12)) << c.what << ": beside it " << text(beside);
  }
}

// The Settings dialog stacks a label, its field and 4 more points with the style's item spacing of 8
// between items: from the top of one field to the top of the next, a field's height, the label line
// (14) and 8 + 8 + 4.
TEST_F(WindowTest, TheSettingsDialogSpacesItsFieldsByTheStyle) {
  TempDir temp;
  const Shot shot = screenshot(temp, "settings", "en");
  ASSERT_TRUE(shot.picture) << shot.run.err;
  const Picture& p = *shot.picture;
  const std::array<int, 3> border{138, 106, 62}, well{18, 14, 12};
  struct Field {
    int top, bottom;
  };
  std::vector<Field> fields;  // the three text fields and the two combo boxes, top to bottom
  for (int y = 60; y < 460; ++y) {
    if (!near(p.at(550, y), border, 6) || !near(p.at(550, y + 1), well, 6)) continue;
    int bottom = y + 1;
    while (bottom < p.height - 1 && !near(p.at(550, bottom), border, 6)) ++bottom;
    fields.push_back({y, bottom});
    y = bottom;
  }
  ASSERT_EQ(fields.size(), 5u);
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const int height = fields[i - 1].bottom - fields[i - 1].top + 1;
    EXPECT_EQ(fields[i].top - fields[i - 1].top - height, 14 + 8 + 8 + 4) << "between field " << i - 1 << " and " << i;
  }
}

// A very long valid server address: the badge keeps its dot on show and reaches no further left than
// the news panel's right edge (x 476 in a window 1100 wide), where the picture stays as it is with a
// short address; in Russian as in English.
TEST_F(WindowTest, ALongServerAddressKeepsTheBadgeRightOfTheNewsPanel) {
  const std::string host = std::string(60, 'x') + "." + std::string(60, 'y') + "." + std::string(60, 'z') + ".example";
  const std::array<int, 3> green{132, 196, 110};
  constexpr int kNewsRight = 36 + 440;
  for (const std::string language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    TempDir temp;
    const Shot plain = screenshot(temp, "ready", language);
    ASSERT_TRUE(plain.picture) << plain.run.err;
    RunOptions options;
    options.env = window_env();
    options.timeout = std::chrono::seconds(90);
    const fs::path path = temp.path() / "long.png";
    const RunResult run = run_launcher({"--install-dir", (temp.path() / "install").string(), "--language", language,
                                        "--server", host + ":7777", "--demo", "ready", "--screenshot", path.string()},
                                       options);
    ASSERT_EQ(run.code, 0) << run.err;
    const std::optional<Picture> shot = load_png(path);
    ASSERT_TRUE(shot);
    int dot = -1;
    for (int x = 0; x < 930 && dot < 0; ++x) {
      if (near(shot->at(x, 48), green, 10)) dot = x;
    }
    EXPECT_GE(dot, kNewsRight) << "the badge's dot";
    std::size_t changed = 0;
    for (int y = 25; y < 90; ++y) {
      for (int x = 0; x < kNewsRight; ++x) changed += near(shot->at(x, y), plain.picture->at(x, y), 3) ? 0 : 1;
    }
    EXPECT_EQ(changed, 0u) << "pixels left of the news panel's right edge";
  }
}

// ---- The dialogs and PLAY with real input, continued ---------------------------------------------

// Whether the launcher's first update run has ended (logged in `install`) within two minutes.
bool first_run_ended(const fs::path& install) {
  return wait_until([&] { return !log_lines(install, "update run ").empty(); }, std::chrono::seconds(120));
}

std::unique_ptr<LiveWindow> WindowTest::settled_window(const fs::path& install) {
  write_file(install / "launcher.toml", settings_body("http://127.0.0.1:9", "127.0.0.1:1"));
  std::unique_ptr<LiveWindow> window =
      open_window({"--install-dir", install.string(), "--no-self-update", "--language", "en"}, logging_window_env());
  if (window && !first_run_ended(install)) {
    ADD_FAILURE() << "no first run";
    return nullptr;
  }
  return window;
}

// Escape while a drop-down list of the Settings dialog is open closes only the list: the dialog stays
// with what was typed, and a Save then writes it.
TEST_F(WindowTest, EscapeInAnOpenListClosesOnlyTheList) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const fs::path settings = install / "launcher.toml";
  const std::unique_ptr<LiveWindow> window = settled_window(install);
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  Input input(id, install);
  const std::pair<std::array<int, 2>, std::string> lists[] = {{at::kLanguageCombo, "127.0.0.1:2"},
                                                              {at::kAfterPlayCombo, "127.0.0.1:3"}};
  // The whole edit is repeated until it is saved, which it never is when Escape closes the dialog
  // rather than the list.
  for (const auto& [combo, server] : lists) {
    SCOPED_TRACE(server);
    EXPECT_TRUE(wait_until(
        [&] {
          input.click(at::kSettingsButton);
          input.replace_text(at::kServerField, server);
          input.click(combo);
          input.key("Escape");
          input.click(at::kSave);
          return read_file(settings).find("\"" + server + "\"") != std::string::npos;
        },
        std::chrono::seconds(120)))
        << read_file(settings);
  }
}

// Whether `live` shows what `golden` does where the Settings dialog's frame and its backdrop lie: the
// dialog's fill right of its title, and the background beside and above the dialog.
bool looks_like(const Picture& live, const Picture& golden) {
  constexpr std::array<std::array<int, 2>, 3> kPoints{{{800, 100}, {1000, 300}, {900, 200}}};
  return live.width == golden.width && live.height == golden.height &&
         std::all_of(kPoints.begin(), kPoints.end(),
                     [&](const auto& p) { return near(live.at(p[0], p[1]), golden.at(p[0], p[1]), 6); });
}

// An instant click or key, xdotool's press and release in one burst with nothing after it, is taken and
// drawn: in a demo window, which draws only when asked to, a click on Settings shows the dialog, and a
// click on Cancel or a tap of Escape closes it; each a few times.
TEST_F(WindowTest, InstantClicksAndKeysAreTakenAndDrawnWithoutFurtherInput) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const std::optional<Picture> ready = load_png(golden_path({"ready", "en"}));
  const std::optional<Picture> dialog = load_png(golden_path({"settings", "en"}));
  ASSERT_TRUE(ready && dialog);
  const std::unique_ptr<LiveWindow> window =
      open_window({"--install-dir", install.string(), "--language", "en", "--demo", "ready"}, logging_window_env());
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  Input input(id, install);
  (void)x_tool("xdotool", {"windowfocus", "--sync", id});
  const auto shows = [&](const Picture& golden) {
    return wait_until(
        [&] {
          const std::optional<Picture> live = window_picture(id);
          return live && looks_like(*live, golden);
        },
        std::chrono::seconds(120));
  };
  ASSERT_TRUE(shows(*ready));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    input.instant_click(at::kSettingsButton);
    ASSERT_TRUE(shows(*dialog)) << "a click on Settings showed no dialog";
    input.instant_click(at::kCancel);
    ASSERT_TRUE(shows(*ready)) << "a click on Cancel left the dialog shown";
    input.instant_click(at::kSettingsButton);
    ASSERT_TRUE(shows(*dialog)) << "a click on Settings showed no dialog";
    input.instant_key("Escape");
    ASSERT_TRUE(shows(*ready)) << "Escape left the dialog shown";
  }
}

// An instant Backspace at the end of a text field deletes one character: Save then writes the text
// less its last character; a few times.
TEST_F(WindowTest, AnInstantBackspaceDeletesOneCharacter) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const fs::path settings = install / "launcher.toml";
  const std::unique_ptr<LiveWindow> window = settled_window(install);
  ASSERT_TRUE(window);
  Input input(window->id, install);
  for (const std::string server : {"127.0.0.1:20", "127.0.0.1:31", "127.0.0.1:42"}) {
    SCOPED_TRACE(server);
    input.click(at::kSettingsButton);
    input.replace_text(at::kServerField, server + "9");
    input.instant_key("BackSpace");
    input.click(at::kSave);
    EXPECT_TRUE(
        wait_until([&] { return read_file(settings).find("server = \"" + server + "\"\n") != std::string::npos; },
                   std::chrono::seconds(120)))
        << read_file(settings);
  }
}

// A language picked in the list renames the window by itself, with no further input: the frame after
// the preview is drawn at once. (A demo window draws nothing unless asked to.) Russian is picked first,
// with the pointer moved afterwards, until the title shows that the window takes clicks; then English
// alone.
TEST_F(WindowTest, APickedLanguageRenamesTheWindowWithoutFurtherInput) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const std::unique_ptr<LiveWindow> window =
      open_window({"--install-dir", install.string(), "--language", "en", "--demo", "settings"}, logging_window_env());
  ASSERT_TRUE(window);
  const std::string& id = window->id;
  const auto title_is = [&](const std::string& title) {
    return run_program("/usr/bin/xprop", {"-id", id, "_NET_WM_NAME"}, x_tool_options()).out ==
           "_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"\n";
  };
  Input input(id, install);
  ASSERT_TRUE(wait_until(
      [&] {
        input.click(at::kLanguageCombo);
        input.click(at::kRussianEntry);
        input.click(at::kDialogTitle);
        return title_is("Tesmir Online \xE2\x80\x94 \xD0\xBB\xD0\xB0\xD1\x83\xD0\xBD\xD1\x87\xD0\xB5\xD1\x80");
      },
      std::chrono::seconds(120)));
  input.click(at::kLanguageCombo);
  input.click(at::kEnglishEntry);
  EXPECT_TRUE(wait_until([&] { return title_is("Tesmir Online \xE2\x80\x94 Launcher"); }, std::chrono::seconds(20)));
}

// PLAY clicked again and again with "keep": a click within 2 s of a start starts nothing (the log says
// so), every game that was started is the one its log line announced, and each ended game is reaped
// while the launcher runs on: none stays a zombie.
TEST_F(WindowTest, RepeatedPlayClicksStartOneGameAndEndedGamesAreReaped) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const fs::path games = temp.path() / "games";
  fs::create_directories(games);
  // Each game records its process id in a file named after it, written whole under another name first.
  auto nginx =
      serve_client(temp.path(), "#!/bin/sh\nrecord='" + games.string() +
                                    "/game.'$$\necho $$ > \"$record.tmp\" && mv \"$record.tmp\" \"$record\"\n");
  ASSERT_TRUE(nginx.has_value()) << nginx.error();
  write_file(install / "launcher.toml", "after_play = \"keep\"\n");
  const std::unique_ptr<LiveWindow> window =
      open_window(live_args(install, nginx->base_url(), "en"), logging_window_env());
  ASSERT_TRUE(window);
  ASSERT_TRUE(first_run_ended(install)) << "no first run";
  const std::string& id = window->id;

  // Three quick clicks at a time, until one of them is refused.
  ASSERT_TRUE(wait_until(
      [&] {
        (void)run_program("/usr/bin/xdotool",
                          {"mousemove", "--window", id, at::text(at::kPlay)[0], at::text(at::kPlay)[1], "click",
                           "--repeat", "3", "--delay", "150", "1"},
                          x_tool_options());
        return !log_lines(install, "game start skipped").empty();
      },
      std::chrono::seconds(120)));
  // A click of the last batch may still start a game after the refusal: every start that the log
  // announces has its game's record once the window has settled.
  const auto starts = [&] { return log_lines(install, "starting the game").size(); };
  EXPECT_GE(starts(), 1u);
  const auto recorded = [&] {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator(games)) {
      if (entry.path().extension() != ".tmp") pids.push_back(std::stoi(read_file(entry.path())));
    }
    return pids;
  };
  ASSERT_TRUE(wait_until([&] { return recorded().size() == starts(); }, std::chrono::seconds(120)))
      << recorded().size() << " games recorded, " << starts() << " starts logged";
  for (const pid_t pid : recorded()) {
    EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, std::chrono::seconds(120)))
        << "game " << pid << " is " << read_file("/proc/" + std::to_string(pid) + "/stat");
  }
  EXPECT_EQ(window->launcher.wait_for_exit(std::chrono::milliseconds(0)), std::nullopt);
}

// In demo mode PLAY starts nothing, not even a client that happens to lie where the demo release's
// would: it logs so and then does its after-play action ("close" ends the launcher).
TEST_F(WindowTest, DemoPlayStartsNoGame) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const fs::path played = temp.path() / "played";
  write_file(install / "launcher.toml", "after_play = \"close\"\n");
  write_file(install / "client" / "tsm_game.exe", recording_client(played), true);
  const std::unique_ptr<LiveWindow> window =
      open_window({"--install-dir", install.string(), "--language", "en", "--demo", "ready"}, logging_window_env());
  ASSERT_TRUE(window);
  ASSERT_EQ(click_play_until_exit(*window, std::chrono::seconds(120)), 0);
  EXPECT_EQ(log_lines(install, "demo mode: no game is started").size(), 1u);
  EXPECT_TRUE(log_lines(install, "starting the game").empty());
  EXPECT_FALSE(fs::exists(played));
}

}  // namespace
}  // namespace tsm_e2e
