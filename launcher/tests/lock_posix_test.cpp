// The update lock where only POSIX has it: an older build's lock file that every user could open, held
// through a descriptor opened before the state folder became private (by another user, in a child that
// takes uid 54321, or through a second descriptor of this process standing for one), modes, inodes and
// links.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fs_fixture.hpp"
#include "platform/fs.hpp"
#include "platform/lock.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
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

// An exclusive flock on `path` through a descriptor of its own, opened for reading only as another
// user could open a file of mode 0644: in a child process that takes uid kOtherUser (`other_user`; only
// root can), or in this process (a second open file description locks apart from the first).
class OutsideHolder {
 public:
  OutsideHolder(const fs::path& path, bool other_user) {
    if (!other_user) {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
      return;
    }
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      const bool dropped = ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0;
      const int fd = dropped ? ::open(path.c_str(), O_RDONLY) : -1;
      const char byte = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      char done = 0;
      (void)!::read(release_[0], &done, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char byte = 0;
    held_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~OutsideHolder() {
    if (fd_ >= 0) ::close(fd_);
    if (child_ <= 0) return;
    ::close(release_[1]);
    int status = 0;
    (void)::waitpid(child_, &status, 0);
  }
  OutsideHolder(const OutsideHolder&) = delete;
  OutsideHolder& operator=(const OutsideHolder&) = delete;

  [[nodiscard]] bool held() const { return held_; }
  // Whether the holder still holds its lock (the child is still waiting, or the descriptor is open).
  [[nodiscard]] bool still_holds() const {
    if (fd_ >= 0) return true;
    return child_ > 0 && ::waitpid(child_, nullptr, WNOHANG) == 0;
  }

 private:
  int fd_ = -1;
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

// An install's state folder as an older build left it: 0755, with update.lock of `mode` (and the folder
// above it open to other users, so that one of them can reach the file).
struct OldState {
  TempDir dir;
  fs::path state = dir.path() / ".launcher";
  fs::path lock = state / "update.lock";

  explicit OldState(mode_t mode, std::string_view content = "") {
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
};

// Another user who opened an older build's update.lock before the state folder became private keeps
// that descriptor: a lock taken through it blocks nothing. The launcher replaces the file by a private
// one of its own and holds that; a second launcher of the user is still refused.
TEST(FileLockPosix, ALockThroughADescriptorFromBeforeTheFolderWasPrivateBlocksNothing) {
  for (const bool other_user : {true, false}) {
    SCOPED_TRACE(other_user ? "another user's descriptor" : "another descriptor of this process");
    if (other_user && ::geteuid() != 0) {
      std::printf("skipped another user's descriptor: taking another uid needs root\n");
      continue;
    }
    const OldState old(0644);
    const auto before = stat_of(old.lock);
    const OutsideHolder holder(old.lock, other_user);
    ASSERT_TRUE(holder.held());
    old.tighten();

    auto lock = old.try_lock();
    ASSERT_TRUE(lock.has_value()) << lock.error().error.message();
    const auto after = stat_of(old.lock);
    EXPECT_NE(after.st_ino, before.st_ino) << "the old file was kept";
    EXPECT_EQ(after.st_mode & 07777, 0600);
    EXPECT_EQ(after.st_uid, ::geteuid());
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_TRUE(holder.still_holds()) << "the test no longer shows a held old lock";

    const auto second = old.try_lock();
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().busy);
    EXPECT_EQ(stat_of(old.lock).st_ino, after.st_ino) << "a private file is never replaced";
  }
}

// What the lock makes of the file it finds, nobody else holding it: a private file is kept as it is
// (inode and content); any file that another user could open, or reach by another name, is replaced
// by a new private file (even one whose mode is 0600 now, since a descriptor opened before survives a
// change of mode), and what the other name leads to is left as it was.
TEST(FileLockPosix, OnlyAPrivateFileIsKept) {
  struct Case {
    std::string name;
    mode_t mode;
    bool hard_link = false;  // a second name outside the state folder
    bool kept = false;
  };
  const std::vector<Case> cases = {
      {"private", 0600, false, true},
      {"everyone may read", 0644, false, false},
      {"group may read", 0640, false, false},
      {"everyone may write", 0666, false, false},
      {"private with a second name", 0600, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OldState old(c.mode, "old content");
    const fs::path other_name = old.dir.path() / "other-name";
    if (c.hard_link) fs::create_hard_link(old.lock, other_name);
    old.tighten();
    const auto before = stat_of(old.lock);

    auto lock = old.try_lock();
    ASSERT_TRUE(lock.has_value()) << lock.error().error.message();
    const auto after = stat_of(old.lock);
    EXPECT_EQ(after.st_ino == before.st_ino, c.kept);
    EXPECT_EQ(after.st_mode & 07777, 0600);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(read_file(old.lock), c.kept ? "old content" : "");
    if (c.hard_link) {
      EXPECT_EQ(read_file(other_name), "old content");
    }
    // Nothing but the lock file and, after a replacement, the migration lock is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(old.state)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        c.kept ? std::vector<std::string>{"update.lock"} : std::vector<std::string>{"update.lock", "update.lock.guard"};
    EXPECT_EQ(names, expected);
  }
}

// While another launcher of the user holds the migration lock, a file that needs replacing is left to
// it: busy, and the file stays. A new file left by a replacement that stopped half-way is no obstacle.
TEST(FileLockPosix, TheMigrationLockIsHeldByOneLauncherAtATime) {
  OldState old(0644);
  old.tighten();
  const auto before = stat_of(old.lock);
  write_file(old.state / "update.lock.guard", "");
  ASSERT_EQ(::chmod((old.state / "update.lock.guard").c_str(), 0600), 0);
  {
    const OutsideHolder replacing(old.state / "update.lock.guard", false);
    ASSERT_TRUE(replacing.held());
    const auto busy = old.try_lock();
    ASSERT_FALSE(busy.has_value());
    EXPECT_TRUE(busy.error().busy);
    EXPECT_EQ(stat_of(old.lock).st_ino, before.st_ino);
  }
  write_file(old.state / "update.lock.new", "half-way");
  auto lock = old.try_lock();
  ASSERT_TRUE(lock.has_value()) << lock.error().error.message();
  EXPECT_NE(stat_of(old.lock).st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(old.state / "update.lock.new"));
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
