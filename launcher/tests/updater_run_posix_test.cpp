// The update run end to end where it needs POSIX: a lock held by another process (fork), links planted
// in or swapped into the install folder, a full disk (a tmpfs), and self-updates of a copy of /bin/true.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "base/capture_sink.hpp"
#include "base/log.hpp"
#include "engine/channel_memory.hpp"
#include "engine/state.hpp"
#include "fs_fixture.hpp"
#include "lock_holder_posix.hpp"
#include "platform/lock.hpp"
#include "run_fixture.hpp"

namespace launcher::testing {
namespace {

using updater::UpdateError;
using updater::UpdateMode;
using updater::UpdateOutcome;
using Lines = std::vector<std::string>;

TEST_F(RunTest, BusyWhileAnotherProcessHoldsTheLock) {
  fs::create_directories(state("downloads"));
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = platform::FileLock::try_lock(state("update.lock"));
    const char byte = lock ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    char done = 0;
    (void)!::read(release[0], &done, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  Recorder recorder;
  auto result = run(options("http://127.0.0.1:9"), recorder);
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UpdateError{UpdateError::Busy{}});
  EXPECT_TRUE(recorder.events.empty());
}

// An older build left its state folder 0755 and the lock and state files 0644, the lock file with
// content, and another process of the user holds the lock through that file: the run is busy, and the
// lock file keeps its content and becomes 0600. Once that process lets go, the run goes on; the state
// files that it leaves as they are become 0600 as soon as the lock is taken.
TEST_F(RunTest, AnOlderBuildsLockFileHeldElsewhereIsBusyAndKept) {
  serve(server_, publish(kRelease1));
  ASSERT_TRUE(run().has_value());
  const fs::path folder = fsx::state_dir(install_);
  const fs::path lock = folder / "update.lock";
  const std::vector<std::string> files = {"update.lock", "index.json", "installed.json", "channels.json"};
  const auto make_old = [&] {
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const std::string& name : files) ASSERT_EQ(::chmod((folder / name).c_str(), 0644), 0) << name;
  };
  const auto mode_of = [](const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01;
  };
  const auto inode_of = [](const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  write_text(lock, "pid 4242");
  make_old();
  const auto inode = inode_of(lock);
  ChildLockHolder holder(lock, std::nullopt);
  ASSERT_TRUE(holder.held());

  Recorder recorder;
  const auto busy = run(options(server_.url()), recorder);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), UpdateError{UpdateError::Busy{}}) << busy.error().fmt();
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(read_text(lock), "pid 4242");
  EXPECT_EQ(mode_of(lock), 0600u);

  holder.release();
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  EXPECT_TRUE(std::holds_alternative<UpdateOutcome::UpToDate>(result->value));
  EXPECT_EQ(inode_of(lock), inode) << "the lock file was replaced";
  EXPECT_EQ(read_text(lock), "pid 4242");
  EXPECT_EQ(mode_of(lock), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);

  make_old();
  {
    auto held = updater::acquire_update_lock(folder);
    ASSERT_TRUE(held.has_value()) << held.error().fmt();
    for (const std::string& name : files) EXPECT_EQ(mode_of(folder / name), 0600u) << name;
  }
}

// A lock file of another owner ends the run before any event with the state error that names the file
// and its owner; the file stays as it was.
TEST_F(RunTest, ALockFileOfAnotherOwnerIsRefusedByName) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  constexpr uid_t kOtherUser = 54321;
  fs::create_directories(state("downloads"));
  const fs::path lock = state("update.lock");
  write_text(lock, "theirs");
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  ASSERT_EQ(::chown(lock.c_str(), kOtherUser, kOtherUser), 0);

  Recorder recorder;
  const auto result = run(options("http://127.0.0.1:9"), recorder);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(recorder.events.empty());
  const std::string user = std::to_string(::geteuid());
  EXPECT_EQ(result.error().fmt(), "Can't write the launcher's state in " + lock.string() +
                                      ": it belongs to user 54321 (mode 0600), not to user " + user +
                                      " running the launcher; run the launcher as the owner (user 54321) instead");
  struct stat st {};
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(read_text(lock), "theirs");
}

