// The update run end to end: releases published by the release tool's commands, served by the scripted
// test server, installed into temporary install folders.
#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "base/capture_sink.hpp"
#include "base/log.hpp"
#include "engine/state.hpp"
#include "run_fixture.hpp"

namespace launcher::testing {
namespace {

using tsm::testing::HttpTestServer;
using tsm::testing::Reply;
using updater::UpdateError;
using updater::UpdateMode;
using updater::UpdateOutcome;
using Lines = std::vector<std::string>;

TEST_F(RunTest, FreshInstallThenNothingToDo) {
  serve(server_, publish(kRelease1));
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  const auto* updated = std::get_if<UpdateOutcome::Updated>(&result->value);
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->files, 3u);
  EXPECT_EQ(updated->bytes, 16u);
  EXPECT_EQ(updated->removed, 0u);
  EXPECT_EQ(recorder_.summary(),
            (Lines{"stage:checking", "release:1.0.0", "stage:scanning", "scan", "plan:3/16/0/0", "stage:downloading",
                   "file:data/a.pak", "progress", "installed:data/a.pak", "file:data/b.pak", "installed:data/b.pak",
                   "file:game.exe", "progress", "installed:game.exe", "stage:removing", "stage:finishing"}));
  for (const auto& [path, content] : kRelease1) EXPECT_EQ(read_text(client(path)), content) << path;
  // The same content is fetched once.
  EXPECT_EQ(file_requests(server_).size(), 2u);
  EXPECT_TRUE(fs::exists(state("installed.json")));
  EXPECT_TRUE(fs::exists(state("index.json")));
  EXPECT_TRUE(fs::exists(state("channels.json")));
  EXPECT_FALSE(fs::exists(state("pending.json")));
  EXPECT_EQ(downloads_left(), 0u);
  EXPECT_TRUE(fs::exists(state("update.lock")));

  const std::string channels = read_text(state("channels.json"));
  for (UpdateMode mode : {UpdateMode::Update, UpdateMode::Check}) {
    result = run(mode);
    ASSERT_TRUE(result.has_value()) << result.error().fmt();
    EXPECT_TRUE(std::holds_alternative<UpdateOutcome::UpToDate>(result->value));
    EXPECT_EQ(recorder_.summary(),
              (Lines{"stage:checking", "release:1.0.0", "stage:scanning", "scan", "plan:0/0/0/3"}));
  }
  EXPECT_EQ(file_requests(server_).size(), 2u);
  EXPECT_EQ(read_text(state("channels.json")), channels);
}

// An entry's last-write time, or the clock's zero where the system gives none (Windows' C runtime
// gives no folder's time through a name that ends in a separator).
fs::file_time_type time_of(const fs::path& path) {
  std::error_code error;
  const auto time = fs::last_write_time(path, error);
  return error ? fs::file_time_type{} : time;
}

// Every entry of the state folder with its last-write time, after setting them all to a time long
// past, so that any later write shows as a change. A folder whose time cannot be set (Windows' C
// runtime sets no folder's) keeps its own: its files' times and the list of entries still show a write.
std::map<std::string, fs::file_time_type> age_state_folder(const fs::path& folder) {
  // Whole seconds, which every system's C runtime sets exactly.
  const auto long_ago =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  const auto age = [&](const fs::path& path) {
    std::error_code error;
    fs::last_write_time(path, long_ago, error);
    return error ? time_of(path) : long_ago;
  };
  std::map<std::string, fs::file_time_type> times;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    times[fs::relative(entry.path(), folder).string()] = age(entry.path());
  }
  times["."] = age(folder);
  return times;
}

std::map<std::string, fs::file_time_type> state_folder_times(const fs::path& folder) {
  std::map<std::string, fs::file_time_type> times;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    times[fs::relative(entry.path(), folder).string()] = time_of(entry.path());
  }
  times["."] = time_of(folder);
  return times;
}

