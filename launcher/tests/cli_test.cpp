#include "startup/cli.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace launcher::cli {
namespace {

std::expected<Args, ParseStop> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/opt/tsm/launcher");
  return parse_args(words);
}

TEST(ParseArgs, UsageErrorsEndWithTwoOnStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {"--check", "--update"},
      {"--status", "--play"},
      {"--check", "--check"},
      {"--no-self-update", "--no-self-update"},
      {"--server", "a:1", "--server", "b:2"},
      {"--server"},
      {"--check=1"},
      {"--bogus"},
      {"-x"},
      {"word"},
      {"--play", "a", "--", "b"},
      {"--language", "rus"},
      {"--language", "r1"},
      {"--server", "\xff:1"},
      {"--language=", "--language=ru"},
  };
  for (const auto& words : cases) {
    auto result = parse(words);
    ASSERT_FALSE(result.has_value()) << words.front();
    EXPECT_EQ(result.error().exit_code, 2) << words.front();
    EXPECT_FALSE(result.error().to_stdout);
    EXPECT_TRUE(result.error().text.starts_with("error: ")) << result.error().text;
    EXPECT_NE(result.error().text.find("Usage: launcher [OPTIONS]"), std::string::npos) << result.error().text;
    EXPECT_NE(result.error().text.find("--help"), std::string::npos);
  }
}

TEST(ParseArgs, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    auto result = parse({flag});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().exit_code, 0);
    EXPECT_TRUE(result.error().to_stdout);
    const std::string& help = result.error().text;
    EXPECT_TRUE(help.starts_with(std::string(kAbout) + "\n")) << help;
    // Visible options in the table's order, hidden ones absent.
    std::size_t at = 0;
    for (const char* name :
         {"GAME ARGS", "--install-dir DIR", "--config FILE", "--patch-url URL", "--channel NAME", "--server HOST:PORT",
          "--language LANG", "--check", "--update", "--verify", "--status", "--play", "--no-self-update"}) {
      const std::size_t found = help.find(name, at);
      ASSERT_NE(found, std::string::npos) << name;
      at = found;
    }
    for (const char* hidden : {"--self-updated", "--screenshot", "--demo"}) {
      EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
    }
  }
  for (const char* flag : {"-V", "--version"}) {
    auto result = parse({flag});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().exit_code, 0);
    EXPECT_EQ(result.error().text, "launcher " TSM_LAUNCHER_VERSION "\n");
  }
}

TEST(ParseArgs, FillsEveryField) {
  auto args = parse({"--install-dir",
                     "games/tsm",
                     "--config=conf.toml",
                     "--patch-url",
                     "http://p:1",
                     "--channel",
                     "beta",
                     "--server",
                     "h:2",
                     "--language",
                     " RU ",
                     "--play",
                     "--no-self-update",
                     "--self-updated",
                     "--screenshot",
                     "shot.png",
                     "--demo",
                     "ready",
                     "--",
                     "-a",
                     "--b",
                     "--",
                     "c"});
  ASSERT_TRUE(args.has_value()) << args.error().text;
  EXPECT_EQ(args->install_dir, std::filesystem::path("games/tsm"));
  EXPECT_EQ(args->config, std::filesystem::path("conf.toml"));
  EXPECT_EQ(args->patch_url, "http://p:1");
  EXPECT_EQ(args->channel, "beta");
  EXPECT_EQ(args->server, "h:2");
  ASSERT_TRUE(args->language.has_value());
  EXPECT_EQ(*args->language, std::optional<std::string>("ru"));
  EXPECT_TRUE(args->play && args->console());
  EXPECT_FALSE(args->check || args->update || args->verify || args->status);
  EXPECT_EQ(args->game_args, (std::vector<std::string>{"-a", "--b", "--", "c"}));
  EXPECT_TRUE(args->no_self_update && args->self_updated);
  EXPECT_EQ(args->screenshot, std::filesystem::path("shot.png"));
  EXPECT_EQ(args->demo, "ready");
  EXPECT_EQ(args->raw.size(), 23u);

  auto none = parse({});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->console());
  EXPECT_FALSE(none->language.has_value());
  EXPECT_FALSE(none->install_dir.has_value());

  auto automatic = parse({"--language", "AUTO", "--check"});
  ASSERT_TRUE(automatic.has_value());
  ASSERT_TRUE(automatic->language.has_value());
  EXPECT_FALSE(automatic->language->has_value());
}

