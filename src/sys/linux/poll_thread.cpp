/*
 * Clamps the polling interval and runs a thread that sends a trigger each time its wait on the
 * stop channel times out. A stop message, a closed stop channel or a trigger channel with no
 * receiver ends the thread.
 */
#include "sys/linux/poll_thread.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "sys/linux/watch_options.h"
#include "util/thread_name.h"

namespace corvane {

std::chrono::nanoseconds clamp_poll_interval(std::chrono::nanoseconds interval) {
  return std::clamp(interval, kShortestPollInterval, kLongestWatchWait);
}

void poll_thread_main(TriggerSender trigger, util::Receiver<util::Signal> stop, std::chrono::nanoseconds interval) {
  util::set_current_thread_name("corvane-poll");
  for (;;) {
    auto stopped = stop.recv_for(interval);
    // Anything but a timeout, whether a message or a disconnect, ends the loop.
    if (stopped || stopped.error() != util::RecvError::Timeout) return;
    auto sent = trigger.try_send(util::Signal{});
    // Any other send failure, such as a full slot, means a trigger is already pending, so polling
    // goes on.
    if (!sent && sent.error().error == util::SendError::Disconnected) return;
  }
}

std::expected<PollThread, Error> start_poll_thread(TriggerSender trigger, std::chrono::nanoseconds interval) {
  auto [stop_tx, stop_rx] = util::make_channel<util::Signal>();
  try {
    std::thread thread(poll_thread_main, std::move(trigger), std::move(stop_rx), interval);
    return PollThread{std::move(stop_tx), std::move(thread)};
  } catch (const std::system_error& e) {
    return std::unexpected(Error::io("spawning the corvane polling thread", e.code()));
  }
}

}  // namespace corvane
