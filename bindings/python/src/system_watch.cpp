#include "system_watch.h"

#include <cerrno>
#include <system_error>

namespace corvane::py {

// The backend's start of a watch (its threads, change sources and first reading) is not
// part of this build yet; watch() says so before it would start one.
bool system_watch_available() { return false; }

std::expected<std::unique_ptr<RunningWatch>, Error> start_system_watch(const WatchOptions&, const SystemEnv&) {
  return std::unexpected(Error::io("starting a watch of the system settings", std::error_code(ENOSYS, std::system_category())));
}

}  // namespace corvane::py
