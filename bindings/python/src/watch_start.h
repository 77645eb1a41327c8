// Starting a watch for the module: the backend's start, the drain of its first event, the
// baseline, and the callback thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "binding_error.h"
#include "error.h"
#include "sys/linux/watch_options.h"
#include "system_env.h"
#include "watch_core.h"

namespace corvane::py {

// Starts the backend's watch of the system settings.
using StartBackend =
    std::function<std::expected<std::unique_ptr<RunningWatch>, Error>(const WatchOptions&, const SystemEnv&)>;

struct StartedWatch {
  std::shared_ptr<WatcherCore> core;
  bool os_readable = false;  // false: no store of the OS at all, and the watch has no state
};

// Runs without the interpreter. The backend is started with a settle delay of 0.2 s and
// `poll_interval`. No store at all gives a record without watch and without thread; any
// other failure of the start is the error. Otherwise the first event (the initial change
// marker) is polled away, the configuration current then becomes the baseline that
// on_change never sees, and "corvane-python" starts dispatching to `on_change`.
std::expected<StartedWatch, BindingError> start_watch(const StartBackend& start_backend,
                                                      std::optional<std::chrono::nanoseconds> poll_interval,
                                                      const SystemEnv& system_env, OnChangeCall on_change);

}  // namespace corvane::py
