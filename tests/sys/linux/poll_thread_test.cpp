/*
 * Tests the poll thread and clamp_poll_interval. The thread sends a trigger at a fixed interval
 * until its stop channel is closed or the trigger channel has no receiver, and clamp_poll_interval
 * bounds that interval. The tests check the bounds, that no trigger comes at the start, and that
 * the named thread exits and releases its sender.
 */
#include "sys/linux/poll_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "watch_test_support.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct ClampCase {
  std::chrono::nanoseconds given;
  std::chrono::nanoseconds used;
};

class PollInterval : public ::testing::TestWithParam<ClampCase> {};

TEST_P(PollInterval, Clamped) { EXPECT_EQ(clamp_poll_interval(GetParam().given), GetParam().used); }

// Intervals are bounded to 200 ms..86400 s: 0 and 50 ms become 200 ms, 100000 s becomes 86400 s,
// and values inside pass unchanged. Each case is named by its given interval in nanoseconds.
INSTANTIATE_TEST_SUITE_P(Cases, PollInterval,
                         ::testing::Values(ClampCase{0ns, 200ms}, ClampCase{50ms, 200ms}, ClampCase{200ms, 200ms},
                                         ClampCase{16100ms, 16100ms}, ClampCase{86400s, 86400s},
                                         ClampCase{100000s, 86400s}),
                         [](const ::testing::TestParamInfo<ClampCase>& p) {
                           return std::to_string(p.param.given.count()) + "ns";
                         });

TEST(PollThread, TriggersEveryIntervalUntilStopped) {
  auto [tx, rx] = util::make_channel<util::Signal>();
  auto poll = start_poll_thread(tx, 200ms);
  ASSERT_TRUE(poll.has_value());
  // Closing the test's own sender leaves the thread's sender as the only one, so Disconnected at
  // the end shows that the thread released it.
  tx.close();
  EXPECT_TRUE(testing_support::eventually([] { return testing_support::threads_named("corvane-poll").size() == 1; }));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rx.recv_for(testing_support::kPatience).has_value()) << i;
  poll->stop.close();
  poll->thread.join();
  // A joined thread may stay listed in /proc for a moment after the join.
  EXPECT_TRUE(testing_support::eventually([] { return testing_support::threads_named("corvane-poll").empty(); }));
  // Its trigger sender went with it.
  EXPECT_TRUE(testing_support::eventually([&] {
    auto r = rx.try_recv();
    return !r && r.error() == util::RecvError::Disconnected;
  }));
}

TEST(PollThread, NoTriggerAtTheStart) {
  auto [tx, rx] = util::make_channel<util::Signal>();
  // With a 10 s interval nothing arrives in the first 500 ms, so the first trigger waits a full
  // interval.
  auto poll = start_poll_thread(tx, 10s);
  ASSERT_TRUE(poll.has_value());
  EXPECT_FALSE(rx.recv_for(500ms).has_value());
  poll->stop.close();
  poll->thread.join();
}

TEST(PollThread, EndsWhenTheTriggerHasNoReceiver) {
  auto [tx, rx] = util::make_channel<util::Signal>();
  auto poll = start_poll_thread(tx, 200ms);
  ASSERT_TRUE(poll.has_value());
  // Closing the receiver alone is enough to end the thread; the stop channel stays open.
  rx.close();
  poll->thread.join();  // returns without the stop signal
  // A joined thread may stay listed in /proc for a moment after the join.
  EXPECT_TRUE(testing_support::eventually([] { return testing_support::threads_named("corvane-poll").empty(); }));
}

}  // namespace
}  // namespace corvane
