// The backend's watch of the operating system's proxy settings, as the module holds it.
#pragma once

#include <expected>
#include <memory>

#include "error.h"
#include "sys/linux/watch_options.h"
#include "system_env.h"
#include "watch_core.h"

namespace corvane::py {

// Starts the backend's watch; the Unsupported error when no store of the OS exists.
std::expected<std::unique_ptr<RunningWatch>, Error> start_system_watch(const WatchOptions& options,
                                                                       const SystemEnv& system_env);

}  // namespace corvane::py
