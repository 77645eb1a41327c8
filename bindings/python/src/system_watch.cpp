#include "system_watch.h"

#include <utility>

#include "sys/linux/watcher.h"

namespace corvane::py {

namespace {

// The backend's running watch behind the module's interface. Dropping it drops the
// WatchHandle, which stops and joins the backend threads.
class SystemWatch final : public RunningWatch {
 public:
  explicit SystemWatch(WatchHandle handle) : handle_(std::move(handle)) {}

  WatchPoll poll(const Waker& waker) override { return handle_.poll(waker); }
  ProxyConfig current() const override { return handle_.current(); }

 private:
  WatchHandle handle_;
};

}  // namespace

std::expected<std::unique_ptr<RunningWatch>, Error> start_system_watch(const WatchOptions& options,
                                                                       const SystemEnv& system_env) {
  auto handle = watch_system(options, system_env);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return std::make_unique<SystemWatch>(std::move(*handle));
}

}  // namespace corvane::py