TEST(ParseArgs, AnOptionWordIsNeverAValue) {
  const std::vector<std::vector<std::string>> cases = {
      {"--server", "--check"},
      {"--check", "--server", "--"},
      {"--language", "--check"},
      {"--install-dir", "-V"},
      {"--channel", "beta", "--patch-url", "-"},
      {"--config"},
  };
  for (const auto& words : cases) {
    auto result = parse(words);
    ASSERT_FALSE(result.has_value()) << words.front();
    EXPECT_EQ(result.error().exit_code, 2);
    EXPECT_TRUE(result.error().text.starts_with("error: a value is required for '")) << result.error().text;
  }
  EXPECT_TRUE(parse({"--server", "--check"})
                  .error()
                  .text.starts_with("error: a value is required for '--server <HOST:PORT>' but none was supplied\n"));
  // The "=" form states its value, and a value after the option may hold a "-" further on.
  auto given = parse({"--server=-x:1", "--channel", "a-b", "--check"});
  ASSERT_TRUE(given.has_value()) << given.error().text;
  EXPECT_EQ(given->server, "-x:1");
  EXPECT_EQ(given->channel, "a-b");
}

TEST(ParseArgs, AnEmptyLanguageValueIsAutomatic) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--language=", "--check"}, std::vector<std::string>{"--language", "", "--check"}}) {
    auto args = parse(words);
    ASSERT_TRUE(args.has_value()) << args.error().text;
    ASSERT_TRUE(args->language.has_value());
    EXPECT_FALSE(args->language->has_value());
    EXPECT_EQ(args->raw.front(), words.front());  // kept as given for a re-run
  }
}

TEST(ParseArgs, NonUtf8PathsAreKeptAsGiven) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows gives every argument as Unicode text";
#endif
  auto args = parse({"--install-dir", "dir-\xff", "--check"});
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->install_dir->string(), "dir-\xff");
}

// The paths' texts are UTF-8 on both systems (on Windows never read in the ANSI code page).
TEST(ParseArgs, PathsOfUnicodeTextNameTheirFilesWhole) {
  const std::string name = "games/-game \xD0\x9C\xD0\xB8\xD1\x80";
  auto args = parse({"--install-dir", name, "--config", name + "/s.toml", "--screenshot", name + ".png"});
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->install_dir, std::filesystem::path(u8"games/-game \u041C\u0438\u0440"));
  EXPECT_EQ(args->config, std::filesystem::path(u8"games/-game \u041C\u0438\u0440/s.toml"));
  EXPECT_EQ(args->screenshot, std::filesystem::path(u8"games/-game \u041C\u0438\u0440.png"));
}

TEST(LanguageValueParser, Table) {
  using Result = std::expected<std::optional<std::string>, std::string>;
  const std::string expected = "expected \"auto\" or a two-letter code like \"ru\" (got ";
  const std::vector<std::pair<std::string, Result>> cases = {
      {"auto", std::optional<std::string>()},
      {"AuTo", std::optional<std::string>()},
      {"", std::optional<std::string>()},
      {"EN", std::optional<std::string>("en")},
      {"de", std::optional<std::string>("de")},
      {" rus", std::unexpected(expected + "\" rus\")")},
      {"r\"\n", std::unexpected(expected + "\"r\\\"\\n\")")},
  };
  for (const auto& [raw, want] : cases) EXPECT_TRUE(language_value_parser(raw) == want) << raw;
}

}  // namespace
}  // namespace launcher::cli
