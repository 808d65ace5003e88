#include "startup/env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/capture_sink.hpp"
#include "base/log.hpp"
#include "engine/updater.hpp"
#include "env_fixture.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "test_files/files.hpp"

namespace launcher::env {
namespace {

namespace fs = std::filesystem;
using launcher::testing::args_of;
using launcher::testing::LogFileGuard;
using tsm::testing::read_file;
using tsm::testing::TempDir;
using tsm::testing::write_file;

TEST(EnvSetup, FreshInstallFolderGetsStateFoldersLogAndDefaultSettings) {
  TempDir temp;
  const fs::path dir = temp.path() / "a" / "b";
  log::ScopedCapture capture;
  auto env = Env::setup(args_of({"--install-dir", dir.string(), "--no-self-update", "--check"}));
  ASSERT_TRUE(env.has_value()) << env.error().text();
  EXPECT_EQ(env->install_dir, fs::canonical(dir));
  EXPECT_TRUE(fs::is_directory(dir / ".launcher" / "downloads"));
  EXPECT_TRUE(fs::exists(dir / ".launcher" / "launcher.log"));
  EXPECT_EQ(env->settings_path, env->install_dir / "launcher.toml");
  EXPECT_TRUE(read_file(dir / "launcher.toml").starts_with("# Launcher settings"));
  EXPECT_EQ(env->config, config::Config::defaults());
  EXPECT_EQ(env->loaded_config, config::Config::defaults());
  EXPECT_FALSE(env->settings_problem || env->public_offer || env->keys_problem || env->launcher);
  EXPECT_FALSE(env->trusted_keys.empty());
  EXPECT_EQ(env->args, (std::vector<std::string>{"--install-dir", dir.string(), "--no-self-update", "--check"}));
  // The log file took the events, so the capture installed before saw none of the start event.
  const std::string log_text = read_file(dir / ".launcher" / "launcher.log");
  EXPECT_NE(log_text.find(" INFO launcher::env: launcher start version=\"" TSM_LAUNCHER_VERSION "\" install_dir="),
            std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("defaults=\"tsm_launcher_defaults=server="), std::string::npos);
}

TEST(EnvSetup, StopsOnAnUncreatableFolderAndABadOverride) {
  TempDir temp;
  const LogFileGuard log_file;
  write_file(temp.path() / "file", "x");
  auto blocked = Env::setup(args_of({"--install-dir", (temp.path() / "file" / "sub").string(), "--check"}));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().text().starts_with("cannot create " + (temp.path() / "file" / "sub").string() + ": "))
      << blocked.error().text();

  auto bad = Env::setup(args_of({"--install-dir", temp.path().string(), "--server", "nohost", "--no-self-update"}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "invalid command-line setting: server must be host:port (got \"nohost\")");
}

TEST(EnvSetup, SettingsProblemOfferAndOverrides) {
  TempDir temp;
  const LogFileGuard log_file;
  const fs::path settings = temp.path() / "launcher.toml";

  write_file(settings, "server = \"nohost\"\n");
  auto broken = Env::setup(args_of({"--install-dir", temp.path().string(), "--no-self-update"}));
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->settings_problem, "server must be host:port (got \"nohost\")");
  EXPECT_EQ(broken->config, config::Config::defaults());
  EXPECT_EQ(read_file(settings), "server = \"nohost\"\n");  // left untouched

  write_file(settings,
             "patch_url = \"http://127.0.0.1:8088\"\nserver = \"127.0.0.1:7777\"\nlanguage = \"ru\"\nextra = 1\n");
  auto offered = Env::setup(args_of({"--install-dir", temp.path().string(), "--no-self-update", "--language", "auto"}));
  ASSERT_TRUE(offered.has_value());
  ASSERT_TRUE(offered->public_offer.has_value());
  EXPECT_EQ(offered->public_offer->server, config::public_server());
  EXPECT_FALSE(offered->config.language.has_value());  // automatic for this run
  EXPECT_EQ(offered->loaded_config.language, "ru");    // the file's value is kept apart
  EXPECT_EQ(offered->config.server, "127.0.0.1:7777");

