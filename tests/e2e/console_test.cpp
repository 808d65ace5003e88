// The launcher as a whole program: command lines, start-up failures and every console option against
// nginx and the fake game server on 127.0.0.1, with releases published by release-tool.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "nginx_server.hpp"
#include "tls_server/fake_game_server.hpp"

namespace tsm_e2e {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kDash = "\xE2\x80\x94";
const std::string kDot = "\xC2\xB7";

std::string header(const fs::path& install, const std::string& patch_url) {
  return "launcher 0.4.0 " + kDot + " install " + install.string() + " " + kDot + " patch " + patch_url + " (stable)";
}

// --- Command lines and start-up ----------------------------------------------------------------

TEST(CommandLine, HelpVersionUsageErrorsAndStartupFailures) {
  TempDir temp;
  const std::string dir = (temp.path() / "install").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_prefix;  // the whole standard output must begin with it ("" = must be empty)
    std::string err_prefix;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Tesmir Online launcher: updates the game and starts it\n", ""},
      {{"-h", "--install-dir", dir}, 0, "Tesmir Online launcher", ""},
      {{"--version"}, 0, "launcher 0.4.0\n", ""},
      {{"-V"}, 0, "launcher 0.4.0\n", ""},
      {{"--check", "--update"}, 2, "", "error: the argument '--check' cannot be used with '--update'\n"},
      {{"--check", "--check"}, 2, "", "error: the argument '--check' cannot be used multiple times\n"},
      {{"--channel", "a", "--channel", "b"}, 2, "", "error: "},
      {{"--server"}, 2, "", "error: "},
      {{"--server", "--check"}, 2, "", "error: a value is required for '--server <HOST:PORT>' but none was supplied\n"},
      {{"--language=", "--language=ru", "--check"}, 2, "", "error: "},
      {{"--status=yes"}, 2, "", "error: unexpected value 'yes' for '--status'"},
      {{"--frobnicate"}, 2, "", "error: "},
      {{"--play", "word"}, 2, "", "error: unexpected argument 'word' found"},
      {{"--language", "xyz", "--check"},
       2,
       "",
       "error: invalid value 'xyz' for '--language <LANG>': expected \"auto\" or a two-letter code like \"ru\" "
       "(got \"xyz\")\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = run_launcher(c.args);
    const std::string what = c.args.front();
    EXPECT_EQ(result.code, c.code) << what << "\n" << result.err;
    if (c.out_prefix.empty()) {
      EXPECT_EQ(result.out, "") << what;
    } else {
      EXPECT_TRUE(result.out.starts_with(c.out_prefix)) << what << ": " << result.out;
    }
    EXPECT_TRUE(result.err.starts_with(c.err_prefix)) << what << ": " << result.err;
    if (c.code == 2) {
      EXPECT_NE(result.err.find("\nUsage: launcher [OPTIONS]"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("--help"), std::string::npos);
    }
  }
  EXPECT_FALSE(fs::exists(dir));  // help and usage errors create nothing

  // Hidden options are accepted.
  const RunResult hidden = run_launcher({"--install-dir", dir, "--demo", "ready", "--screenshot", "x.png",
                                         "--self-updated", "--no-self-update", "--status", "--server", "127.0.0.1:1"});
  EXPECT_EQ(hidden.code, 4) << hidden.err;

  // Start-up failures: one line on standard error, exit code 1.
  write_file(temp.path() / "plain-file", "x");
  const RunResult blocked = run_launcher({"--install-dir", (temp.path() / "plain-file" / "sub").string(), "--check"});
  EXPECT_EQ(blocked.code, 1);
  EXPECT_EQ(blocked.out, "");
  EXPECT_EQ(blocked.err,
            "launcher: cannot create " + (temp.path() / "plain-file" / "sub").string() + ": Not a directory\n");

  // An empty --language= asks for the automatic language.
  const RunResult automatic =
      run_launcher({"--install-dir", dir, "--language=", "--status", "--server", "127.0.0.1:1"});
  EXPECT_EQ(automatic.code, 4) << automatic.err;

  const RunResult bad_server = run_launcher({"--install-dir", dir, "--server", "nohost", "--status"});
  EXPECT_EQ(bad_server.code, 1);
  EXPECT_EQ(bad_server.err, "launcher: invalid command-line setting: server must be host:port (got \"nohost\")\n");
  // The command line's server and patch server pass the settings checks: one port rule, bounded lengths.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused_overrides = {
      {{"--server", "localhost:+80"}, "server port is not a number 1-65535: \"localhost:+80\""},
      {{"--server", "127.0.0.1:07777"}, "server port is not a number 1-65535: \"127.0.0.1:07777\""},
      {{"--server", "127.0.0.1:0"}, "server port must not be 0: \"127.0.0.1:0\""},
      {{"--server", std::string(300, 'a') + ":80"}, "server is too long: 303 bytes, at most 261"},
      {{"--patch-url", "http://" + std::string(3000, 'a')}, "patch URL is too long: 3007 bytes, at most 2048"},
  };
  for (const auto& [override_args, message] : refused_overrides) {
    std::vector<std::string> args = {"--install-dir", dir, "--status"};
    args.insert(args.end(), override_args.begin(), override_args.end());
    const RunResult refused = run_launcher(args);
    EXPECT_EQ(refused.code, 1) << message;
    EXPECT_EQ(refused.err, "launcher: invalid command-line setting: " + message + "\n");
    EXPECT_EQ(refused.out, "");
  }

  // No console option and no display: the window cannot open.
  RunOptions no_display;
  no_display.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  const RunResult window = run_launcher({"--install-dir", dir}, no_display);
  EXPECT_EQ(window.code, 1);
  EXPECT_EQ(window.out, "");
  EXPECT_TRUE(window.err.starts_with("launcher: cannot open the window: ")) << window.err;
}

TEST(CommandLine, ClosedStandardStreamsAndABrokenPipeDoNotCrash) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  // Standard output closed before the exec (the shell's >&-): the console lines must not end up in a
  // file that the launcher opens later, such as its log.
  const RunResult closed = run_program(
      "/bin/sh", {"-c", "\"$0\" --install-dir \"$1\" --status --server 127.0.0.1:1 >&- <&-; echo \"code $?\"",
                  launcher_path().string(), install.string()});
  EXPECT_EQ(closed.out, "code 4\n") << closed.err;
  const std::string log = read_file(install / ".launcher" / "launcher.log");
  EXPECT_NE(log.find("launcher start"), std::string::npos);
  EXPECT_EQ(log.find("offline"), std::string::npos) << log;

