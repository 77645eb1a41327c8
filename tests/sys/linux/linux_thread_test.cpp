/*
 * Tests linux_thread_main, the backend loop that waits on a trigger channel, lets a settle delay
 * pass, calls a read function and publishes the result through a WatchShared that a consumer
 * polls. The Backend fixture runs the loop on a thread whose read counts its calls and returns
 * whatever answer the test has set. It stops the loop by dropping the last trigger sender and then
 * joining. The tests pin the settle window: a burst of triggers gives one read, and a steady
 * stream does not put reads off forever. They also pin how read failures, exceptions and the
 * loop's end are published and in what order, and that loss of kioslaverc directories shows in the
 * status exactly once.
 */
#include "sys/linux/linux_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "watch_test_support.h"
#include "util/blocked_thread.h"
#include "util/channel.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// The configuration's only source is kioslaverc, with an inline PAC script whose text is the
// argument, so each published result can be told apart by that text.
ProxyConfig config(const std::string& name) {
  return ProxyConfig::from_sources({SourceEntry{Source::Kioslaverc, ProxyMode::pac_inline(name)}});
}

// A backend thread with a reader that counts its calls and answers what the test sets.
struct Backend {
  std::optional<TriggerSender> trigger;
  // The shared state starts with configuration "0", the value before any read.
  std::shared_ptr<WatchShared> shared = std::make_shared<WatchShared>(config("0"));
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  // The test thread replaces answer while the backend thread may be calling it, so both lock
  // answer_mutex; shared pointers keep these alive inside the read lambda.
  std::shared_ptr<std::mutex> answer_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::function<std::expected<ProxyConfig, Error>()>> answer =
      std::make_shared<std::function<std::expected<ProxyConfig, Error>()>>([] { return config("A"); });
  std::shared_ptr<std::atomic<bool>> died = std::make_shared<std::atomic<bool>>(false);
  // died and live reach the loop only when with_file_watch is set; live starts at 2 and the
  // file-watch cases overwrite it before a loss.
  std::shared_ptr<std::atomic<std::size_t>> live = std::make_shared<std::atomic<std::size_t>>(2);
  std::thread thread;

  // settle is the delay between a trigger and the read; gsettings_running is passed on inverted as
  // gsettings_not_running.
  explicit Backend(std::chrono::nanoseconds settle, bool with_file_watch = false, bool gsettings_running = false) {
    auto [tx, rx] = util::make_channel<util::Signal>();
    trigger.emplace(std::move(tx));
    LinuxThreadArgs args{
        .trigger = std::move(rx),
        .settle_delay = settle,
        .read =
            [reads = reads, m = answer_mutex, answer = answer] {
              reads->fetch_add(1);
              std::lock_guard lock(*m);
              return (*answer)();
            },
        .shared = shared,
        .kioslaverc_died = with_file_watch ? died : nullptr,
        .kioslaverc_live_watches = with_file_watch ? live : nullptr,
        .gsettings_not_running = !gsettings_running,
    };
    thread = std::thread(linux_thread_main, std::move(args));
  }
  ~Backend() {
    // Dropping the sender first lets the loop see that every sender is gone and return; without
    // that the join would wait on a loop still waiting for triggers.
    trigger.reset();
    if (thread.joinable()) thread.join();
  }
  void set_answer(std::function<std::expected<ProxyConfig, Error>()> f) {
    std::lock_guard lock(*answer_mutex);
    *answer = std::move(f);
  }
  // try_send never blocks, and a refused send is ignored.
  void fire() { (void)trigger->try_send(util::Signal{}); }
  // Polls until something other than Pending comes.
  std::optional<WatchPoll> next() {
    std::optional<WatchPoll> got;
    eventually([&] {
      WatchPoll p = shared->poll(Waker::noop());
      if (std::holds_alternative<WatchPoll::Pending>(p.value)) return false;
      got = std::move(p);
      return true;
    });
    return got;
  }
};

// Trace: triggers at 0, 100 and 200 ms all fall inside the 1.5 s window opened by the first one,
// so one read happens at about 1.5 s. After it, another second passes with reads still 1.
TEST(LinuxThread, TriggersWithinTheWindowGiveOneRead) {
  Backend b(1500ms);
  ASSERT_TRUE(b.shared->poll(Waker::noop()).value.index() == 0);  // the initial marker
  b.fire();
  std::this_thread::sleep_for(100ms);
  b.fire();
  std::this_thread::sleep_for(100ms);
  b.fire();
  ASSERT_TRUE(eventually([&] { return b.reads->load() >= 1; }));
  std::this_thread::sleep_for(1000ms);  // a second read would need a trigger after the window
  EXPECT_EQ(b.reads->load(), 1);
  auto p = b.next();
  ASSERT_TRUE(p.has_value());
  auto* changed = std::get_if<WatchPoll::Changed>(&p->value);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(std::get<ProxyMode::PacInline>(changed->config.effective.value).script, "A");

  // A trigger after the read opens a new window and gives a second read.
  b.fire();  // after the read: one more
  EXPECT_TRUE(eventually([&] { return b.reads->load() == 2; }));
}

