#include "startup/config.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "test_files/files.hpp"

namespace launcher::config {
namespace {

namespace fs = std::filesystem;
using tsm::testing::read_file;
using tsm::testing::TempDir;
using tsm::testing::write_file;

// The header as a saved file must begin, written out independently of the code under test.
const std::string kExpectedHeader =
    "# Launcher settings (edited by the launcher's Settings dialog; hand edits are fine too).\n"
    "# patch_url  = patch server base URL (manifest at <patch_url>/<channel>/manifest.json)\n"
    "# channel    = release channel (stable, beta, ...)\n"
    "# server     = game server host:port, passed to the game as --server\n"
    "# after_play = \"minimize\" | \"close\" | \"keep\"\n"
    "# language   = \"auto\" (follow the system) | \"en\" | \"ru\"; an explicit choice is also passed to the game\n"
    "# keep_local_server = true: don't offer the public server again (only written when set)\n"
    "\n";

Config with(auto change) {
  Config config = Config::defaults();
  change(config);
  return config;
}

LoadedConfig load_text(const TempDir& dir, const std::string& text) {
  const fs::path path = dir.path() / "launcher.toml";
  write_file(path, text);
  return Config::load(path);
}

TEST(ConfigDefaults, AreTheBuildsPublicServersAndPassTheChecks) {
  const Config config = Config::defaults();
  EXPECT_EQ(config.patch_url, "http://patch.tesmir.example:8088");
  EXPECT_EQ(config.channel, "stable");
  EXPECT_EQ(config.server, "play.tesmir.example:7777");
  EXPECT_EQ(config.after_play, AfterPlay::Minimize);
  EXPECT_EQ(config.language, std::nullopt);
  EXPECT_FALSE(config.keep_local_server);
  EXPECT_TRUE(config.validate().has_value());
  EXPECT_EQ(defaults_marker(),
            "tsm_launcher_defaults=server=play.tesmir.example:7777;patch_url=http://patch.tesmir.example:8088;");
  EXPECT_EQ(file_header(), kExpectedHeader);
  EXPECT_EQ(file_header().size(), 533u);
}

TEST(ConfigAfterPlay, NamesLabelsAndOrder) {
  EXPECT_EQ(kAfterPlayValues, (std::array{AfterPlay::Minimize, AfterPlay::Close, AfterPlay::Keep}));
  EXPECT_EQ(static_cast<int>(AfterPlay::Keep), 2);
  EXPECT_EQ(after_play_name(AfterPlay::Close), "close");
  EXPECT_EQ(after_play_from_name("keep"), AfterPlay::Keep);
  EXPECT_EQ(after_play_from_name("Keep"), std::nullopt);
  EXPECT_EQ(after_play_label_key(AfterPlay::Minimize), "launcher.after_play.minimize");
  EXPECT_EQ(after_play_label(AfterPlay::Keep), "Keep the launcher open");
}

TEST(ConfigLoad, MissingFileGivesDefaultsWithoutProblem) {
  TempDir dir;
  const LoadedConfig loaded = Config::load(dir.path() / "launcher.toml");
  EXPECT_FALSE(loaded.problem.has_value());
  EXPECT_FALSE(loaded.existed);
  EXPECT_EQ(loaded.config, Config::defaults());
  EXPECT_FALSE(fs::exists(dir.path() / "launcher.toml"));
}

TEST(ConfigLoad, ValidFiles) {
  struct Case {
    std::string text;
    Config expected;
  };
  const std::vector<Case> cases = {
      {"", Config::defaults()},
      {"# only a comment\n\n# and another\n", Config::defaults()},
      {"channel = \"beta\"\n", with([](Config& c) { c.channel = "beta"; })},
      {"patch_url = 'https://cdn.example.org/tsm/'\nchannel = \"beta-2\"\nserver = \"[::1]:7777\"\n"
       "after_play = \"keep\"\nlanguage = \"ru\"\nkeep_local_server = true\n",
       with([](Config& c) {
         c.patch_url = "https://cdn.example.org/tsm/";
         c.channel = "beta-2";
         c.server = "[::1]:7777";
         c.after_play = AfterPlay::Keep;
         c.language = "ru";
         c.keep_local_server = true;
       })},
      // Unknown keys of any type, whole tables and arrays of tables are skipped; keys are case-sensitive.
      {"Channel = \"x y\"\nextra = [1, 2]\nchannel = \"b\"\n[section]\nserver = 5\n[[list]]\na = 1\n",
       with([](Config& c) { c.channel = "b"; })},
      {"language = \"  EN \"\n", with([](Config& c) { c.language = "en"; })},
      {"language = \"AUTO\"\n", Config::defaults()},
      {"language = \"\"\n", Config::defaults()},
      {"language = \"de\"\n", with([](Config& c) { c.language = "de"; })},
      {"after_play = { close = {} }\n", with([](Config& c) { c.after_play = AfterPlay::Close; })},
      {"[after_play]\nkeep = []\n", with([](Config& c) { c.after_play = AfterPlay::Keep; })},
      {"\xEF\xBB\xBFserver = \"\"\"host.example:1\"\"\"\n", with([](Config& c) { c.server = "host.example:1"; })},
      {"server = \"127.0.0.1:7777\"\r\npatch_url = \"http://127.0.0.1:8088\"\r\n", with([](Config& c) {
         c.server = "127.0.0.1:7777";
         c.patch_url = "http://127.0.0.1:8088";
       })},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    TempDir dir;
    const LoadedConfig loaded = load_text(dir, test.text);
    EXPECT_FALSE(loaded.problem.has_value()) << loaded.problem->message();
    EXPECT_TRUE(loaded.existed);
    EXPECT_EQ(loaded.config, test.expected);
  }
}

// Letters outside strings (a Cyrillic key, text after a value) reach branches of the TOML reader's
// character tests that it takes for unreachable; they must give an ordinary problem, never undefined
// behaviour (the sanitizer build stops at once on it), while the same letters in comments are fine.
TEST(ConfigLoad, NonAsciiLettersOutsideStringsAreAProblemNotACrash) {
  for (const std::string text :
       {"\xD0\xB6 = 1\n", "channel = \"x\"\xD0\xB6\n", "patc\xC6\xBD = 1\n", "channel = \"x\" \xE2\x80\x83\n"}) {
    SCOPED_TRACE(text);
    TempDir dir;
    const LoadedConfig loaded = load_text(dir, text);
    EXPECT_TRUE(loaded.problem.has_value());
    EXPECT_EQ(loaded.config, Config::defaults());
  }
  TempDir dir;
  const LoadedConfig loaded = load_text(dir, "# \xD0\xB6\nchannel = \"beta\" # \xD0\xB6\n");
  EXPECT_FALSE(loaded.problem.has_value());
  EXPECT_EQ(loaded.config.channel, "beta");
}

// The tags of a file that is not valid (its TOML, or a value of the wrong type) and of a value that fails
// its check.
const std::size_t kInvalid = ConfigError{ConfigError::Invalid{}}.tag();
const std::size_t kCheckFailed = ConfigError{ConfigError::Message{}}.tag();

// Every problem gives all six defaults, existed true and the exact message.
TEST(ConfigLoad, FaultyFilesGiveDefaultsAndTheExactMessage) {
  struct Case {
    std::string text;
    std::string reason;  // after "<path> is not valid: ", or the whole message for a failed check
    std::size_t tag;     // kInvalid or kCheckFailed
  };
  const std::vector<Case> cases = {
      {"channel = \"beta\"\nafter_play = \"Close\"\n",
       "TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | after_play = \"Close\"\n"
       "  |              ^\n"
       "unknown variant `Close`, expected one of `minimize`, `close`, `keep`",
       kInvalid},
      {"keep_local_server = \"true\"\n",
       "TOML parse error at line 1, column 21\n  |\n1 | keep_local_server = \"true\"\n  |                     ^\n"
       "invalid type: string \"true\", expected a boolean",
       kInvalid},
      {"server = 5\n",
       "TOML parse error at line 1, column 10\n  |\n1 | server = 5\n  |          ^\n"
       "invalid type: integer `5`, expected a string",
       kInvalid},
      {"language = \" eng \"\n",
       "TOML parse error at line 1, column 12\n  |\n1 | language = \" eng \"\n  |            ^\n"
       "language must be \"auto\" or a two-letter code like \"en\" (got \" eng \")",
       kInvalid},
      {"after_play = {}\n",
       "TOML parse error at line 1, column 14\n  |\n1 | after_play = {}\n  |              ^\n"
       "wanted exactly 1 element, found 0 elements",
       kInvalid},
      {"after_play = { close = {}, keep = {} }\n",
       "TOML parse error at line 1, column 14\n  |\n1 | after_play = { close = {}, keep = {} }\n"
       "  |              ^\nwanted exactly 1 element, more than 1 element",
       kInvalid},
      {"after_play = 1.5\n",
       "TOML parse error at line 1, column 14\n  |\n1 | after_play = 1.5\n  |              ^\n"
       "wanted string or table",
       kInvalid},
      // The first fault in the file's order is the one reported.
      {"language = \"xyz\"\nafter_play = \"Close\"\n",
       "TOML parse error at line 1, column 12\n  |\n1 | language = \"xyz\"\n  |            ^\n"
       "language must be \"auto\" or a two-letter code like \"en\" (got \"xyz\")",
       kInvalid},
      // Valid TOML whose values fail a check: the check's message alone.
      {"server = \"localhost\"\n", "server must be host:port (got \"localhost\")", kCheckFailed},
      {"channel = \"Beta\"\n", "invalid manifest: channel \"Beta\" must match [a-z0-9][a-z0-9-]{0,31}", kCheckFailed},
      {"patch_url = \"ftp://x\"\nserver = \"x\"\n", "patch URL must start with http:// or https:// (got \"ftp://x\")",
       kCheckFailed},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    TempDir dir;
    const fs::path path = dir.path() / "launcher.toml";
    const LoadedConfig loaded = load_text(dir, test.text);
    ASSERT_TRUE(loaded.problem.has_value());
    EXPECT_EQ(loaded.problem->tag(), test.tag);
    const std::string expected = test.tag == kInvalid ? path.string() + " is not valid: " + test.reason : test.reason;
    EXPECT_EQ(loaded.problem->message(), expected);
    EXPECT_TRUE(loaded.existed);
    EXPECT_EQ(loaded.config, Config::defaults());
    EXPECT_EQ(read_file(path), test.text);  // loading never writes
  }
}

TEST(ConfigLoad, SyntaxErrorsNameTheirPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"channel = \"beta\"\nserver = \n", "TOML parse error at line 2, column "},
      {"channel = \"a\"\nchannel = \"b\"\n", "TOML parse error at line 2, column "},
      {"channel = \"a\x1b[31m\"\n", "TOML parse error at line 1, column "},
      {"\"a\\u001b\" = 1\n\"a\\u001b\" = 2\n", "TOML parse error at line 2, column "},
  };
  for (const auto& [text, first_line] : cases) {
    SCOPED_TRACE(text);
    TempDir dir;
    const fs::path path = dir.path() / "launcher.toml";
    const LoadedConfig loaded = load_text(dir, text);
    ASSERT_TRUE(loaded.problem.has_value());
    EXPECT_TRUE(std::holds_alternative<ConfigError::Invalid>(loaded.problem->value));
    EXPECT_TRUE(loaded.problem->message().starts_with(path.string() + " is not valid: " + first_line))
        << loaded.problem->message();
    // The quoted line never carries a raw control character.
    EXPECT_EQ(loaded.problem->message().find('\x1b'), std::string::npos);
    EXPECT_EQ(loaded.config, Config::defaults());
  }
}