  // A reader that is gone before the launcher writes: the write fails, the process does not die.
  const RunResult piped =
      run_program("/bin/sh", {"-c", "( \"$0\" --help; echo \"code $?\" >&2 ) | true", launcher_path().string()});
  EXPECT_EQ(piped.err, "code 0\n");
}

TEST(CommandLine, FoldersThatOtherUsersCanChangeAreRefused) {
  TempDir temp;
  const fs::path install = fs::canonical(temp.path()) / "install";
  const std::vector<std::string> status = {"--install-dir", install.string(), "--status", "--server", "127.0.0.1:1"};
  struct Case {
    fs::path folder;
    fs::perms mode;
    std::string octal;
    std::string extra;  // said of the sticky bit
  };
  const std::string user = std::to_string(::geteuid());
  const std::vector<Case> cases = {
      {install, fs::perms(0757), "0757", ""},
      {install, fs::perms(01777), "1777", "; the sticky bit is not enough for the launcher's own folders"},
      {install / "client", fs::perms(0777), "0777", ""},
      {install / ".launcher", fs::perms(0707), "0707", ""},
      {install / ".launcher" / "downloads", fs::perms(0703), "0703", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    fs::create_directories(c.folder);
    fs::permissions(c.folder, c.mode);
    const RunResult refused = run_launcher(status);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "launcher: unsafe permissions on " + c.folder.string() +
                               ": other users may write to it (owner " + user + ", mode " + c.octal + ")" + c.extra +
                               "; run: chmod go-w '" + c.folder.string() + "'\n");
    fs::permissions(c.folder, fs::perms(0755));
    EXPECT_EQ(run_launcher(status).code, 4);
  }
  // A shared folder of root with the sticky bit above the install folder is fine.
  if (::geteuid() == 0) {
    fs::permissions(install.parent_path(), fs::perms(01777));
    EXPECT_EQ(run_launcher(status).code, 4);
    fs::permissions(install.parent_path(), fs::perms(0700));
  }

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_EQ(::chown((install / ".launcher").c_str(), 65534, 65534), 0);
  const RunResult foreign = run_launcher(status);
  EXPECT_EQ(foreign.code, 1);
  EXPECT_EQ(foreign.err, "launcher: unsafe owner of " + (install / ".launcher").string() +
                             ": it belongs to user 65534 (mode 0700), not to user 0 running the launcher; run the "
                             "launcher as the owner (user 65534) instead\n");
}

// --- Settings files ----------------------------------------------------------------------------

