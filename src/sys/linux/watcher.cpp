/*
 * Builds the Linux watch in two steps: create_as picks, from the sandbox and desktop, which change
 * sources to use and starts the kioslaverc file watch; spawn then starts the GSettings
 * subscription, the optional polling thread and the backend thread, handing the backend the
 * trigger receiver and the shared state. A source that fails is fatal only when it is the leading
 * store and no poll interval stands in for it; otherwise it is recorded as Failed and reported by
 * health.
 */
#include "sys/linux/watcher.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "sys/linux/linux_thread.h"
#include "sys/linux/read_linux.h"

namespace corvane {

namespace {

// Used for misuse that cannot be returned as an Error: the message goes to stderr and the process
// aborts.
[[noreturn]] void fatal(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace

Watch::Watch(TriggerSender trigger, TriggerReceiver trigger_rx, SystemEnv env)
    : trigger_(std::move(trigger)), trigger_rx_(std::move(trigger_rx)), system_env_(std::move(env)) {}

std::expected<std::unique_ptr<Watch>, Error> Watch::create(const WatchOptions& options, const SystemEnv& env) {
  return create_as(options, env, detect_sandbox(env), detect_desktop(env));
}

std::expected<std::unique_ptr<Watch>, Error> Watch::create_as(const WatchOptions& options, const SystemEnv& env,
                                                               const Sandbox& sandbox, Desktop desktop) {
  auto [tx, rx] = util::make_channel<util::Signal>();
  std::unique_ptr<Watch> watch(new Watch(std::move(tx), std::move(rx), env));
  const bool kde = desktop == Desktop::Kde;
  // A Snap gets neither store watched. A Flatpak keeps GSettings only on a non-KDE desktop whose
  // bus policy lets it talk to dconf; neither sandbox watches kioslaverc.
  if (std::holds_alternative<Sandbox::Snap>(sandbox.value)) {
    watch->skip_gsettings_ = true;
    watch->kioslaverc_watch_.state = KioslavercWatch::Skipped{};
  } else if (const auto* flatpak = std::get_if<Sandbox::Flatpak>(&sandbox.value)) {
    watch->skip_gsettings_ = kde || !flatpak->dconf_talk;
    watch->kioslaverc_watch_.state = KioslavercWatch::Skipped{};
  } else {
    watch->skip_gsettings_ = false;
    auto file_watch = watch_kioslaverc(*watch->trigger_, watch->system_env_);
    // On KDE without a poll interval this ends the creation; otherwise the file watch is only
    // marked Failed and creation goes on.
    if (!file_watch) {
      if (kde && !options.poll_interval) {
        return std::unexpected(Error::leading_store("watching kioslaverc for changes", file_watch.error()));
      }
      watch->kioslaverc_watch_.state = KioslavercWatch::Failed{};
    } else if (*file_watch) {
      watch->kioslaverc_watch_.state.emplace<KioslavercWatch::Running>(std::move(**file_watch));
    } else {
      watch->kioslaverc_watch_.state = KioslavercWatch::NothingToWatch{};
    }
  }
  // KDE leads with kioslaverc and every other desktop with GSettings; spawn uses this to decide
  // whether a failed subscription is fatal.
  watch->gsettings_leading_ = !kde;
  watch->gsettings_watch_.state = GSettingsWatch::NotStarted{};
  return watch;
}

std::expected<void, Error> Watch::spawn(const WatchOptions& options, std::shared_ptr<WatchShared> shared) {
  // Moving the receiver out makes a second call abort and leaves the destructor nothing of its own
  // to release.
  if (!trigger_rx_) fatal("Watch::spawn must be called exactly once");
  TriggerReceiver trigger_rx = std::move(*trigger_rx_);
  trigger_rx_.reset();
  if (!trigger_) fatal("the trigger is only taken by Drop");

  if (!skip_gsettings_) {
    auto started = start_gsettings_thread(*trigger_);
    if (!started) {
      if (gsettings_leading_ && !options.poll_interval) {
        return std::unexpected(Error::leading_store("starting the GSettings change subscription", started.error()));
      }
      gsettings_watch_.state = GSettingsWatch::Failed{};
    } else if (*started) {
      gsettings_watch_.state.emplace<GSettingsWatch::Running>(std::move(**started));
      (void)trigger_->try_send(util::Signal{});  // one re-read soon after the subscription started
    } else {
      gsettings_watch_.state = GSettingsWatch::Unavailable{};
    }
  }

  // A polling thread that cannot start fails the spawn on any desktop; its interval is clamped
  // before it starts.
  if (options.poll_interval) {
    auto poll = start_poll_thread(*trigger_, clamp_poll_interval(*options.poll_interval));
    if (!poll) return std::unexpected(std::move(poll.error()));
    poll_thread_.emplace(std::move(*poll));
  }

  // The backend gets the file watch's died flag and live-watch counter only while that watch runs;
  // otherwise both are null.
  const auto* file_watch = std::get_if<KioslavercWatch::Running>(&kioslaverc_watch_.state);
  LinuxThreadArgs args{
      .trigger = std::move(trigger_rx),
      .settle_delay = options.settle_delay,
      .read = [env = system_env_] { return read_linux(env); },
      .shared = std::move(shared),
      .kioslaverc_died = file_watch != nullptr ? file_watch->watch.died : nullptr,
      .kioslaverc_live_watches = file_watch != nullptr ? file_watch->watch.live_watches : nullptr,
      .gsettings_not_running = !std::holds_alternative<GSettingsWatch::Running>(gsettings_watch_.state),
  };
  // std::thread reports a thread it cannot start by throwing std::system_error, which becomes an
  // I/O error here.
  try {
    linux_thread_ = std::thread(linux_thread_main, std::move(args));
  } catch (const std::system_error& e) {
    return std::unexpected(Error::io("spawning the corvane Linux thread", e.code()));
  }
  return {};
}

WatchHealth Watch::health() const {
  WatchHealth h;
  if (std::holds_alternative<GSettingsWatch::Failed>(gsettings_watch_.state)) {
    h.failed_sources.push_back(Source::GSettings);
  }
  const auto* kio = std::get_if<KioslavercWatch::Running>(&kioslaverc_watch_.state);
  if (std::holds_alternative<KioslavercWatch::Failed>(kioslaverc_watch_.state) ||
      (kio != nullptr && kio->watch.died->load(std::memory_order_acquire))) {
    h.failed_sources.push_back(Source::Kioslaverc);
  }
  // With GSettings skipped, which happens only in a sandbox, the watch is never live, even with a
  // polling thread. Otherwise a running subscription makes it live, and without one it is live
  // only while the file watch still counts live watches.
  if (skip_gsettings_) {
    h.live = false;
  } else if (std::holds_alternative<GSettingsWatch::Running>(gsettings_watch_.state)) {
    h.live = true;
  } else {
    h.live = kio != nullptr && kio->watch.live_watches->load(std::memory_order_acquire) != 0;
  }
  return h;
}

Watch::~Watch() {
  // A receiver never handed to the backend thread goes first: nobody would ever empty its
  // slot, so the file watch's handler, blocked in its last send, would never return and
  // dropping the file watch below would wait for it for ever.
  trigger_rx_.reset();
  {
    // The state is swapped out so the running thread is stopped here and destroyed at the end of
    // the block.
    GSettingsWatch::State taken = std::exchange(gsettings_watch_.state, GSettingsWatch::NotStarted{});
    if (auto* running = std::get_if<GSettingsWatch::Running>(&taken)) running->thread.stop();
  }
  {
    // Swapping the state out destroys a running file watch at the end of this block.
    KioslavercWatch::State taken = std::exchange(kioslaverc_watch_.state, KioslavercWatch::Skipped{});
  }
  if (poll_thread_) {
    PollThread poll = std::move(*poll_thread_);
    poll_thread_.reset();
    poll.stop.close();
    if (poll.thread.joinable()) poll.thread.join();
  }
  // The owner's sender goes last among the senders: the backend thread ends only once every sender
  // is gone, so joining it before the change sources above are dropped would wait for ever.
  trigger_.reset();
  if (linux_thread_.joinable()) linux_thread_.join();
}

std::expected<WatchHandle, Error> start_linux_watch(const WatchOptions& options, const SystemEnv& env) {
  auto watch = Watch::create(options, env);
  if (!watch) return std::unexpected(std::move(watch.error()));
  // If this read or the spawn fails, returning drops the Watch, whose destructor stops whatever it
  // had started.
  auto first = read_linux(env);
  if (!first) return std::unexpected(std::move(first.error()));
  auto shared = std::make_shared<WatchShared>(std::move(*first));
  if (auto spawned = (*watch)->spawn(options, shared); !spawned) return std::unexpected(std::move(spawned.error()));
  // Taken after spawn so the GSettings outcome is known; the backend is already running by then,
  // so WatchShared accepts end and fallbacks before this status is stored.
  const WatchHealth health = (*watch)->health();
  shared->set_start_status(WatchStatus{options.poll_interval, health.failed_sources, health.live, false});
  return WatchHandle(std::move(*watch), std::move(shared));
}

std::expected<WatchHandle, Error> watch_system(const WatchOptions& options, const SystemEnv& env) {
  return start_linux_watch(options, env);
}

}  // namespace corvane
