/*
 * Tests the console's text output for an update. release_line summarises a manifest, and
 * ConsoleProgress turns each UpdateEvent into zero or more lines, with progress lines limited by
 * time. manifest_of builds manifests of chosen file sizes. feed joins the lines of a run of
 * events, while per_event keeps each event's lines apart. Both pass one time point for every
 * event, and the tests start that clock at progress.start.
 */
#include "console/headless.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/update_types.hpp"
#include "release_manifest/manifest.hpp"

namespace launcher::console {
namespace {

using updater::UpdateEvent;
using Clock = std::chrono::steady_clock;

// Version 1.2.3 on stable, with one entry per size named f0, f1 and so on; only path and size are
// set on each entry.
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
  // A verified release ends with the signature text; an installed copy starts with "installed" and
  // has no signature text.
  EXPECT_EQ(release_line(*manifest_of({100, 24}), false),
            "release 1.2.3 (stable), 2 files, 124 B \xE2\x80\x94 signature OK");
  EXPECT_EQ(release_line(*manifest_of({100, 24}), true), "installed release 1.2.3 (stable), 2 files, 124 B");
  // The total saturates. In 64-bit arithmetic (2^64-2)+5 wraps to 3 and then +7 gives 10, so "10
  // B" must not appear.
  const std::string huge = release_line(*manifest_of({~0ull - 1, 5, 7}), false);
  EXPECT_NE(huge.find("3 files, "), std::string::npos);
  EXPECT_EQ(huge.find("3 files, 10 B"), std::string::npos) << huge;  // no wrap-around
}

// Every event gets the same time point at, so time limits never hold a line back.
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
  const std::vector<UpdateEvent> events = {UpdateEvent{UpdateEvent::Stage{updater::UpdatePhase::Checking}},
                                           UpdateEvent{UpdateEvent::Release{manifest}},
                                           UpdateEvent{UpdateEvent::Stage{updater::UpdatePhase::Scanning}},
                                           UpdateEvent{UpdateEvent::Scan{"f0", 0, 1}},
                                           UpdateEvent{UpdateEvent::Scan{"", 1, 1}},
                                           UpdateEvent{UpdateEvent::Plan{1, 10, 2, 0}},
                                           UpdateEvent{UpdateEvent::File{"f0", 0, 1, 10}},
                                           UpdateEvent{UpdateEvent::Installed{"f0"}},
                                           UpdateEvent{UpdateEvent::Removed{"old"}}};
  ConsoleProgress progress;
  // The per-file Scan and the Scanning stage print nothing; only the final Scan with an empty name
  // prints the count. Plan{1,10,2,0} prints as 1 to download (10 B), 2 to remove, 0 up to date.
  // File index 0 of 1 prints as [1/1].
  const auto lines = feed(progress, events, progress.start);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"checking: fetching the manifest",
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
      UpdateEvent{UpdateEvent::Stage{updater::UpdatePhase::Scanning}}, UpdateEvent{UpdateEvent::Scan{"", 2, 2}}};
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
  // No line from any of the four events may contain the signature text.
  for (const auto& event_lines : lines) {
    for (const auto& line : event_lines) EXPECT_EQ(line.find("signature OK"), std::string::npos) << line;
  }
}

TEST(ConsoleProgress, AReleaseWithoutAManifestPrintsNothing) {
  ConsoleProgress progress;
  // A Release with a null manifest prints nothing, whether it is a default or an installed copy.
  EXPECT_TRUE(progress.lines_for(UpdateEvent{UpdateEvent::Release{}}, progress.start).empty());
  EXPECT_TRUE(
      progress.lines_for(UpdateEvent{UpdateEvent::Release{.manifest = nullptr, .installed_copy = true}}, progress.start)
          .empty());
}

TEST(ConsoleProgress, ProgressLinesAtMostOncePerSecond) {
  ConsoleProgress progress;
  const Clock::time_point t0 = progress.start;
  // Each call sends a Progress event with done of 1000 bytes, at ms after the start.
  auto at = [&](int ms, std::uint64_t done) {
    return progress.lines_for(UpdateEvent{UpdateEvent::Progress{done, 1000, done, 1000}},
                              t0 + std::chrono::milliseconds(ms));
  };
  // Nothing is done at 0 ms, so nothing prints. At 100 ms the first line prints. 500 and 1099 ms
  // fall within a second of that line, so they stay silent. 1100 ms is exactly 1000 ms later, so
  // it prints.
  EXPECT_TRUE(at(0, 0).empty());       // nothing done yet
  EXPECT_EQ(at(100, 100).size(), 1u);  // the first one prints
  EXPECT_TRUE(at(500, 200).empty());
  EXPECT_TRUE(at(1099, 300).empty());
  const auto later = at(1100, 400);
  ASSERT_EQ(later.size(), 1u);
  // The line begins with the bytes done and the total, then a separator, and goes on to a time
  // left.
  EXPECT_TRUE(later[0].starts_with("progress: 400 B of 1000 B \xC2\xB7 ")) << later[0];
  EXPECT_NE(later[0].find(" left"), std::string::npos) << later[0];
  // When done equals the total, no progress line is printed even though more than a second has
  // passed.
  EXPECT_TRUE(at(5000, 1000).empty());  // done equals the total
}

}  // namespace
}  // namespace launcher::console