TEST(Settings, DefaultFileByteForByteAndProblemsAsWarnings) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  const RunResult first = run_launcher({"--install-dir", install.string(), "--status", "--server", "127.0.0.1:1"});
  EXPECT_EQ(first.code, 4) << first.err;
  const std::string expected =
      "# Launcher settings (edited by the launcher's Settings dialog; hand edits are fine too).\n"
      "# patch_url  = patch server base URL (manifest at <patch_url>/<channel>/manifest.json)\n"
      "# channel    = release channel (stable, beta, ...)\n"
      "# server     = game server host:port, passed to the game as --server\n"
      "# after_play = \"minimize\" | \"close\" | \"keep\"\n"
      "# language   = \"auto\" (follow the system) | \"en\" | \"ru\"; an explicit choice is also passed to the game\n"
      "# keep_local_server = true: don't offer the public server again (only written when set)\n"
      "\n"
      "patch_url = \"" TSM_E2E_PUBLIC_PATCH_URL
      "\"\n"
      "channel = \"stable\"\n"
      "server = \"" TSM_E2E_PUBLIC_SERVER
      "\"\n"
      "after_play = \"minimize\"\n"
      "language = \"auto\"\n";
  EXPECT_EQ(read_file(install / "launcher.toml"), expected);
  // The overrides of that run were not written.
  EXPECT_EQ(read_file(install / "launcher.toml").find("127.0.0.1:1"), std::string::npos);

  struct Case {
    std::string content;
    std::string warning_prefix;  // "" = no warning
  };
  const fs::path settings = temp.path() / "custom.toml";
  const std::vector<Case> cases = {
      {"channel = \"stable\"\nunknown_key = 3\n[extra]\nx = 1\n", ""},
      {"channel = \n", "warning: " + settings.string() + " is not valid: TOML parse error at line 1, column"},
      {"after_play = \"Close\"\n", "warning: " + settings.string() + " is not valid: TOML parse error at line 1"},
      {"keep_local_server = \"yes\"\n", "warning: " + settings.string() + " is not valid: "},
      {"server = \"nohost\"\n", "warning: server must be host:port (got \"nohost\") (using defaults)"},
      {"patch_url = \"ftp://x\"\n",
       "warning: patch URL must start with http:// or https:// (got \"ftp://x\") (using defaults)"},
      {"\xff\xfe = 1\n",
       "warning: cannot read " + settings.string() + ": stream did not contain valid UTF-8 (using defaults)"},
  };
  for (const Case& c : cases) {
    write_file(settings, c.content);
    const RunResult result = run_launcher(
        {"--install-dir", install.string(), "--config", settings.string(), "--status", "--server", "127.0.0.1:1"});
    EXPECT_EQ(result.code, 4) << c.content;
    if (c.warning_prefix.empty()) {
      EXPECT_TRUE(result.out.starts_with("server 127.0.0.1:1: offline: ")) << result.out;
    } else {
      EXPECT_TRUE(result.out.starts_with(c.warning_prefix)) << c.content << "\n" << result.out;
      EXPECT_NE(result.out.find("(using defaults)\nserver 127.0.0.1:1: offline: "), std::string::npos) << result.out;
    }
    EXPECT_EQ(read_file(settings), c.content);  // never rewritten
  }

  // The development servers in the file: the note on the public servers.
  write_file(settings, "patch_url = \"http://127.0.0.1:8088\"\nserver = \"127.0.0.1:7777\"\n");
  const RunResult noted = run_launcher({"--install-dir", install.string(), "--config", settings.string(), "--status"});
  EXPECT_EQ(noted.code, 4);
  EXPECT_TRUE(noted.out.starts_with(
      "note: settings use this PC's servers; this launcher's public server is " TSM_E2E_PUBLIC_SERVER
      " (patches " TSM_E2E_PUBLIC_PATCH_URL ") " +
      kDash + " switch in the launcher's Settings, or pass --server / --patch-url\n"))
      << noted.out;
}

// The player of the tests that run the launcher as a player who is not root: uid and gid 54321, an id
// that no account has, when the tests run as root; else the user running them.
constexpr uid_t kPlayer = 54321;

// The launcher run as the player: when the tests run as root, through setpriv as kPlayer without any
// supplementary group; else as this user.
RunResult run_launcher_as_player(const std::vector<std::string>& args) {
  if (::geteuid() != 0) return run_launcher(args);
  const std::string id = std::to_string(kPlayer);
  std::vector<std::string> words = {"--reuid=" + id, "--regid=" + id, "--clear-groups", launcher_path().string()};
  words.insert(words.end(), args.begin(), args.end());
  return run_program("setpriv", words);
}

// A settings file that an older build left for every local user to read in the player's install
// folder is the player's alone after one start, with its content unchanged; the log says so once. Run
// by root, root's own file keeps its mode.
TEST(Settings, AFileOthersCouldReadIsMadePrivateAtTheFirstStart) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  fs::create_directories(install);
  const fs::path settings = install / "launcher.toml";
  const std::string content = "patch_url = \"http://user:secret@127.0.0.1:1/\"\nchannel = \"beta\"\n";
  write_file(settings, content);
  ASSERT_EQ(::chmod(settings.c_str(), 0644), 0);
  const std::vector<std::string> status = {"--install-dir", install.string(), "--status", "--server", "127.0.0.1:1"};
  const auto mode = [&] {
    struct stat st {};
    return ::lstat(settings.c_str(), &st) == 0 ? st.st_mode & 07777 : 01;
  };
  if (::geteuid() == 0) {
    const RunResult roots = run_launcher(status);
    EXPECT_EQ(roots.code, 4) << roots.out << roots.err;
    EXPECT_EQ(mode(), 0644u);
    // The install folder, and all that root's run made in it, becomes the player's.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(install.c_str(), kPlayer, kPlayer), 0);
    for (const auto& entry : fs::recursive_directory_iterator(install)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kPlayer, kPlayer), 0) << entry.path();
    }
  }
  const std::string before = read_file(install / ".launcher" / "launcher.log");
  for (int start = 0; start < 2; ++start) {
    const RunResult result = run_launcher_as_player(status);
    EXPECT_EQ(result.code, 4) << result.out << result.err;
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(read_file(settings), content);
  }
  const std::string log = read_file(install / ".launcher" / "launcher.log").substr(before.size());
  const auto first = log.find("settings file made private");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("was=0644", first), std::string::npos) << log;
  EXPECT_EQ(log.find("settings file made private", first + 1), std::string::npos) << log;
  EXPECT_EQ(before.find("settings file made private"), std::string::npos) << before;
}

