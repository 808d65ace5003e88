// The window of the Windows launcher (launcher.exe of the Windows build) under Wine, each test on an
// Xvfb of its own: every demo state in English and Russian against the Linux window's goldens, the
// window's title, sizes and icon as the X server reports them and Alt+F4 ending it, PLAY starting the
// Windows game stand-in, the Settings dialog's Cancel, Save and "Open install folder" driven by
// xdotool, and a live window installing a release from nginx and showing it offline without it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "picture.hpp"
#include "nginx_server.hpp"
#include "tls_server/fake_game_server.hpp"
#include "wine_support.hpp"

extern char** environ;

namespace tsm_e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

const fs::path kGoldenDir = TSM_WINDOW_GOLDEN_DIR;
// How long a test waits for one condition: far beyond what it takes, within the test's 60 s limit.
constexpr auto kWait = std::chrono::seconds(40);

// Waits for `done`, checking every 100 ms; false after `limit`.
bool wait_until(const std::function<bool()>& done, Clock::duration limit = kWait) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A program running beside the test, with the test's environment and `env` (which wins); killed and
// reaped when the value goes away. `pass_fd` stays open in it; its standard output goes nowhere, and so
// does its standard error when `quiet`.
class Spawned {
 public:
  Spawned(const std::string& program, const std::vector<std::string>& args, const Env& env = {}, int pass_fd = -1,
          bool quiet = false) {
    std::vector<std::string> arg_texts{program};
    arg_texts.insert(arg_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const bool overridden =
          std::any_of(env.begin(), env.end(), [&](const auto& pair) { return entry.starts_with(pair.first + "="); });
      if (!overridden) env_texts.emplace_back(entry);
    }
    for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
    const auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> out;
      for (std::string& text : texts) out.push_back(text.data());
      out.push_back(nullptr);
      return out;
    };
    std::vector<char*> argv = pointers(arg_texts);
    std::vector<char*> envp = pointers(env_texts);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (pass_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, pass_fd, pass_fd);  // clears FD_CLOEXEC
    if (::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] bool started() const { return pid_ > 0; }

  // The exit code once the program has ended within `limit`.
  [[nodiscard]] std::optional<int> exit_code(Clock::duration limit) {
    std::optional<int> code;
    (void)wait_until(
        [&] {
          int status = 0;
          if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          pid_ = -1;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return code;
  }

 private:
  pid_t pid_ = -1;
};

// This test's Xvfb, on the display it picks itself (one per test process), without auto-repeat: a key
// held across slow frames types nothing more.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    server_.emplace("Xvfb",
                    std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                                             "-nolisten", "tcp", "-noreset", "-r"},
                    Env{}, fds[1], true);
    ::close(fds[1]);
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char buffer[16];
    ssize_t got = 1;
    while (got > 0 && number.find('\n') == std::string::npos && ::poll(&ready, 1, 60'000) > 0) {
      got = ::read(fds[0], buffer, sizeof buffer);
      if (got > 0) number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
  }
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  std::optional<Spawned> server_;
  std::string display_;
};

const std::string& display() {
  static const XServer server;
  return server.display();
}

// The environment of the window (Mesa's software OpenGL through Wine's opengl32), logging its events
// and each input callback and frame to its install folder.
Env window_env() {
  Env env = wine_env();
  env.insert(
      env.end(),
      {{"DISPLAY", display()}, {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"LAUNCHER_LOG", "info,launcher::gui::input=trace"}});
  return env;
}

RunResult x_tool(const std::string& tool, const std::vector<std::string>& args) {
  RunOptions options;
  options.env = {{"DISPLAY", display()}};
  options.timeout = std::chrono::seconds(20);
  return run_program("/usr/bin/" + tool, args, options);
}

// The id of the launcher's top-level window (found by its title), or "" when none appears in time.
std::string find_window() {
  std::string id;
  (void)wait_until([&] {
    const RunResult found = x_tool("xdotool", {"search", "--onlyvisible", "--name", "^Tesmir Online"});
    if (found.code == 0 && !found.out.empty()) id = found.out.substr(0, found.out.find('\n'));
    return !id.empty();
  });
  return id;
}

// A window of launcher.exe, started with `args` (the program's environment: window_env() and `env`).
class Window {
 public:
  Window(const fs::path& exe, std::vector<std::string> args, const Env& env = {})
      : process_(wine_program().string(), with_program(exe, std::move(args)), merged(env)) {}

  [[nodiscard]] bool started() const { return process_.started(); }
  [[nodiscard]] std::optional<int> exit_code(Clock::duration limit = kWait) { return process_.exit_code(limit); }