TEST_F(RunTest, UpToDateRunsLeaveTheStateFolderUntouched) {
  serve(server_, publish(kRelease1));
  ASSERT_TRUE(run().has_value());
  // A first up-to-date run may still learn something (the index of files it hashed); after it,
  // nothing changes.
  ASSERT_TRUE(run(UpdateMode::Check).has_value());
  const auto before = age_state_folder(state());
  for (UpdateMode mode : {UpdateMode::Check, UpdateMode::Update, UpdateMode::Check}) {
    auto result = run(mode);
    ASSERT_TRUE(result.has_value()) << result.error().fmt();
    EXPECT_TRUE(std::holds_alternative<UpdateOutcome::UpToDate>(result->value));
    EXPECT_EQ(state_folder_times(state()), before) << "mode " << static_cast<int>(mode);
  }
  // A changed client file is hashed again and the index written with what was learnt.
  write_text(client("game.exe"), "game two");
  const std::string index_before = read_text(state("index.json"));
  auto result = run(UpdateMode::Check);
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  EXPECT_TRUE(std::holds_alternative<UpdateOutcome::UpdateAvailable>(result->value));
  EXPECT_NE(read_text(state("index.json")), index_before);
  EXPECT_EQ(read_text(state("installed.json")),
            launcher::state::manifest_text(*std::get<UpdateOutcome::UpdateAvailable>(result->value).release));
}

TEST_F(RunTest, ChangedFilesRemovalsAndFolderInTheWay) {
  serve(server_, publish({{"game.exe", "1"}, {"old/File.txt", "x"}, {"README.txt", "r"}, {"assets", "a file"}}));
  ASSERT_TRUE(run().has_value());
  serve(server_,
        publish({{"game.exe", "2"}, {"readme.TXT", "r2"}, {"assets/x.pak", "p"}}, {.version = "1.1.0", .sequence = 2}));

  auto check = run(UpdateMode::Check);
  ASSERT_TRUE(check.has_value()) << check.error().fmt();
  const auto* available = std::get_if<UpdateOutcome::UpdateAvailable>(&check->value);
  ASSERT_NE(available, nullptr);
  EXPECT_FALSE(available->launcher_update);
  EXPECT_EQ(available->plan->downloads.size(), 3u);
  EXPECT_EQ(available->plan->removals, (Lines{"assets", "old/File.txt"}));
  EXPECT_EQ(read_text(client("game.exe")), "1");
  EXPECT_FALSE(fs::exists(state("pending.json")));

  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  const auto* updated = std::get_if<UpdateOutcome::Updated>(&result->value);
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->files, 3u);
  EXPECT_EQ(updated->removed, 2u);
  const Lines events = recorder_.summary();
  // The file that became a folder goes before its new content is installed.
  const auto removed = std::find(events.begin(), events.end(), "removed:assets");
  const auto installed = std::find(events.begin(), events.end(), "installed:assets/x.pak");
  ASSERT_NE(removed, events.end());
  EXPECT_LT(removed, installed);
  EXPECT_EQ(std::count(events.begin(), events.end(), "removed:assets"), 1);
  EXPECT_NE(std::find(events.begin(), events.end(), "removed:old/File.txt"), events.end());
  EXPECT_EQ(read_text(client("game.exe")), "2");
  EXPECT_EQ(read_text(client("assets/x.pak")), "p");
  EXPECT_FALSE(fs::exists(client("old")));
  // README.txt matches readme.TXT without regard to case, so it is no removal.
  EXPECT_TRUE(fs::exists(client("README.txt")));
}

// The events of a run's Downloading stage, checked against the files on disk as they arrive: each
// file's events are File, then Progress and Damaged notices, then Installed, before the next file's
// File; at Installed the file is in place with its content. Gives the files that got a File event, in
// that order, and those installed.
struct FileOrder {
  const std::map<std::string, std::string>& release;
  fs::path client;
  std::vector<std::string> started;
  std::vector<std::string> installed;
  std::vector<std::string> faults;

