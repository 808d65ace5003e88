// The Windows launcher (launcher.exe of the Windows build) as a whole program under Wine: every console
// option against nginx, the scripted HTTP server and the fake game server on 127.0.0.1, with releases
// published by release-tool. Where the texts must be the same, the Linux launcher of this build runs the
// same case beside it and the two outputs are compared line for line.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "http_server/http_test_server.hpp"
#include "nginx_server.hpp"
#include "tls_server/fake_game_server.hpp"
#include "wine_support.hpp"

namespace tsm_e2e {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using tsm::testing::HttpTestServer;
using tsm::testing::Reply;

const std::string kDash = "\xE2\x80\x94";

// Which launcher runs a case: the cross-built one under Wine, or this build's Linux one beside it.
enum class Side { Windows, Linux };

std::string side_name(Side side) { return side == Side::Windows ? "windows" : "linux"; }

// How `side` names a file of this machine.
std::string shown(Side side, const fs::path& path) {
  return side == Side::Windows ? windows_path(path) : path.string();
}

RunResult run_side(Side side, std::vector<std::string> args, const RunOptions& options = {}) {
  return side == Side::Windows ? run_windows(windows_launcher(), args, options) : run_launcher(args, options);
}

// The output's lines without the progress lines, with the install folder as `side` shows it replaced
// by "<install>" and, where given, the patch server's URL by "<patch>".
Lines normalised(Side side, const std::string& out, const fs::path& install, const std::string& patch_url = {}) {
  const auto replace_all = [](std::string& line, const std::string& text, const std::string& by) {
    if (text.empty()) return;
    for (std::size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + by.size())) {
      line.replace(at, text.size(), by);
    }
  };
  const std::string folder = shown(side, install);
  Lines lines = lines_without_progress(out);
  for (std::string& line : lines) {
    replace_all(line, folder, "<install>");
    replace_all(line, patch_url, "<patch>");
  }
  return lines;
}

// The last line, or "" when there is none.
std::string last(const Lines& lines) { return lines.empty() ? std::string() : lines.back(); }

std::string random_bytes(std::size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The patch server's path of the published file whose content is `content`.
std::string file_url_path(const fs::path& root, const std::string& content) {
  for (const auto& entry : fs::directory_iterator(root / "stable" / "files")) {
    if (read_file(entry.path()) == content) return "/stable/files/" + entry.path().filename().string();
  }
  return {};
}

// Serves every file under `root` from `server` at its path below the root.
void serve_folder(HttpTestServer& server, const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      server.set_content("/" + fs::relative(entry.path(), root).generic_string(), read_file(entry.path()));
    }
  }
}