 private:
  static std::vector<std::string> with_program(const fs::path& exe, std::vector<std::string> args) {
    args.insert(args.begin(), exe.string());
    return args;
  }
  static Env merged(const Env& env) {
    Env all = window_env();
    all.insert(all.end(), env.begin(), env.end());
    return all;
  }
  Spawned process_;
};

// --- Pictures ------------------------------------------------------------------------------------

// The areas of the goldens that this comparison leaves out: what moves with time (the status row's
// spinner, the busy bar, the badge's spinner) and the Settings dialog's about line, which names the
// test's install folder.
struct Box {
  int x0, y0, x1, y1;
  [[nodiscard]] bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
constexpr std::array<Box, 3> kMoving = {Box{40, 512, 76, 544}, Box{44, 574, 784, 596}, Box{740, 34, 790, 62}};
constexpr Box kAboutLine{288, 556, 812, 592};

// The pixels of `shot` that differ from `golden` by more than `tolerance` in a channel, outside the
// boxes left out.
std::size_t differing_pixels(const Picture& shot, const Picture& golden, bool settings, int tolerance) {
  std::size_t differing = 0;
  for (int y = 0; y < golden.height; ++y) {
    for (int x = 0; x < golden.width; ++x) {
      const bool left_out = std::any_of(kMoving.begin(), kMoving.end(), [&](const Box& b) { return b.holds(x, y); }) ||
                            (settings && kAboutLine.holds(x, y));
      if (!left_out && !near(golden.at(x, y), shot.at(x, y), tolerance)) ++differing;
    }
  }
  return differing;
}

// --- Demo states ---------------------------------------------------------------------------------

struct DemoShot {
  std::string state;
  std::string language;
};

void PrintTo(const DemoShot& shot, std::ostream* out) { *out << shot.state << "-" << shot.language; }

std::vector<DemoShot> every_demo_shot() {
  std::vector<DemoShot> shots;
  for (const std::string language : {"en", "ru"}) {
    for (const std::string state :
         {"checking", "downloading", "ready", "offline", "error", "settings", "public_offer", "Ready"}) {
      shots.push_back({state, language});
    }
  }
  return shots;
}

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
  options.env = window_env();
  options.timeout = kWait;
  const RunResult run =
      run_windows(windows_launcher(),
                  {"--install-dir", windows_path(temp.path() / "install"), "--language", GetParam().language, "--demo",
                   GetParam().state, "--screenshot", windows_path(shot_path)},
                  options);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::optional<Picture> shot = load_png(shot_path);
  const std::optional<Picture> golden = load_png(kGoldenDir / (what + ".png"));
  ASSERT_TRUE(shot && golden);
  ASSERT_EQ(shot->width, golden->width);
  ASSERT_EQ(shot->height, golden->height);
  const std::size_t differing = differing_pixels(*shot, *golden, GetParam().state == "settings", 40);
  if (differing > static_cast<std::size_t>(golden->width) * golden->height / 1000) {
    const fs::path kept = fs::temp_directory_path() / ("tsm-wine-window-" + what + ".png");
    fs::copy_file(shot_path, kept, fs::copy_options::overwrite_existing);
    ADD_FAILURE() << differing << " pixels differ from the golden; this run's picture is " << kept;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDemoState, WineDemoState, ::testing::ValuesIn(every_demo_shot()),
                         [](const ::testing::TestParamInfo<DemoShot>& info) {
                           return info.param.state + "_" + info.param.language;
                         });

// --- The window itself ---------------------------------------------------------------------------

class WineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(fs::exists(windows_launcher())) << windows_launcher() << " is missing: make windows";
    ASSERT_TRUE(fs::exists(fake_game())) << fake_game() << " is missing: make windows";
    // The pointer waits outside the window, so that no picture shows a hovered widget.
    (void)x_tool("xdotool", {"mousemove", "1270", "790"});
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
  const std::string id = find_window();
  ASSERT_FALSE(id.empty()) << "no window titled Tesmir Online";
  RunResult icon;
  EXPECT_TRUE(wait_until([&] {
    icon = x_tool("xprop", {"-id", id, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
    return icon.out.find("256, 256, ") != std::string::npos;
  })) << icon.out.substr(0, 200);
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

// --- Input ---------------------------------------------------------------------------------------

// The window's records of its input callbacks and frames, in their order: "input kind=..." and "frame".
std::vector<std::string> input_records(const fs::path& install) {
  constexpr std::string_view kTag = "launcher::gui::input: ";
  std::vector<std::string> found;
  std::istringstream in(read_file(install / ".launcher" / "launcher.log"));
  for (std::string line; std::getline(in, line);) {
    if (const std::size_t at = line.find(kTag); at != std::string::npos) found.push_back(line.substr(at + kTag.size()));
  }
  return found;
}

// The lines of the launcher's log that hold `text`.
std::size_t log_count(const fs::path& install, const std::string& text) {
  std::size_t count = 0;
  std::istringstream in(read_file(install / ".launcher" / "launcher.log"));
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  return count;
}

// xdotool in step with the window: each command waits until the window's log shows its input taken
// (`count` callbacks of `kind` after the records there were before) and two frames after it, the first
// of which read it; no input is lost between frames however slow they are.
class Input {
 public:
  Input(std::string window, fs::path install) : window_(std::move(window)), install_(std::move(install)) {
    EXPECT_TRUE(wait_until([&] {
      const std::vector<std::string> records = input_records(install_);
      return std::find(records.begin(), records.end(), "frame") != records.end();
    })) << "the window drew no frame";
  }
  // A click; `last`: the click ends the window, so the release is not waited for.
  void click(std::array<int, 2> where, bool last = false) {
    if (where != pointer_) {
      run({"mousemove", "--window", window_, std::to_string(where[0]), std::to_string(where[1])}, "cursor", 1);
      pointer_ = where;
    }
    run({"mousedown", "1"}, "button", 1);
    if (last) {
      (void)x_tool("xdotool", {"mouseup", "1"});
    } else {
      run({"mouseup", "1"}, "button", 1);
    }
  }
  // Clicks into a text field and replaces its text with ASCII `text`. The keys go to the X window with
  // the input focus, which no window manager moves here: the window takes it first.
  void replace_text(std::array<int, 2> field, const std::string& text) {
    (void)x_tool("xdotool", {"windowfocus", "--sync", window_});
    click(field);
    run({"keydown", "ctrl+a"}, "key", 2);
    run({"keyup", "ctrl+a"}, "key", 2);
    run({"type", "--delay", "30", text}, "char", text.size());
  }

 private:
  void run(const std::vector<std::string>& args, const std::string& kind, std::size_t count) const {
    const std::size_t from = input_records(install_).size();
    (void)x_tool("xdotool", args);
    EXPECT_TRUE(wait_until([&] { return taken(input_records(install_), from, kind, count); }))
        << "the window did not take xdotool " << args.front();
  }
  static bool taken(const std::vector<std::string>& records, std::size_t from, const std::string& kind,
                    std::size_t count) {
    std::size_t seen = 0;
    std::size_t frames = 0;
    for (std::size_t i = from; i < records.size(); ++i) {
      if (seen < count) {
        seen += records[i] == "input kind=" + kind;
      } else {
        frames += records[i] == "frame";
      }
    }
    return seen == count && frames >= 2;
  }
  std::string window_;
  fs::path install_;
  std::array<int, 2> pointer_{-1, -1};
};

// Where the frame and the Settings dialog put their controls in the 1100 by 660 window, in English.
namespace at {
constexpr std::array<int, 2> kPlay{930, 565};
constexpr std::array<int, 2> kSettingsButton{1000, 50};
constexpr std::array<int, 2> kChannelField{550, 286};
constexpr std::array<int, 2> kOpenFolder{360, 477};
constexpr std::array<int, 2> kSave{761, 526};
constexpr std::array<int, 2> kCancel{660, 526};
}  // namespace at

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
  const std::string id = find_window();
  ASSERT_FALSE(id.empty()) << "no window titled Tesmir Online";
  ASSERT_TRUE(wait_until([&] { return log_count(install, "update run done") == 1; }));
  Input input(id, install);
  input.click(at::kPlay, true);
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
  const std::string id = find_window();
  ASSERT_FALSE(id.empty()) << "no window titled Tesmir Online";
  Input input(id, install);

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
  EXPECT_TRUE(wait_until([&] { return read_file(settings).ends_with(body); })) << read_file(settings);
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
    options.env = window_env();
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
  for (auto& [name, value] : window_env()) {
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

// A copy of launcher.exe in a folder that also holds a DLL that records its loading under each name of
// kPlantedNames (and that is the current folder): neither the console (--version) nor a window (a demo
// screenshot, which loads OpenGL, GLFW's DLLs and the TLS code's) loads any of them. The planted file
// does record its loading, as rundll32 shows when it loads one by its path.
TEST(WinePlantedDlls, NoneBesideTheLauncherIsLoaded) {
  ASSERT_FALSE(display().empty()) << "Xvfb did not start";
  ASSERT_TRUE(fs::exists(planted_dll())) << planted_dll() << " is missing: make windows";
  TempDir temp;
  const fs::path folder = temp.path() / "Downloads";
  write_file(folder / "launcher.exe", read_file(windows_launcher()));
  for (const std::string_view name : kPlantedNames) {
    write_file(folder / (std::string(name) + ".dll"), read_file(planted_dll()));
  }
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
