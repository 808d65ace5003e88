// The update lock where only POSIX has it: a lock file held by another process (of the user, or of
// another user through a descriptor opened while an older build left the file and its folder open to
// others, in a child that takes uid 54321; only root can), modes, owners and links.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs_fixture.hpp"
#include "lock_holder_posix.hpp"
#include "platform/fs.hpp"
#include "platform/lock.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using launcher::testing::ChildLockHolder;
using launcher::testing::read_file;
using launcher::testing::TempDir;
using launcher::testing::write_file;

// A user that no account of the machine has.
constexpr uid_t kOtherUser = 54321;

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// An install's state folder as an older build left it: 0755, with update.lock of `mode` holding
// `content` (and the folder above it open to other users, so that one of them can reach the file).
struct OldState {
  TempDir dir;
  fs::path state = dir.path() / ".launcher";
  fs::path lock = state / "update.lock";

  explicit OldState(mode_t mode, std::string_view content = "an older build's content") {
    fs::create_directories(state);
    EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(::chmod(state.c_str(), 0755), 0);
    write_file(lock, content);
    EXPECT_EQ(::chmod(lock.c_str(), mode), 0);
  }
  void tighten() const { EXPECT_EQ(::chmod(state.c_str(), 0700), 0); }
  [[nodiscard]] std::expected<FileLock, LockError> try_lock() const {
    auto folder = Dir::open(state);
    EXPECT_TRUE(folder.has_value());
    return FileLock::try_lock(*folder, "update.lock");
  }
  // Only the lock file is in the state folder: nothing was made beside it.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(state)) out.push_back(entry.path().filename().string());
    return out;
  }
};

// The lock file the lock finds is the one it keeps: the same file, its content untouched, made 0600
// when others could open it, whether another process of the user holds its lock (busy, until that
// process lets go) or nobody does.
TEST(FileLockPosix, TheFileAtTheNameIsKeptAndMadePrivate) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0640}, mode_t{0666}, mode_t{0604}}) {
    for (const bool held : {true, false}) {
      SCOPED_TRACE(std::to_string(mode) + (held ? ", held by another process" : ", free"));
      const OldState old(mode);
      old.tighten();
      const auto before = stat_of(old.lock);
      std::optional<ChildLockHolder> holder;
      if (held) {
        holder.emplace(old.lock, std::nullopt);
        ASSERT_TRUE(holder->held());
      }

      const auto first = old.try_lock();
      EXPECT_EQ(first.has_value(), !held);
      if (held) {
        ASSERT_FALSE(first.has_value());
        EXPECT_TRUE(first.error().busy) << first.error().error.message();
      }
      const auto after = stat_of(old.lock);
      EXPECT_EQ(after.st_ino, before.st_ino) << "the lock file was replaced";
      EXPECT_EQ(after.st_mode & 07777, 0600);
      EXPECT_EQ(read_file(old.lock), "an older build's content");
      EXPECT_EQ(old.names(), std::vector<std::string>{"update.lock"});

      if (held) {
        holder->release();
        const auto second = old.try_lock();
        EXPECT_TRUE(second.has_value()) << second.error().error.message();
        EXPECT_EQ(stat_of(old.lock).st_ino, before.st_ino);
      }
    }
  }
}

// Another user who opened an older build's update.lock before the state folder became private keeps
// that descriptor: while that user holds the lock through it, the lock is busy; the file is made
// private all the same, and once that user lets go the lock is the user's.
TEST(FileLockPosix, ALockThroughAnotherUsersOldDescriptorIsBusyUntilReleased) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another uid needs root";
  const OldState old(0644);
  const auto before = stat_of(old.lock);
  ChildLockHolder holder(old.lock, kOtherUser);
  ASSERT_TRUE(holder.held());
  old.tighten();

  const auto busy = old.try_lock();
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(busy.error().busy);
  EXPECT_EQ(stat_of(old.lock).st_mode & 07777, 0600);
  EXPECT_EQ(stat_of(old.lock).st_ino, before.st_ino);

  holder.release();
  const auto lock = old.try_lock();
  ASSERT_TRUE(lock.has_value()) << lock.error().error.message();
  EXPECT_EQ(read_file(old.lock), "an older build's content");
}

