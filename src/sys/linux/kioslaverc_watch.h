// Watching the kioslaverc directories: every event that may have changed a kioslaverc
// file signals the watch's trigger. The handler also counts the directories still watched
// and marks the watch as degraded (`died`) when a watched directory goes away, or when the
// first directory of the search list (the user's) could not be watched from the start.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "error.h"
#include "sys/linux/file_watcher.h"
#include "sys/linux/trigger.h"
#include "system_env.h"

namespace corvane {

// What the event handler owns.
struct KioslavercHandlerState {
  TriggerSender trigger;
  std::vector<std::string> watched_dirs;  // the directories still watched
  std::shared_ptr<std::atomic<bool>> died;
  std::shared_ptr<std::atomic<std::size_t>> live_watches;
};

// A running kioslaverc watch. Dropping it stops the service and releases the handler, and
// with it the handler's trigger sender.
struct KioslavercFileWatch {
  std::unique_ptr<FileWatcher> watcher;
  std::shared_ptr<std::atomic<bool>> died;
  std::shared_ptr<std::atomic<std::size_t>> live_watches;
};

// Watches each existing directory of kioslaverc_dirs(env). None when no directory of the
// list exists (the trigger sender is then dropped). Errors: "creating the kioslaverc
// watcher", "watching {dir} for kioslaverc".
std::expected<std::optional<KioslavercFileWatch>, Error> watch_kioslaverc(TriggerSender trigger,
                                                                           const SystemEnv& env);
// The same for an explicit search list, highest priority first.
std::expected<std::optional<KioslavercFileWatch>, Error> watch_kioslaverc_dirs(
    TriggerSender trigger, const std::vector<std::string>& dirs);

// The event handler; runs on the service's thread.
void on_kioslaverc_event(KioslavercHandlerState& state, const std::expected<FileEvent, std::error_code>& event);

}  // namespace corvane
