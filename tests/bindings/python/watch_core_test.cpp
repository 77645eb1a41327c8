#include "watch_core.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../sys/linux/watch_test_support.h"
#include "util/blocked_thread.h"
#include "watch_start.h"

namespace corvane::py {
namespace {

using testing_support::eventually;
using testing_support::threads_named;

ProxyConfig config(const std::string& name) {
  return ProxyConfig::from_sources({SourceEntry{Source::GSettings, ProxyMode::pac_inline(name)}});
}

std::string config_name(const ProxyConfig& c) {
  const auto* inline_script = std::get_if<ProxyMode::PacInline>(&c.effective.value);
  return inline_script != nullptr ? inline_script->script : "direct";
}

// What the watch's owner sees of the watch being dropped.
struct DropRecord {
  std::atomic<int> drops{0};
  std::atomic<bool> on_dispatcher{false};
};

// A running watch whose producer is the test itself: the real shared state, with the
// test publishing into it. Dropping it marks the state finished, as the backend's exit
// guard would.
class TestWatch : public RunningWatch {
 public:
  TestWatch(std::shared_ptr<WatchShared> shared, std::shared_ptr<DropRecord> record)
      : shared_(std::move(shared)), record_(std::move(record)) {}
  ~TestWatch() override {
    shared_->finish();
    record_->on_dispatcher = is_dispatcher();
    record_->drops.fetch_add(1);
  }
  WatchPoll poll(const Waker& waker) override { return shared_->poll(waker); }
  ProxyConfig current() const override { return shared_->current(); }

 private:
  static bool is_dispatcher() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name) == "corvane-python";
  }
  std::shared_ptr<WatchShared> shared_;
  std::shared_ptr<DropRecord> record_;
};

// What on_change received, in order: "C:<name>", or "F:<code>:<message>".
class Recorder {
 public:
  OnChangeCall call(std::function<bool(const DispatchEvent&)> also = {}) {
    return [this, also](DispatchEvent event) {
      bool go_on = also ? also(event) : true;
      std::lock_guard lock(mutex_);
      if (const auto* c = std::get_if<ProxyConfig>(&event)) {
        seen_.push_back("C:" + config_name(*c));
      } else {
        const auto& e = std::get<BindingError>(event);
        seen_.push_back("F:" + std::string(e.code) + ":" + e.message);
      }
      changed_.notify_all();
      return go_on;
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing_support::kPatience, [&] { return seen_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

// A started watch as the module starts one: the first marker drained, the baseline taken.
struct Started {
  std::shared_ptr<WatchShared> shared = std::make_shared<WatchShared>(config("base"));
  std::shared_ptr<DropRecord> record = std::make_shared<DropRecord>();
  std::shared_ptr<WatcherCore> core;

  explicit Started(OnChangeCall on_change) {
    WatchStatus status;
    status.live = true;
    shared->set_start_status(status);
    auto watch = std::make_unique<TestWatch>(shared, record);
    static_cast<void>(watch->poll(Waker::noop()));
    ProxyConfig baseline = watch->current();
    core = std::make_shared<WatcherCore>(std::move(watch));
    EXPECT_TRUE(WatcherCore::spawn_dispatcher(core, std::move(baseline), std::move(on_change)));
  }
};

bool dispatcher_gone() {
  return eventually([] { return threads_named("corvane-python").empty(); });
}

// The id of the running "corvane-python" thread, once there is one.
pid_t dispatcher_tid() {
  for (const auto& task : testing_support::tasks()) {
    if (task.name == "corvane-python") return static_cast<pid_t>(std::stol(task.tid));
  }
  return 0;
}

TEST(Parker, WakeBeforeParkIsKept) {
  Parker parker;
  parker.unpark();
  parker.unpark();
  parker.park();  // returns at once: the early wake was kept
  std::atomic<pid_t> waiter_tid{0};
  std::atomic<bool> parked_returned{false};
  std::thread waiter([&] {
    waiter_tid = testing::current_tid();
    parker.park();  // the two early wakes counted as one, so this waits
    parked_returned = true;
  });
  ASSERT_TRUE(testing::wait_until_blocked(waiter_tid, [&] { return parked_returned.load(); }));
  EXPECT_FALSE(parked_returned) << "a second early wake let the park through";
  parker.unpark();
  waiter.join();
  EXPECT_TRUE(parked_returned);
}

TEST(WatcherCore, DeliversEachDifferentConfigurationAndSkipsEqualOnes) {
  Recorder recorder;
  Started w(recorder.call());
  w.shared->publish(config("a"));
  ASSERT_TRUE(recorder.wait_for(1));
  w.shared->publish(config("a"));     // equal to the latest: dropped by the state
  w.shared->publish_error(Error::io("reading", {}));
  ASSERT_TRUE(recorder.wait_for(2));
  w.shared->publish(config("base"));  // different from "a", so delivered
  ASSERT_TRUE(recorder.wait_for(3));
  w.core->close();
  EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"C:a", "F:ERR_IO:reading", "C:base"}));
  EXPECT_EQ(w.record->drops, 1);
  EXPECT_TRUE(dispatcher_gone());
}

TEST(WatcherCore, ConfigurationEqualToTheLastDeliveredIsSkipped) {
  Recorder recorder;
  Started w(recorder.call());
  w.shared->publish(config("a"));
  ASSERT_TRUE(recorder.wait_for(1));
  // A marker whose configuration equals the last delivered one: the finish of the state
  // sets a pending change while the latest is still "a".
  w.shared->finish();
  ASSERT_TRUE(recorder.wait_for(2));
  w.core->close();
  // The pending change carried "a" again (skipped), and said the backend finished.
  EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"C:a", "F:ERR_CORVANE:the watch has stopped; open a new one"}));
}