// What a player (not root) meets: a lock file of root's in the player's install folder, whatever its
// mode (also one that only root may open), ends the run before any event with the state error that
// names the file, its owner and the command that mends it; the file stays as it was.
TEST_F(RunTest, ALockFileOfRootIsRefusedByNameWhateverItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of root's in another user's install folder needs root";
  constexpr uid_t kPlayer = kUnusedUser;
  const fs::path lock = state("update.lock");
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  for (const fs::path& folder : {install_, state(), state("downloads")}) {
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), folder == install_ ? 0755 : 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), kPlayer, kPlayer), 0);
  }
  write_text(lock, "root's");
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0666}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(lock.c_str(), mode), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
    char octal[8];
    (void)std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    const std::string expected =
        "Can't write the launcher's state in " + lock.string() + ": it belongs to user 0 (mode " + octal +
        "), not to user 54321 running the launcher; run as root: chown 54321 '" + lock.string() + "'";

    const int code = run_unprivileged(
        [&] {
          Recorder recorder;
          const auto result = run(options("http://127.0.0.1:9"), recorder);
          if (result || !recorder.events.empty()) return 1;
          if (result.error().fmt() == expected) return 0;
          std::fprintf(stderr, "got: %s\n", result.error().fmt().c_str());
          return 2;
        },
        kPlayer);
    if (code == -1) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(code, 0);
    struct stat after {};
    ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, mode);
    EXPECT_EQ(read_text(lock), "root's");
  }
}

// Each state file too large to be one this launcher wrote (a sparse 1 TiB file, or one byte past its
// limit, the rest of a valid text's room filled with spaces that a reader passes over): the run goes on
// exactly as with a file that does not parse, and the warning names the file.
TEST_F(RunTest, AStateFileTooLargeIsReadAsDamaged) {
  serve(server_, publish(kRelease1));
  ASSERT_TRUE(run().has_value());
  const std::map<std::string, std::size_t> limits = {{"installed.json", state::kStoredManifestLimit},
                                                     {"pending.json", state::kStoredManifestLimit},
                                                     {"index.json", state::kIndexLimit},
                                                     {"channels.json", channel_memory::kChannelsLimit}};
  const std::string kept_pending = read_text(state("installed.json"));
  for (const auto& [name, limit] : limits) {
    for (const bool sparse : {true, false}) {
      SCOPED_TRACE(name + (sparse ? " as a sparse 1 TiB file" : " one byte past its limit"));
      const fs::path path = state(name);
      write_text(path, "{ not json");
      log::ScopedCapture damaged_log;
      ASSERT_TRUE(run().has_value());
      const auto damaged = recorder_.summary();

      const std::string valid = fs::exists(path) ? read_text(path) : kept_pending;
      if (sparse) {
        write_text(path, valid);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(std::uint64_t{1} << 40)), 0);
      } else {
        std::string padded = valid;
        padded.resize(limit + 1, ' ');
        write_text(path, padded);
      }
      log::ScopedCapture capture;
      auto result = run();
      ASSERT_TRUE(result.has_value()) << result.error().fmt();
      EXPECT_EQ(recorder_.summary(), damaged);
      const auto warnings = capture->find("state file too large, read as damaged");
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].field("path"), path.string());
      EXPECT_EQ(warnings[0].field("limit"), std::to_string(limit));
      fs::remove(path);
    }
  }
}

TEST_F(RunTest, LinkedClientFolderFailsBeforeAnyEvent) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_directories(install_);
  fs::create_directory_symlink(root_ / "elsewhere", install_ / "client");
  Recorder recorder;
  auto result = run(options("http://127.0.0.1:9"), recorder);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<UpdateError::Files>(result.error().value)) << result.error().fmt();
  EXPECT_TRUE(recorder.events.empty());
}

// What a folder holds, name → content (links and folders by kind), to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink())
      out[name] = "link";
    else if (entry.is_directory())
      out[name] = "folder";
    else
      out[name] = read_text(entry.path());
  }
  return out;
}

