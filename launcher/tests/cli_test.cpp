#include "startup/cli.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/update_types.hpp"
#include "release_manifest/manifest.hpp"

namespace launcher::cli {
namespace {

using updater::UpdateEvent;
using Clock = std::chrono::steady_clock;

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
    for (const char* name : {"GAME ARGS", "--install-dir DIR", "--config FILE", "--patch-url URL", "--channel NAME",
                             "--server HOST:PORT", "--language LANG", "--check", "--update", "--verify", "--status",
                             "--play", "--no-self-update"}) {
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
    EXPECT_EQ(result.error().text, "launcher 0.4.0\n");
  }
}

TEST(ParseArgs, FillsEveryField) {
  auto args = parse({"--install-dir", "games/tsm", "--config=conf.toml", "--patch-url", "http://p:1", "--channel",
                     "beta", "--server", "h:2", "--language", " RU ", "--play", "--no-self-update", "--self-updated",
                     "--screenshot", "shot.png", "--demo", "ready", "--", "-a", "--b", "--", "c"});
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
  EXPECT_TRUE(parse({"--server", "--check"}).error().text.starts_with(
      "error: a value is required for '--server <HOST:PORT>' but none was supplied\n"));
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
  auto args = parse({"--install-dir", "dir-\xff", "--check"});
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->install_dir->string(), "dir-\xff");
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

TEST(RerunArguments, OneSelfUpdatedBeforeTheGameArguments) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rerun_arguments(V{"--update"}), (V{"--update", "--self-updated"}));
  EXPECT_EQ(rerun_arguments(V{"--self-updated", "--update", "--self-updated"}), (V{"--update", "--self-updated"}));
  EXPECT_EQ(rerun_arguments(V{"--play", "--", "a", "--self-updated"}),
            (V{"--play", "--self-updated", "--", "a", "--self-updated"}));
  EXPECT_EQ(rerun_arguments(V{"--play", "--self-updated", "--", "--"}), (V{"--play", "--self-updated", "--", "--"}));
  EXPECT_EQ(rerun_arguments(rerun_arguments(V{"--update"})), (V{"--update", "--self-updated"}));
  EXPECT_EQ(rerun_arguments(V{}), (V{"--self-updated"}));
}

std::shared_ptr<const release_manifest::manifest::Manifest> manifest_of(std::vector<std::uint64_t> sizes) {
  auto manifest = std::make_shared<release_manifest::manifest::Manifest>();
  manifest->version = release_manifest::Version{1, 2, 3};
  manifest->channel = "stable";
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    release_manifest::manifest::FileEntry entry;
    entry.path = "f" + std::to_string(i);
    entry.size = sizes[i];
    manifest->files.push_back(entry);
  }
  return manifest;
}

TEST(ReleaseLine, VerifiedInstalledAndSaturating) {
  EXPECT_EQ(release_line(*manifest_of({100, 24}), false), "release 1.2.3 (stable), 2 files, 124 B \xE2\x80\x94 signature OK");
  EXPECT_EQ(release_line(*manifest_of({100, 24}), true), "installed release 1.2.3 (stable), 2 files, 124 B");
  const std::string huge = release_line(*manifest_of({~0ull - 1, 5, 7}), false);
  EXPECT_NE(huge.find("3 files, "), std::string::npos);
  EXPECT_EQ(huge.find("3 files, 10 B"), std::string::npos) << huge;  // no wrap-around
}

std::vector<std::string> feed(ConsoleProgress& progress, const std::vector<UpdateEvent>& events, Clock::time_point at) {
  std::vector<std::string> all;
  for (const auto& event : events) {
    for (auto& line : progress.lines_for(event, at)) all.push_back(std::move(line));
  }
  return all;
}

// The lines of each event, one entry per event.
std::vector<std::vector<std::string>> per_event(ConsoleProgress& progress, const std::vector<UpdateEvent>& events,
                                                Clock::time_point at) {
  std::vector<std::vector<std::string>> all;
  for (const auto& event : events) all.push_back(progress.lines_for(event, at));
  return all;
}