TEST(ConfigLoad, UnreadableFilesAreReadProblems) {
  TempDir dir;
  const fs::path bad = dir.path() / "bad.toml";
  write_file(bad, "channel = \"beta\"\n# caf\xE9\n");
  const LoadedConfig not_utf8 = Config::load(bad);
  ASSERT_TRUE(not_utf8.problem.has_value());
  EXPECT_TRUE(std::holds_alternative<ConfigError::Read>(not_utf8.problem->value));
  EXPECT_EQ(not_utf8.problem->message(), "cannot read " + bad.string() + ": stream did not contain valid UTF-8");
  EXPECT_TRUE(not_utf8.existed);
  EXPECT_EQ(not_utf8.config, Config::defaults());

  const fs::path folder = dir.path() / "folder.toml";
  fs::create_directory(folder);
  const LoadedConfig is_folder = Config::load(folder);
  ASSERT_TRUE(is_folder.problem.has_value());
  EXPECT_EQ(is_folder.problem->message(), "cannot read " + folder.string() + ": Is a directory");
  EXPECT_TRUE(is_folder.existed);
}

TEST(ConfigSave, DefaultFileByteForByte) {
  TempDir dir;
  const fs::path path = dir.path() / "launcher.toml";
  ASSERT_TRUE(Config::defaults().save(path).has_value());
  EXPECT_EQ(read_file(path), kExpectedHeader +
                                 "patch_url = \"http://patch.tesmir.example:8088\"\n"
                                 "channel = \"stable\"\n"
                                 "server = \"play.tesmir.example:7777\"\n"
                                 "after_play = \"minimize\"\n"
                                 "language = \"auto\"\n");
  EXPECT_FALSE(fs::exists(dir.path() / "launcher.toml.tmp"));

  const Config kept = with([](Config& c) {
    c.after_play = AfterPlay::Close;
    c.language = "de";
    c.keep_local_server = true;
  });
  ASSERT_TRUE(kept.save(path).has_value());
  EXPECT_EQ(read_file(path), kExpectedHeader +
                                 "patch_url = \"http://patch.tesmir.example:8088\"\n"
                                 "channel = \"stable\"\n"
                                 "server = \"play.tesmir.example:7777\"\n"
                                 "after_play = \"close\"\n"
                                 "language = \"de\"\n"
                                 "keep_local_server = true\n");
}

