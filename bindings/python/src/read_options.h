// The environment layer and the precedence that a read, or a whole watch, applies to the
// system's configuration, and their conversion from the Python arguments.
#pragma once

#include <Python.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exception.h"
#include "proxy_config.h"
#include "proxy_env.h"
#include "source.h"

namespace corvane::py {

struct ReadOptions {
  // Read when the options were made; absent for Precedence::Ignore.
  std::optional<EnvConfig> env;
  // BeforeSystem or AfterSystem; only consulted when `env` is present.
  Precedence precedence = Precedence::BeforeSystem;

  // Ignore drops `map` unread and consults nothing. Otherwise the environment layer is
  // read now, from `map` when given, else from the process environment. Fails only when
  // the variables look like a CGI request's (ERR_CGI_HTTP_PROXY).
  static std::expected<ReadOptions, BindingError> create(const std::optional<std::vector<EnvVar>>& map,
                                                         Precedence precedence);

  // The configuration with the environment layer put over or under it; unchanged
  // without a layer.
  static ProxyConfig apply(const ReadOptions& options, ProxyConfig config);
};

// Absent: BeforeSystem. "before-system", "after-system", "ignore", compared byte for byte;
// anything else fails with ERR_INVALID_ARG_VALUE, unknown precedence "<text>".
std::expected<Precedence, BindingError> parse_precedence(std::optional<std::string_view> text);

// The `env` argument as text pairs: dict(env), then each item, whose key and value must be
// str. A key holding a lone surrogate is left out; in a value each byte of an encoded lone
// surrogate becomes U+FFFD. Empty with the failure set (whatever dict() raised, or
// TypeError for an item that is not text).
std::optional<std::vector<EnvVar>> env_argument_pairs(PyObject* env);

// The `env` (null when left out) and `precedence` arguments as options: the pairs first,
// so their type errors come before an unknown precedence, then the precedence, then the
// environment layer. Empty with the failure set.
std::optional<ReadOptions> parse_read_options(PyObject* env, const std::optional<std::string>& precedence);

}  // namespace corvane::py
