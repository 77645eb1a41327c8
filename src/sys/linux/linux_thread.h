// The backend thread of a watch, "corvane-linux": it takes triggers, lets a burst of them
// settle, re-reads the system configuration and publishes the result into the shared
// state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>

#include "error.h"
#include "proxy_config.h"
#include "sys/linux/trigger.h"
#include "sys/linux/watch_shared.h"

namespace corvane {

struct LinuxThreadArgs {
  TriggerReceiver trigger;
  std::chrono::nanoseconds settle_delay{};  // at most a day counts
  // One reading of the system configuration (the watch's copy of the environment inside).
  std::function<std::expected<ProxyConfig, Error>()> read;
  std::shared_ptr<WatchShared> shared;
  // The kioslaverc file watch's flags; null when it does not run.
  std::shared_ptr<const std::atomic<bool>> kioslaverc_died;
  std::shared_ptr<const std::atomic<std::size_t>> kioslaverc_live_watches;
  bool gsettings_not_running = true;
};

// The thread's body. Ends when every trigger sender is gone; on every way out (an
// exception escaping included) its exit guard tells the shared state that the backend
// has finished.
void linux_thread_main(LinuxThreadArgs args);

}  // namespace corvane
