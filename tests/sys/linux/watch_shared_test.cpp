/*
 * Checks WatchShared, the queue between a producer that publishes configurations, errors, a finish
 * or an end, and a consumer that polls with a Waker. Each poll answer is turned into a short
 * string ("C:A", "F:e1", "P", "E"), so whole answer sequences can be compared. A table of
 * operation scripts checks ordering, marker placement, error collapsing and how often the stored
 * waker is woken. Further tests cover capture times, the `kMaxEvents` bound, status fields, waker
 * replacement and a producer and consumer on two threads.
 */
#include "sys/linux/watch_shared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

// A configuration told apart from others by its inline script text.
ProxyConfig config(const std::string& name) {
  // The inline script text doubles as the configuration's name, so `config_name` can read it back
  // from any Changed answer.
  return ProxyConfig::from_sources({SourceEntry{Source::GSettings, ProxyMode::pac_inline(name)}});
}

std::string config_name(const ProxyConfig& c) {
  // Any effective mode other than an inline script reads back as "?".
  const auto* inline_script = std::get_if<ProxyMode::PacInline>(&c.effective.value);
  return inline_script != nullptr ? inline_script->script : "?";
}

// The name given here is what `describe` shows after "F:", as the expectations such as "F:e1"
// show.
Error error(const std::string& name) { return Error::io(name, {}); }

// "C:A" for a change carrying configuration A, "F:e1" for error e1, "P" pending, "E" ended.
std::string describe(const WatchPoll& p) {
  // Checked in this order; anything that is not Changed, Failed or Pending is taken to be Ended.
  if (const auto* c = std::get_if<WatchPoll::Changed>(&p.value)) return "C:" + config_name(c->config);
  if (const auto* f = std::get_if<WatchPoll::Failed>(&p.value)) return "F:" + f->error.to_string();
  if (std::holds_alternative<WatchPoll::Pending>(p.value)) return "P";
  return "E";
}

struct CountingWaker {
  // The counter is shared so every copy of the waker, wherever WatchShared keeps it, adds to the
  // one count the test reads.
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  Waker waker() const {
    return Waker([c = count] { c->fetch_add(1); });
  }
};

// Polls until Pending or Ended, collecting the answers.
std::vector<std::string> drain(WatchShared& shared, const Waker& waker = Waker::noop()) {
  std::vector<std::string> out;
  // The guard caps a queue that never answers Pending or Ended, so the test fails its comparison
  // instead of hanging.
  for (int guard = 0; guard < 5000; ++guard) {
    out.push_back(describe(shared.poll(waker)));
    // The answer that stops the loop is kept, so every expectation ends in "P" or "E".
    if (out.back() == "P" || out.back() == "E") break;
  }
  return out;
}

// Operations: "pX" publishes configuration X, "eX" queues error X, "finish", "end".
void apply(WatchShared& shared, const std::string& op) {
  // `error(op)` takes the whole op, so "e1" names error "e1", while `publish` drops the leading
  // letter, so "pA" publishes configuration "A".
  if (op == "finish") {
    shared.finish();
  } else if (op == "end") {
    shared.end();
  } else if (op[0] == 'p') {
    shared.publish(config(op.substr(1)));
  } else if (op[0] == 'e') {
    shared.publish_error(error(op));
  } else {
    // FAIL only returns from `apply`; the test marks itself failed and goes on.
    FAIL() << "unknown operation " << op;
  }
}

struct QueueCase {
  const char* name;
  bool drain_first;  // poll the initial marker away first, storing a counting waker
  std::vector<std::string> ops;
  std::vector<std::string> expect;  // answers of the polls that follow, up to Pending/Ended
  int wakes;                        // wake-ups of the waker stored by the first drain
};

class WatchSharedQueue : public testing::TestWithParam<QueueCase> {};

TEST_P(WatchSharedQueue, AnswersInOrder) {
  const QueueCase& c = GetParam();
  // Every case starts from configuration "0", whose first reading waits as a Changed marker.
  WatchShared shared(config("0"));
  CountingWaker counter;
  if (c.drain_first) {
    // This drain leaves the counting waker stored; cases without it never register one, which is
    // why all of them expect 0 wakes.
    ASSERT_EQ(drain(shared, counter.waker()), (std::vector<std::string>{"C:0", "P"}));
  }
  for (const auto& op : c.ops) apply(shared, op);
  // The wakes counted are those the operations cause; this drain stores a no-op waker.
  EXPECT_EQ(drain(shared), c.expect);
  EXPECT_EQ(counter.count->load(), c.wakes);
}