TEST(ConsoleProgress, TheVerifiedReleaseLineComesFirstWhenItsEventArrives) {
  const auto manifest = manifest_of({10});
  const std::vector<UpdateEvent> events = {
      UpdateEvent{UpdateEvent::Stage{updater::UpdatePhase::Checking}},
      UpdateEvent{UpdateEvent::Release{manifest}},
      UpdateEvent{UpdateEvent::Stage{updater::UpdatePhase::Scanning}},
      UpdateEvent{UpdateEvent::Scan{"f0", 0, 1}}, UpdateEvent{UpdateEvent::Scan{"", 1, 1}},
      UpdateEvent{UpdateEvent::Plan{1, 10, 2, 0}}, UpdateEvent{UpdateEvent::File{"f0", 0, 1, 10}},
      UpdateEvent{UpdateEvent::Installed{"f0"}}, UpdateEvent{UpdateEvent::Removed{"old"}}};
  ConsoleProgress progress;
  const auto lines = feed(progress, events, progress.start);
  EXPECT_EQ(lines, (std::vector<std::string>{"checking: fetching the manifest",
                                             "release 1.2.3 (stable), 1 files, 10 B \xE2\x80\x94 signature OK",
                                             "scan: 1 files checked", "plan: 1 to download (10 B), 2 to remove, 0 up to date",
                                             "get [1/1] f0 (10 B)", "installed f0", "removed old"}));
  // Nothing is held back: each line comes with its own event.
  ConsoleProgress fresh;
  EXPECT_EQ(per_event(fresh, events, fresh.start),
            (std::vector<std::vector<std::string>>{{"checking: fetching the manifest"},
                                                   {"release 1.2.3 (stable), 1 files, 10 B \xE2\x80\x94 signature OK"},
                                                   {},
                                                   {},
                                                   {"scan: 1 files checked"},
                                                   {"plan: 1 to download (10 B), 2 to remove, 0 up to date"},
                                                   {"get [1/1] f0 (10 B)"},
                                                   {"installed f0"},
                                                   {"removed old"}}));
}

TEST(ConsoleProgress, TheOfflineFallbackNamesTheInstalledCopy) {
  const std::vector<UpdateEvent> events = {
      UpdateEvent{UpdateEvent::Stage{updater::UpdatePhase::Checking}},
      UpdateEvent{UpdateEvent::Release{.manifest = manifest_of({1, 2}), .installed_copy = true}},
      UpdateEvent{UpdateEvent::Stage{updater::UpdatePhase::Scanning}},
      UpdateEvent{UpdateEvent::Scan{"", 2, 2}}};
  ConsoleProgress progress;
  EXPECT_EQ(feed(progress, events, progress.start),
            (std::vector<std::string>{"checking: fetching the manifest",
                                      "installed release 1.2.3 (stable), 2 files, 3 B", "scan: 2 files checked"}));
  // The installed copy's line comes with its own event too, and never claims a signature check.
  ConsoleProgress fresh;
  const auto lines = per_event(fresh, events, fresh.start);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], (std::vector<std::string>{"installed release 1.2.3 (stable), 2 files, 3 B"}));
  EXPECT_EQ(lines[3], (std::vector<std::string>{"scan: 2 files checked"}));
  for (const auto& event_lines : lines) {
    for (const auto& line : event_lines) EXPECT_EQ(line.find("signature OK"), std::string::npos) << line;
  }
}

TEST(ConsoleProgress, AReleaseWithoutAManifestPrintsNothing) {
  ConsoleProgress progress;
  EXPECT_TRUE(progress.lines_for(UpdateEvent{UpdateEvent::Release{}}, progress.start).empty());
  EXPECT_TRUE(progress.lines_for(UpdateEvent{UpdateEvent::Release{.manifest = nullptr, .installed_copy = true}},
                                 progress.start)
                  .empty());
}

TEST(ConsoleProgress, ProgressLinesAtMostOncePerSecond) {
  ConsoleProgress progress;
  const Clock::time_point t0 = progress.start;
  auto at = [&](int ms, std::uint64_t done) {
    return progress.lines_for(UpdateEvent{UpdateEvent::Progress{done, 1000, done, 1000}}, t0 + std::chrono::milliseconds(ms));
  };
  EXPECT_TRUE(at(0, 0).empty());      // nothing done yet
  EXPECT_EQ(at(100, 100).size(), 1u);  // the first one prints
  EXPECT_TRUE(at(500, 200).empty());
  EXPECT_TRUE(at(1099, 300).empty());
  const auto later = at(1100, 400);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_TRUE(later[0].starts_with("progress: 400 B of 1000 B \xC2\xB7 ")) << later[0];
  EXPECT_NE(later[0].find(" left"), std::string::npos) << later[0];
  EXPECT_TRUE(at(5000, 1000).empty());  // done equals the total
}

}  // namespace
}  // namespace launcher::cli
