/*
 * Tests the log filter, the line format and the file sink. Filter turns a directive value, given
 * as a string or read from LAUNCHER_LOG, into levels per target, and falls back to the built-in
 * filter on any bad directive. format_line renders a Record as one line whose values cannot break
 * out of their field. FileSink and install_file_log append such lines to a file that is opened
 * without following links. Tests that install a sink hold a SinkGuard so the process-wide sink
 * comes back when they end, and they drop the sink with set_sink(nullptr) before reading the file
 * back.
 */
#include "startup/log_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fs_fixture.hpp"
#include "platform/fs.hpp"
#include "test_net/environment.hpp"

namespace launcher::log {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Puts the process-wide sink back when the test ends.
class SinkGuard {
 public:
  // set_sink returns the sink it replaces, so the guard keeps that one and starts the test with no
  // sink at all.
  SinkGuard() : previous_(set_sink(nullptr)) {}
  // Puts back whatever was installed before and drops any sink the test left in place.
  ~SinkGuard() { (void)set_sink(previous_); }
  SinkGuard(const SinkGuard&) = delete;
  SinkGuard& operator=(const SinkGuard&) = delete;

 private:
  std::shared_ptr<Sink> previous_;
};

// Splits on '\n' with getline, which yields no empty last entry for a trailing newline, so a file
// of N complete lines gives N entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogFilter, ValueGivesTheEffectiveFilter) {
  const std::string builtin = "info,curl=warn,openssl=warn";
  // Blanks are trimmed and levels lowercased, and empty directives are dropped. A later directive
  // for the same target, or a later default, replaces the earlier one, so a=debug,a=error gives
  // a=error. A value with no directive left gives the built-in filter.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {nullptr, builtin},
      {"", builtin},
      {" , ,", builtin},
      {"debug", "debug"},
      {"TRACE", "trace"},
      {"off", "off"},
      {"warn,launcher::http=trace", "warn,launcher::http=trace"},
      {" INFO , launcher::env = Debug ,", "info,launcher::env=debug"},
      {"launcher::env=debug", "launcher::env=debug"},
      {"info,a=debug,a=error,b-c.d_e=off", "info,a=error,b-c.d_e=off"},
      {"error,info", "info"},
      // Any bad directive: the built-in filter holds.
      {"verbose", builtin},
      {"info,launcher::env=loud", builtin},
      {"info,=debug", builtin},
      {"launcher::env=", builtin},
      {"my target=info", builtin},
      {"a=b=info", builtin},
      {"launcher::env[span]=info", builtin},
      {"info;debug", builtin},
      {"5", builtin},
  };
  for (const auto& [value, expected] : cases) {
    // A null value stands for an unset variable, hence the label.
    EXPECT_EQ(Filter::from_value(value).to_string(), expected) << (value ? value : "(unset)");
  }
}

TEST(LogFilter, LevelsPerTarget) {
  struct Probe {
    Level level;
    std::string_view target;
    bool enabled;
  };
  struct Case {
    std::string directives;
    std::vector<Probe> probes;
  };
  // Targets match by whole ::-separated segments, so curl=warn does not cover curly and launcher=
  // does not cover launcherx. The longer matching target wins, so launcher::http=error overrides
  // launcher=debug for launcher::http::pool. Without a default level, unlisted targets get
  // nothing, and off disables even errors.
  const std::vector<Case> cases = {
      {"info,curl=warn,openssl=warn",
       {{Level::Info, "launcher::env", true},
        {Level::Debug, "launcher::env", false},
        {Level::Error, "launcher::updater", true},
        {Level::Info, "curl", false},
        {Level::Warn, "curl", true},
        {Level::Info, "openssl", false},
        {Level::Error, "openssl", true},
        {Level::Info, "launcher::http", true},
        {Level::Info, "curly", true}}},
      {"warn,launcher=debug,launcher::http=error",
       {{Level::Debug, "launcher::env", true},
        {Level::Trace, "launcher::env", false},
        {Level::Warn, "launcher::http", false},
        {Level::Error, "launcher::http::pool", true},
        {Level::Info, "launcherx", false},
        {Level::Warn, "other", true}}},
      {"launcher::env=debug", {{Level::Debug, "launcher::env", true}, {Level::Error, "launcher::gui", false}}},
      {"off", {{Level::Error, "launcher::env", false}}},
      {"trace,curl=off", {{Level::Trace, "x", true}, {Level::Error, "curl", false}}},
  };
  for (const Case& test : cases) {
    const std::optional<Filter> filter = Filter::parse(test.directives);
    ASSERT_TRUE(filter.has_value()) << test.directives;
    for (const Probe& probe : test.probes) {
      EXPECT_EQ(filter->enabled(probe.level, probe.target), probe.enabled)
          << test.directives << ": " << level_name(probe.level) << " " << probe.target;
    }
  }
  // Equality does not depend on the order in which the targets are written.
  EXPECT_EQ(Filter::builtin(), *Filter::parse("info,openssl=warn,curl=warn"));
}