// A trigger every 20 ms for 3 s against a 300 ms window would never let a restarting window close;
// windows counted from the first trigger read at least twice.
TEST(LinuxThread, ContinuousTriggersNeverPostponeTheRead) {
  Backend b(300ms);
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    b.fire();
    std::this_thread::sleep_for(20ms);
  }
  // A window that every trigger extended would have read nothing yet.
  EXPECT_GE(b.reads->load(), 2);
}

// A failed read is published as Failed with the error's text and does not stop the loop: the next
// trigger reads again and publishes Changed.
TEST(LinuxThread, ReadFailureIsQueuedAndTheNextTriggerReadsAgain) {
  Backend b(10ms);
  ASSERT_EQ(b.shared->poll(Waker::noop()).value.index(), 0u);
  b.set_answer([] { return std::unexpected(Error::io("reading x", std::make_error_code(std::errc::io_error))); });
  b.fire();
  auto p = b.next();
  ASSERT_TRUE(p.has_value());
  auto* failed = std::get_if<WatchPoll::Failed>(&p->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.to_string(), "reading x");
  b.set_answer([] { return config("B"); });
  b.fire();
  p = b.next();
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(std::holds_alternative<WatchPoll::Changed>(p->value));
}

// With a 5 s settle, dropping the only sender right after a trigger ends the loop before the delay
// passes, so nothing is read. The end is published as one Changed with status.closed, and the next
// poll gives Ended.
TEST(LinuxThread, SendersGoneWhileSettlingEndsWithoutRead) {
  Backend b(5s);
  ASSERT_EQ(b.shared->poll(Waker::noop()).value.index(), 0u);
  b.fire();
  b.trigger.reset();
  b.thread.join();
  EXPECT_EQ(b.reads->load(), 0);
  auto p = b.shared->poll(Waker::noop());
  auto* changed = std::get_if<WatchPoll::Changed>(&p.value);
  ASSERT_NE(changed, nullptr) << "the finish is announced once";
  EXPECT_TRUE(changed->status.closed);
  EXPECT_TRUE(std::holds_alternative<WatchPoll::Ended>(b.shared->poll(Waker::noop()).value));
}

// The owner drops the watch while "corvane-linux" is inside a re-read: the drop (the last
// trigger sender let go, then the join) waits for that re-read, which still publishes, and
// the backend's finish is heard only after that publication.
TEST(LinuxThread, DropDuringAReReadWaitsForItsPublicationThenFinishes) {
  Backend b(10ms);
  ASSERT_EQ(b.shared->poll(Waker::noop()).value.index(), 0u);  // the initial marker

  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool release = false;
  // The answer sets reading and then waits for release, which lets the test hold a read open for
  // as long as it needs.
  b.set_answer([&] {
    std::unique_lock lock(mutex);
    reading = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return config("B");
  });

  // The consumer's waker polls on the waking thread, so each answer is seen at the moment
  // the producer announces it, in the producer's order.
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  std::function<void()> drain;
  // drain is declared before the waker so the waker's lambda can call it; each poll passes the
  // same waker, so every later publication runs drain again.
  const Waker waker([&] { drain(); });
  // Keeps polling until Pending or Ended, so a publication that brings several answers at once is
  // recorded in full and in order.
  drain = [&] {
    for (;;) {
      WatchPoll p = b.shared->poll(waker);
      std::lock_guard lock(seen_mutex);
      if (auto* c = std::get_if<WatchPoll::Changed>(&p.value)) {
        seen.push_back(std::get<ProxyMode::PacInline>(c->config.effective.value).script +
                       (c->status.closed ? " finished" : ""));
      } else if (std::holds_alternative<WatchPoll::Ended>(p.value)) {
        seen.push_back("ended");
        return;
      } else if (std::holds_alternative<WatchPoll::Pending>(p.value)) {
        return;
      }
    }
  };
  drain();

  b.fire();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, testing_support::kPatience, [&] { return reading; }));
  }
  std::atomic<pid_t> dropper_tid{0};
  std::atomic<bool> dropped{false};
  std::thread dropper([&] {
    dropper_tid = testing::current_tid();
    b.trigger.reset();  // the owner's sender, the last one
    b.thread.join();
    dropped = true;
  });
  // Waits until the dropper is seen blocked or has finished; reading dropped at that moment shows
  // whether the join returned while the read was still held.
  const bool blocked = testing::wait_until_blocked(dropper_tid, [&] { return dropped.load(); });
  const bool dropped_during_read = dropped.load();
  {
    std::lock_guard lock(seen_mutex);
    // The drop must not publish anything, not even the finish, while the read is held.
    EXPECT_TRUE(seen.empty()) << "published before the re-read ended";
  }
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  dropper.join();
  ASSERT_TRUE(blocked);
  EXPECT_FALSE(dropped_during_read) << "the drop did not wait for the re-read";
  EXPECT_EQ(b.reads->load(), 1);
  std::lock_guard lock(seen_mutex);
  // The read's result comes first, then the finish with the same configuration and closed set,
  // then Ended.
  EXPECT_EQ(seen, (std::vector<std::string>{"B", "B finished", "ended"}));
}