// Only a small regular file that nobody but the player (or root) can change is read as the settings:
// anything else is reported, the defaults are used, the run goes on at once and the file stays as it is.
TEST(Settings, AnUnsafeSettingsFileIsReportedAndNotRead) {
  TempDir temp;
  const fs::path install = temp.path() / "install";
  fs::create_directories(install);
  const fs::path real = temp.path() / "real.toml";
  write_file(real, "server = \"127.0.0.1:2\"\n");
  struct Case {
    fs::path path;
    bool named;  // given with --config; else the install folder's own launcher.toml
    std::string reason;
  };
  const std::vector<Case> cases = {
      {install / "launcher.toml", false, "not a regular file"},
      {temp.path() / "link.toml", true, "a link (only a regular file is read)"},
      {temp.path() / "huge.toml", true, "larger than 65536 bytes"},
      {temp.path() / "theirs.toml", true, "owned by user 65534, not by you or root"},
  };
  ASSERT_EQ(::mkfifo(cases[0].path.c_str(), 0600), 0);
  fs::create_symlink(real, cases[1].path);
  write_file(cases[2].path, std::string(10'000'000, '#'));
  write_file(cases[3].path, "server = \"127.0.0.1:2\"\n");
  const bool can_give_away = ::geteuid() == 0 && ::chown(cases[3].path.c_str(), 65534, 65534) == 0;
  for (const Case& c : cases) {
    if (c.path == cases[3].path && !can_give_away) {
      std::printf("skipped %s: handing a file to another user needs root\n", c.path.c_str());
      continue;
    }
    std::vector<std::string> args = {"--install-dir", install.string(), "--status", "--server", "127.0.0.1:1"};
    if (c.named) args.insert(args.end(), {"--config", c.path.string()});
    const RunResult result = run_launcher(args);
    EXPECT_EQ(result.code, 4) << c.path << "\n" << result.err;
    EXPECT_TRUE(result.out.starts_with("warning: cannot read " + c.path.string() + ": " + c.reason +
                                       " (using defaults)\nserver 127.0.0.1:1: offline: "))
        << result.out;
  }
  EXPECT_TRUE(fs::is_fifo(cases[0].path));  // no default file was written in its place
  EXPECT_TRUE(fs::is_symlink(cases[1].path));
  EXPECT_EQ(fs::file_size(cases[2].path), 10'000'000u);
}

// --- Status ------------------------------------------------------------------------------------

TEST(Status, OnlineDevVersionMismatchAndOffline) {
  TempDir temp;
  const std::string install = (temp.path() / "install").string();
  struct Case {
    const char* script;
    int code;
    std::string rest;  // after "server <address>: "
  };
  for (const Case& c : {Case{"accept", 0, "online, "}, Case{"accept-dev", 0, "online, "},
                        Case{"refuse-version", 5, "version mismatch: Please update\n"}}) {
    auto server = tls_server::FakeGameServer::start(*tls_server::script_named(c.script));
    ASSERT_TRUE(server.has_value()) << server.error();
    const std::string address = (*server)->address();
    // The server comes from a settings file here, not from --server.
    write_file(temp.path() / "s.toml", "server = \"" + address + "\"\n");
    const RunResult result =
        run_launcher({"--install-dir", install, "--config", (temp.path() / "s.toml").string(), "--status"});
    EXPECT_EQ(result.code, c.code) << c.script << "\n" << result.out << result.err;
    EXPECT_TRUE(result.out.starts_with("server " + address + ": " + c.rest)) << result.out;
    if (c.code == 0) {
      const bool dev = std::string(c.script) == "accept-dev";
      EXPECT_TRUE(result.out.ends_with(dev ? " ms (dev)\n" : " ms\n")) << result.out;
    }
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  }
  const RunResult offline = run_launcher({"--install-dir", install, "--status", "--server", "127.0.0.1:1"});
  EXPECT_EQ(offline.code, 4);
  EXPECT_TRUE(offline.out.starts_with("server 127.0.0.1:1: offline: ")) << offline.out;
}

