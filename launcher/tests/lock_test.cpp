// The update lock between launchers of the same user, on every system: two callers racing through
// every state the lock file can be in (missing, private, one that others could open and that is made
// private as it is locked) never both hold it, and one of them always does.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fs_fixture.hpp"
#include "platform/fs.hpp"
#include "platform/lock.hpp"
#ifdef _WIN32
#include "access_list_win.hpp"
#endif

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using launcher::testing::TempDir;
using launcher::testing::write_file;

// Puts a lock file at `path` that another user could open, as an older build left it: mode 0644 on
// POSIX; on Windows a file whose access list lets everyone read it.
void plant_shared_file(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  write_file(path, "");
#ifdef _WIN32
  (void)launcher::testing::set_access(path, launcher::testing::kEveryone, GENERIC_READ, GRANT_ACCESS);
#else
  (void)::chmod(path.c_str(), 0644);
#endif
}

// Where the two threads meet: the last to arrive runs `on_meeting`, then both go on. It is not
// std::barrier, whose wait can miss its wake-up with MinGW-w64's libstdc++ 12 (no futex there, and
// the value is compared before the waiter takes the lock that the wake-up needs).
class Meeting {
 public:
  explicit Meeting(std::function<void()> on_meeting) : on_meeting_(std::move(on_meeting)) {}

  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    const unsigned generation = generation_;
    if (++arrived_ < kParties) {
      met_.wait(lock, [&] { return generation_ != generation; });
      return;
    }
    on_meeting_();
    arrived_ = 0;
    ++generation_;
    met_.notify_all();
  }

 private:
  static constexpr int kParties = 2;
  std::function<void()> on_meeting_;
  std::mutex mutex_;
  std::condition_variable met_;
  int arrived_ = 0;
  unsigned generation_ = 0;
};

// The state of the lock file that each round starts from.
enum class Start { Missing, Private, Shared };

TEST(FileLockRace, TwoLaunchersOfTheUserNeverHoldItAtOnce) {
  TempDir dir;
  const fs::path path = dir.path() / "update.lock";
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  constexpr int kRounds = 150;
  constexpr std::array<Start, 3> kStarts = {Start::Missing, Start::Private, Start::Shared};

  std::array<bool, 2> held{};
  std::array<int, 2> failures{};
  std::vector<int> holders;
  int round = 0;
  // Once both have let go: the file for the next round. Once both have tried: how many hold it.
  Meeting start([&] {
    std::error_code ignored;
    switch (kStarts[static_cast<std::size_t>(round % 3)]) {
      case Start::Missing: fs::remove(path, ignored); break;
      case Start::Private: break;  // the file the last round left, made by the lock itself
      case Start::Shared: plant_shared_file(path); break;
    }
    ++round;
  });
  Meeting tried([&] { holders.push_back(int{held[0]} + int{held[1]}); });
  const auto launcher = [&](std::size_t self) {
    for (int i = 0; i < kRounds; ++i) {
      start.arrive_and_wait();
      {
        auto lock = FileLock::try_lock(*folder, "update.lock");
        held[self] = lock.has_value();
        if (!lock && !lock.error().busy) ++failures[self];
        tried.arrive_and_wait();
      }
    }
  };
  std::thread first(launcher, 0);
  std::thread second(launcher, 1);
  first.join();
  second.join();

  ASSERT_EQ(holders.size(), static_cast<std::size_t>(kRounds));
  for (std::size_t i = 0; i < holders.size(); ++i) {
    EXPECT_EQ(holders[i], 1) << "round " << i << ", starting from state " << i % 3;
  }
  EXPECT_EQ(failures[0] + failures[1], 0);
}

}  // namespace
}  // namespace launcher::platform