TEST(LinuxThread, ExceptionEndsTheWatchWithAnError) {
  Backend b(10ms);
  // The start status is set before the first poll, so the status published at the end can be
  // compared against it.
  b.shared->set_start_status(WatchStatus{std::nullopt, {}, true, false});
  ASSERT_EQ(b.shared->poll(Waker::noop()).value.index(), 0u);
  b.set_answer([]() -> std::expected<ProxyConfig, Error> { throw std::runtime_error("broken"); });
  b.fire();
  // The loop ends because of the exception, not because the sender is gone. It publishes Failed
  // with an Io error whose code and source message are checked, then a closed, not-live status,
  // then Ended.
  b.thread.join();  // ends by itself, the sender still held
  auto p = b.shared->poll(Waker::noop());
  auto* failed = std::get_if<WatchPoll::Failed>(&p.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.to_string(), "running the corvane backend thread");
  EXPECT_EQ(failed->error.code(), "ERR_IO");
  const auto* io = failed->error.get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->source_message, "the watcher thread panicked");
  p = b.shared->poll(Waker::noop());
  auto* changed = std::get_if<WatchPoll::Changed>(&p.value);
  ASSERT_NE(changed, nullptr);
  EXPECT_TRUE(changed->status.closed);
  EXPECT_FALSE(changed->status.live);
  EXPECT_TRUE(std::holds_alternative<WatchPoll::Ended>(b.shared->poll(Waker::noop()).value));
}

// live_after is the directory count written before the trigger; failed and live are the status
// expected after the next read.
struct FileWatchCase {
  const char* name;
  bool gsettings_running;
  std::size_t live_after;
  std::vector<Source> failed;
  bool live;
};

class LinuxThreadFileWatch : public ::testing::TestWithParam<FileWatchCase> {};

TEST_P(LinuxThreadFileWatch, LossReported) {
  const FileWatchCase& c = GetParam();
  Backend b(10ms, true, c.gsettings_running);
  b.shared->set_start_status(WatchStatus{std::nullopt, {}, true, false});
  ASSERT_EQ(b.shared->poll(Waker::noop()).value.index(), 0u);
  // The reads answer the configuration the watch started with, so the only change is the
  // status; it is looked at once the read after the loss has run.
  b.set_answer([] { return config("0"); });
  b.live->store(c.live_after);
  b.died->store(true);
  b.fire();
  ASSERT_TRUE(eventually([&] { return b.reads->load() == 1; }));
  auto p = b.next();
  ASSERT_TRUE(p.has_value());
  auto* changed = std::get_if<WatchPoll::Changed>(&p->value);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->status.failed_sources, c.failed);
  EXPECT_EQ(changed->status.live, c.live);
  // Reported once: later reads bring no further change of their own.
  EXPECT_TRUE(std::holds_alternative<WatchPoll::Pending>(b.shared->poll(Waker::noop()).value));
  // Another trigger and read must not publish the loss a second time.
  b.fire();
  ASSERT_TRUE(eventually([&] { return b.reads->load() == 2; }));
  EXPECT_TRUE(std::holds_alternative<WatchPoll::Pending>(b.shared->poll(Waker::noop()).value));
}

// With one directory left the watch stays live; with none left it stays live only when GSettings
// runs. In every case kioslaverc is the failed source.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxThreadFileWatch,
    ::testing::Values(FileWatchCase{"OneDirectoryLeft", false, 1, {Source::Kioslaverc}, true},
                    FileWatchCase{"NoneLeftNoGSettings", false, 0, {Source::Kioslaverc}, false},
                    FileWatchCase{"NoneLeftGSettingsRuns", true, 0, {Source::Kioslaverc}, true}),
    [](const ::testing::TestParamInfo<FileWatchCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace corvane
