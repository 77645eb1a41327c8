// A bounded channel with room for one message, for any number of senders and one receiver.
//
// Senders are copied freely; the receiver learns that every sender is gone once the slot is
// empty. A sender learns that the receiver is gone from the failed send, which hands the
// message back. Nothing here runs user code under the lock, and dropping an end wakes
// whoever waits on the other one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::util {

// An empty message, for channels whose arrival is the whole news.
struct Signal {};

enum class SendError {
  Full,          // the slot is taken (only a non-blocking send says so)
  Disconnected,  // the receiver is gone
};

enum class RecvError {
  Timeout,       // the wait ran out with the slot still empty
  Empty,         // the slot is empty (only try_recv says so)
  Disconnected,  // the slot is empty and every sender is gone
};

// A send that did not happen: why, and the message handed back.
template <class T>
struct SendFailure {
  SendError error;
  T value;
};

namespace channel_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable readable;  // a message arrived, or the last sender left
  std::condition_variable writable;  // the slot was emptied, or the receiver left
  std::optional<T> slot;
  std::size_t senders = 1;
  bool receiver = true;
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Puts `value` in the slot if it is free; never waits.
  std::expected<void, SendFailure<T>> try_send(T value) {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver) return std::unexpected(SendFailure<T>{SendError::Disconnected, std::move(value)});
    if (state_->slot) return std::unexpected(SendFailure<T>{SendError::Full, std::move(value)});
    state_->slot.emplace(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {};
  }

  // Waits until the slot is free, then puts `value` in it. Fails only when the receiver is
  // gone (before or while waiting).
  std::expected<void, SendFailure<T>> send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] { return !state_->receiver || !state_->slot; });
    if (!state_->receiver) return std::unexpected(SendFailure<T>{SendError::Disconnected, std::move(value)});
    state_->slot.emplace(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {};
  }

  // Drops this end now (the same as destroying it).
  void close() { release(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Waits for a message; Disconnected once the slot is empty and every sender is gone.
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return state_->slot || state_->senders == 0; });
    return take(lock);
  }

  // As recv(), but gives up with Timeout at `deadline` (steady clock).
  std::expected<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    if (!state_->readable.wait_until(lock, deadline, [&] { return state_->slot || state_->senders == 0; })) {
      return std::unexpected(RecvError::Timeout);
    }
    return take(lock);
  }

  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  }

  // Takes a waiting message without waiting.
  std::expected<T, RecvError> try_recv() {
    std::unique_lock lock(state_->mutex);
    if (!state_->slot && state_->senders != 0) return std::unexpected(RecvError::Empty);
    return take(lock);
  }

  // Drops this end now: senders fail from then on and a message in the slot is destroyed.
  void close() { release(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  std::expected<T, RecvError> take(std::unique_lock<std::mutex>& lock) {
    if (!state_->slot) return std::unexpected(RecvError::Disconnected);
    T value = std::move(*state_->slot);
    state_->slot.reset();
    lock.unlock();
    state_->writable.notify_all();
    return value;
  }

  void release() {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed after the lock is released
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      dropped.swap(state_->slot);
    }
    state_->writable.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// A new channel with room for one message: one sender (copy it for more) and the receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace corvane::util