TEST(LogFilter, ReadsTheEnvironmentVariable) {
  using tsm::testing::net::set_environment;
  const char* saved = std::getenv("LAUNCHER_LOG");
  // The value is copied before the first set_environment because changing the environment can
  // invalidate the pointer that getenv returned.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  set_environment("LAUNCHER_LOG", "debug,curl=error");
  EXPECT_EQ(Filter::from_environment().to_string(), "debug,curl=error");
  set_environment("LAUNCHER_LOG", "debug,curl=loud");
  // A bad directive anywhere in the variable gives the whole built-in filter, not the directives
  // that parsed.
  EXPECT_EQ(Filter::from_environment(), Filter::builtin());
  set_environment("LAUNCHER_LOG", std::nullopt);
  EXPECT_EQ(Filter::from_environment(), Filter::builtin());
  // Restores the saved value, or leaves the variable unset if there was none.
  set_environment("LAUNCHER_LOG", previous);
}

TEST(LogLine, FormAndEscaping) {
  // 2025-03-01T12:00:00Z plus 123 microseconds.
  const auto time =
      std::chrono::system_clock::time_point(std::chrono::seconds(1740830400)) + std::chrono::microseconds(123);
  const std::vector<Field> fields = {
      {"version", "0.4.0"}, {"path", "/games/tsm"}, {"error", "line one\nline two\r\x1b[31m\tend"}, {"count", 3}};
  const Record record{Level::Info, "launcher::env", "launcher start", fields};
  EXPECT_EQ(format_line(record, time),
            "2025-03-01T12:00:00.000123Z  INFO launcher::env: launcher start version=0.4.0 path=/games/tsm "
            "error=\"line one\\nline two\\r\\u{1b}[31m\\tend\" count=3");

  // Target and message are escaped as well; no field: nothing after the message.
  const Record forged{Level::Error, "x\n2025-01-01T00:00:00.000000Z ERROR y", "m\r\n", {}};
  // A target crafted to look like a second record stays on one line because its newline is
  // escaped, so a reader never sees the forged record.
  const std::string line = format_line(forged, time);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(line, "2025-03-01T12:00:00.000123Z ERROR x\\n2025-01-01T00:00:00.000000Z ERROR y: m\\r\\n");

  // Every level word is five characters wide and right-aligned, which keeps the targets in one
  // column.
  EXPECT_EQ(level_word(Level::Trace), "TRACE");
  EXPECT_EQ(level_word(Level::Debug), "DEBUG");
  EXPECT_EQ(level_word(Level::Info), " INFO");
  EXPECT_EQ(level_word(Level::Warn), " WARN");
  EXPECT_EQ(level_word(Level::Error), "ERROR");
}

TEST(LogLine, QuotedFieldsAreQuotedWhateverTheyHold) {
  // A quoted field keeps its quotes also where a plain one needs none, with the same escapes inside.
  const std::vector<Field> fields = {quoted("version", "0.4.0"),
                                     {"plain", "0.4.0"},
                                     quoted("empty", ""),
                                     quoted("defaults", "k=v;say \"hi\" C:\\x\n"),
                                     {"same", "k=v;say \"hi\" C:\\x\n"}};
  // The last two fields hold the same text: a value that needs quoting gets the same quotes and
  // escapes whether or not it was made with quoted, while quoted("empty", "") still writes a pair
  // of quotes.
  const Record record{Level::Info, "launcher::env", "launcher start", fields};
  EXPECT_EQ(format_line(record, std::chrono::system_clock::time_point()),
            "1970-01-01T00:00:00.000000Z  INFO launcher::env: launcher start version=\"0.4.0\" plain=0.4.0 "
            "empty=\"\" defaults=\"k=v;say \\\"hi\\\" C:\\\\x\\n\" same=\"k=v;say \\\"hi\\\" C:\\\\x\\n\"");
}