// --- Updates against nginx ---------------------------------------------------------------------

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = temp_.path() / "files";
    root_ = temp_.path() / "patch";
    install_ = temp_.path() / "install";
    write_file(files_ / "game.exe", "#!/bin/sh\nexit 0\n", true);
    write_file(files_ / "data" / "a.pak", std::string(5000, 'a'));
    write_file(files_ / "data" / "b.pak", std::string(3000, 'b'));
    ASSERT_EQ(release("1.0.0", 1), std::nullopt);
    auto server = tsm_test::NginxServer::start(root_);
    ASSERT_TRUE(server.has_value()) << server.error();
    nginx_.emplace(std::move(*server));
  }

  std::optional<std::string> release(const std::string& version, int sequence, std::vector<std::string> extra = {}) {
    Publish spec;
    spec.from = files_;
    spec.out = root_;
    spec.version = version;
    spec.sequence = sequence;
    spec.extra = std::move(extra);
    return publish(spec);
  }

  RunResult run(std::vector<std::string> args, const fs::path& install) {
    std::vector<std::string> all = {"--install-dir", install.string(), "--patch-url", nginx_->base_url(),
                                    "--no-self-update"};
    all.insert(all.end(), args.begin(), args.end());
    return run_launcher(all);
  }
  RunResult run(std::vector<std::string> args) { return run(std::move(args), install_); }

  TempDir temp_;
  fs::path files_, root_, install_;
  std::optional<tsm_test::NginxServer> nginx_;
};

// Starts the launcher with `args` (its output thrown away) and kills it with SIGKILL after `delay`
// (a random point of its run, not a wait for anything); gives whether it was still running then.
bool kill_launcher_after(const std::vector<std::string>& args, std::chrono::milliseconds delay) {
  Background launcher(launcher_path().string(), args, {.err = Stream::null()});
  if (!launcher.started()) return false;
  std::this_thread::sleep_for(delay);
  return !launcher.wait_for_exit(std::chrono::seconds(0)).has_value();  // killed and reaped as it goes
}

// An install of many small files killed at random points: each next run goes on from what the last
// one left, and the run that is let finish leaves every file correct and nothing half-written.
TEST_F(UpdateTest, AnInstallKilledAtRandomPointsCompletesInTheNextRun) {
  std::mt19937 random(std::random_device{}());
  const auto seed = random();
  random.seed(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i) {
    std::string content(1024 + random() % 3072, '\0');
    for (char& c : content) c = static_cast<char>(random());
    write_file(files_ / ("f" + std::to_string(i / 50)) / ("file" + std::to_string(i) + ".bin"), content);
  }
  ASSERT_EQ(release("1.1.0", 2), std::nullopt);
  const std::vector<std::string> args = {"--install-dir",    install_.string(),  "--patch-url",
                                         nginx_->base_url(), "--no-self-update", "--update"};

  // How long an uninterrupted install takes here sets the range of the kill points.
  const fs::path timing = temp_.path() / "timing";
  const auto started = std::chrono::steady_clock::now();
  const RunResult whole = run({"--update"}, timing);
  ASSERT_EQ(whole.code, 0) << whole.out << whole.err;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  int killed = 0;
  for (int round = 0; round < 12 && killed < 6; ++round) {
    const auto delay = std::chrono::milliseconds(random() % static_cast<unsigned>(std::max<long>(took.count(), 20)));
    if (kill_launcher_after(args, delay)) ++killed;
  }
  EXPECT_GE(killed, 1) << "no run was still going when it was killed";
  const RunResult last = run({"--update"});
  ASSERT_EQ(last.code, 0) << last.out << last.err;
  for (const auto& entry : fs::recursive_directory_iterator(files_)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), files_);
    EXPECT_EQ(read_file(install_ / "client" / rel), read_file(entry.path())) << rel;
  }
  for (const auto& entry : fs::recursive_directory_iterator(install_ / "client")) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".tmp")) << entry.path();
  }
  const RunResult check = run({"--check"});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(lines_without_progress(check.out).back(), "up to date: 1.1.0 (" + std::to_string(kFiles + 3) + " files)");
}

