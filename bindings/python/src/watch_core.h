// The record a Watcher shares with its callback thread "corvane-python": the running watch,
// the thread's identity and join handle, and the closed flag; and the thread's dispatch
// loop. Nothing here touches the interpreter: the loop hands each event to an OnChange
// callable, which does.
//
// Lock order: the thread mutex before the handle mutex, and that before the watch's shared
// state mutex. No OnChange call runs, and the thread never parks, while any of them is held.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

#include "binding_error.h"
#include "proxy_config.h"
#include "sys/linux/waker.h"
#include "sys/linux/watch_shared.h"

namespace corvane::py {

// Parks one thread until another unparks it. An unpark that comes before the park is kept,
// so the next park returns at once; several unparks before a park count as one.
class Parker {
 public:
  void park();
  void unpark();

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool token_ = false;
};

// A running watch as the module holds it: the consumer's side of the watch's shared state.
// Dropping it stops the backend and joins its threads.
class RunningWatch {
 public:
  virtual ~RunningWatch() = default;
  virtual WatchPoll poll(const Waker& waker) = 0;
  virtual ProxyConfig current() const = 0;
};

// What the dispatch hands to on_change: a new configuration or a failure.
using DispatchEvent = std::variant<ProxyConfig, BindingError>;

// The call made for each delivery; false ends the dispatching.
using OnChangeCall = std::function<bool(DispatchEvent)>;

// "the watch has stopped; open a new one"
inline constexpr std::string_view kWatchStopped = "the watch has stopped; open a new one";
// "the watcher is closed"
inline constexpr std::string_view kWatcherClosed = "the watcher is closed";

class WatcherCore {
 public:
  // `handle` is null for a watch that found no store of the OS at all.
  explicit WatcherCore(std::unique_ptr<RunningWatch> handle);
  // A callback thread still stored here ends on its own (it holds no reference to this
  // record by then, or this would not run): it is detached, or, in a child of fork, where
  // it does not exist, its handle is left alone.
  ~WatcherCore();

  WatcherCore(const WatcherCore&) = delete;
  WatcherCore& operator=(const WatcherCore&) = delete;

  // Starts "corvane-python" running the dispatch loop over `core` from `baseline`, and
  // stores its join handle. When the thread cannot be started the handle is dropped (which
  // stops the backend) and the failure is ERR_CORVANE with the OS error's text.
  static std::expected<void, BindingError> spawn_dispatcher(const std::shared_ptr<WatcherCore>& core,
                                                            ProxyConfig baseline, OnChangeCall on_change);

  // The latest configuration: the watch's, the empty one for a watch that never had state
  // (`os_readable` false), or why there is none (closed, or stopped on its own).
  std::expected<ProxyConfig, BindingError> current(bool os_readable);

  // Sets closed. On a callback thread (inside on_change of this watch or of any other)
  // it waits for nothing: it wakes this watch's callback thread, which drops the watch
  // itself, or drops a watch that has none. Otherwise it wakes and joins the callback
  // thread, then drops the watch. Harmless when repeated.
  void close();

  // What destroying the Watcher does: sets closed, and without waiting for anything wakes
  // the callback thread (which drops the watch itself) or, without a callback thread,
  // drops the watch here.
  void stop();

  bool is_closed() const { return closed_.load(std::memory_order_seq_cst); }

  // The body of "corvane-python" (after naming itself): see watch_core.cpp.
  static void dispatch_loop(const std::shared_ptr<WatcherCore>& core, ProxyConfig last_delivered,
                            const OnChangeCall& on_change);

 private:
  // With closed already set: wakes the callback thread, or drops the watch when there is
  // none; never waits for the callback thread, nor for a close() in progress (which then
  // does the rest).
  void release_without_waiting();

  // Takes the watch out under the handle mutex and drops it there.
  void drop_handle();

  std::mutex thread_mutex_;
  std::optional<std::thread> thread_;  // guarded by thread_mutex_

  mutable std::mutex handle_mutex_;
  std::unique_ptr<RunningWatch> handle_;  // guarded by handle_mutex_

  std::atomic<bool> closed_{false};
  // The callback thread parks here; its waker and close() unpark it.
  std::shared_ptr<Parker> parker_ = std::make_shared<Parker>();
  // The process that made this record; a child of fork leaves the parent's threads alone.
  pid_t owner_pid_;
};

}  // namespace corvane::py
