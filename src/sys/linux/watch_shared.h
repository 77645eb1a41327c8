// The state one running watch shares between its producer (the backend thread and its exit
// guard) and its consumer (the callback thread, and readers of the current configuration).
//
// An event never carries a configuration: a change is a bare marker, and whoever polls it
// receives a copy of the newest configuration at that moment. So a burst of changes never
// delivers a stale configuration and the queue stays small.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "error.h"
#include "proxy_config.h"
#include "source.h"
#include "sys/linux/waker.h"

namespace corvane {

// One pending event of the queue.
struct WatchEvent {
  struct Changed {
    friend bool operator==(const Changed&, const Changed&) = default;
  };
  struct Failed {
    Error error;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<Changed, Failed> value;

  friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

// The state of the change sources, handed out with every Changed answer.
struct WatchStatus {
  std::optional<std::chrono::nanoseconds> poll_interval;  // as the options gave it, unclamped
  std::vector<Source> failed_sources;                     // GSettings, Kioslaverc; no duplicates
  bool live = false;                                      // some change source runs
  bool closed = false;                                    // the backend thread has finished

  friend bool operator==(const WatchStatus&, const WatchStatus&) = default;
};

// The answer of one poll.
struct WatchPoll {
  struct Changed {
    ProxyConfig config;
    WatchStatus status;
  };
  struct Failed {
    Error error;
  };
  // Nothing to hand out; the waker is stored and will be woken when something arrives.
  struct Pending {};
  // Nothing to hand out, and nothing ever will be: the backend has finished.
  struct Ended {};
  std::variant<Changed, Failed, Pending, Ended> value;
};

class WatchShared {
 public:
  // At most this many events wait after a publication.
  static constexpr std::size_t kMaxEvents = 1024;

  // The state of a started watch: `first` is the latest configuration, and one Changed
  // marker waits for the consumer.
  explicit WatchShared(ProxyConfig first);
  ~WatchShared();

  WatchShared(const WatchShared&) = delete;
  WatchShared& operator=(const WatchShared&) = delete;

  // Stores the start status; only the first call counts.
  void set_start_status(WatchStatus status);

  // A successful re-read. A configuration with the same settings as the latest one is
  // dropped (the latest keeps its capture time); otherwise it becomes the latest, a Changed
  // marker stands behind every event queued before it, the queue is cut to its newest
  // kMaxEvents, and the consumer is woken.
  void publish(ProxyConfig config);
  // A failed re-read: replaces an unread error at the end of the queue (without a second
  // wake-up), or queues it and wakes the consumer.
  void publish_error(Error error);
  // A change source stopped reporting after the start; reported once in later statuses.
  void add_watch_fallback(Source source);
  // No change source is left: later statuses say not live. Happens at most once, and only
  // on a watch that started live (or has no start status yet).
  void end();
  // The backend thread has finished; the consumer hears of it once, then polls end.
  void finish();

  // The consumer's poll. Stores `waker` when there is nothing to hand out.
  WatchPoll poll(const Waker& waker);
  // A copy of the latest configuration; consumes nothing.
  ProxyConfig current() const;

 private:
  // Under the lock: a copy of the latest configuration and the status to go with it.
  WatchPoll::Changed take_changed() const;
  WatchStatus start_status_or_default() const;

  mutable std::mutex mutex_;
  std::deque<WatchEvent> events_;
  std::optional<Waker> waker_;
  std::vector<Source> watch_fallbacks_;
  std::shared_ptr<const ProxyConfig> latest_;
  bool closed_ = false;
  bool change_pending_ = false;
  bool sources_ended_ = false;

  // Written once before the start returns; read without the lock.
  std::atomic<const WatchStatus*> start_status_{nullptr};
};

}  // namespace corvane