TEST_F(UpdateTest, FreshInstallUpToDateUpdateAvailableAndUpdated) {
  const RunResult fresh = run({"--update"});
  ASSERT_EQ(fresh.code, 0) << fresh.out << fresh.err;
  const std::string canonical = install_.string();
  EXPECT_EQ(lines_without_progress(fresh.out),
            (Lines{header(install_, nginx_->base_url()), "checking: fetching the manifest",
                   "release 1.0.0 (stable), 3 files, 7.8 KB " + kDash + " signature OK", "scan: 3 files checked",
                   "plan: 3 to download (7.8 KB), 0 to remove, 0 up to date", "get [1/3] data/a.pak (4.9 KB)",
                   "installed data/a.pak", "get [2/3] data/b.pak (2.9 KB)", "installed data/b.pak",
                   "get [3/3] game.exe (17 B)", "installed game.exe",
                   "updated to 1.0.0: 3 file(s) downloaded (7.8 KB), 0 removed"}));
  EXPECT_EQ(fresh.err, "");
  EXPECT_EQ(read_file(install_ / "client" / "data" / "b.pak"), std::string(3000, 'b'));

  const RunResult same = run({"--check"});
  EXPECT_EQ(same.code, 0);
  EXPECT_EQ(lines_without_progress(same.out).back(), "up to date: 1.0.0 (3 files)");

  // 1.1.0: b.pak changes, a.pak goes away, c.pak comes.
  fs::remove(files_ / "data" / "a.pak");
  write_file(files_ / "data" / "b.pak", std::string(3000, 'B'));
  write_file(files_ / "data" / "c.pak", "cc");
  ASSERT_EQ(release("1.1.0", 2), std::nullopt);
  const RunResult check = run({"--check"});
  EXPECT_EQ(check.code, 2) << check.out;
  const Lines check_lines = lines_without_progress(check.out);
  ASSERT_GE(check_lines.size(), 4u);
  EXPECT_EQ(Lines(check_lines.end() - 4, check_lines.end()),
            (Lines{"update available: 1.1.0 " + kDash + " 2 file(s) to download (2.9 KB), 1 to remove",
                   "  get data/b.pak (2.9 KB)", "  get data/c.pak (2 B)", "  remove data/a.pak"}));
  EXPECT_EQ(read_file(install_ / "client" / "data" / "b.pak"), std::string(3000, 'b'));  // untouched
  EXPECT_TRUE(fs::exists(install_ / "client" / "data" / "a.pak"));

  const RunResult update = run({"--update"});
  EXPECT_EQ(update.code, 0) << update.out;
  EXPECT_EQ(lines_without_progress(update.out).back(), "updated to 1.1.0: 2 file(s) downloaded (2.9 KB), 1 removed");
  EXPECT_FALSE(fs::exists(install_ / "client" / "data" / "a.pak"));

  // --verify re-hashes: a damaged file of the right size is repaired.
  write_file(install_ / "client" / "data" / "b.pak", std::string(3000, 'x'));
  const RunResult verify = run({"--verify"});
  EXPECT_EQ(verify.code, 0) << verify.out;
  EXPECT_EQ(lines_without_progress(verify.out).back(), "updated to 1.1.0: 1 file(s) downloaded (2.9 KB), 0 removed");
  EXPECT_EQ(read_file(install_ / "client" / "data" / "b.pak"), std::string(3000, 'B'));
}

TEST_F(UpdateTest, OfflineStaleAndRefusedReleases) {
  ASSERT_EQ(run({"--update"}).code, 0);
  ASSERT_EQ(release("1.0.1", 5), std::nullopt);
  ASSERT_EQ(run({"--update"}).code, 0);

  // A record older than the accepted one: refused, the installed release stays in use.
  ASSERT_EQ(release("1.0.2", 4), std::nullopt);
  const RunResult stale = run({"--update"});
  EXPECT_EQ(stale.code, 3) << stale.out;
  const Lines stale_lines = lines_without_progress(stale.out);
  EXPECT_EQ(stale_lines[2], "installed release 1.0.1 (stable), 3 files, 7.8 KB");
  EXPECT_TRUE(stale_lines.back().starts_with("offline: can't update (")) << stale.out;
  EXPECT_TRUE(stale_lines.back().ends_with("); installed 1.0.1 is intact")) << stale.out;
  EXPECT_EQ(stale.out.find("signature OK"), std::string::npos);

  // A manifest whose bytes no longer match their signature: refused on a fresh install.
  const fs::path manifest = root_ / "stable" / "manifest.json";
  ASSERT_EQ(release("1.0.3", 6), std::nullopt);
  std::string text = read_file(manifest);
  text.replace(text.find("1.0.3"), 5, "1.0.4");
  write_file(manifest, text);
  const RunResult refused = run({"--check"}, temp_.path() / "fresh");
  EXPECT_EQ(refused.code, 1) << refused.out;
  EXPECT_TRUE(lines_without_progress(refused.out).back().starts_with("error: ")) << refused.out;

  // The patch server gone: offline with the intact install; an error once a file is missing.
  nginx_->stop();
  const RunResult offline = run({"--check"});
  EXPECT_EQ(offline.code, 3) << offline.out;
  EXPECT_TRUE(lines_without_progress(offline.out).back().ends_with("); installed 1.0.1 is intact")) << offline.out;
  fs::remove(install_ / "client" / "data" / "a.pak");
  const RunResult broken = run({"--update"});
  EXPECT_EQ(broken.code, 1) << broken.out;
  EXPECT_TRUE(lines_without_progress(broken.out).back().starts_with("error: ")) << broken.out;
  const RunResult nothing = run({"--update"}, temp_.path() / "fresh2");
  EXPECT_EQ(nothing.code, 1) << nothing.out;
}