  void on(const updater::UpdateEvent& event) {
    const std::string text = describe(event);
    const bool open = started.size() > installed.size();
    if (text.starts_with("file:")) {
      if (open) faults.push_back(text + " before installed:" + started.back());
      started.push_back(text.substr(5));
    } else if (text.starts_with("installed:")) {
      const std::string path = text.substr(10);
      if (!open || started.back() != path) faults.push_back(text + " out of turn");
      if (read_file_or_empty(client / path) != release.at(path)) faults.push_back(text + " is not in place");
      installed.push_back(path);
    } else if (text == "progress" || text.starts_with("notice:damaged:")) {
      if (!open) faults.push_back(text + " outside a file");
    }
  }
  static std::string read_file_or_empty(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Hundreds of small files, a copy of one of them and a large file among them: every file's events
// keep the order of one file after the other. A damaged file in the middle ends the run with every
// file before it installed and none after. A run cancelled once the large file has started (which
// the run reports while a later download is stalled) keeps what it installed, and the next run
// fetches only the rest.
TEST_F(RunTest, ManyFilesKeepTheirOrderThroughFailuresAndCancels) {
  const std::string big = "d4/big.pak";    // after the damaged file
  const std::string slow = "d4/big2.pak";  // right after the large one, with files after it
  std::map<std::string, std::string> release{
      {"game.exe", "game"}, {big, std::string(5 << 20, 'b')}, {slow, std::string(1 << 10, 's')}};
  for (int i = 0; i < 400; ++i)
    release["d" + std::to_string(i % 5) + "/f" + std::to_string(1000 + i)] = "file " + std::to_string(i);
  release["d3/same"] = release["d1/f1001"];
  const fs::path www = publish(release);
  serve(server_, www);
  const std::string damaged = "d2/f1202";
  ASSERT_LT(damaged, big);
  server_.set_content("/stable/files/" + sha_hex(release[damaged]), "fake 202");  // the same size

  FileOrder failed{.release = release, .client = client(), .started = {}, .installed = {}, .faults = {}};
  auto result = updater::start_update(
      options(server_.url()), [&](updater::UpdateEvent e) { failed.on(e); }, cancel_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UpdateError{UpdateError::Corrupt{damaged}}) << result.error().fmt();
  EXPECT_EQ(failed.faults, Lines{});
  ASSERT_FALSE(failed.started.empty());
  EXPECT_EQ(failed.started.back(), damaged);
  EXPECT_EQ(failed.installed.size() + 1, failed.started.size());
  for (const auto& [path, content] : release) {
    const bool before = std::find(failed.installed.begin(), failed.installed.end(), path) != failed.installed.end();
    EXPECT_EQ(fs::exists(client(path)), before) << path;
  }

  serve(server_, www);
  // The file after the large one is held back by the server until this test lets it go. The large
  // file's File event, held back until the files before it are installed, still arrives while the run
  // waits for that answer, and the cancel it raises ends the run while the answer is still held (with
  // limits far longer than the test, only not waiting can end it).
  const std::string slow_path = "/stable/files/" + sha_hex(release[slow]);
  server_.script(slow_path, {Reply{.hold = true}});
  updater::UpdateOptions patient = options(server_.url());
  patient.http.response_timeout = patient.http.stall_timeout = patient.http.block_time = std::chrono::minutes(10);
  FileOrder cancelled{.release = release, .client = client(), .started = {}, .installed = {}, .faults = {}};
  result = updater::start_update(
      patient,
      [&](updater::UpdateEvent e) {
        cancelled.on(e);
        if (!cancelled.started.empty() && cancelled.started.back() == big) cancel_ = true;
      },
      cancel_);
  EXPECT_EQ(server_.held(slow_path), server_.requests(slow_path).size());  // none was answered
  server_.release(slow_path);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UpdateError{UpdateError::Cancelled{}});
  EXPECT_EQ(cancelled.faults, Lines{});
  ASSERT_GE(cancelled.started.size(), 2u);
  EXPECT_NE(std::find(cancelled.started.begin(), cancelled.started.end(), big), cancelled.started.end());
  EXPECT_NE(cancelled.started.back(), "game.exe");
  for (const auto& [path, content] : release) {
    const bool installed =
        std::find(cancelled.installed.begin(), cancelled.installed.end(), path) != cancelled.installed.end() ||
        std::find(failed.installed.begin(), failed.installed.end(), path) != failed.installed.end();
    EXPECT_EQ(fs::exists(client(path)), installed) << path;
  }

  cancel_ = false;
  server_.script("/stable/files/" + sha_hex(release[slow]), {Reply{}});
  FileOrder rest{.release = release, .client = client(), .started = {}, .installed = {}, .faults = {}};
  result = updater::start_update(
      options(server_.url()), [&](updater::UpdateEvent e) { rest.on(e); }, cancel_);
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  EXPECT_EQ(rest.faults, Lines{});
  EXPECT_EQ(rest.installed.size(), rest.started.size());
  for (const auto& [path, content] : release) EXPECT_EQ(read_text(client(path)), content) << path;
  // The last run fetches exactly the files the first two did not install.
  std::set<std::string> missing;
  for (const auto& [path, content] : release) missing.insert(path);
  for (const auto& path : failed.installed) missing.erase(path);
  for (const auto& path : cancelled.installed) missing.erase(path);
  EXPECT_EQ(std::set<std::string>(rest.started.begin(), rest.started.end()), missing);
}

TEST_F(RunTest, VerifyRepairsADamagedFileThatTheIndexVouchesFor) {
  serve(server_, publish(kRelease1));
  ASSERT_TRUE(run().has_value());
  // A time of whole seconds, which every system's C runtime sets exactly, learnt by the index first.
  const auto when = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(client("game.exe")));
  fs::last_write_time(client("game.exe"), when);
  ASSERT_TRUE(run().has_value());
  write_text(client("game.exe"), "game two");  // same size
  fs::last_write_time(client("game.exe"), when);