// A lock file of another owner is refused by its owner, not busy and not replaced: the file stays as it
// was (owner, mode, content), whatever its mode. Root, who runs this test, is told to run the launcher
// as the owner, not to take the file.
TEST(FileLockPosix, ALockFileOfAnotherOwnerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
    SCOPED_TRACE(std::to_string(mode));
    const OldState old(mode, "theirs");
    old.tighten();
    ASSERT_EQ(::chown(old.lock.c_str(), kOtherUser, kOtherUser), 0);
    const auto before = stat_of(old.lock);

    const auto refused = old.try_lock();
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().busy);
    EXPECT_EQ(refused.error().error.errno_value(), EPERM);
    char mode_text[8];
    (void)std::snprintf(mode_text, sizeof mode_text, "%04o", static_cast<unsigned>(mode));
    const std::string user = std::to_string(::geteuid());
    EXPECT_EQ(refused.error().error.message(),
              "it belongs to user 54321 (mode " + std::string(mode_text) + "), not to user " + user +
                  " running the launcher; run the launcher as the owner (user 54321) instead");
    const auto after = stat_of(old.lock);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, kOtherUser);
    EXPECT_EQ(after.st_mode & 07777, mode);
    EXPECT_EQ(read_file(old.lock), "theirs");
  }
}

// What a player (not root) meets who may not open the lock file at all: root's file, of a mode that
// lets only root write it, is refused by its owner as an open one is, and left as it was; the player's
// own file that the player may not open keeps the system's error (it is no owner's refusal). The
// player's own case runs without root too.
TEST(FileLockPosix, ALockFileThePlayerMayNotOpenIsRefusedByItsOwner) {
  const uid_t player = testing::unprivileged_user(testing::kUnusedUser);
  struct Case {
    uid_t owner;
    mode_t mode;
    std::string text;  // of the error; its errno is EPERM for an owner's refusal, else EACCES
  };
  const std::string user = std::to_string(player);
  const std::vector<Case> cases = {
      {0, 0600, "it belongs to user 0 (mode 0600), not to user " + user + " running the launcher; run as root: chown "},
      {0, 0644, "it belongs to user 0 (mode 0644), not to user " + user + " running the launcher; run as root: chown "},
      {player, 0400, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.owner) + ", " + std::to_string(c.mode));
    if (c.owner != player && ::geteuid() != 0) {
      std::printf("skipped a lock file of user %u: giving a file to another user needs root\n", c.owner);
      continue;
    }
    const OldState old(c.mode, "as it was");
    old.tighten();
    if (::geteuid() == 0) {
      for (const fs::path& mine : {old.dir.path(), old.state}) ASSERT_EQ(::chown(mine.c_str(), player, player), 0);
      ASSERT_EQ(::chown(old.lock.c_str(), c.owner, c.owner), 0);
    }
    const auto before = stat_of(old.lock);
    const bool owners = c.owner != player;
    const std::string expected = owners ? c.text + user + " '" + old.lock.string() + "'" : c.text;

    const int code = testing::run_unprivileged(
        [&] {
          const auto refused = old.try_lock();
          if (refused || refused.error().busy) return 1;
          const IoError& error = refused.error().error;
          if (error.errno_value() == (owners ? EPERM : EACCES) && error.message() == expected) return 0;
          std::fprintf(stderr, "got errno %d: %s\n", error.errno_value(), error.message().c_str());
          return 2;
        },
        testing::kUnusedUser);
    if (code == -1) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(code, 0);
    const auto after = stat_of(old.lock);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(read_file(old.lock), "as it was");
  }
}

// A new lock file is private whatever the umask lets through, and a link at the name is refused.
TEST(FileLockPosix, ANewFileIsPrivateAndALinkIsRefused) {
  TempDir dir;
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  const mode_t previous = ::umask(0);
  auto lock = FileLock::try_lock(*folder, "update.lock");
  ::umask(previous);
  ASSERT_TRUE(lock.has_value()) << lock.error().error.message();
  EXPECT_EQ(stat_of(dir.path() / "update.lock").st_mode & 07777, 0600);

  write_file(dir.path() / "victim", "kept");
  ASSERT_EQ(::chmod((dir.path() / "victim").c_str(), 0644), 0);
  fs::create_symlink(dir.path() / "victim", dir.path() / "linked.lock");
  const auto linked = FileLock::try_lock(*folder, "linked.lock");
  ASSERT_FALSE(linked.has_value());
  EXPECT_FALSE(linked.error().busy);
  EXPECT_EQ(linked.error().error.errno_value(), ELOOP);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "linked.lock"));
  EXPECT_EQ(stat_of(dir.path() / "victim").st_mode & 07777, 0644);
}

}  // namespace
}  // namespace launcher::platform
