/*
 * Holds one watch's queue of Changed markers and errors, its latest configuration and the flags
 * that shape each status handed out. Every producer call changes the state under the mutex, takes
 * the stored waker out and wakes it after the lock is released, so a wake function that polls at
 * once cannot deadlock on the non-recursive mutex. poll drains queued events first, then a pending
 * status change, then reports Ended, and otherwise stores its waker.
 */
#include "sys/linux/watch_shared.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace corvane {

namespace {

bool is_changed(const WatchEvent& e) { return std::holds_alternative<WatchEvent::Changed>(e.value); }

bool contains(const std::vector<Source>& list, Source s) { return std::ranges::find(list, s) != list.end(); }

}  // namespace

// The marker makes the consumer's first poll return `first`.
WatchShared::WatchShared(ProxyConfig first) : latest_(std::make_shared<const ProxyConfig>(std::move(first))) {
  events_.push_back(WatchEvent{WatchEvent::Changed{}});
}

WatchShared::~WatchShared() { delete start_status_.load(std::memory_order_acquire); }

void WatchShared::set_start_status(WatchStatus status) {
  auto owned = std::make_unique<const WatchStatus>(std::move(status));
  const WatchStatus* expected = nullptr;
  // Succeeds only while no status is stored: ownership then passes to start_status_; otherwise
  // `owned` frees the newcomer.
  if (start_status_.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) owned.release();
}

WatchStatus WatchShared::start_status_or_default() const {
  const WatchStatus* s = start_status_.load(std::memory_order_acquire);
  return s != nullptr ? *s : WatchStatus{};
}

void WatchShared::publish(ProxyConfig config) {
  std::shared_ptr<const ProxyConfig> previous;  // released after the lock
  std::optional<Waker> waker;
  {
    std::lock_guard lock(mutex_);
    if (ProxyConfig::same_settings(*latest_, config)) return;  // `config` goes after the lock
    previous = std::exchange(latest_, std::make_shared<const ProxyConfig>(std::move(config)));

    // Example: [Changed, Failed, Changed, Failed] has its newest marker third, neither first nor
    // last, so it is erased and one is appended, giving [Changed, Failed, Failed, Changed].
    auto newest = std::find_if(events_.rbegin(), events_.rend(), is_changed);
    if (newest == events_.rend()) {
      events_.push_back(WatchEvent{WatchEvent::Changed{}});
    } else if (newest == events_.rbegin()) {
      // Already behind everything queued.
    } else if (std::next(newest) == events_.rend()) {
      // The marker at the very front stays; a second one goes behind the rest.
      events_.push_back(WatchEvent{WatchEvent::Changed{}});
    } else {
      events_.erase(std::prev(newest.base()));
      events_.push_back(WatchEvent{WatchEvent::Changed{}});
    }
    // A queued marker builds a fresh status when it is polled, so the pending flag is covered by
    // it.
    change_pending_ = false;
    while (events_.size() > kMaxEvents) events_.pop_front();
    waker = std::exchange(waker_, std::nullopt);
  }
  if (waker) waker->wake();
}

void WatchShared::publish_error(Error error) {
  std::optional<Waker> waker;
  {
    std::lock_guard lock(mutex_);
    if (!events_.empty()) {
      if (auto* last = std::get_if<WatchEvent::Failed>(&events_.back().value)) {
        // The consumer was woken for the event being replaced; the old error goes after the lock.
        std::swap(last->error, error);
        return;
      }
    }
    events_.push_back(WatchEvent{WatchEvent::Failed{std::move(error)}});
    waker = std::exchange(waker_, std::nullopt);
  }
  if (waker) waker->wake();
}

void WatchShared::add_watch_fallback(Source source) {
  std::optional<Waker> waker;
  {
    std::lock_guard lock(mutex_);
    // Skipping sources already reported, at the start or by an earlier call, keeps failed_sources
    // free of duplicates.
    if (contains(watch_fallbacks_, source)) return;
    const WatchStatus* start = start_status_.load(std::memory_order_acquire);
    if (start != nullptr && contains(start->failed_sources, source)) return;
    watch_fallbacks_.push_back(source);
    // No event is queued; the flag makes the next poll return a Changed whose status lists the
    // source.
    change_pending_ = true;
    waker = std::exchange(waker_, std::nullopt);
  }
  if (waker) waker->wake();
}

void WatchShared::end() {
  std::optional<Waker> waker;
  {
    std::lock_guard lock(mutex_);
    if (sources_ended_) return;
    const WatchStatus* start = start_status_.load(std::memory_order_acquire);
    // A watch that started not live has nothing to end; before the start status is set the pointer
    // is null and the end counts.
    if (start != nullptr && !start->live) return;
    change_pending_ = true;
    sources_ended_ = true;
    waker = std::exchange(waker_, std::nullopt);
  }
  if (waker) waker->wake();
}

void WatchShared::finish() {
  std::optional<Waker> waker;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // The flag gives the consumer one last Changed with closed set; only the polls after it return
    // Ended.
    change_pending_ = true;
    waker = std::exchange(waker_, std::nullopt);
  }
  if (waker) waker->wake();
}

WatchPoll WatchShared::poll(const Waker& waker) {
  // Copied before locking; the replaced waker is destroyed after the lock is released, because it
  // is declared before the lock.
  std::optional<Waker> copy = waker;
  std::optional<Waker> replaced;  // released after the lock
  std::lock_guard lock(mutex_);
  if (!events_.empty()) {
    WatchEvent event = std::move(events_.front());
    events_.pop_front();
    if (auto* failed = std::get_if<WatchEvent::Failed>(&event.value)) {
      return WatchPoll{WatchPoll::Failed{std::move(failed->error)}};
    }
    change_pending_ = false;
    return WatchPoll{take_changed()};
  }
  if (change_pending_) {
    change_pending_ = false;
    return WatchPoll{take_changed()};
  }
  if (closed_) return WatchPoll{WatchPoll::Ended{}};
  replaced = std::exchange(waker_, std::move(copy));
  return WatchPoll{WatchPoll::Pending{}};
}

WatchPoll::Changed WatchShared::take_changed() const {
  WatchStatus status = start_status_or_default();
  for (Source s : watch_fallbacks_) {
    if (!contains(status.failed_sources, s)) status.failed_sources.push_back(s);
  }
  if (sources_ended_) status.live = false;
  status.closed = closed_;
  return WatchPoll::Changed{*latest_, std::move(status)};
}

ProxyConfig WatchShared::current() const {
  // Only the pointer is copied under the lock; its shared ownership keeps this configuration alive
  // while it is copied, even if publish replaces latest_ meanwhile.
  std::shared_ptr<const ProxyConfig> latest;
  {
    std::lock_guard lock(mutex_);
    latest = latest_;
  }
  return *latest;
}

}  // namespace corvane
