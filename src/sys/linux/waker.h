// The consumer's wake-up handle: a copyable, thread-safe handle with one operation, wake.
// The watch's producers take it out of its slot under their lock and wake it after the
// lock is released.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace corvane {

class Waker {
 public:
  // A waker whose wake calls `wake` (on the waking thread).
  explicit Waker(std::function<void()> wake) : wake_(std::make_shared<const std::function<void()>>(std::move(wake))) {}

  // A waker that does nothing.
  static Waker noop() {
    return Waker([] {});
  }

  void wake() const {
    if (*wake_) (*wake_)();
  }

 private:
  std::shared_ptr<const std::function<void()>> wake_;
};

}  // namespace corvane