// Links planted in the state folder before a run: the run refuses a linked folder or lock with the
// link text, replaces a linked state or partial file by a file of its own, and never writes, truncates
// or deletes anything outside the install folder.
TEST_F(RunTest, LinksInTheStateFolderAreNeverFollowed) {
  const fs::path www = publish(kRelease1);
  serve(server_, www);
  const fs::path outside = root_ / "outside";
  const std::string part = sha_hex("AAAA") + ".part";
  struct Case {
    std::string at;    // under .launcher ("" for .launcher itself)
    bool folder_link;  // a link to the outside folder, else to the file outside/victim
    bool hard = false;
    bool refused = false;
  };
  const Case cases[] = {
      {"", true, false, true},
      {"downloads", true, false, true},
      {"update.lock", false, false, true},
      {"index.json", false},
      {"installed.json", false},
      {"pending.json", false},
      {"channels.json", false},
      {"index.json.tmp", false},
      {"downloads/" + part, false},
      {"downloads/" + part, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at + (c.hard ? " (hard link)" : ""));
    fs::remove_all(install_);
    fs::remove_all(outside);
    write_text(outside / "victim", "the player's own file");
    write_text(outside / "other.part", "another file");
    const auto before = snapshot(outside);
    const fs::path at = c.at.empty() ? install_ / ".launcher" : state(c.at);
    fs::create_directories(c.at.empty() ? install_ : at.parent_path());
    if (c.folder_link)
      fs::create_directory_symlink(outside, at);
    else if (c.hard)
      fs::create_hard_link(outside / "victim", at);
    else
      fs::create_symlink(outside / "victim", at);

    auto result = run();
    if (c.refused) {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(std::holds_alternative<UpdateError::State>(result.error().value)) << result.error().fmt();
      EXPECT_NE(
          result.error().fmt().find(at.string() + " goes through a link; refusing to write outside the install folder"),
          std::string::npos)
          << result.error().fmt();
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().fmt();
      for (const auto& [path, content] : kRelease1) EXPECT_EQ(read_text(client(path)), content) << path;
    }
    EXPECT_EQ(snapshot(outside), before);
  }
}

// A folder swapped for a link while the run goes on (the downloads folder before the run opens it
// for its downloads, a client folder before the files go into it): the run fails with the link text
// and nothing outside the install folder is written or deleted.
TEST_F(RunTest, FolderSwappedForALinkDuringTheDownloadsIsRefused) {
  serve(server_, publish(kRelease1));
  ASSERT_TRUE(run().has_value());
  serve(server_, publish({{"game.exe", "game one"}, {"data/a.pak", "BBBB"}, {"data/b.pak", "AAAA"}},
                         {.version = "1.1.0", .sequence = 2}));
  const fs::path outside = root_ / "outside";
  write_text(outside / "victim", "the player's own file");
  write_text(outside / (sha_hex("BBBB") + ".part"), "BB");
  const auto before = snapshot(outside);

  struct Case {
    fs::path folder;
    updater::UpdatePhase when;  // the stage whose start swaps it
    std::size_t tag;            // the UpdateError variant
  };
  for (const Case& c : {Case{state("downloads"), updater::UpdatePhase::Scanning, 10},
                        Case{client("data"), updater::UpdatePhase::Downloading, 9}}) {
    SCOPED_TRACE(c.folder.string());
    const updater::ProgressSink swap = [&](updater::UpdateEvent event) {
      const auto* stage = std::get_if<updater::UpdateEvent::Stage>(&event.value);
      if (stage == nullptr || stage->phase != c.when) return;
      fs::rename(c.folder, c.folder.string() + ".old");
      fs::create_directory_symlink(outside, c.folder);
    };
    auto result = updater::start_update(options(server_.url()), swap, cancel_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().value.index(), c.tag) << result.error().fmt();
    EXPECT_NE(result.error().fmt().find(c.folder.string() +
                                        " goes through a link; refusing to write outside the install folder"),
              std::string::npos)
        << result.error().fmt();
    EXPECT_EQ(snapshot(outside), before);
    fs::remove(c.folder);
    fs::rename(c.folder.string() + ".old", c.folder);
  }
  auto repaired = run();
  ASSERT_TRUE(repaired.has_value()) << repaired.error().fmt();
  EXPECT_EQ(read_text(client("data/a.pak")), "BBBB");
  EXPECT_EQ(snapshot(outside), before);
}

