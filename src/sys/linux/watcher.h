// The Linux watch backend. Every change source (the GSettings subscription, the kioslaverc
// file watch and the optional polling timer) only signals a one-slot trigger; the thread
// "corvane-linux" lets a burst of triggers settle, re-reads the system configuration and
// publishes it into the watch's shared state.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "error.h"
#include "source.h"
#include "sys/linux/gsettings_watch.h"
#include "sys/linux/kioslaverc_watch.h"
#include "sys/linux/poll_thread.h"
#include "sys/linux/sandbox.h"
#include "sys/linux/trigger.h"
#include "sys/linux/watch_options.h"
#include "sys/linux/watch_shared.h"
#include "system_env.h"

namespace corvane {

struct GSettingsWatch {
  struct NotStarted {};
  struct Running {
    GSettingsThread thread;
  };
  struct Unavailable {};  // no GLib, schema source or schema: no subscription, no failure
  struct Failed {};
  using State = std::variant<NotStarted, Running, Unavailable, Failed>;
  State state;
};

struct KioslavercWatch {
  struct Skipped {};  // sandboxed
  struct Running {
    KioslavercFileWatch watch;
  };
  struct NothingToWatch {};
  struct Failed {};
  using State = std::variant<Skipped, Running, NothingToWatch, Failed>;
  State state;
};

// Which change sources failed, and whether one of them runs.
struct WatchHealth {
  std::vector<Source> failed_sources;
  bool live = false;
};

class Watch {
 public:
  // Detects the sandbox and the desktop from `env` and sets up the change sources that need
  // no thread of the watch's own (the kioslaverc file watch). On a KDE desktop without a
  // poll interval, a file watch that cannot be created fails the creation.
  static std::expected<std::unique_ptr<Watch>, Error> create(const WatchOptions& options, const SystemEnv& env);
  // create for a sandbox and desktop already detected.
  static std::expected<std::unique_ptr<Watch>, Error> create_as(const WatchOptions& options, const SystemEnv& env,
                                                                const Sandbox& sandbox, Desktop desktop);

  // Stops and joins everything: the GSettings thread, the file watch, the polling thread,
  // then the owner's trigger sender, and last the backend thread. A receiver that was never
  // handed to the backend thread is released before all of them.
  ~Watch();

  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Starts the GSettings subscription (unless skipped), the polling thread (with a poll
  // interval) and the backend thread. Called exactly once. On failure the threads already
  // started stay; dropping the Watch stops them.
  std::expected<void, Error> spawn(const WatchOptions& options, std::shared_ptr<WatchShared> shared);

  WatchHealth health() const;

 private:
  Watch(TriggerSender trigger, TriggerReceiver trigger_rx, SystemEnv env);

  std::optional<TriggerSender> trigger_;
  std::optional<TriggerReceiver> trigger_rx_;
  GSettingsWatch gsettings_watch_;
  KioslavercWatch kioslaverc_watch_;
  std::optional<PollThread> poll_thread_;
  std::thread linux_thread_;
  SystemEnv system_env_;
  bool skip_gsettings_ = false;
  bool gsettings_leading_ = true;
};

// A running watch: the backend and the state it publishes into. Dropping it drops the
// backend first (stopping its threads), then its share of the state.
class WatchHandle {
 public:
  WatchHandle(std::unique_ptr<Watch> watch, std::shared_ptr<WatchShared> shared)
      : shared_(std::move(shared)), watch_(std::move(watch)) {}
  WatchHandle(WatchHandle&&) noexcept = default;
  WatchHandle& operator=(WatchHandle&&) = delete;
  ~WatchHandle() = default;

  WatchPoll poll(const Waker& waker) { return shared_->poll(waker); }
  ProxyConfig current() const { return shared_->current(); }

 private:
  std::shared_ptr<WatchShared> shared_;  // declared first: released after the backend
  std::unique_ptr<Watch> watch_;
};

// Starts a watch: creates the backend, reads the configuration once, puts it in a new shared
// state, starts the threads and records the start status. Unsupported from the first read
// is returned like any other error; nothing is left running after a failure.
std::expected<WatchHandle, Error> start_linux_watch(const WatchOptions& options, const SystemEnv& env);

// The system's watch; on Linux, start_linux_watch.
std::expected<WatchHandle, Error> watch_system(const WatchOptions& options, const SystemEnv& env);

}  // namespace corvane
