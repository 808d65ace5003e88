#include "common/closable_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Queue = common::ClosableQueue<std::unique_ptr<int>>;
using Pop = Queue::Pop;

// The producer never gets more than `capacity` items ahead of the consumer, and the items arrive in order.
TEST(ClosableQueue, KeepsOrderAndItsBound) {
  constexpr int kItems = 200;
  constexpr std::size_t kCapacity = 3;
  Queue queue(kCapacity);
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      ASSERT_TRUE(queue.push(std::make_unique<int>(i)));
      pushed.fetch_add(1);
    }
    queue.close_producer();
  });
  std::unique_ptr<int> item;
  for (int i = 0; i < kItems; ++i) {
    ASSERT_EQ(queue.pop(item), Pop::Got);
    ASSERT_EQ(*item, i);
    // The i+1 items taken and at most `capacity` waiting: no push beyond them has returned.
    EXPECT_LE(pushed.load(), i + 1 + static_cast<int>(kCapacity));
  }
  EXPECT_EQ(queue.pop(item), Pop::Closed);
  producer.join();
}

TEST(ClosableQueue, TheProducerLeavingDeliversWhatWaitsThenCloses) {
  Queue queue;
  ASSERT_TRUE(queue.push(std::make_unique<int>(1)));
  ASSERT_TRUE(queue.push(std::make_unique<int>(2)));
  queue.close_producer();
  EXPECT_FALSE(queue.push(std::make_unique<int>(3)));
  std::unique_ptr<int> item;
  ASSERT_EQ(queue.pop_for(item, Queue::Clock::duration::max()), Pop::Got);
  EXPECT_EQ(*item, 1);
  ASSERT_EQ(queue.pop_until(item, Queue::Clock::time_point::max()), Pop::Got);
  EXPECT_EQ(*item, 2);
  EXPECT_EQ(queue.pop_for(item, Queue::Clock::duration::max()), Pop::Closed);
  EXPECT_EQ(queue.pop(item), Pop::Closed);
}

TEST(ClosableQueue, TheConsumerLeavingDropsItemsAndFreesABlockedProducer) {
  Queue queue(1);
  ASSERT_TRUE(queue.push(std::make_unique<int>(1)));
  // Blocks on the full queue (or finds the consumer gone): either way the push fails.
  auto blocked = std::async(std::launch::async, [&] { return queue.push(std::make_unique<int>(2)); });
  queue.close_consumer();
  EXPECT_FALSE(blocked.get());
  EXPECT_TRUE(queue.consumer_gone());
  EXPECT_FALSE(queue.push(std::make_unique<int>(3)));
  queue.wait_idle();  // returns at once: nobody is left to catch up
}

TEST(ClosableQueue, APassedDeadlineIsATimeoutWhileTheProducerStays) {
  Queue queue;
  std::unique_ptr<int> item;
  EXPECT_EQ(queue.pop_until(item, Queue::Clock::now()), Pop::Timeout);
  EXPECT_EQ(queue.pop_for(item, Queue::Clock::duration::zero()), Pop::Timeout);
  EXPECT_EQ(item, nullptr);
}

// wait_idle() returns only after the consumer has finished the item it took, not when it took it.
TEST(ClosableQueue, WaitIdleWaitsForTheItemInTheConsumersHands) {
  Queue queue;
  ASSERT_TRUE(queue.push(std::make_unique<int>(1)));
  std::promise<void> go;
  std::atomic<bool> finished{false};
  std::thread consumer([&] {
    std::unique_ptr<int> item;
    ASSERT_EQ(queue.pop(item), Pop::Got);
    go.get_future().wait();
    finished.store(true);
    queue.done();
  });
  auto waiter = std::async(std::launch::async, [&] {
    queue.wait_idle();
    return finished.load();
  });
  go.set_value();
  EXPECT_TRUE(waiter.get());
  consumer.join();
}

}  // namespace
