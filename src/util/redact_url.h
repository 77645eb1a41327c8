// A parsed URL as messages and renderings show it.
#pragma once

#include <string>

#include "util/url.h"

namespace corvane {

// The serialisation with the password field replaced by "***" (a user name that holds an
// encoded ':' also loses what follows it), and the rest after the user information masked
// as text by mask_passwords. Masking the fields instead of the whole text keeps the host
// in view when the path or the query holds an '@'.
std::string redact_url(const Url& url);

}  // namespace corvane