  auto result = run();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<UpdateOutcome::UpToDate>(result->value));
  result = run(UpdateMode::Verify);
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  const auto* updated = std::get_if<UpdateOutcome::Updated>(&result->value);
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->files, 1u);
  EXPECT_EQ(read_text(client("game.exe")), "game one");
}

TEST_F(RunTest, CancelledDownloadResumesInTheNextRun) {
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  const fs::path www = publish({{"game.exe", "g"}, {"big.pak", big}});
  serve(server_, www);
  const std::string big_path = "/stable/files/" + sha_hex(big);
  server_.script(big_path, {Reply{.chunk_delay = std::chrono::milliseconds(2)}});

  Recorder recorder;
  auto o = options(server_.url());
  int progress = 0;
  auto result = updater::start_update(
      o,
      [&](updater::UpdateEvent e) {
        if (std::holds_alternative<updater::UpdateEvent::Progress>(e.value) && ++progress == 3) cancel_ = true;
        recorder.events.push_back(std::move(e));
      },
      cancel_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UpdateError{UpdateError::Cancelled{}});
  EXPECT_TRUE(fs::exists(state("pending.json")));
  const fs::path part = state("downloads/" + sha_hex(big) + ".part");
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, big.size());
  EXPECT_FALSE(fs::exists(client("big.pak")));

  cancel_ = false;
  server_.script(big_path, {Reply{}});
  result = run();
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  EXPECT_EQ(read_text(client("big.pak")), big);
  const auto requests = server_.requests(big_path);
  ASSERT_FALSE(requests.empty());
  const auto range = requests.back().header("range");
  ASSERT_TRUE(range.has_value());
  EXPECT_NE(*range, "bytes=0-") << *range;
  EXPECT_NE(range->rfind("bytes=0-", 0), 0u) << *range;
  EXPECT_FALSE(fs::exists(state("pending.json")));
}

