// What starting a watch is given.
#pragma once

#include <chrono>
#include <optional>

namespace corvane {

struct WatchOptions {
  // How long the backend gathers further triggers after the first; at most a day counts.
  std::chrono::nanoseconds settle_delay = std::chrono::milliseconds(200);
  // Re-read at least this often; none = no polling thread. Kept to 0.2 s .. 1 day when the
  // polling thread starts.
  std::optional<std::chrono::nanoseconds> poll_interval;
};

// The longest settle delay and poll interval that count: one day.
inline constexpr std::chrono::nanoseconds kLongestWatchWait = std::chrono::hours(24);
// The shortest poll interval.
inline constexpr std::chrono::nanoseconds kShortestPollInterval = std::chrono::milliseconds(200);

}  // namespace corvane
