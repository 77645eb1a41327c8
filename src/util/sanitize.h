// Making foreign messages (GLib, the JavaScript engine, PAC scripts) safe to embed.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Every control character (general category Cc) becomes '.'.
std::string replace_control_chars(std::string_view text);

// Any bytes in, valid text out: ill-formed UTF-8 becomes U+FFFD, control characters '.',
// the password of every user information is masked (redact_userinfo), and the text is cut
// to 256 characters with "…" appended. Where that masking would leave a piece of a
// password in view (one that holds a space, as in ‘http://u:1234 abcd@h’ or
// ‘http://u:p@ss word@h’), everything from the first place a password could begin up to
// the last '@' becomes one "***" instead.
std::string sanitize_message(std::string_view text);

}  // namespace corvane