// What the scan learnt is in index.json before the first download starts, so that a run killed or
// cancelled during its downloads keeps it; a fresh install has an index from then on.
TEST_F(RunTest, TheScansIndexIsOnDiskBeforeTheDownloads) {
  struct Seen {
    bool existed = false;
    launcher::state::HashIndex index;
  };
  // The index on disk when the first file's download is about to start; the run is cancelled there.
  const auto cancelled_at_first_file = [&](UpdateMode mode) {
    Seen seen;
    auto result = updater::start_update(
        options(server_.url(), mode),
        [&](updater::UpdateEvent e) {
          if (!std::holds_alternative<updater::UpdateEvent::File>(e.value) || cancel_) return;
          seen.existed = fs::exists(state("index.json"));
          seen.index = launcher::state::read_index(state("index.json"));
          cancel_ = true;
        },
        cancel_);
    EXPECT_FALSE(result.has_value());
    if (!result) {
      EXPECT_EQ(result.error(), UpdateError{UpdateError::Cancelled{}}) << result.error().fmt();
    }
    cancel_ = false;
    return seen;
  };
  serve(server_, publish(kRelease1));
  Seen fresh = cancelled_at_first_file(UpdateMode::Update);
  EXPECT_TRUE(fresh.existed);
  EXPECT_TRUE(fresh.index.entries.empty());
  EXPECT_TRUE(fs::exists(state("index.json")));

  // Installed, then the index lost and a file changed: the verifying run hashes every file, and its
  // index stays through the cancel.
  ASSERT_TRUE(run().has_value());
  fs::remove(state("index.json"));
  write_text(client("game.exe"), "game two");
  const Seen verified = cancelled_at_first_file(UpdateMode::Verify);
  ASSERT_TRUE(verified.existed);
  std::map<std::string, std::string> hashed;
  for (const auto& [path, entry] : verified.index.entries) {
    hashed[path] = release_manifest::digest::to_hex(entry.sha256);
  }
  EXPECT_EQ(hashed,
            (std::map<std::string, std::string>{
                {"data/a.pak", sha_hex("AAAA")}, {"data/b.pak", sha_hex("AAAA")}, {"game.exe", sha_hex("game two")}}));
  EXPECT_EQ(launcher::state::read_index(state("index.json")), verified.index);
}

TEST_F(RunTest, StartsOverWhenTheReleaseChangesMidRun) {
  const fs::path one = publish({{"game.exe", "one"}});
  const fs::path two = publish({{"game.exe", "two"}}, {.version = "1.0.1", .sequence = 2});
  serve_documents(server_, one);
  // Only the new release's file is on the server: the old one is answered 404.
  server_.set_content("/stable/files/" + sha_hex("two"), "two");
  Recorder recorder;
  auto sink = recorder.sink();
  auto result = updater::start_update(
      options(server_.url()),
      [&](updater::UpdateEvent e) {
        if (describe(e) == "notice:starting_over") serve_documents(server_, two);
        sink(std::move(e));
      },
      cancel_);
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  EXPECT_EQ(read_text(client("game.exe")), "two");
  const Lines events = recorder.summary();
  EXPECT_EQ(std::count(events.begin(), events.end(), "notice:starting_over"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "stage:checking"), 2);
  EXPECT_NE(std::find(events.begin(), events.end(), "release:1.0.1"), events.end());

  // Missing on both passes: the second pass's error is final.
  fs::remove_all(install_);
  HttpTestServer gone;
  serve_documents(gone, one);
  Recorder again;
  result = run(options(gone.url()), again);
  ASSERT_FALSE(result.has_value());
  const auto* download = std::get_if<UpdateError::Download>(&result.error().value);
  ASSERT_NE(download, nullptr) << result.error().fmt();
  EXPECT_EQ(download->error.status(), 404);
  const Lines second = again.summary();
  EXPECT_EQ(std::count(second.begin(), second.end(), "notice:starting_over"), 1);
}