// Waits until `server` holds back a request of `path` while `run` still goes on; false when the run
// ends first (or after minutes).
bool held_while_running(const HttpTestServer& server, const std::string& path, const std::future<RunResult>& run) {
  bool held = false;
  (void)wait_until(
      [&] {
        held = server.held(path) >= 1;
        return held || run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::minutes(2));
  return held;
}

// --- Command lines -----------------------------------------------------------------------------

// The usage line names the program by its file name: "launcher.exe" on Windows.
std::string as_on_linux(std::string text) {
  const std::string name = "Usage: launcher.exe [";
  if (const std::size_t at = text.find(name); at != std::string::npos)
    text.replace(at, name.size(), "Usage: launcher [");
  return text;
}

// A window program that still writes its console lines to the standard output and error it was given,
// byte for byte as the Linux launcher does (no carriage returns), with the same exit codes.
TEST(WineCommandLine, HelpVersionAndUsageErrorsAsOnLinux) {
  ASSERT_TRUE(fs::exists(windows_launcher())) << windows_launcher() << " is missing: make windows";
  const std::vector<std::vector<std::string>> cases = {
      {"--version"}, {"--help"}, {"--check", "--update"}, {"--status=yes"}, {"--play", "word"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const RunResult windows = run_side(Side::Windows, args);
    const RunResult linux = run_side(Side::Linux, args);
    EXPECT_EQ(windows.code, linux.code) << windows.err;
    EXPECT_EQ(as_on_linux(windows.out), linux.out);
    EXPECT_EQ(as_on_linux(windows.err), linux.err);
  }
}

// --- Status ------------------------------------------------------------------------------------

TEST(WineStatus, OnlineAndWithAWrongGameRootOffline) {
  TempDir temp;
  struct Case {
    tls_server::Script script;
    int code;
    std::string rest;  // what follows "server <address>: "
  };
  tls_server::Script wrong_root;
  wrong_root.leaf = tls_server::Leaf::OtherCa;
  const std::vector<Case> cases = {{tls_server::Script{}, 0, "online, "}, {wrong_root, 4, "offline: "}};
  for (const Case& c : cases) {
    std::string lines[2];
    for (Side side : {Side::Windows, Side::Linux}) {
      SCOPED_TRACE(side_name(side) + " " + c.rest);
      auto server = tls_server::FakeGameServer::start(c.script);
      ASSERT_TRUE(server.has_value()) << server.error();
      const std::string address = (*server)->address();
      const fs::path install = temp.path() / (side_name(side) + std::to_string(c.code));
      const RunResult result = run_side(side, {"--install-dir", shown(side, install), "--status", "--server", address});
      EXPECT_EQ(result.code, c.code) << result.out << result.err;
      EXPECT_TRUE(result.out.starts_with("server " + address + ": " + c.rest)) << result.out;
      EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
      lines[side == Side::Linux] = result.out.substr(result.out.find(": "));
    }
    // The probe's refusal reads the same on both systems (the round trip of an online server differs).
    if (c.code != 0) {
      EXPECT_EQ(lines[0], lines[1]);
    }
  }
  const fs::path install = temp.path() / "closed";
  const RunResult closed =
      run_side(Side::Windows, {"--install-dir", windows_path(install), "--status", "--server", "127.0.0.1:1"});
  EXPECT_EQ(closed.code, 4) << closed.out << closed.err;
  EXPECT_TRUE(closed.out.starts_with("server 127.0.0.1:1: offline: ")) << closed.out;
}

// --- Updates -----------------------------------------------------------------------------------

class WineUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(windows_launcher())) << windows_launcher() << " is missing: make windows";
    ASSERT_TRUE(fs::exists(fake_game())) << fake_game() << " is missing: make windows";
    files_ = temp_.path() / "files";
    root_ = temp_.path() / "patch";
    write_file(files_ / "bin" / "game.exe", read_file(fake_game()));
    write_file(files_ / "data" / "a.pak", std::string(5000, 'a'));
    write_file(files_ / "data" / "b.pak", random_bytes(3000, random_));
    ASSERT_EQ(release("1.0.0", 1), std::nullopt);
  }

  void start_nginx() {
    auto server = tsm_test::NginxServer::start(root_);
    ASSERT_TRUE(server.has_value()) << server.error();
    nginx_.emplace(std::move(*server));
  }

  std::optional<std::string> release(const std::string& version, int sequence, std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--client-exe", "bin/game.exe"});
    return publish({.from = files_, .out = root_, .version = version, .sequence = sequence, .extra = std::move(extra)});
  }

  fs::path install(Side side) const { return temp_.path() / deep_ / ("install-" + side_name(side)); }

  // Puts both install folders into folders deep enough that Windows names its own with `length`
  // characters.
  void make_install_folders_long(std::size_t length) {
    constexpr std::size_t kLongestName = 60;
    const std::size_t base = windows_path(install(Side::Windows)).size();
    ASSERT_LT(base + 2, length);
    for (std::size_t left = length - base; left > 0;) {
      // Each folder adds its name and a separator; none is left with room for only the separator.
      std::size_t step = std::min(left, kLongestName + 1);
      if (left - step == 1) --step;
      deep_ /= std::string(step - 1, static_cast<char>('k' + deep_.native().size() % 10));
      left -= step;
    }
    ASSERT_EQ(windows_path(install(Side::Windows)).size(), length);
  }

  RunResult run(Side side, const std::string& patch_url, std::vector<std::string> args,
                const RunOptions& options = {}) {
    // The Windows launcher takes a folder in the extended-length form ("\\?\") as well.
    const std::string folder = shown(side, install(side));
    const std::string given = side == Side::Windows && extended_form_ ? "\\\\?\\" + folder : folder;
    std::vector<std::string> all = {"--install-dir", given, "--patch-url", patch_url, "--no-self-update"};
    all.insert(all.end(), args.begin(), args.end());
    return run_side(side, all, options);
  }

  // Runs `args` on both sides against nginx: both end with `code` and print the same lines; gives the
  // Windows side's lines.
  Lines run_both(std::vector<std::string> args, int code) {
    Lines lines[2];
    for (Side side : {Side::Windows, Side::Linux}) {
      const RunResult result = run(side, nginx_->base_url(), args);
      EXPECT_EQ(result.code, code) << side_name(side) << "\n" << result.out << result.err;
      EXPECT_EQ(result.err, "") << side_name(side);
      lines[side == Side::Linux] = normalised(side, result.out, install(side));
    }
    EXPECT_EQ(lines[0], lines[1]);
    return lines[0];
  }

  // Every file of the release folder is in the Windows install, byte for byte.
  void expect_installed() {
    for (const auto& entry : fs::recursive_directory_iterator(files_)) {
      if (!entry.is_regular_file()) continue;
      const fs::path rel = fs::relative(entry.path(), files_);
      EXPECT_EQ(read_file(install(Side::Windows) / "client" / rel), read_file(entry.path())) << rel;
    }
  }

  TempDir temp_;
  std::mt19937 random_{20261216};  // the same content in every run
  fs::path files_, root_;
  fs::path deep_;               // the folders between temp_ and the install folders
  bool extended_form_ = false;  // --install-dir of the Windows side given in the extended-length form
  std::optional<tsm_test::NginxServer> nginx_;
};