// On a full disk the download removes its own partial file and says how much space the update needs;
// a state file that cannot be written leaves no temporary behind. Needs a tmpfs of 1 MiB (root).
TEST_F(RunTest, FullDiskRemovesThePartialAndLeavesNoTemporaries) {
  const fs::path disk = root_ / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); full-disk case not checked";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  install_ = disk / "install";
  serve(server_, publish({{"game.exe", "g"}, {"big.pak", std::string(2 * 1024 * 1024, 'x')}}));

  const auto no_temporaries = [&] {
    for (const auto& entry : fs::recursive_directory_iterator(state())) {
      EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    }
  };
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<UpdateError::Download>(result.error().value)) << result.error().fmt();
  // What is left of the download when the disk filled (the whole release, or all but game.exe's byte),
  // in the size units shown everywhere else.
  EXPECT_TRUE(result.error().fmt().ends_with(std::string(std::strerror(ENOSPC)) +
                                             "; the update still needs 2.0 MB of free space"))
      << result.error().fmt();
  EXPECT_EQ(downloads_left(), 0u);
  no_temporaries();

  // Fill what is left: the state files cannot be written, and their temporaries go again.
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UpdateError::state_io(state("pending.json"), platform::IoError::from_errno(ENOSPC)))
      << result.error().fmt();
  no_temporaries();
}

// The running launcher: a copy of an executable in the install folder whose marker says 0.3.0 (a small
// system program with the marker appended, so that the test stays quick).
class SelfUpdateTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    const std::string exe = read_text("/bin/true");
    ASSERT_FALSE(exe.empty());
    const std::string marker = std::string(identity::kVersionMarkerPrefix) + "0.4.0;";
    newer_ = exe + marker;
    older_ = exe + std::string(identity::kVersionMarkerPrefix) + "0.3.0;";
    const auto at = older_.find(identity::kVersionMarkerPrefix);
    write_text(install_ / "launcher", older_);
    write_text(root_ / "new/launcher", newer_);
    identity_ = identity::LauncherIdentity{.path = install_ / "launcher",
                                           .sha256 = release_manifest::digest::sha256_bytes(older_),
                                           .version = identity::marker_version(older_.substr(at, marker.size()))};
    ASSERT_EQ(identity_.version.to_string(), "0.3.0");
  }
  fs::path publish_with_launcher(const std::string& min = "0.0.0") {
    return publish(
        {{"game.exe", "g"}},
        {.min_launcher_version = min, .launcher = (root_ / "new/launcher").string(), .launcher_version = "0.4.0"});
  }
  updater::UpdateOptions launcher_options(UpdateMode mode = UpdateMode::Update) {
    auto o = options(server_.url(), mode);
    o.launcher = identity_;
    return o;
  }

  std::string older_, newer_;
  identity::LauncherIdentity identity_;
};

TEST_F(SelfUpdateTest, ReplacesTheLauncherAndRestarts) {
  serve(server_, publish_with_launcher());
  Recorder check;
  auto result = run(launcher_options(UpdateMode::Check), check);
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  const auto* available = std::get_if<UpdateOutcome::UpdateAvailable>(&result->value);
  ASSERT_NE(available, nullptr);
  EXPECT_TRUE(available->launcher_update);

  Recorder recorder;
  result = run(launcher_options(), recorder);
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  EXPECT_TRUE(std::holds_alternative<UpdateOutcome::Restart>(result->value));
  const std::string size = std::to_string(newer_.size());
  EXPECT_EQ(recorder.summary(),
            (Lines{"stage:checking", "release:1.0.0", "stage:self-updating", "plan:1/" + size + "/0/0", "file:launcher",
                   "progress", "notice:launcher_updated:0.4.0"}));
  EXPECT_TRUE(read_text(install_ / "launcher") == newer_);
  EXPECT_TRUE(read_text(install_ / "launcher.old") == older_);
  EXPECT_FALSE(fs::exists(client("game.exe")));
  EXPECT_FALSE(fs::exists(state("installed.json")));
}

TEST_F(SelfUpdateTest, TooOldWhenItMayNotReplaceItself) {
  serve(server_, publish_with_launcher("0.4.0"));
  auto o = launcher_options();
  o.self_updated = true;  // a launcher started by a self-update never replaces itself again
  log::ScopedCapture capture;
  Recorder recorder;
  auto result = run(o, recorder);
  ASSERT_FALSE(result.has_value());
  const auto* too_old = std::get_if<UpdateError::LauncherTooOld>(&result.error().value);
  ASSERT_NE(too_old, nullptr) << result.error().fmt();
  EXPECT_EQ(too_old->have.to_string(), "0.3.0");
  EXPECT_EQ(too_old->need.to_string(), "0.4.0");
  EXPECT_EQ(too_old->url, server_.url() + "/stable/launcher");
  EXPECT_EQ(capture->find("not self-updating").size(), 1u);
}

}  // namespace
}  // namespace launcher::testing