// Example: in InnerMarkerMovesBehindLaterErrors the undrained front marker stays first and answers
// with the newest configuration B, while the marker after e1 moves behind e2, giving C:B, F:e1,
// F:e2, C:B, P.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchSharedQueue,
    testing::Values(
        QueueCase{"StartedWatchAnswersFirstReadingThenPending", false, {}, {"C:0", "P"}, 0},
        QueueCase{"SameSettingsQueueNothingWakeNobody", true, {"p0"}, {"P"}, 0},
        QueueCase{"PublishAfterErrorAppendsMarker", true, {"e1", "pA"}, {"F:e1", "C:A", "P"}, 1},
        QueueCase{"SecondPublishKeepsSingleMarkerWithNewest", true, {"e1", "pA", "pB"}, {"F:e1", "C:B", "P"}, 1},
        QueueCase{"FrontMarkerStaysSecondAppended", false, {"e1", "pA"}, {"C:A", "F:e1", "C:A", "P"}, 0},
        QueueCase{"InnerMarkerMovesBehindLaterErrors",
                  false,
                  {"e1", "pA", "e2", "pB"},
                  {"C:B", "F:e1", "F:e2", "C:B", "P"},
                  0},
        QueueCase{"UnreadErrorReplacedWithoutSecondWake", true, {"e1", "e2"}, {"F:e2", "P"}, 1},
        QueueCase{"ErrorBehindMarkerQueued", false, {"e1"}, {"C:0", "F:e1", "P"}, 0},
        QueueCase{"ReturnToEarlierConfigIsAChange", true, {"pA", "p0"}, {"C:0", "P"}, 1},
        QueueCase{"SecondPublishWakesNobody", true, {"pA", "pB"}, {"C:B", "P"}, 1},
        QueueCase{"FinishOnEmptyQueueChangedThenEnded", true, {"finish"}, {"C:0", "E"}, 1},
        QueueCase{"FinishAfterQueuedEventsKeepsOrder", true, {"e1", "pA", "finish"}, {"F:e1", "C:A", "E"}, 1},
        QueueCase{"FinishTwiceOnce", true, {"finish", "finish"}, {"C:0", "E"}, 1},
        QueueCase{"EndMarksAChangeOnce", true, {"end", "end"}, {"C:0", "P"}, 1}),
    [](const testing::TestParamInfo<QueueCase>& p) { return std::string(p.param.name); });