TEST_F(WineUpdateTest, FreshInstallUpToDateUpdateAvailableUpdatedAndVerified) {
  // Over 8 MiB: the big file comes in two range requests.
  write_file(files_ / "data" / "big.bin", random_bytes(9 * 1024 * 1024 + 123, random_));
  write_file(files_ / "maps" / "deep" / "level-1.dat", "zz");
  ASSERT_EQ(release("1.0.0", 1), std::nullopt);
  start_nginx();

  const std::string fresh = last(run_both({"--update"}, 0));
  EXPECT_TRUE(fresh.starts_with("updated to 1.0.0: 5 file(s) downloaded (")) << fresh;
  expect_installed();
  EXPECT_EQ(last(run_both({"--check"}, 0)), "up to date: 1.0.0 (5 files)");

  // 1.1.0: b.pak changes, a.pak goes away, c.pak comes.
  fs::remove(files_ / "data" / "a.pak");
  write_file(files_ / "data" / "b.pak", random_bytes(3000, random_));
  write_file(files_ / "data" / "c.pak", "cc");
  ASSERT_EQ(release("1.1.0", 2), std::nullopt);
  const fs::path windows = install(Side::Windows) / "client";
  const std::string old_b = read_file(windows / "data" / "b.pak");
  const Lines check = run_both({"--check"}, 2);
  ASSERT_GE(check.size(), 4u);
  EXPECT_EQ(Lines(check.end() - 4, check.end()),
            (Lines{"update available: 1.1.0 " + kDash + " 2 file(s) to download (2.9 KB), 1 to remove",
                   "  get data/b.pak (2.9 KB)", "  get data/c.pak (2 B)", "  remove data/a.pak"}));
  EXPECT_EQ(read_file(windows / "data" / "b.pak"), old_b);  // a check changes nothing
  EXPECT_TRUE(fs::exists(windows / "data" / "a.pak"));

  EXPECT_EQ(last(run_both({"--update"}, 0)), "updated to 1.1.0: 2 file(s) downloaded (2.9 KB), 1 removed");
  EXPECT_FALSE(fs::exists(windows / "data" / "a.pak"));
  expect_installed();

  // --verify hashes every file again: a damaged file of the right size and time is repaired.
  for (Side side : {Side::Windows, Side::Linux}) {
    const fs::path damaged = install(side) / "client" / "data" / "b.pak";
    const auto time = fs::last_write_time(damaged);
    write_file(damaged, std::string(3000, 'x'));
    fs::last_write_time(damaged, time);
  }
  EXPECT_EQ(last(run_both({"--check"}, 0)), "up to date: 1.1.0 (5 files)");  // the index vouches for it
  EXPECT_EQ(last(run_both({"--verify"}, 0)), "updated to 1.1.0: 1 file(s) downloaded (2.9 KB), 0 removed");
  expect_installed();
}

