/*
 * Tests the one-slot channel from make_channel: try, blocking and timed operations, messages
 * handed back on failure, and close from either end. A copy of a sender counts as another sender,
 * and the receiver sees Disconnected only after every sender has closed and every message already
 * sent has been taken. Blocking tests use wait_until_blocked to confirm that the sender is asleep,
 * not just slow, before the main thread acts. Threads take their own sender copy by value capture.
 */
#include "util/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/blocked_thread.h"

namespace corvane::util {
namespace {

using namespace std::chrono_literals;

TEST(Channel, OneSlot) {
  // The channel holds one message, so a second try_send fails until the receiver takes the first.
  auto [tx, rx] = make_channel<int>();
  ASSERT_TRUE(tx.try_send(1).has_value());
  auto full = tx.try_send(2);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().error, SendError::Full);
  EXPECT_EQ(full.error().value, 2);  // the message comes back
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  ASSERT_TRUE(tx.try_send(3).has_value());
  EXPECT_EQ(rx.recv().value(), 3);
}

TEST(Channel, ReceiverSeesEveryoneLeave) {
  auto [tx, rx] = make_channel<Signal>();
  // The copy is a second sender, and both must close before the receiver sees the end.
  auto copy = tx;
  ASSERT_TRUE(copy.try_send(Signal{}).has_value());
  tx.close();
  copy.close();
  // A message sent before the last sender left is still delivered, then the end is seen.
  EXPECT_TRUE(rx.recv().has_value());
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
  // Once disconnected, a timed receive reports Disconnected rather than waiting out its 10ms.
  EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::Disconnected);
}

TEST(Channel, SenderSeesReceiverLeave) {
  auto [tx, rx] = make_channel<std::unique_ptr<std::string>>();
  rx.close();
  auto sent = tx.try_send(std::make_unique<std::string>("job"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().error, SendError::Disconnected);
  // The failed send hands the unique_ptr back instead of destroying it.
  ASSERT_NE(sent.error().value, nullptr);
  EXPECT_EQ(*sent.error().value, "job");
  EXPECT_EQ(tx.send(std::make_unique<std::string>("x")).error().error, SendError::Disconnected);
}

TEST(Channel, ClosingTheReceiverDestroysAWaitingMessage) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(7);
  ASSERT_TRUE(tx.try_send(value).has_value());
  EXPECT_EQ(value.use_count(), 2);
  rx.close();
  // The count falls from 2 to 1 because closing the receiver destroyed the channel's queued copy.
  EXPECT_EQ(value.use_count(), 1);
}

TEST(Channel, TimedReceiveRunsOut) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::Timeout);
  // A deadline already past returns Timeout at once on an empty channel.
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() - 1s).error(), RecvError::Timeout);
}

TEST(Channel, BlockingSendWaitsForRoom) {
  auto [tx, rx] = make_channel<int>();
  ASSERT_TRUE(tx.try_send(1).has_value());
  std::atomic<pid_t> sender_tid{0};
  std::atomic<bool> sent{false};
  std::thread sender([&, tx = tx]() mutable {
    sender_tid = testing::current_tid();
    ASSERT_TRUE(tx.send(2).has_value());
    sent = true;
  });
  // The done callback ends the wait if send returned early; the next line then reports it.
  ASSERT_TRUE(testing::wait_until_blocked(sender_tid, [&] { return sent.load(); }));
  EXPECT_FALSE(sent.load());  // asleep in send: the slot is still taken
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.recv().value(), 2);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(Channel, BlockingSendEndsWhenTheReceiverLeaves) {
  auto [tx, rx] = make_channel<int>();
  ASSERT_TRUE(tx.try_send(1).has_value());
  std::atomic<pid_t> sender_tid{0};
  std::atomic<bool> ended{false};
  std::thread sender([&, tx = tx]() mutable {
    sender_tid = testing::current_tid();
    EXPECT_EQ(tx.send(2).error().error, SendError::Disconnected);
    ended = true;
  });
  // The receiver leaves while the sender is asleep in send, so the leaving must wake it.
  ASSERT_TRUE(testing::wait_until_blocked(sender_tid, [&] { return ended.load(); }));
  EXPECT_FALSE(ended.load());
  rx.close();
  sender.join();
  EXPECT_TRUE(ended.load());
}

TEST(Channel, ManySendersOneReceiver) {
  auto [tx, rx] = make_channel<int>();
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([tx = tx, t]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(t * kEach + i).has_value());
    });
  }
  // Main closes its own sender, so recv keeps returning values while the threads' copies remain
  // and stops only when they are gone.
  tx.close();
  long long sum = 0;
  int count = 0;
  while (auto v = rx.recv()) {
    sum += *v;
    ++count;
  }
  for (auto& t : threads) t.join();
  constexpr int kTotal = kThreads * kEach;
  EXPECT_EQ(count, kTotal);
  // With 8 threads of 500 values, 0 through 3999 arrive; their sum is 4000 * 3999 / 2 = 7998000.
  EXPECT_EQ(sum, static_cast<long long>(kTotal) * (kTotal - 1) / 2);
}

}  // namespace
}  // namespace corvane::util