TEST(ConfigSave, RoundTripsAndDropsWhatItDoesNotKnow) {
  TempDir dir;
  const fs::path path = dir.path() / "launcher.toml";
  write_file(path, "# mine\nextra = 1\nlanguage = \" RU \"\nkeep_local_server = false\n[table]\nx = 1\n");
  const LoadedConfig loaded = Config::load(path);
  ASSERT_FALSE(loaded.problem.has_value());
  ASSERT_TRUE(loaded.config.save(path).has_value());
  const std::string text = read_file(path);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("\nkeep_local_server"), std::string::npos);
  EXPECT_NE(text.find("\nlanguage = \"ru\"\n"), std::string::npos);
  EXPECT_EQ(Config::load(path).config, loaded.config);

  // Texts that need escapes read back unchanged (the patch URL is the only field that admits them).
  const Config odd = with([](Config& c) { c.patch_url = "http://h\xC3\xA9/\"q\"\\x"; });
  ASSERT_TRUE(odd.save(path).has_value());
  const LoadedConfig again = Config::load(path);
  ASSERT_FALSE(again.problem.has_value()) << again.problem->message();
  EXPECT_EQ(again.config, odd);
}

TEST(ConfigToToml, EscapesAndWriterFailure) {
  const Config config = with([](Config& c) { c.channel = "a\"b\\c\td\ne\x01\x7f"; });
  auto body = to_toml(config);
  ASSERT_TRUE(body.has_value());
  EXPECT_NE(body->find("channel = \"a\\\"b\\\\c\\td\\ne\\u0001\\u007F\"\n"), std::string::npos);
  auto back = from_toml(*body);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->channel, config.channel);

  // Text that is not UTF-8 cannot be written; the check lets such a patch URL through, the save does not.
  const Config invalid = with([](Config& c) { c.patch_url = "http://h\xFF"; });
  EXPECT_EQ(to_toml(invalid).error(), "an error occurred when writing a value");
  TempDir dir;
  auto saved = invalid.save(dir.path() / "launcher.toml");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), ConfigError{ConfigError::Message{"an error occurred when writing a value"}});
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ConfigSave, RefusesAnInvalidRecordWithoutTouchingTheDisk) {
  TempDir dir;
  const fs::path path = dir.path() / "launcher.toml";
  write_file(path, "channel = \"beta\"\n");
  const Config bad = with([](Config& c) {
    c.patch_url = "ftp://x";
    c.server = "nope";
  });
  auto saved = bad.save(path);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "patch URL must start with http:// or https:// (got \"ftp://x\")");
  EXPECT_EQ(read_file(path), "channel = \"beta\"\n");
  EXPECT_FALSE(fs::exists(dir.path() / "launcher.toml.tmp"));
}

