/*
 * Turns a library Error into the message-and-code pair a body reports.
 */
#include "binding_error.h"

namespace corvane::py {

BindingError to_binding_error(const Error& error) { return BindingError{error.to_string(), error.code()}; }

}  // namespace corvane::py