TEST_F(RunTest, CorruptDownloadIsFetchedAgainOnceThenFails) {
  const fs::path www = publish({{"game.exe", "right"}});
  serve(server_, www);
  server_.set_content("/stable/files/" + sha_hex("right"), "wrong");
  log::ScopedCapture capture;
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UpdateError{UpdateError::Corrupt{"game.exe"}});
  const auto warnings = capture->find("downloaded file failed SHA-256 check");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].field("attempt"), "0");
  EXPECT_EQ(warnings[1].field("attempt"), "1");
  EXPECT_EQ(warnings[0].field("path"), "game.exe");
  const Lines events = recorder_.summary();
  EXPECT_EQ(std::count(events.begin(), events.end(), "notice:damaged:game.exe"), 1);
  EXPECT_EQ(downloads_left(), 0u);
  EXPECT_TRUE(fs::exists(state("pending.json")));
}

TEST_F(RunTest, StaleReplayedAndExpiredRecordsFallBackToTheInstalledRelease) {
  const fs::path older = publish({{"game.exe", "old"}}, {.version = "1.0.0", .sequence = 1});
  const fs::path current = publish({{"game.exe", "now"}}, {.version = "1.1.0", .sequence = 2});
  const fs::path replayed = publish({{"game.exe", "other"}}, {.version = "1.1.0", .sequence = 2});
  const fs::path expired = publish(
      {{"game.exe", "now"}},
      {.version = "1.1.0", .sequence = 3, .published = "2020-01-01T00:00:00Z", .expires = "2021-01-01T00:00:00Z"});
  serve(server_, current);
  ASSERT_TRUE(run().has_value());
  const std::string channels = read_text(state("channels.json"));

  struct Case {
    fs::path www;
    std::string detail;
  };
  const Case cases[] = {
      {older,
       "the patch server sent an older release record (#1, release 1.0.0) than this launcher already accepted "
       "(#2, release 1.1.0) \xE2\x80\x94 refusing it, it may be replayed old data"},
      {replayed, "the patch server sent two different release records with the same number #2"},
      {expired,
       "the patch server's release record expired on 2021-01-01T00:00:00Z (the game's operator must "
       "re-publish it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    serve_documents(server_, c.www);
    log::ScopedCapture capture;
    auto result = run();
    ASSERT_TRUE(result.has_value()) << result.error().fmt();
    const auto* offline = std::get_if<UpdateOutcome::Offline>(&result->value);
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(offline->detail, c.detail);
    EXPECT_EQ(offline->installed->version.to_string(), "1.1.0");
    EXPECT_EQ(recorder_.summary(), (Lines{"stage:checking", "release:1.1.0", "stage:scanning", "scan"}));
    const auto warned = capture->find("refusing a stale channel record");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("reason"), c.detail);
    EXPECT_EQ(read_text(state("channels.json")), channels);
    EXPECT_EQ(read_text(client("game.exe")), "now");
  }

  // With a damaged installation the refusal is the run's error.
  write_text(client("game.exe"), "broken");
  serve_documents(server_, older);
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            (UpdateError{UpdateError::Stale{cases[0].detail +
                                            " (and the installed files are incomplete, so the game can't start)"}}));
}