TEST(ConfigSave, TemporaryPathReplacesTheExtension) {
  const std::vector<std::pair<fs::path, fs::path>> cases = {
      {"/i/launcher.toml", "/i/launcher.toml.tmp"},
      {"/i/settings", "/i/settings.toml.tmp"},
      {"/i/settings.ini", "/i/settings.toml.tmp"},
      {"conf.d/launcher.cfg", "conf.d/launcher.toml.tmp"},
      {"a.b.c", "a.b.toml.tmp"},
  };
  for (const auto& [path, temp] : cases) EXPECT_EQ(temp_path(path), temp) << path;

  TempDir dir;
  const fs::path settings = dir.path() / "settings";
  ASSERT_TRUE(Config::defaults().save(settings).has_value());
  EXPECT_TRUE(Config::load(settings).existed);
  EXPECT_FALSE(fs::exists(dir.path() / "settings.toml.tmp"));
}

TEST(ConfigSave, FailedRenameKeepsTheOldFileAndLeavesTheNewText) {
  TempDir dir;
  // A non-empty folder at the settings path: the file cannot be renamed over it.
  const fs::path path = dir.path() / "launcher.toml";
  write_file(path / "inside", "x");
  auto saved = Config::defaults().save(path);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(std::holds_alternative<ConfigError::Write>(saved.error().value));
  EXPECT_TRUE(saved.error().message().starts_with("cannot write " + path.string() + ": ")) << saved.error().message();
  EXPECT_EQ(read_file(path / "inside"), "x");
  EXPECT_EQ(read_file(dir.path() / "launcher.toml.tmp"), kExpectedHeader + *to_toml(Config::defaults()));
}

