// The flush queue: every queued file gets its own outcome, whether its batch filled up, waited out its
// delay or was hurried, and the queue's end waits for what is still queued.
#include "engine/flush_queue.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "fs_fixture.hpp"

namespace launcher::testing {
namespace {

using flush_queue::Flushed;
using flush_queue::FlushQueue;
using namespace std::chrono_literals;

class FlushQueueTest : public ::testing::Test {
 protected:
  platform::File& file(int i) {
    auto made = platform::File::create_new(temp_.path() / ("f" + std::to_string(i)));
    EXPECT_TRUE(made.has_value());
    EXPECT_TRUE(made->write_all("data").has_value());
    return files_.emplace_back(std::move(*made));
  }
  // A file that cannot be flushed: a pipe's end on POSIX (EINVAL), a file open only for reading on
  // Windows (EACCES).
  platform::File& unflushable() {
#ifdef _WIN32
    write_file(temp_.path() / "read-only", "data");
    auto opened = platform::File::open_regular(temp_.path() / "read-only");
    EXPECT_TRUE(opened.has_value());
    return files_.emplace_back(std::move(*opened));
#else
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    files_.emplace_back(ends[0]);
    return files_.emplace_back(ends[1]);
#endif
  }
#ifdef _WIN32
  static constexpr int kUnflushable = EACCES;
#else
  static constexpr int kUnflushable = EINVAL;
#endif
  TempDir temp_;
  std::deque<platform::File> files_;  // outlives the queues of the tests
};

TEST_F(FlushQueueTest, EveryFileGetsItsOwnOutcome) {
  FlushQueue queue(4, 10s);
  std::vector<Flushed> flushed;
  for (int i = 0; i < 3; ++i) flushed.push_back(queue.flush(file(i)));
  flushed.push_back(queue.flush(unflushable()));  // the fourth fills the batch
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(flushed[static_cast<std::size_t>(i)].get().has_value()) << i;
  auto refused = flushed[3].get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().errno_value(), kUnflushable);
}

TEST_F(FlushQueueTest, APartBatchGoesAfterItsDelayOrWhenHurried) {
  {
    FlushQueue queue(100, 20ms);
    Flushed one = queue.flush(file(0));
    EXPECT_EQ(one.wait_for(60s), std::future_status::ready);  // a flush can be slow on a busy disk
    EXPECT_TRUE(one.get().has_value());
  }
  FlushQueue queue(100, 1h);
  Flushed two = queue.flush(file(1));
  EXPECT_EQ(two.wait_for(50ms), std::future_status::timeout);
  queue.hurry();
  EXPECT_EQ(two.wait_for(60s), std::future_status::ready);
  // The end of a queue flushes what is queued.
  Flushed three;
  {
    FlushQueue ending(100, 1h);
    three = ending.flush(file(2));
  }
  EXPECT_EQ(three.wait_for(0s), std::future_status::ready);
}

}  // namespace
}  // namespace launcher::testing