TEST_F(WineUpdateTest, ACutConnectionIsResumedWithARangeRequest) {
  const std::string big = random_bytes(1024 * 1024, random_);
  write_file(files_ / "data" / "big.bin", big);
  ASSERT_EQ(release("1.0.0", 1), std::nullopt);
  const std::string path = file_url_path(root_, big);
  ASSERT_FALSE(path.empty());
  Lines lines[2];
  for (Side side : {Side::Windows, Side::Linux}) {
    SCOPED_TRACE(side_name(side));
    HttpTestServer server(HttpTestServer::Options{.lifetime = std::chrono::minutes(5)});
    serve_folder(server, root_);
    server.script(path, {Reply{.close_after = 300'000}, Reply{}});
    const RunResult result = run(side, server.url(), {"--update"});
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(read_file(install(side) / "client" / "data" / "big.bin"), big);
    const auto requests = server.requests(path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("range"), "bytes=0-1048575");
    EXPECT_EQ(requests[1].header("range"), "bytes=300000-1048575");
    lines[side == Side::Linux] = normalised(side, result.out, install(side), server.url());
  }
  EXPECT_EQ(lines[0], lines[1]);
  expect_installed();
}

// --- Long paths ------------------------------------------------------------------------------------

// An install folder whose name has 300 characters on Windows and a release file 200 bytes deep in it
// (the longest path a manifest allows): update, check (also with the folder given in the
// extended-length form, "\\?\" before its name) and verify work as in any folder, with the Linux
// launcher's lines. Play is refused as too long, a limit of Wine: its CreateProcessW starts no program
// whose path is beyond MAX_PATH (Windows starts it by its short names). A folder name beyond the
// system's own limit is refused as too long.
TEST_F(WineUpdateTest, UpdateCheckVerifyAndPlayInAFolderOf300Characters) {
  const std::string rel = std::string(63, 'a') + "/" + std::string(63, 'b') + "/" + std::string(63, 'c') + "/deep.dat";
  ASSERT_EQ(rel.size(), 200u);
  write_file(files_ / rel, "deep");
  ASSERT_EQ(release("1.0.0", 1), std::nullopt);
  make_install_folders_long(300);
  start_nginx();

  EXPECT_TRUE(last(run_both({"--update"}, 0)).starts_with("updated to 1.0.0: 4 file(s) downloaded (")) << deep_;
  expect_installed();
  EXPECT_EQ(last(run_both({"--check"}, 0)), "up to date: 1.0.0 (4 files)");
  extended_form_ = true;
  EXPECT_EQ(last(run_both({"--check"}, 0)), "up to date: 1.0.0 (4 files)");
  extended_form_ = false;
  for (Side side : {Side::Windows, Side::Linux}) write_file(install(side) / "client" / rel, "DEEP");
  EXPECT_EQ(last(run_both({"--verify"}, 0)), "updated to 1.0.0: 1 file(s) downloaded (4 B), 0 removed");
  expect_installed();

  const fs::path record = temp_.path() / "game-record";
  RunOptions game;
  game.env = {{"TSM_FAKE_GAME_RECORD", windows_path(record)}};
  const RunResult play = run(Side::Windows, nginx_->base_url(), {"--play", "--server", "127.0.0.1:9"}, game);
  EXPECT_EQ(play.code, 1) << play.out << play.err;
  EXPECT_EQ(last(lines_without_progress(play.out)), "error: cannot start the game: path too long");
  EXPECT_FALSE(fs::exists(record));

  const fs::path too_long = temp_.path() / std::string(256, 'n');
  const RunResult refused = run_windows(windows_launcher(), {"--install-dir", windows_path(too_long), "--check"});
  EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
  EXPECT_EQ(refused.err, "launcher: cannot create " + windows_path(too_long) + ": path too long\n");
}

// --- Play ----------------------------------------------------------------------------------------

TEST_F(WineUpdateTest, PlayStartsTheGameInItsFolderWithItsArgumentsOnlineAndOffline) {
  start_nginx();
  const fs::path record = temp_.path() / "game-record";
  RunOptions game;
  game.env = {{"TSM_FAKE_GAME_RECORD", windows_path(record)}};
  const std::vector<std::string> extra = {"-a", "--b", "c d", "q\"uote", "back\\", "", "\xD0\x9C\xD0\xB8\xD1\x80"};
  std::vector<std::string> args = {"--play", "--server", "127.0.0.1:9", "--language", "RU", "--"};
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult play = run(Side::Windows, nginx_->base_url(), args, game);
  EXPECT_EQ(play.code, 0) << play.out << play.err;
  const std::string folder = windows_path(install(Side::Windows)) + "\\client\\bin";
  const std::string exe = folder + "\\game.exe";
  const Lines lines = lines_without_progress(play.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("started the game: " + exe + " --server 127.0.0.1:9 (pid ")) << play.out;
  std::string expected = folder + "\n" + exe + "\n--server\n127.0.0.1:9\n--locale=ru\n";
  for (const std::string& arg : extra) expected += arg + "\n";
  EXPECT_EQ(tsm::testing::wait_for_file(record) ? read_file(record) : "", expected);

  // The patch server gone: the installed release is played, and the reason reads as on Linux.
  ASSERT_EQ(run(Side::Linux, nginx_->base_url(), {"--update"}).code, 0);
  nginx_->stop();
  fs::remove(record);
  const RunResult offline = run(Side::Windows, nginx_->base_url(), {"--play", "--server", "127.0.0.1:9"}, game);
  EXPECT_EQ(offline.code, 0) << offline.out << offline.err;
  const Lines offline_lines = lines_without_progress(offline.out);
  ASSERT_GE(offline_lines.size(), 2u);
  const std::string& reason_line = offline_lines[offline_lines.size() - 2];
  EXPECT_TRUE(reason_line.ends_with("); playing the installed 1.0.0")) << offline.out;
  EXPECT_EQ(tsm::testing::wait_for_file(record) ? read_file(record) : "",
            folder + "\n" + exe + "\n--server\n127.0.0.1:9\n");
  const RunResult linux = run(Side::Linux, nginx_->base_url(), {"--update"});
  EXPECT_EQ(linux.code, 3) << linux.out;
  const std::string linux_line = last(lines_without_progress(linux.out));
  EXPECT_EQ(reason_line.substr(0, reason_line.rfind("); ")), linux_line.substr(0, linux_line.rfind("); ")));
}

// --- The update lock -------------------------------------------------------------------------------

// While one launcher holds the install folder's update lock (its first request held back by the
// server), a second one is busy at once: one "error:" line and exit code 1, as on Linux.
TEST_F(WineUpdateTest, ASecondLauncherIsBusyWhileTheFirstHoldsTheUpdateLock) {
  HttpTestServer server(HttpTestServer::Options{.lifetime = std::chrono::minutes(5)});
  serve_folder(server, root_);
  const std::string channel = "/stable/channel.json";
  std::string busy_lines[2];
  for (Side side : {Side::Windows, Side::Linux}) {
    SCOPED_TRACE(side_name(side));
    server.script(channel, {Reply{.hold = true}});
    auto first = std::async(std::launch::async, [&] { return run(side, server.url(), {"--update"}); });
    const bool held = held_while_running(server, channel, first);
    EXPECT_TRUE(held) << "the first launcher never asked for the channel record";
    if (held) {
      const RunResult second = run(side, server.url(), {"--update"});
      EXPECT_EQ(second.code, 1) << second.out << second.err;
      EXPECT_EQ(second.err, "");
      busy_lines[side == Side::Linux] = last(normalised(side, second.out, install(side)));
      EXPECT_TRUE(busy_lines[side == Side::Linux].starts_with("error: ")) << second.out;
    }
    server.release(channel);
    const RunResult finished = first.get();
    EXPECT_EQ(finished.code, 0) << finished.out << finished.err;
  }
  EXPECT_EQ(busy_lines[0], busy_lines[1]);
  expect_installed();
}

// --- Self-update ---------------------------------------------------------------------------------

// launcher.exe with another version in its build marker (the marker keeps its length).
std::string launcher_with_version(const std::string& version) {
  std::string bytes = read_file(windows_launcher());
  const std::string marker = "tsm_launcher_version=" TSM_E2E_LAUNCHER_VERSION ";";
  const std::size_t at = bytes.find(marker);
  if (at == std::string::npos || bytes.find(marker, at + 1) != std::string::npos) return {};
  const std::string replacement = "tsm_launcher_version=" + version + ";";
  if (replacement.size() != marker.size()) return {};
  return bytes.replace(at, marker.size(), replacement);
}

// A release that carries a newer launcher.exe: the running one puts it in its own place, re-runs it
// with the same arguments and ends with its exit code (here 3: the re-run is served a stale channel
// record and keeps the installed release). A later start removes the old launcher.exe.old.
TEST_F(WineUpdateTest, ASelfUpdateReplacesLauncherExeReRunsItAndPassesItsExitCode) {
  HttpTestServer server(HttpTestServer::Options{.lifetime = std::chrono::minutes(5)});
  serve_folder(server, root_);
  const fs::path folder = install(Side::Windows);
  const fs::path exe = folder / "launcher.exe";
  write_file(exe, read_file(windows_launcher()));
  const std::vector<std::string> args = {"--install-dir", windows_path(folder), "--patch-url", server.url(),
                                         "--update"};
  const RunResult first = run_windows(exe, args);
  ASSERT_EQ(first.code, 0) << first.out << first.err;

  // The records of 1.0.0, served again to the re-run below.
  std::vector<std::pair<std::string, std::string>> records;
  for (const char* name : {"channel.json", "manifest.json", "manifest.sig"}) {
    records.emplace_back(std::string("/stable/") + name, read_file(root_ / "stable" / name));
  }
  const std::string newer = launcher_with_version("9.9.9");
  ASSERT_FALSE(newer.empty()) << "no single version marker in " << windows_launcher();
  write_file(temp_.path() / "new" / "launcher.exe", newer);
  write_file(files_ / "data" / "c.pak", "cc");
  ASSERT_EQ(release("1.0.1", 2,
                    {"--launcher", (temp_.path() / "new" / "launcher.exe").string(), "--launcher-version", "9.9.9"}),
            std::nullopt);
  serve_folder(server, root_);
  const std::string channel = "/stable/channel.json";
  // The re-run gets the records of 1.0.0 again, older than the ones its parent accepted.
  for (const auto& [path, content] : records) server.script(path, {Reply{}, Reply{.new_content = content}});
  const std::size_t asked = server.requests(channel).size();
  const RunResult updated = run_windows(exe, args);
  EXPECT_EQ(updated.code, 3) << updated.out << updated.err;
  const Lines lines = lines_without_progress(updated.out);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "launcher updated to 9.9.9 " + kDash + " re-running the new launcher"),
      lines.end())
      << updated.out;
  EXPECT_TRUE(last(lines).starts_with("offline: can't update (")) << updated.out;
  EXPECT_TRUE(last(lines).ends_with("); installed 1.0.0 is intact")) << updated.out;
  EXPECT_EQ(server.requests(channel).size(), asked + 2);  // the second from the re-run
  EXPECT_EQ(read_file(exe), newer);
  // The old launcher ran until its re-run ended, so its file could not be removed yet.
  EXPECT_EQ(read_file(folder / "launcher.exe.old"), read_file(windows_launcher()));

  // The next start removes it while it runs (its first request held back until then).
  serve_folder(server, root_);
  for (const auto& record : records) server.script(record.first, {Reply{}});
  server.script(channel, {Reply{.hold = true}});
  std::vector<std::string> check = args;
  check.back() = "--check";
  auto later = std::async(std::launch::async, [&] { return run_windows(exe, check); });
  EXPECT_TRUE(held_while_running(server, channel, later));
  (void)wait_until([&] { return !fs::exists(folder / "launcher.exe.old"); }, std::chrono::minutes(1));
  EXPECT_FALSE(fs::exists(folder / "launcher.exe.old"));
  server.release(channel);
  const RunResult checked = later.get();
  EXPECT_EQ(checked.code, 2) << checked.out << checked.err;
}

}  // namespace
}  // namespace tsm_e2e
