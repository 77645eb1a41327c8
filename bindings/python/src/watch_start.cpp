/*
 * Starts the backend and turns an Unsupported failure into a record with no watch and no thread.
 * Otherwise it polls away the first event, takes the baseline, wraps the watch in a shared
 * WatcherCore and starts its callback thread.
 */
#include "watch_start.h"

#include <utility>

namespace corvane::py {

std::expected<StartedWatch, BindingError> start_watch(const StartBackend& start_backend,
                                                      std::optional<std::chrono::nanoseconds> poll_interval,
                                                      const SystemEnv& system_env, OnChangeCall on_change) {
  const WatchOptions options{.settle_delay = std::chrono::milliseconds(200), .poll_interval = poll_interval};
  auto handle = start_backend(options, system_env);
  if (!handle) {
    if (handle.error().get<errors::Unsupported>() != nullptr) {
      // A null handle with os_readable false makes current() answer with the empty configuration,
      // and close() finds no thread to join.
      return StartedWatch{std::make_shared<WatcherCore>(nullptr), false};
    }
    return std::unexpected(to_binding_error(handle.error()));
  }
  // The poll's answer is discarded. The no-op waker asks for no wake-up, as no thread parks yet.
  static_cast<void>((*handle)->poll(Waker::noop()));
  ProxyConfig baseline = (*handle)->current();
  auto core = std::make_shared<WatcherCore>(std::move(*handle));
  // On failure spawn_dispatcher has already dropped the handle, so the backend is stopped before
  // the error returns.
  if (auto spawned = WatcherCore::spawn_dispatcher(core, std::move(baseline), std::move(on_change)); !spawned) {
    return std::unexpected(std::move(spawned.error()));
  }
  return StartedWatch{std::move(core), true};
}

}  // namespace corvane::py