  auto overridden = Env::setup(
      args_of({"--install-dir", temp.path().string(), "--no-self-update", "--server", "[::1]:9", "--channel", "beta"}));
  ASSERT_TRUE(overridden.has_value());
  EXPECT_FALSE(overridden->public_offer.has_value());
  EXPECT_EQ(overridden->config.server, "[::1]:9");
  EXPECT_EQ(overridden->config.channel, "beta");
  EXPECT_EQ(overridden->loaded_config.server, "127.0.0.1:7777");
  EXPECT_EQ(overridden->loaded_config.channel, "stable");
}

TEST(EnvSetup, IdentifiesTheRunningExecutableUnlessToldNot) {
  TempDir temp;
  const LogFileGuard log_file;
  auto env = Env::setup(args_of({"--install-dir", temp.path().string(), "--self-updated"}));
  ASSERT_TRUE(env.has_value());
  ASSERT_TRUE(env->launcher.has_value());
  EXPECT_EQ(env->launcher->path, platform::current_exe().value());
  EXPECT_TRUE(env->self_updated);
}

TEST(AbsolutePathArgs, RelativePathValuesBecomeAbsoluteBeforeTheGameArguments) {
  using V = std::vector<std::string>;
  const fs::path cwd = fs::current_path() / "here";
  const auto in_cwd = [&](const char* name) { return platform::path_text(cwd / platform::path_from_text(name)); };
  const std::string absolute = platform::path_text(fs::current_path() / "abs.png");
  EXPECT_EQ(absolute_path_args(V{"--install-dir", "games", "--config=c.toml", "--screenshot", absolute, "--server", "x",
                                 "--", "--config", "rel"},
                               cwd),
            (V{"--install-dir", in_cwd("games"), "--config=" + in_cwd("c.toml"), "--screenshot", absolute, "--server",
               "x", "--", "--config", "rel"}));
  EXPECT_EQ(absolute_path_args(V{"--config", "--", "x"}, cwd), (V{"--config", "--", "x"}));
  // Names beyond ASCII keep their letters.
  EXPECT_EQ(absolute_path_args(V{"--install-dir", "Игры"}, cwd), (V{"--install-dir", in_cwd("Игры")}));
}

TEST(ReadReleaseKeys, ProblemsAreTexts) {
  EXPECT_EQ(read_release_keys("").problem,
            "this launcher build trusts no release key (built without TSM_RELEASE_PUBKEYS)");
  EXPECT_EQ(read_release_keys("# only a comment\n").problem,
            "this launcher build trusts no release key (built without TSM_RELEASE_PUBKEYS)");
  const auto bad = read_release_keys("zz");
  ASSERT_TRUE(bad.problem.has_value());
  EXPECT_TRUE(bad.problem->starts_with("embedded TSM_RELEASE_PUBKEYS is invalid: ")) << *bad.problem;
  EXPECT_TRUE(bad.keys.empty());
  const auto built = read_release_keys(release_key_text());
  EXPECT_FALSE(built.problem.has_value());
  EXPECT_EQ(built.keys.size(), 1u);
}

TEST(UpdateOptions, CopiesTheEnvAndTheGivenSettings) {
  Env env;
  env.install_dir = "/games/tsm";
  env.self_updated = true;
  env.trusted_keys = read_release_keys(release_key_text()).keys;
  config::Config settings = config::Config::defaults();
  settings.patch_url = "http://p:1";
  settings.channel = "beta";
  const updater::UpdateOptions options = env.update_options(updater::UpdateMode::Check, settings);
  env.install_dir = "/elsewhere";
  EXPECT_EQ(options.install_dir, fs::path("/games/tsm"));
  EXPECT_EQ(options.patch_url, "http://p:1");
  EXPECT_EQ(options.channel, "beta");
  EXPECT_EQ(options.trusted_keys.size(), 1u);
  EXPECT_FALSE(options.launcher.has_value());
  EXPECT_TRUE(options.self_updated);
  EXPECT_EQ(options.mode, updater::UpdateMode::Check);
  EXPECT_EQ(options.http.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(options.http.response_timeout, std::chrono::seconds(20));
  EXPECT_EQ(options.http.block_time, std::chrono::seconds(120));
  EXPECT_EQ(options.http.stall_timeout, std::chrono::seconds(30));
  EXPECT_EQ(options.http.retry_step, std::chrono::seconds(1));
  EXPECT_EQ(options.http.max_retries, 5u);
}

}  // namespace
}  // namespace launcher::env