TEST_F(RunTest, UnreachableServer) {
  const fs::path www = publish(kRelease1);
  serve(server_, www);
  const std::string url = server_.url();
  Recorder first;
  // Nothing installed: the error itself, without a scan.
  server_.stop();
  auto result = run(options(url), first);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<UpdateError::Unreachable>(result.error().value)) << result.error().fmt();
  EXPECT_EQ(first.summary(), (Lines{"stage:checking"}));

  HttpTestServer live;
  serve(live, www);
  Recorder install;
  ASSERT_TRUE(run(options(live.url()), install).has_value());
  live.stop();

  Recorder complete;
  result = run(options(live.url()), complete);
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  const auto* offline = std::get_if<UpdateOutcome::Offline>(&result->value);
  ASSERT_NE(offline, nullptr);
  const std::string detail = offline->detail;
  EXPECT_FALSE(detail.empty());
  EXPECT_EQ(complete.summary(), (Lines{"stage:checking", "release:1.0.0", "stage:scanning", "scan"}));

  fs::remove(client("data/b.pak"));
  Recorder incomplete;
  result = run(options(live.url()), incomplete);
  ASSERT_FALSE(result.has_value());
  const auto* unreachable = std::get_if<UpdateError::Unreachable>(&result.error().value);
  ASSERT_NE(unreachable, nullptr) << result.error().fmt();
  EXPECT_TRUE(unreachable->detail.ends_with(" (and the installed files are incomplete, so the game can't start)"));
  EXPECT_EQ(unreachable->detail, detail + " (and the installed files are incomplete, so the game can't start)");
}

// The installed_copy flag of each Release event a run sent, in order.
std::vector<bool> release_flags(const Recorder& recorder) {
  std::vector<bool> out;
  for (const auto& event : recorder.events) {
    if (const auto* release = std::get_if<updater::UpdateEvent::Release>(&event.value)) {
      out.push_back(release->installed_copy);
    }
  }
  return out;
}

TEST_F(RunTest, OnlyTheOfflineFallbacksReleaseIsTheInstalledCopy) {
  const fs::path current = publish(kRelease1, {.version = "1.0.0", .sequence = 2});
  const fs::path older = publish(kRelease1, {.version = "0.9.0", .sequence = 1});
  HttpTestServer live;
  serve(live, current);
  const std::string url = live.url();

  // The normal way: the verified release from the patch server, in each mode.
  for (const UpdateMode mode : {UpdateMode::Update, UpdateMode::Check, UpdateMode::Verify}) {
    SCOPED_TRACE(std::string(updater::mode_name(mode)));
    Recorder normal;
    auto result = run(options(url, mode), normal);
    ASSERT_TRUE(result.has_value()) << result.error().fmt();
    EXPECT_EQ(release_flags(normal), (std::vector<bool>{false}));
  }

  // The offline way after a refused (stale) channel record: the installed copy.
  serve_documents(live, older);
  Recorder stale;
  auto result = run(options(url), stale);
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  ASSERT_TRUE(std::holds_alternative<UpdateOutcome::Offline>(result->value));
  EXPECT_EQ(release_flags(stale), (std::vector<bool>{true}));

  // The offline way with the patch server unreachable: the installed copy.
  live.stop();
  Recorder unreachable;
  result = run(options(url), unreachable);
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  ASSERT_TRUE(std::holds_alternative<UpdateOutcome::Offline>(result->value));
  EXPECT_EQ(release_flags(unreachable), (std::vector<bool>{true}));

  // Also when the installed files turn out incomplete and the run fails.
  fs::remove(client("data/b.pak"));
  Recorder incomplete;
  result = run(options(url), incomplete);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<UpdateError::Unreachable>(result.error().value)) << result.error().fmt();
  EXPECT_EQ(release_flags(incomplete), (std::vector<bool>{true}));
}

TEST_F(RunTest, RollBackIsReportedAndInstalled) {
  serve(server_, publish({{"game.exe", "new"}}, {.version = "2.0.0", .sequence = 1}));
  ASSERT_TRUE(run().has_value());
  serve(server_, publish({{"game.exe", "old"}}, {.version = "1.9.0", .sequence = 2}));
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  const Lines events = recorder_.summary();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[2], "notice:rolled_back:2.0.0>1.9.0");
  EXPECT_EQ(read_text(client("game.exe")), "old");
}

}  // namespace
}  // namespace launcher::testing
