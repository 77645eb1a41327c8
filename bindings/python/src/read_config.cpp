/*
 * Reads the Linux settings. An Unsupported failure gives the empty configuration with os_readable
 * false; any other error becomes a binding error.
 */
#include "read_config.h"

#include <utility>

#include "sys/linux/read_linux.h"

namespace corvane::py {

std::expected<SystemReading, BindingError> read_config(const SystemEnv& env) {
  auto config = read_linux(env);
  if (config) return SystemReading{std::move(*config), true};
  if (config.error().get<errors::Unsupported>() != nullptr) return SystemReading{ProxyConfig::empty(), false};
  return std::unexpected(to_binding_error(config.error()));
}

}  // namespace corvane::py