// The fields of a log line after `prefix`, read as a reader of the log would: NAME=VALUE pieces
// separated by one blank, a value in double quotes running to the first unescaped quote.
std::vector<std::pair<std::string, std::string>> read_fields(std::string_view line, std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> fields;
  EXPECT_TRUE(line.starts_with(prefix)) << line;
  line.remove_prefix(prefix.size());
  // Each field starts with one blank. The name runs to the first '='. A quoted value runs to the
  // first quote not preceded by a backslash, and a plain value runs to the next blank.
  while (line.starts_with(' ')) {
    line.remove_prefix(1);
    const auto equals = line.find('=');
    std::string name(line.substr(0, equals));
    line.remove_prefix(equals + 1);
    std::string value;
    if (line.starts_with('"')) {
      std::size_t i = 1;
      for (; i < line.size() && line[i] != '"'; ++i) {
        // The backslash is dropped and the next character is kept as it is, so an escaped quote or
        // backslash reads back as itself; an escaped n would read back as the letter, which the
        // values tested here never need.
        if (line[i] == '\\') ++i;
        value += line[i];
      }
      // Steps past the closing quote.
      line.remove_prefix(i + 1);
    } else {
      value = line.substr(0, line.find(' '));
      line.remove_prefix(value.size());
    }
    fields.emplace_back(std::move(name), std::move(value));
  }
  // Leftover text means the line did not split into whole fields.
  EXPECT_TRUE(line.empty()) << line;
  return fields;
}

TEST(LogLine, AValueNeverAddsAField) {
  // Server text inside a value: a Content-Range that tries to add fields of its own.
  const std::vector<std::pair<std::string, std::string>> given = {
      {"url", "http://p/f"},
      {"have", "5"},
      {"error", "http://p/f: server sent a wrong byte range (Content-Range \"bytes 0-1/2 have=999 url=http://x\")"},
      {"detail", "a\\\" b=c"},
      {"empty", ""},
      {"path", "C:\\games"},
  };
  std::vector<Field> fields;
  for (const auto& [name, value] : given) fields.emplace_back(name, value);
  const Record record{Level::Warn, "launcher::http", "download interrupted, resuming", fields};
  const std::string line = format_line(record, std::chrono::system_clock::time_point());
  EXPECT_EQ(read_fields(line, "1970-01-01T00:00:00.000000Z  WARN launcher::http: download interrupted, resuming"),
            given);
}

// Lines from eight threads at once must each arrive whole, after the earlier text, which is kept
// rather than truncated.
TEST(LogFile, AppendsFilteredWholeLinesFromManyThreads) {
  SinkGuard guard;
  TempDir dir;
  const fs::path path = dir.path() / "launcher.log";
  write_file(path, "earlier line\n");
  auto sink = FileSink::open(path, Filter::builtin());
  ASSERT_TRUE(sink.has_value());
  (void)set_sink(*sink);

  // Both calls are filtered out by the built-in filter: debug is below the default info, and curl
  // only takes warn and up.
  debug("launcher::env", "not written");
  info("curl", "not written either");
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        warn("launcher::updater", "line", {{"thread", t}, {"i", i}, {"text", std::string(100, 'x')}});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  (void)set_sink(nullptr);

  const std::vector<std::string> lines = lines_of(read_file(path));
  // 1 + 8 * 200 = 1601 lines: the earlier line plus every warning, none lost or split.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  EXPECT_EQ(lines[0], "earlier line");
  const std::regex form(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN launcher::updater: line thread=\d i=\d+ text=x{100})");
  for (std::size_t i = 1; i < lines.size(); ++i) ASSERT_TRUE(std::regex_match(lines[i], form)) << lines[i];
}

// Writes `content` to the new file `path` as the launcher makes its log: the user's alone from the
// start (Wine cannot give a file made with the access list of its folder a private one later, and a
// log that cannot be made private is replaced).
void write_log_file(const fs::path& path, const std::string& content) {
  auto file = platform::File::create_new(path, platform::kPrivateMode);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE(file->write_all(content).has_value());
}

