/*
 * Tests the logging front end. The free functions warn, info and error build a record with target,
 * message and fields. The installed sink's enabled decides whether that level and target reach its
 * write. ScopedCapture installs a capturing sink for its scope and puts the previous one back.
 * field_text decides how a value is written and when it is quoted.
 */
#include "base/capture_sink.hpp"
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "release_manifest/version.hpp"

namespace launcher::log {
namespace {

// A path whose name is no text: a byte that is not UTF-8, or on Windows a lone UTF-16 surrogate.
#ifdef _WIN32
const std::filesystem::path kUnreadablePath(L"/g/\xD800");
#else
const std::filesystem::path kUnreadablePath("/g/\xff");
#endif

TEST(LogTest, CaptureSeesTargetLevelMessageAndFields) {
  ScopedCapture capture;
  warn("launcher::updater", "cannot remove file",
       {{"path", "data/a.pak"},
        {"error", std::string("busy")},
        {"count", std::uint64_t{3}},
        {"delta", -2},
        {"ok", true},
        {"file", kUnreadablePath},
        {"version", release_manifest::Version{0, 4, 0}}});
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  const CapturedEvent& event = events[0];
  EXPECT_EQ(event.level, Level::Warn);
  EXPECT_EQ(event.target, "launcher::updater");
  EXPECT_EQ(event.message, "cannot remove file");
  // Numbers come out in decimal with their sign, booleans as true, a Version as dotted numbers,
  // and a path that is no text keeps its readable part, with the bad part replaced instead of
  // dropped.
  EXPECT_EQ(event.fields, (std::vector<std::pair<std::string, std::string>>{{"path", "data/a.pak"},
                                                                            {"error", "busy"},
                                                                            {"count", "3"},
                                                                            {"delta", "-2"},
                                                                            {"ok", "true"},
                                                                            {"file", "/g/\xEF\xBF\xBD"},
                                                                            {"version", "0.4.0"}}));
  EXPECT_EQ(event.field("count"), "3");
  // An absent field gives nullopt, not an empty string.
  EXPECT_EQ(event.field("none"), std::nullopt);
  EXPECT_EQ(capture->find("cannot remove file").size(), 1u);
  EXPECT_TRUE(capture->find("other").empty());
  EXPECT_EQ(level_name(Level::Warn), "WARN");
}

class OnlyWarnings : public Sink {
 public:
  // Decides by level alone and ignores the target.
  bool enabled(Level level, std::string_view) const override { return level >= Level::Warn; }
  void write(const Record&) override { ++written; }
  int written = 0;
};

TEST(LogTest, NoSinkAndFilteringSinks) {
  // previous is put back at the end so that later tests see the sink they started with.
  const auto previous = set_sink(nullptr);
  EXPECT_FALSE(enabled(Level::Error, "launcher::http"));
  info("launcher::http", "nobody listens");  // must simply do nothing

  auto filter = std::make_shared<OnlyWarnings>();
  (void)set_sink(filter);
  info("launcher::http", "dropped");
  error("launcher::http", "kept");
  EXPECT_TRUE(enabled(Level::Warn, "launcher::http"));
  EXPECT_FALSE(enabled(Level::Debug, "launcher::http"));
  // Only the error reached write, because enabled turned the info down first.
  EXPECT_EQ(filter->written, 1);

  {
    ScopedCapture capture;
    info("launcher::updater", "inner");
    EXPECT_EQ(capture->events().size(), 1u);
  }
  error("launcher::http", "back to the filter");
  EXPECT_EQ(filter->written, 2) << "the scoped capture put the previous sink back";
  (void)set_sink(previous);
}

TEST(LogTest, EventsFromManyThreadsAreAllKept) {
  ScopedCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) info("launcher::test", "tick", {{"thread", t}, {"i", i}});
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 8 * 200 = 1600 events, none lost when the threads log at once.
  EXPECT_EQ(capture->find("tick").size(), 8u * 200u);
}

TEST(LogTest, FieldTextQuotesWhatCouldEndOrAddAField) {
  const struct {
    std::string_view value;
    std::string_view text;
  } cases[] = {
      {"0.4.0", "0.4.0"},
      {"", ""},
      {"/games/tsm", "/games/tsm"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bytes 0-1/2", "\"bytes 0-1/2\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      // Without any of the four, escapes stay unquoted (the value holds no backslash of its own).
      {"line\nfeed", "line\\nfeed"},
      {"no\xC2\xA0"
       "break",
       "no\\u{a0}break"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(field_text(c.value), c.text) << c.value;
  }
}

}  // namespace
}  // namespace launcher::log