TEST(ConfigChecks, PatchUrl) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://host:8088/", std::nullopt},
      {"https://cdn.example.org/a/b", std::nullopt},
      {"http://:8088", std::nullopt},
      {"http://", "patch URL has no host: \"http://\""},
      {"https://", "patch URL has no host: \"https://\""},
      {"http:///files", "patch URL has no host: \"http:///files\""},
      {"ftp://host", "patch URL must start with http:// or https:// (got \"ftp://host\")"},
      {"HTTP://host", "patch URL must start with http:// or https:// (got \"HTTP://host\")"},
      {"http:/", "patch URL must start with http:// or https:// (got \"http:/\")"},
      {"http://a b", "patch URL contains whitespace: \"http://a b\""},
      {"http://a\tb", "patch URL contains whitespace: \"http://a\\tb\""},
      {"http://a\xC2\xA0"
       "b",
       "patch URL contains whitespace: \"http://a\\u{a0}b\""},
      {"http://a\x7f", "patch URL contains whitespace: \"http://a\\u{7f}\""},
      {"http://a/?x=1", "patch URL must not have a query or fragment: \"http://a/?x=1\""},
      {"http://a/#top", "patch URL must not have a query or fragment: \"http://a/#top\""},
      // A user name and password are allowed, and never shown.
      {"https://player:hunter2@cdn.example.org/", std::nullopt},
      {"ftp://player:hunter2@host", "patch URL must start with http:// or https:// (got \"ftp://***@host\")"},
      {"https://player:hunter2@a/?x=1", "patch URL must not have a query or fragment: \"https://***@a/?x=1\""},
      // At most 2,048 bytes, judged before any other rule; the value is not quoted.
      {"http://" + std::string(2041, 'a'), std::nullopt},
      {"http://" + std::string(2042, 'a'), "patch URL is too long: 2049 bytes, at most 2048"},
      {"ftp://" + std::string(5 << 20, ' '), "patch URL is too long: 5242886 bytes, at most 2048"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(validate_patch_url(text), expected) << text;
}