TEST(WatcherCore, BackendEndingOnItsOwnGivesOneFinalErrorAndDropsTheWatch) {
  Recorder recorder;
  Started w(recorder.call());
  w.shared->publish_error(Error::io("running the corvane backend thread", {}));
  w.shared->finish();
  ASSERT_TRUE(recorder.wait_for(2));
  ASSERT_TRUE(dispatcher_gone());
  EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"F:ERR_IO:running the corvane backend thread",
                                                       "F:ERR_CORVANE:the watch has stopped; open a new one"}));
  EXPECT_EQ(w.record->drops, 1);
  EXPECT_TRUE(w.record->on_dispatcher);
  EXPECT_FALSE(w.core->is_closed());
  auto current = w.core->current(true);
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().code, ERR_CORVANE);
  EXPECT_EQ(current.error().message, "the watch has stopped; open a new one");
  w.core->close();  // still works, and now says closed
  EXPECT_EQ(w.core->current(true).error().code, ERR_WATCHER_CLOSED);
  EXPECT_EQ(recorder.seen().size(), 2u);
}

TEST(WatcherCore, CloseFromInsideOnChangeReturnsAtOnceAndStopsTheDispatch) {
  Recorder recorder;
  std::shared_ptr<WatcherCore> core_seen;
  std::mutex core_mutex;
  std::atomic<bool> close_returned{false};
  Started w(recorder.call([&](const DispatchEvent&) {
    std::shared_ptr<WatcherCore> core;
    {
      std::lock_guard lock(core_mutex);
      core = core_seen;
    }
    core->close();  // would deadlock if it joined its own thread
    close_returned = true;
    return true;
  }));
  {
    std::lock_guard lock(core_mutex);
    core_seen = w.core;
  }
  w.shared->publish(config("a"));
  ASSERT_TRUE(recorder.wait_for(1));
  ASSERT_TRUE(dispatcher_gone());
  EXPECT_TRUE(close_returned);
  w.shared->publish(config("b"));  // no one is listening any more: the thread is gone
  EXPECT_EQ(recorder.seen(), std::vector<std::string>{"C:a"});
  EXPECT_EQ(w.record->drops, 1);
  EXPECT_TRUE(w.record->on_dispatcher);
  EXPECT_EQ(w.core->current(true).error().code, ERR_WATCHER_CLOSED);
  w.core->close();  // joins the finished thread; nothing else left
}

