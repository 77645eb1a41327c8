// The GSettings change subscription of a watch: the thread "corvane-gsettings" runs a main
// context of its own, connects "changed" and "writable-changed" of the proxy schema and of
// its installed children, and signals the watch's trigger for each of them.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "error.h"
#include "sys/linux/gio_dl.h"
#include "sys/linux/gsettings.h"
#include "sys/linux/trigger.h"

namespace corvane {

// A running subscription. Stopping (or destroying) it stops and joins the thread.
class GSettingsThread {
 public:
  GSettingsThread(std::shared_ptr<std::atomic<bool>> stop_flag, std::shared_ptr<MainContextHolder> main_context,
                  std::thread thread)
      : stop_flag_(std::move(stop_flag)), main_context_(std::move(main_context)), thread_(std::move(thread)) {}
  GSettingsThread(GSettingsThread&&) noexcept = default;
  GSettingsThread& operator=(GSettingsThread&&) = delete;
  ~GSettingsThread() { stop(); }

  // Sets the stop flag, wakes the context and joins the thread; only the first call joins.
  // Never called inside GLib (see glib_gate.h): it waits for the thread.
  void stop();

 private:
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<MainContextHolder> main_context_;
  std::thread thread_;
};

// Starts the subscription and waits until it is connected. None when GSettings is not
// available (no GLib, no default schema source, or the schema not installed); the sender
// is then dropped. Errors: "spawning the corvane GSettings thread", "starting the corvane
// GSettings thread", "subscribing to org.gnome.system.proxy".
std::expected<std::optional<GSettingsThread>, Error> start_gsettings_thread(TriggerSender trigger);

// The settings objects of the schema and its installed children "http", "https", "ftp"
// and "socks", each with both signals connected to a non-blocking trigger send. Must run
// with `context` as the thread's default; the connections are counted by it.
std::expected<std::vector<GioSettings>, Error> subscribe_gsettings(
    const TriggerSender& trigger, const std::shared_ptr<MainContextHolder>& context);

}  // namespace corvane