TEST_F(UpdateTest, APasswordInThePatchUrlIsNeverPrintedOrLogged) {
  const std::string base = nginx_->base_url();  // "http://127.0.0.1:<port>"
  const std::string with_password = "http://player:hunter2@" + base.substr(7);
  const std::string shown = "http://***@" + base.substr(7);
  const std::vector<std::string> common = {"--install-dir", install_.string(), "--patch-url", with_password,
                                           "--no-self-update"};
  const auto run_with = [&](std::vector<std::string> args) {
    std::vector<std::string> all = common;
    all.insert(all.end(), args.begin(), args.end());
    return run_launcher(all);
  };
  const RunResult updated = run_with({"--update"});
  EXPECT_EQ(updated.code, 0) << updated.out << updated.err;
  EXPECT_EQ(lines_without_progress(updated.out).front(), header(install_, shown));
  // A failure whose text carries the URL: no release for the channel.
  const RunResult missing = run_with({"--check", "--channel", "nosuch"});
  EXPECT_EQ(missing.code, 1) << missing.out;
  EXPECT_NE(missing.out.find(shown + "/nosuch/channel.json: HTTP 404"), std::string::npos) << missing.out;
  const std::string log = read_file(install_ / ".launcher" / "launcher.log");
  EXPECT_NE(log.find("nosuch"), std::string::npos);
  for (const std::string& text : {updated.out, updated.err, missing.out, missing.err, log}) {
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("player"), std::string::npos) << text;
  }
}

// --- Play and the self-update re-run ------------------------------------------------------------

// The file that a started program writes, once it is there. The programs write a temporary file and
// rename it to `path`, so the file is whole once it exists.
std::string wait_and_read(const fs::path& path) {
  return tsm::testing::wait_for_file(path) ? read_file(path) : std::string();
}

TEST_F(UpdateTest, PlayStartsTheGameWithItsArgumentsOnlineAndOffline) {
  const fs::path record = temp_.path() / "game-record";
  // It records its working folder, its $0, the folder a start script's usual `cd "$(dirname "$0")"`
  // leads to, and its arguments.
  const std::string temp = record.string() + ".tmp";
  write_file(
      files_ / "bin" / "game.sh",
      "#!/bin/sh\n{ pwd; echo \"$0\"; cd \"$(dirname \"$0\")\" && pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" +
          temp + "' && mv '" + temp + "' '" + record.string() + "'\n",
      true);
  ASSERT_EQ(release("1.0.1", 2, {"--client-exe", "bin/game.sh"}), std::nullopt);
  const RunResult play = run({"--play", "--server", "127.0.0.1:9", "--language", "RU", "--", "-a", "--b", "c d"});
  EXPECT_EQ(play.code, 0) << play.out << play.err;
  const fs::path exe = install_ / "client" / "bin" / "game.sh";
  const Lines lines = lines_without_progress(play.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("started the game: " + exe.string() + " --server 127.0.0.1:9 (pid "))
      << play.out;
  const std::string bin = (install_ / "client" / "bin").string() + "\n";
  const std::string ran_as = bin + exe.string() + "\n" + bin;
  EXPECT_EQ(wait_and_read(record), ran_as + "--server\n127.0.0.1:9\n--locale=ru\n-a\n--b\nc d\n");

  // Offline: the installed release is played.
  nginx_->stop();
  fs::remove(record);
  const RunResult offline = run({"--play", "--server", "127.0.0.1:9"});
  EXPECT_EQ(offline.code, 0) << offline.out;
  const Lines offline_lines = lines_without_progress(offline.out);
  ASSERT_GE(offline_lines.size(), 2u);
  EXPECT_TRUE(offline_lines[offline_lines.size() - 2].ends_with("); playing the installed 1.0.1")) << offline.out;
  EXPECT_EQ(wait_and_read(record), ran_as + "--server\n127.0.0.1:9\n");

  // A game that cannot be started is never reported as started.
  fs::permissions(exe, fs::perms::owner_read);
  const RunResult denied = run({"--play", "--server", "127.0.0.1:9"});
  EXPECT_EQ(denied.code, 1) << denied.out;
  EXPECT_TRUE(lines_without_progress(denied.out).back().starts_with("error: cannot start the game: ")) << denied.out;
}

// A folder name can hold anything: the console prints the install folder, and the game under it,
// escaped, each on its one line.
TEST_F(UpdateTest, TheInstallFolderIsPrintedEscaped) {
  const fs::path install = temp_.path() / "in\nstall \x1b[31m";
  const std::string shown = temp_.path().string() + "/in\\nstall \\u{1b}[31m";
  const RunResult play = run({"--play", "--server", "127.0.0.1:9"}, install);
  EXPECT_EQ(play.code, 0) << play.out << play.err;
  const Lines lines = lines_without_progress(play.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "launcher 0.4.0 " + kDot + " install " + shown + " " + kDot + " patch " + nginx_->base_url() + " (stable)");
  EXPECT_TRUE(lines.back().starts_with("started the game: " + shown + "/client/game.exe --server 127.0.0.1:9 (pid "))
      << play.out;
}