// Two watches whose on_change each close the other, both calls in progress at once: each
// callback thread closes a watch whose callback thread is busy closing its own. Neither may
// wait for the other.
TEST(WatcherCore, TwoWatchesClosingEachOtherFromTheirCallbacksDoNotWaitForEachOther) {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<WatcherCore> cores[2];
  int inside = 0;
  int returned = 0;
  const auto closing = [&](int other) {
    return [&, other](const DispatchEvent&) {
      std::unique_lock lock(mutex);
      ++inside;
      changed.notify_all();
      // Both calls in progress before either closes, so each closer finds the other busy.
      if (!changed.wait_for(lock, testing_support::kPatience, [&] { return inside >= 2 && cores[other]; })) {
        return true;
      }
      std::shared_ptr<WatcherCore> target = cores[other];
      lock.unlock();
      target->close();
      lock.lock();
      ++returned;
      changed.notify_all();
      return true;
    };
  };
  Recorder recorders[2];
  Started first(recorders[0].call(closing(1)));
  Started second(recorders[1].call(closing(0)));
  {
    std::lock_guard lock(mutex);
    cores[0] = first.core;
    cores[1] = second.core;
  }
  changed.notify_all();
  first.shared->publish(config("a"));
  second.shared->publish(config("b"));
  bool both_returned = false;
  {
    std::unique_lock lock(mutex);
    both_returned = changed.wait_for(lock, testing_support::kPatience, [&] { return returned == 2; });
  }
  if (!both_returned) {
    // Deadlocked: the two callback threads can never be joined, so end the run here.
    ADD_FAILURE() << "the two callbacks' close() calls wait for each other";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  // Each callback thread saw its watch closed once on_change returned, and dropped it.
  ASSERT_TRUE(dispatcher_gone());
  for (const Started* w : {&first, &second}) {
    EXPECT_TRUE(w->core->is_closed());
    EXPECT_EQ(w->record->drops, 1);
    EXPECT_TRUE(w->record->on_dispatcher);
    EXPECT_EQ(w->core->current(true).error().code, ERR_WATCHER_CLOSED);
  }
  EXPECT_EQ(recorders[0].seen(), std::vector<std::string>{"C:a"});
  EXPECT_EQ(recorders[1].seen(), std::vector<std::string>{"C:b"});
  first.core->close();  // join the finished threads
  second.core->close();
  std::lock_guard lock(mutex);
  cores[0].reset();
  cores[1].reset();
}

TEST(WatcherCore, FalseAnswerEndsTheDispatchWithoutFinalError) {
  Recorder recorder;
  Started w(recorder.call([](const DispatchEvent&) { return false; }));
  w.shared->publish(config("a"));
  ASSERT_TRUE(recorder.wait_for(1));
  ASSERT_TRUE(dispatcher_gone());
  EXPECT_EQ(w.record->drops, 1);
  EXPECT_EQ(w.core->current(true).error().code, ERR_CORVANE);
  EXPECT_EQ(recorder.seen(), std::vector<std::string>{"C:a"});
}

TEST(WatcherCore, StopWakesTheParkedThreadWhichDropsTheWatchItself) {
  Recorder recorder;
  std::weak_ptr<WatcherCore> weak;
  std::shared_ptr<DropRecord> record;
  {
    Started w(recorder.call());
    record = w.record;
    weak = w.core;
    // Parked: nothing was published after the baseline, so the wake must come from stop().
    std::atomic<pid_t> tid{0};
    ASSERT_TRUE(eventually([&] { return (tid = dispatcher_tid()) != 0; }));
    ASSERT_TRUE(testing::wait_until_blocked(tid));
    w.core->stop();
    EXPECT_TRUE(w.core->is_closed());
  }
  ASSERT_TRUE(dispatcher_gone());
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  EXPECT_EQ(record->drops, 1);
  EXPECT_TRUE(record->on_dispatcher);
  EXPECT_TRUE(recorder.seen().empty());
}

TEST(WatcherCore, WithoutStateCurrentIsEmptyAndStopDropsNothingToJoin) {
  WatcherCore core(nullptr);
  auto readable = core.current(true);
  ASSERT_FALSE(readable);
  EXPECT_EQ(readable.error().code, ERR_CORVANE);
  auto empty = core.current(false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(ProxyConfig::same_settings(*empty, ProxyConfig::empty()));
  core.stop();
  EXPECT_EQ(core.current(false).error().code, ERR_WATCHER_CLOSED);
  core.stop();
  core.close();
}

TEST(WatcherCore, StopWithoutCallbackThreadDropsTheWatchAtOnce) {
  auto shared = std::make_shared<WatchShared>(config("base"));
  auto record = std::make_shared<DropRecord>();
  WatcherCore core(std::make_unique<TestWatch>(shared, record));
  ASSERT_TRUE(core.current(true));
  core.stop();
  EXPECT_EQ(record->drops, 1);
}

TEST(WatcherCore, CurrentAnswersTheLatestWhileRunning) {
  Recorder recorder;
  Started w(recorder.call());
  EXPECT_EQ(config_name(*w.core->current(true)), "base");
  w.shared->publish(config("b"));
  EXPECT_EQ(config_name(*w.core->current(true)), "b");
  w.core->close();
  EXPECT_EQ(w.core->current(true).error().message, "the watcher is closed");
}

TEST(WatcherCore, CloseWhileOnChangeRunsWaitsForItAndNoCallFollows) {
  Recorder recorder;
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  Started w(recorder.call([&](const DispatchEvent&) {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }));
  w.shared->publish(config("a"));
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  w.shared->publish(config("b"));  // queued behind the call in progress
  std::atomic<pid_t> closer_tid{0};
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    closer_tid = testing::current_tid();
    w.core->close();
    closed = true;
  });
  // The closer is inside close(), asleep joining the callback thread, while on_change runs.
  ASSERT_TRUE(testing::wait_until_blocked(closer_tid, [&] { return closed.load(); }));
  EXPECT_FALSE(closed) << "close() returned while on_change was still running";
  EXPECT_TRUE(w.core->is_closed());
  release = true;
  closer.join();
  EXPECT_EQ(recorder.seen(), std::vector<std::string>{"C:a"});
  EXPECT_EQ(w.record->drops, 1);
}