TEST(WatchShared, EqualPublicationKeepsOldCaptureTime) {
  ProxyConfig first = config("A");
  first.captured_at = WallTime{1'000, 5};
  WatchShared shared(first);
  ProxyConfig later = config("A");
  later.captured_at = WallTime{2'000, 7};
  // An equal configuration with a later capture time is treated as no change, so the first capture
  // time stays.
  shared.publish(later);
  EXPECT_EQ(shared.current().captured_at, (WallTime{1'000, 5}));
}

TEST(WatchShared, AfterFinishPollsEndForEver) {
  WatchShared shared(config("0"));
  shared.finish();
  EXPECT_EQ(drain(shared), (std::vector<std::string>{"C:0", "E"}));
  // Once Ended has been answered, every later poll answers Ended again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(describe(shared.poll(Waker::noop())), "E");
}

TEST(WatchShared, EveryChangeAfterFinishSaysClosed) {
  WatchShared shared(config("0"));
  shared.set_start_status(WatchStatus{std::nullopt, {}, true, false});
  shared.publish_error(error("e1"));
  shared.publish(config("A"));
  shared.finish();
  // Queue: [Changed, Failed e1, Changed]; the change the finish marks is answered by the
  // first marker polled.
  std::vector<bool> closed;
  // Finish leaves answers queued up to Ended, so a Pending before it is a failure.
  for (;;) {
    WatchPoll p = shared.poll(Waker::noop());
    if (auto* c = std::get_if<WatchPoll::Changed>(&p.value)) closed.push_back(c->status.closed);
    if (std::holds_alternative<WatchPoll::Ended>(p.value)) break;
    ASSERT_FALSE(std::holds_alternative<WatchPoll::Pending>(p.value));
  }
  // Both Changed answers report closed, including the marker queued before `finish` was called.
  EXPECT_EQ(closed, (std::vector<bool>{true, true}));
}

TEST(WatchShared, QueueBoundedAfterPublication) {
  WatchShared shared(config("0"));
  // Errors interleaved with alternating configurations: the markers keep moving behind, the
  // errors pile up.
  for (int i = 0; i < 1100; ++i) {
    shared.publish_error(error("e" + std::to_string(i)));
    // Alternating A and B makes each publication a real change, so every round queues a new error
    // ahead of the moved marker.
    shared.publish(config(i % 2 == 0 ? "A" : "B"));
  }
  std::vector<std::string> answers = drain(shared);
  ASSERT_EQ(answers.back(), "P");
  answers.pop_back();
  ASSERT_EQ(answers.size(), WatchShared::kMaxEvents);
  // The oldest went first: the front marker and the first errors are gone.
  EXPECT_EQ(answers.front(), "F:e77");
  EXPECT_EQ(answers[answers.size() - 2], "F:e1099");
  // The last round has i = 1099, odd, so the final marker carries configuration "B" behind error
  // e1099.
  EXPECT_EQ(answers.back(), "C:B");
}

TEST(WatchShared, ErrorsAloneAreNotBounded) {
  // Only a publication trims; consecutive errors collapse anyway.
  WatchShared shared(config("0"));
  // Consecutive errors collapse into the newest, so only e1099 remains behind the first marker.
  for (int i = 0; i < 1100; ++i) shared.publish_error(error("e" + std::to_string(i)));
  EXPECT_EQ(drain(shared), (std::vector<std::string>{"C:0", "F:e1099", "P"}));
}

TEST(WatchShared, StatusWithoutStartStatus) {
  WatchShared shared(config("0"));
  WatchPoll p = shared.poll(Waker::noop());
  auto* c = std::get_if<WatchPoll::Changed>(&p.value);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->status, (WatchStatus{std::nullopt, {}, false, false}));
}

TEST(WatchShared, StartStatusSetOnce) {
  WatchShared shared(config("0"));
  WatchStatus first{std::chrono::seconds(5), {Source::GSettings}, true, false};
  shared.set_start_status(first);
  // The second start status is ignored; only the first is kept.
  shared.set_start_status(WatchStatus{std::nullopt, {}, false, false});
  WatchPoll p = shared.poll(Waker::noop());
  auto* c = std::get_if<WatchPoll::Changed>(&p.value);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->status, first);
}

TEST(WatchShared, LostSourceListedOnceAfterStartFailures) {
  WatchShared shared(config("0"));
  shared.set_start_status(WatchStatus{std::chrono::seconds(1), {Source::GSettings}, true, false});
  ASSERT_EQ(drain(shared), (std::vector<std::string>{"C:0", "P"}));
  CountingWaker counter;
  EXPECT_EQ(describe(shared.poll(counter.waker())), "P");

  // GSettings is already among the start status's failed sources, so it is not added again and
  // nothing wakes.
  shared.add_watch_fallback(Source::GSettings);  // already failed at the start: nothing
  EXPECT_EQ(counter.count->load(), 0);
  EXPECT_EQ(describe(shared.poll(counter.waker())), "P");

  shared.add_watch_fallback(Source::Kioslaverc);
  // The repeated Kioslaverc is a duplicate, so the count stays at one wake.
  shared.add_watch_fallback(Source::Kioslaverc);
  EXPECT_EQ(counter.count->load(), 1);
  // Two rounds show the added source stays in the status of later changes too, not only the first
  // one.
  for (int round = 0; round < 2; ++round) {
    WatchPoll p = shared.poll(Waker::noop());
    auto* c = std::get_if<WatchPoll::Changed>(&p.value);
    ASSERT_NE(c, nullptr) << describe(p);
    EXPECT_EQ(c->status.failed_sources, (std::vector<Source>{Source::GSettings, Source::Kioslaverc}));
    EXPECT_EQ(c->config.fallbacks, std::vector<Source>{}) << "the configuration's own fallbacks stay as read";
    EXPECT_EQ(describe(shared.poll(Waker::noop())), "P");
    shared.publish(config(round == 0 ? "A" : "B"));
  }
}

TEST(WatchShared, EndOnLiveWatchClearsLiveOnce) {
  WatchShared shared(config("0"));
  shared.set_start_status(WatchStatus{std::nullopt, {}, true, false});
  ASSERT_EQ(drain(shared), (std::vector<std::string>{"C:0", "P"}));
  // End on a live watch queues one change whose status is not live; both later publications keep
  // live false.
  shared.end();
  for (const char* next : {"A", "B"}) {
    WatchPoll p = shared.poll(Waker::noop());
    auto* c = std::get_if<WatchPoll::Changed>(&p.value);
    ASSERT_NE(c, nullptr) << describe(p);
    EXPECT_FALSE(c->status.live);
    EXPECT_EQ(describe(shared.poll(Waker::noop())), "P");
    shared.publish(config(next));
  }
  // Live is already false, so this end queues nothing; the drain shows only the change from
  // publishing B.
  shared.end();  // a second end adds no change
  EXPECT_EQ(drain(shared), (std::vector<std::string>{"C:B", "P"}));
}

TEST(WatchShared, EndOnWatchStartedNotLiveDoesNothing) {
  WatchShared shared(config("0"));
  shared.set_start_status(WatchStatus{std::nullopt, {}, false, false});
  ASSERT_EQ(drain(shared), (std::vector<std::string>{"C:0", "P"}));
  CountingWaker counter;
  ASSERT_EQ(describe(shared.poll(counter.waker())), "P");
  // A watch that was never live has nothing for `end` to change, so no wake and no answer.
  shared.end();
  EXPECT_EQ(counter.count->load(), 0);
  EXPECT_EQ(describe(shared.poll(Waker::noop())), "P");
}

TEST(WatchShared, WakerWokenOnceAndReplacedByNewerPoll) {
  WatchShared shared(config("0"));
  ASSERT_EQ(drain(shared), (std::vector<std::string>{"C:0", "P"}));
  CountingWaker older;
  CountingWaker newer;
  EXPECT_EQ(describe(shared.poll(older.waker())), "P");
  // The newer poll replaces the stored waker; the first publish wakes it once, and the second
  // finds a marker already queued and wakes nobody.
  EXPECT_EQ(describe(shared.poll(newer.waker())), "P");
  shared.publish(config("A"));
  shared.publish(config("B"));
  EXPECT_EQ(older.count->load(), 0);
  EXPECT_EQ(newer.count->load(), 1);
}

TEST(WatchShared, CurrentConsumesNothing) {
  WatchShared shared(config("0"));
  // The initial marker now answers with the newest configuration, A; `current()` reads it without
  // taking that marker.
  shared.publish(config("A"));
  EXPECT_EQ(config_name(shared.current()), "A");
  EXPECT_EQ(drain(shared), (std::vector<std::string>{"C:A", "P"}));
}

// A producer publishing and failing while a consumer polls: every answer is well formed, the
// consumer ends up with the newest configuration, and it is never left asleep with a change
// waiting.
TEST(WatchShared, ProducerAndConsumerOnTwoThreads) {
  auto shared = std::make_shared<WatchShared>(config("0"));
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
  // The flag is set under the mutex, so a wake that lands between poll returning Pending and the
  // wait below is not lost.
  Waker waker([&] {
    std::lock_guard lock(m);
    woken = true;
    cv.notify_one();
  });
  constexpr int kRounds = 2000;
  std::thread producer([&] {
    for (int i = 1; i <= kRounds; ++i) {
      // Every seventh round puts an error before the publication, so Failed answers interleave
      // with changes.
      if (i % 7 == 0) shared->publish_error(error("e"));
      shared->publish(config(std::to_string(i)));
    }
    shared->finish();
  });
  std::string last;
  for (;;) {
    WatchPoll p = shared->poll(waker);
    if (auto* c = std::get_if<WatchPoll::Changed>(&p.value)) last = config_name(c->config);
    if (std::holds_alternative<WatchPoll::Ended>(p.value)) break;
    if (std::holds_alternative<WatchPoll::Pending>(p.value)) {
      std::unique_lock lock(m);
      // A 60 s timeout here means a change arrived without a wake, which the test reports as a
      // missed wake-up.
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return woken; })) << "missed wake-up";
      woken = false;
    }
  }
  producer.join();
  // The last Changed before Ended must carry the newest configuration, "2000", whatever was
  // skipped along the way.
  EXPECT_EQ(last, std::to_string(kRounds));
}

}  // namespace
}  // namespace corvane
