/*
 * Runs the backend loop. Each trigger opens a settle window that absorbs further triggers, and
 * then one re-read follows whose result or error is published to WatchShared. Before reading, the
 * loop checks the kioslaverc watch's shared flags, reports the fallback once and drops the flags
 * when no directory is left. The loop ends when every trigger sender is gone, and
 * finish_backend_thread runs afterwards whether run returned or threw.
 */
#include "sys/linux/linux_thread.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "sys/linux/watch_options.h"
#include "util/thread_name.h"

namespace corvane {

namespace {

// The exit guard of the backend thread.
void finish_backend_thread(WatchShared& shared, bool failed) {
  // On an escaped exception the shared state is ended before the error is published; finish runs
  // last on both paths.
  if (failed) {
    shared.end();
    shared.publish_error(Error::io("running the corvane backend thread", std::make_error_code(std::errc::io_error),
                                      "the watcher thread panicked"));
  }
  shared.finish();
}

// Waits out the settle window. False when every sender is gone.
bool settle(TriggerReceiver& trigger, std::chrono::nanoseconds settle_delay) {
  // The deadline is fixed once, so a steady stream of triggers cannot stretch the window past
  // settle_delay, which is capped at kLongestWatchWait.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::min(settle_delay, kLongestWatchWait));
  for (;;) {
    auto got = trigger.recv_until(deadline);
    if (got) continue;  // absorbed; the deadline stays
    if (got.error() == util::RecvError::Timeout) return true;
    return false;
  }
}

void run(LinuxThreadArgs& args) {
  bool fallback_reported = false;
  for (;;) {
    if (!args.trigger.recv()) return;
    if (!settle(args.trigger, args.settle_delay)) return;

    // died is set either by a watched directory that went away or by a missing first directory;
    // the fallback is added at most once per thread.
    if (args.kioslaverc_died && args.kioslaverc_died->load(std::memory_order_acquire)) {
      if (!fallback_reported) {
        args.shared->add_watch_fallback(Source::Kioslaverc);
        fallback_reported = true;
      }
      // With no live watch left, the flags are reset so that later rounds skip this block. If
      // GSettings is not watched either, the shared state is ended, though this round still reads
      // and publishes.
      if (args.kioslaverc_live_watches->load(std::memory_order_acquire) == 0) {
        if (args.gsettings_not_running) args.shared->end();
        args.kioslaverc_died.reset();
        args.kioslaverc_live_watches.reset();
      }
    }

    auto config = args.read();
    if (config) {
      args.shared->publish(std::move(*config));
    } else {
      args.shared->publish_error(std::move(config.error()));
    }
  }
}

}  // namespace

void linux_thread_main(LinuxThreadArgs args) {
  util::set_current_thread_name("corvane-linux");
  bool failed = false;
  try {
    run(args);
  } catch (...) {
    failed = true;
  }
  finish_backend_thread(*args.shared, failed);
}

}  // namespace corvane
