// Making foreign messages (GLib, the JavaScript engine, PAC scripts) safe to embed.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Every control character (general category Cc) becomes '.'.
std::string replace_control_chars(std::string_view text);

// Any bytes in, valid text out: ill-formed UTF-8 becomes U+FFFD, control characters '.',
// credentials are masked (from the first place a password could begin up to the last '@'
// when masking alone may stop inside one), and the text is cut to 256 characters with "…"
// appended.
std::string sanitize_message(std::string_view text);

}  // namespace corvane
