// One reading of the operating system's proxy settings for the module.
#pragma once

#include <expected>

#include "exception.h"
#include "proxy_config.h"
#include "system_env.h"

namespace corvane::py {

struct SystemReading {
  ProxyConfig config;
  bool os_readable = false;  // false when no store of the OS exists at all
};

// Reads the system through `env` only. No store at all gives the empty configuration and
// os_readable false; every other failure is a binding error with the library's code. It
// touches no Python object, so it may run detached from the interpreter.
std::expected<SystemReading, BindingError> read_config(const SystemEnv& env);

}  // namespace corvane::py
