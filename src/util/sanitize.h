// Making foreign messages (GLib, the JavaScript engine, PAC scripts) safe to embed.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Every control character (general category Cc) becomes '.'.
std::string replace_control_chars(std::string_view text);

// Control characters replaced, credentials masked, cut to 256 characters with "…" appended.
std::string sanitize_message(std::string_view text);

}  // namespace corvane
