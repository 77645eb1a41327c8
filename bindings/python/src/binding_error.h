// How the module's bodies report a failure, without the interpreter: the message, and a
// code that names it.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace corvane::py {

// Codes of failures that the module itself detects.
inline constexpr std::string_view ERR_INVALID_ARG_VALUE = "ERR_INVALID_ARG_VALUE";
inline constexpr std::string_view ERR_INVALID_URL = "ERR_INVALID_URL";
inline constexpr std::string_view ERR_WATCHER_CLOSED = "ERR_WATCHER_CLOSED";
inline constexpr std::string_view ERR_FORKED = "ERR_FORKED";
inline constexpr std::string_view ERR_CORVANE = "ERR_CORVANE";

// A failure as a body reports it: the message and a code that names it. `code` always
// refers to static text.
struct BindingError {
  std::string message;
  std::string_view code;
};

// A library error as a body reports it: its display text (credentials already masked
// there) and the code of its variant.
BindingError to_binding_error(const Error& error);

}  // namespace corvane::py