TEST(WatcherCore, StartStopCycleLeavesNoThread) {
  for (int i = 0; i < 200; ++i) {
    Recorder recorder;
    Started w(recorder.call());
    if (i % 2 == 0) {
      w.core->close();
    } else {
      w.core->stop();
    }
  }
  EXPECT_TRUE(dispatcher_gone());
}

}  // namespace
}  // namespace corvane::py

namespace corvane::py {
namespace {

TEST(StartWatch, NoStoreAtAllGivesAWatchWithoutStateOrThread) {
  std::optional<WatchOptions> seen;
  const StartBackend backend = [&](const WatchOptions& options, const SystemEnv&) {
    seen = options;
    return std::expected<std::unique_ptr<RunningWatch>, Error>(std::unexpected(Error(errors::Unsupported{})));
  };
  Recorder recorder;
  auto started = start_watch(backend, std::chrono::seconds(3), SystemEnv::capture(), recorder.call());
  ASSERT_TRUE(started);
  EXPECT_FALSE(started->os_readable);
  EXPECT_TRUE(threads_named("corvane-python").empty());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->settle_delay, std::chrono::milliseconds(200));
  EXPECT_EQ(seen->poll_interval, std::chrono::seconds(3));
  EXPECT_TRUE(ProxyConfig::same_settings(*started->core->current(false), ProxyConfig::empty()));
  started->core->close();
}

TEST(StartWatch, OtherFailuresOfTheStartAreReturnedWithTheirCode) {
  const StartBackend backend = [](const WatchOptions&, const SystemEnv&) {
    return std::expected<std::unique_ptr<RunningWatch>, Error>(
        std::unexpected(Error::io("spawning the corvane Linux thread", {})));
  };
  Recorder recorder;
  auto started = start_watch(backend, std::nullopt, SystemEnv::capture(), recorder.call());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, "ERR_IO");
  EXPECT_EQ(started.error().message, "spawning the corvane Linux thread");
}

TEST(StartWatch, FirstReadingIsTheBaselineAndNeverDelivered) {
  auto shared = std::make_shared<WatchShared>(config("first"));
  auto record = std::make_shared<DropRecord>();
  const StartBackend backend = [&](const WatchOptions& options, const SystemEnv&) {
    EXPECT_FALSE(options.poll_interval);
    return std::expected<std::unique_ptr<RunningWatch>, Error>(std::make_unique<TestWatch>(shared, record));
  };
  Recorder recorder;
  auto started = start_watch(backend, std::nullopt, SystemEnv::capture(), recorder.call());
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->os_readable);
  // A change back to the first reading after another one is delivered; the first reading
  // itself was not.
  shared->publish(config("second"));
  ASSERT_TRUE(recorder.wait_for(1));
  shared->publish(config("first"));
  ASSERT_TRUE(recorder.wait_for(2));
  started->core->close();
  EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"C:second", "C:first"}));
  EXPECT_EQ(record->drops, 1);
}

}  // namespace
}  // namespace corvane::py