TEST(ConfigChecks, Server) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"127.0.0.1:7777", std::nullopt},
      {"[::1]:7777", std::nullopt},
      {"[fe80::1%2]:80", std::nullopt},
      {"play.example:65535", std::nullopt},
      {"1-2.3:1", std::nullopt},
      {"localhost:0", "server port must not be 0: \"localhost:0\""},
      // One port rule for names and addresses: plain digits 1 to 65535, no sign, no leading zero.
      {"127.0.0.1:0", "server port must not be 0: \"127.0.0.1:0\""},
      {"[::1]:0", "server port must not be 0: \"[::1]:0\""},
      {"localhost:+80", "server port is not a number 1-65535: \"localhost:+80\""},
      {"localhost:080", "server port is not a number 1-65535: \"localhost:080\""},
      {"localhost:00", "server port is not a number 1-65535: \"localhost:00\""},
      {"127.0.0.1:07777", "server port is not a number 1-65535: \"127.0.0.1:07777\""},
      {"[::1]:+7777", "server port is not a number 1-65535: \"[::1]:+7777\""},
      {"[::1%x]:7777", "server host is not a valid name: \"[::1%x]:7777\""},
      {"[1.2.3.4]:7777", "server host is not a valid name: \"[1.2.3.4]:7777\""},
      {"localhost:65536", "server port is not a number 1-65535: \"localhost:65536\""},
      {"localhost:", "server port is not a number 1-65535: \"localhost:\""},
      {"localhost:-1", "server port is not a number 1-65535: \"localhost:-1\""},
      {"localhost:+", "server port is not a number 1-65535: \"localhost:+\""},
      {"localhost:99999999999999999999", "server port is not a number 1-65535: \"localhost:99999999999999999999\""},
      {"bad host:x", "server port is not a number 1-65535: \"bad host:x\""},
      {":80", "server host is not a valid name: \":80\""},
      {"my_host:80", "server host is not a valid name: \"my_host:80\""},
      {"::1:7777", "server host is not a valid name: \"::1:7777\""},
      {"-oProxyCommand=x:80", "server host is not a valid name: \"-oProxyCommand=x:80\""},
      {"--help:80", "server host is not a valid name: \"--help:80\""},
      {"loc\talhost:80", "server host is not a valid name: \"loc\\talhost:80\""},
      {std::string(254, 'a') + ":1", "server host is not a valid name: \"" + std::string(254, 'a') + ":1\""},
      {std::string(253, 'a') + ":1", std::nullopt},
      // Longer than 255 + 6 bytes: refused before any other rule, and not quoted.
      {std::string(255, 'a') + ":65535", "server host is not a valid name: \"" + std::string(255, 'a') + ":65535\""},
      {std::string(256, 'a') + ":65535", "server is too long: 262 bytes, at most 261"},
      {std::string(5 << 20, ':'), "server is too long: 5242880 bytes, at most 261"},
      {"localhost", "server must be host:port (got \"localhost\")"},
      {"", "server must be host:port (got \"\")"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(validate_server(text), expected) << text;
}

TEST(ConfigChecks, ValidateRunsPatchUrlServerThenChannel) {
  const std::vector<std::pair<Config, std::string>> cases = {
      {with([](Config& c) {
         c.patch_url = "x";
         c.server = "y";
         c.channel = "Z";
       }),
       "patch URL must start with http:// or https:// (got \"x\")"},
      {with([](Config& c) {
         c.server = "y";
         c.channel = "Z";
       }),
       "server must be host:port (got \"y\")"},
      {with([](Config& c) { c.channel = ""; }), "invalid manifest: channel \"\" must match [a-z0-9][a-z0-9-]{0,31}"},
      {with([](Config& c) { c.channel = "-beta"; }),
       "invalid manifest: channel \"-beta\" must match [a-z0-9][a-z0-9-]{0,31}"},
      {with([](Config& c) { c.channel = std::string(33, 'a'); }),
       "invalid manifest: channel \"" + std::string(33, 'a') + "\" must match [a-z0-9][a-z0-9-]{0,31}"},
  };
  for (const auto& [config, message] : cases) {
    auto result = config.validate();
    ASSERT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error(), ConfigError{ConfigError::Message{message}});
  }
  for (const std::string& channel : std::vector<std::string>{"stable", "beta-2", "b", std::string(32, 'z')}) {
    EXPECT_TRUE(with([&](Config& c) { c.channel = channel; }).validate().has_value()) << channel;
  }
}