TEST_F(UpdateTest, ASwappedClientIsNeverStartedAndTheNextUpdateRepairsIt) {
  const fs::path record = temp_.path() / "game-record";
  const std::string write_then_rename = "' && mv '" + record.string() + ".tmp' '" + record.string() + "'\n";
  const std::string game = "#!/bin/sh\necho genuine > '" + record.string() + ".tmp" + write_then_rename;
  const std::string swapped = "#!/bin/sh\necho swapped > '" + record.string() + ".tmp" + write_then_rename;
  ASSERT_EQ(game.size(), swapped.size());
  write_file(files_ / "bin" / "game.sh", game, true);
  ASSERT_EQ(release("1.0.1", 2, {"--client-exe", "bin/game.sh"}), std::nullopt);
  ASSERT_EQ(run({"--update"}).code, 0);

  // Same size, same time, other bytes: the hash index still vouches for the file.
  const fs::path exe = install_ / "client" / "bin" / "game.sh";
  const auto time = fs::last_write_time(exe);
  write_file(exe, swapped, true);
  fs::last_write_time(exe, time);
  const RunResult refused = run({"--play", "--server", "127.0.0.1:9"});
  EXPECT_EQ(refused.code, 1) << refused.out;
  EXPECT_EQ(lines_without_progress(refused.out).back(),
            "error: bin/game.sh was changed on disk " + kDash + " repair it with \"Verify game files\" in Settings");
  // The run has ended, and its log says it started nothing.
  EXPECT_NE(read_file(install_ / ".launcher" / "launcher.log").find("game not started"), std::string::npos);
  EXPECT_FALSE(fs::exists(record));

  const RunResult repaired = run({"--update"});
  EXPECT_EQ(repaired.code, 0) << repaired.out;
  EXPECT_TRUE(lines_without_progress(repaired.out).back().starts_with("updated to 1.0.1: 1 file(s) downloaded ("))
      << repaired.out;
  EXPECT_EQ(read_file(exe), game);

  const RunResult play = run({"--play", "--server", "127.0.0.1:9"});
  EXPECT_EQ(play.code, 0) << play.out;
  EXPECT_EQ(wait_and_read(record), "genuine\n");
}

// A game that lost its execute bits: --check reports it up to date and leaves it so; --update and
// --verify give the bits back without a download, and the game starts again.
TEST_F(UpdateTest, LostExecuteBitsAreGivenBackWithoutADownload) {
  ASSERT_EQ(run({"--update"}).code, 0);
  const fs::path exe = install_ / "client" / "game.exe";
  const fs::path index = install_ / ".launcher" / "index.json";
  const std::string indexed = read_file(index);
  const auto mode_of = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  const Lines in_place = {"scan: 3 files checked", "plan: 0 to download (0 B), 0 to remove, 3 up to date",
                          "up to date: 1.0.0 (3 files)"};
  struct Case {
    const char* option;
    mode_t after;
  };
  for (const Case c : {Case{"--check", 0644}, Case{"--update", 0755}, Case{"--verify", 0755}}) {
    SCOPED_TRACE(c.option);
    ASSERT_EQ(::chmod(exe.c_str(), 0644), 0);
    const RunResult result = run({c.option});
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    const Lines lines = lines_without_progress(result.out);
    ASSERT_GE(lines.size(), in_place.size());
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()), in_place) << result.out;
    EXPECT_EQ(mode_of(exe), c.after);
    EXPECT_EQ(read_file(exe), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(read_file(index), indexed);  // the index still vouches for the file
  }
  const std::string log = read_file(install_ / ".launcher" / "launcher.log");
  std::size_t restored = 0;
  for (std::size_t at = log.find("restored the execute bits"); at != std::string::npos;
       at = log.find("restored the execute bits", at + 1)) {
    ++restored;
  }
  EXPECT_EQ(restored, 2u) << log;
  const RunResult play = run({"--play", "--server", "127.0.0.1:9"});
  EXPECT_EQ(play.code, 0) << play.out;
  EXPECT_TRUE(lines_without_progress(play.out).back().starts_with("started the game: ")) << play.out;
}

TEST_F(UpdateTest, SelfUpdateReRunsTheNewLauncherAndPassesItsExitCode) {
  // The launcher runs from the install folder; the release carries a newer "launcher" that records
  // its arguments and ends with 3.
  const fs::path record = temp_.path() / "relaunch-record";
  const fs::path new_launcher = temp_.path() / "new" / "launcher";
  write_file(new_launcher,
             "#!/bin/sh\n{ echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; } > '" + record.string() + "'\nexit 3\n",
             true);
  ASSERT_EQ(release("1.0.1", 2, {"--launcher", new_launcher.string(), "--launcher-version", "9.9.9"}), std::nullopt);
  fs::create_directories(install_);
  const fs::path installed_launcher = install_ / "launcher";
  fs::copy_file(launcher_path(), installed_launcher);

  const RunResult result = run_program(installed_launcher, {"--install-dir", install_.string(), "--patch-url",
                                                            nginx_->base_url(), "--play", "--", "g1"});
  EXPECT_EQ(result.code, 3) << result.out << result.err;
  EXPECT_EQ(lines_without_progress(result.out).back(),
            "launcher updated to 9.9.9 " + kDash + " re-running the new launcher");
  EXPECT_EQ(read_file(record), installed_launcher.string() + "\n--install-dir\n" + install_.string() +
                                   "\n--patch-url\n" + nginx_->base_url() + "\n--play\n--self-updated\n--\ng1\n");
  EXPECT_EQ(read_file(installed_launcher), read_file(new_launcher));
}

}  // namespace
}  // namespace tsm_e2e
