#include "watch_core.h"

#include <unistd.h>

#include <format>
#include <system_error>
#include <utility>

#include "util/thread_name.h"

namespace corvane::py {

namespace {

// Set on every "corvane-python" thread as its dispatch starts. A close() made on such a
// thread never waits for a callback thread: not for its own, which is the caller, nor for
// another watch's, which may be inside a close() of this thread's watch.
thread_local bool t_on_callback_thread = false;

}  // namespace

void Parker::park() {
  std::unique_lock lock(mutex_);
  woken_.wait(lock, [this] { return token_; });
  token_ = false;
}

void Parker::unpark() {
  {
    std::lock_guard lock(mutex_);
    token_ = true;
  }
  woken_.notify_one();
}

WatcherCore::WatcherCore(std::unique_ptr<RunningWatch> handle) : handle_(std::move(handle)), owner_pid_(getpid()) {}

WatcherCore::~WatcherCore() {
  if (getpid() != owner_pid_) {
    // The parent's threads do not exist here; joining or stopping them would wait for
    // ever, and their records are the parent's. Leave them be.
    if (thread_) static_cast<void>(new std::thread(std::move(*thread_)));
    static_cast<void>(handle_.release());
    return;
  }
  // The callback thread holds a reference to this record until its last step, so when
  // this runs it has nothing left to do but end; it is not joined.
  if (thread_ && thread_->joinable()) thread_->detach();
}

std::expected<void, BindingError> WatcherCore::spawn_dispatcher(const std::shared_ptr<WatcherCore>& core,
                                                                ProxyConfig baseline, OnChangeCall on_change) {
  std::thread thread;
  try {
    thread = std::thread([core, baseline = std::move(baseline), on_change = std::move(on_change)]() mutable {
      util::set_current_thread_name("corvane-python");
      dispatch_loop(core, std::move(baseline), on_change);
      // The lambda, and with it this thread's references to the record and to the
      // OnChange callable, is released as the thread ends.
    });
  } catch (const std::system_error& e) {
    core->drop_handle();
    return std::unexpected(
        BindingError{std::format("{} (os error {})", e.code().message(), e.code().value()), ERR_CORVANE});
  }
  std::lock_guard lock(core->thread_mutex_);
  core->thread_ = std::move(thread);
  return {};
}

std::expected<ProxyConfig, BindingError> WatcherCore::current(bool os_readable) {
  const auto closed = [] { return BindingError{std::string(kWatcherClosed), ERR_WATCHER_CLOSED}; };
  if (is_closed()) return std::unexpected(closed());
  std::lock_guard lock(handle_mutex_);
  if (handle_) return handle_->current();
  if (!os_readable) return ProxyConfig::empty();
  if (is_closed()) return std::unexpected(closed());
  return std::unexpected(BindingError{std::string(kWatchStopped), ERR_CORVANE});
}

void WatcherCore::close() {
  closed_.store(true, std::memory_order_seq_cst);
  if (t_on_callback_thread) {
    // Called from on_change (of this watch or of another): the callback thread sees the
    // flag as soon as its on_change returns, and drops the watch itself.
    release_without_waiting();
    return;
  }
  {
    std::lock_guard lock(thread_mutex_);
    std::optional<std::thread> thread = std::exchange(thread_, std::nullopt);
    if (thread) {
      parker_->unpark();
      thread->join();
    }
  }
  drop_handle();
}

void WatcherCore::stop() {
  if (closed_.exchange(true, std::memory_order_seq_cst)) return;
  release_without_waiting();
}

void WatcherCore::release_without_waiting() {
  std::unique_lock lock(thread_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a close() in progress does the rest
  if (thread_) {
    parker_->unpark();  // the thread sees closed, drops the watch and ends; never joined here
    return;
  }
  drop_handle();
}

void WatcherCore::drop_handle() {
  std::lock_guard lock(handle_mutex_);
  // Dropped while the mutex is held, so that current() never sees a watch half stopped.
  std::unique_ptr<RunningWatch> handle = std::move(handle_);
  handle.reset();
}

void WatcherCore::dispatch_loop(const std::shared_ptr<WatcherCore>& core, ProxyConfig last_delivered,
                                const OnChangeCall& on_change) {
  t_on_callback_thread = true;
  const std::shared_ptr<Parker> parker = core->parker_;
  const Waker waker([parker] { parker->unpark(); });

  const auto run = [&] {
    if (core->is_closed()) return;
    while (true) {
      std::optional<WatchPoll> answer;
      {
        std::lock_guard lock(core->handle_mutex_);
        if (!core->handle_) return;
        answer = core->handle_->poll(waker);
      }
      if (std::holds_alternative<WatchPoll::Pending>(answer->value)) {
        parker->park();
        if (core->is_closed()) return;
        continue;
      }
      if (std::holds_alternative<WatchPoll::Ended>(answer->value)) return;
      if (auto* failed = std::get_if<WatchPoll::Failed>(&answer->value)) {
        if (!on_change(to_binding_error(failed->error))) return;
        if (core->is_closed()) return;
        continue;
      }
      auto& changed = std::get<WatchPoll::Changed>(answer->value);
      if (!ProxyConfig::same_settings(changed.config, last_delivered)) {
        last_delivered = changed.config;
        if (!on_change(std::move(changed.config))) return;
      }
      if (changed.status.closed) {
        // The backend thread has finished on its own: tell on_change once, unless the
        // Watcher was closed or destroyed meanwhile.
        if (!core->is_closed()) {
          static_cast<void>(on_change(BindingError{std::string(kWatchStopped), ERR_CORVANE}));
        }
        return;
      }
      if (core->is_closed()) return;
    }
  };

  run();
  // Every way out drops the watch, stopping the backend; after an absent handle there is
  // nothing left to drop.
  core->drop_handle();
}

}  // namespace corvane::py