TEST(ConfigLanguage, Rule) {
  using Kind = LanguageSetting::Kind;
  const std::vector<std::pair<std::string, LanguageSetting>> cases = {
      {"", {Kind::Automatic, ""}},         {" \t\xE3\x80\x80", {Kind::Automatic, ""}},
      {"auto", {Kind::Automatic, ""}},     {"AuTo", {Kind::Automatic, ""}},
      {" auto ", {Kind::Automatic, ""}},   {"en", {Kind::Code, "en"}},
      {" RU\xC2\xA0", {Kind::Code, "ru"}}, {"de", {Kind::Code, "de"}},
      {"e", {Kind::Invalid, ""}},          {"eng", {Kind::Invalid, ""}},
      {"e1", {Kind::Invalid, ""}},         {"e n", {Kind::Invalid, ""}},
      {"\xC3\xA9n", {Kind::Invalid, ""}},  {"autox", {Kind::Invalid, ""}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_language_setting(text), expected) << text;
}

TEST(ConfigOffer, OnlyTheExactDevelopmentPairWithoutKeep) {
  const Config dev = with([](Config& c) {
    c.server = "127.0.0.1:7777";
    c.patch_url = "http://127.0.0.1:8088";
    c.channel = "beta";
    c.language = "ru";
    c.after_play = AfterPlay::Keep;
  });
  const std::optional<PublicOffer> offer = dev.public_offer();
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(*offer, (PublicOffer{"play.tesmir.example:7777", "http://patch.tesmir.example:8088"}));

  EXPECT_FALSE(with([](Config& c) {
                 c.server = "localhost:7777";
                 c.patch_url = "http://localhost:8088";
               }).public_offer());
  EXPECT_FALSE(with([](Config& c) {
                 c.server = "127.0.0.1:7777";
                 c.patch_url = "http://127.0.0.1:8088/";
               }).public_offer());
  Config kept = dev;
  kept.keep_local_server = true;
  EXPECT_FALSE(kept.public_offer());

  Config accepted = kept;
  accepted.accept_public_offer(*offer);
  EXPECT_EQ(accepted.server, "play.tesmir.example:7777");
  EXPECT_EQ(accepted.patch_url, "http://patch.tesmir.example:8088");
  EXPECT_FALSE(accepted.keep_local_server);
  EXPECT_EQ(accepted.channel, "beta");
  EXPECT_EQ(accepted.language, "ru");
  EXPECT_EQ(accepted.after_play, AfterPlay::Keep);
  EXPECT_FALSE(accepted.public_offer());
}

TEST(ConfigOverrides, AreAppliedButNeverSaved) {
  const Config loaded = with([](Config& c) {
    c.channel = "beta";
    c.language = "ru";
  });
  Overrides overrides;
  overrides.server = "localhost:1";
  overrides.language = std::optional<std::string>();  // --language auto
  const Config in_force = overrides.apply(loaded);
  EXPECT_EQ(in_force.server, "localhost:1");
  EXPECT_EQ(in_force.language, std::nullopt);
  EXPECT_EQ(in_force.channel, "beta");
  EXPECT_EQ(Overrides{}.apply(loaded), loaded);

  // The player changes only after_play: the overridden server and language stay as the file had them.
  Config edited = in_force;
  edited.after_play = AfterPlay::Close;
  Config expected = loaded;
  expected.after_play = AfterPlay::Close;
  EXPECT_EQ(record_to_save(loaded, in_force, edited), expected);

  // A field the player did change is saved, even when it was overridden.
  edited.server = "other.example:2";
  expected.server = "other.example:2";
  EXPECT_EQ(record_to_save(loaded, in_force, edited), expected);
}

}  // namespace
}  // namespace launcher::config