TEST(LogFile, OversizedFileIsDeletedAtStart) {
  SinkGuard guard;
  // A log of exactly kMaxLogBytes is kept and appended to. One byte more, and it is deleted before
  // the first line is written.
  for (const std::uint64_t size : {kMaxLogBytes, kMaxLogBytes + 1}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const fs::path path = dir.path() / "launcher.log";
    write_log_file(path, std::string(size, 'a'));
    ASSERT_TRUE(install_file_log(path));
    info("launcher::env", "launcher start");
    (void)set_sink(nullptr);
    const std::string text = read_file(path);
    const std::string kept = size == kMaxLogBytes ? std::string(size, 'a') : std::string();
    EXPECT_EQ(text.substr(0, kept.size()), kept);
    EXPECT_TRUE(text.substr(kept.size()).ends_with(" INFO launcher::env: launcher start\n"));
    // 28 is the 27-character timestamp plus the blank after it. 36 is the rest checked above, "
    // INFO launcher::env: launcher start" with its newline.
    EXPECT_EQ(text.size(), kept.size() + 28 + 36);
  }
}

TEST(LogFile, NoLogWhenTheFileCannotBeOpened) {
  SinkGuard guard;
  TempDir dir;
  // A log whose folder is missing gives no sink, so nothing is enabled, not even errors.
  EXPECT_FALSE(install_file_log(dir.path() / "missing" / "launcher.log"));
  EXPECT_FALSE(enabled(Level::Error, "launcher::env"));

  // A link in the log's place is not followed.
  const fs::path target = dir.path() / "elsewhere";
  write_file(target, "mine\n");
  std::error_code error;
  fs::create_symlink(target, dir.path() / "launcher.log", error);
  // Where no link can be made, the rest of the test is skipped.
  if (error || !fs::is_symlink(dir.path() / "launcher.log")) GTEST_SKIP() << "no link can be made here";
  // Opening fails on a link instead of writing to its target, whose content stays as it was.
  EXPECT_FALSE(FileSink::open(dir.path() / "launcher.log", Filter::builtin()).has_value());
  EXPECT_EQ(read_file(target), "mine\n");
}

// The log is reached through the state folder without following a link: a linked state folder gives no
// log, and a log file that is a symbolic or hard link is replaced by a fresh one, never written through.
TEST(LogFile, LinkedStateFolderOrLogIsNeverWrittenThrough) {
  SinkGuard guard;
  struct Case {
    const char* what;
    bool linked_folder;
    bool hard;
  };
  // In each case another file sits at outside/launcher.log and is reachable from the state folder,
  // either because the folder itself is a link or through a symbolic or hard link at the log's
  // name.
  for (const Case c :
       {Case{"state folder", true, false}, Case{"symbolic link", false, false}, Case{"hard link", false, true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    const fs::path state = dir.path() / "game" / ".launcher";
    write_file(outside / "launcher.log", "theirs\n");
    fs::create_directories(state.parent_path());
    std::error_code error;
    if (c.linked_folder) {
      fs::create_directory_symlink(outside, state, error);
    } else {
      fs::create_directories(state);
      if (c.hard)
        fs::create_hard_link(outside / "launcher.log", state / "launcher.log", error);
      else
        fs::create_symlink(outside / "launcher.log", state / "launcher.log", error);
    }
    const fs::path link = c.linked_folder ? state : state / "launcher.log";
    // A hard link is no symbolic link, so for that case only the error shows whether the link was
    // made.
    if (error || (!c.hard && !fs::is_symlink(link))) {
      std::cout << "no " << c.what << " can be made here; that case is not tried\n";
      continue;
    }
    // Only the linked folder gives no log. A linked log file is replaced, and the log is still
    // installed.
    EXPECT_EQ(install_file_log(state / "launcher.log"), !c.linked_folder);
    info("launcher::env", "launcher start");
    (void)set_sink(nullptr);
    // For the hard link this catches a write through the link, since both names share one content.
    EXPECT_EQ(read_file(outside / "launcher.log"), "theirs\n");
    // outside still holds only its own file, so nothing was created beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    if (!c.linked_folder) {
      EXPECT_FALSE(fs::is_symlink(state / "launcher.log"));
      EXPECT_TRUE(read_file(state / "launcher.log").ends_with("launcher start\n"));
    }
  }
}

}  // namespace
}  // namespace launcher::log
