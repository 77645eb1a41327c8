// The escapes of KDE configuration values and group names.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Decodes "\\", "\n", "\r", "\t", "\s" and "\xHH"; "\," and "\;" stay as written; a '\'
// at the end stays. "\x" followed by two characters that are not both hexadecimal digits
// gives 'x' (the two are consumed); "\x" followed by fewer than two characters gives 'x'
// and ends the text. Any other escape makes the result the input text unchanged. Bytes
// that do not form UTF-8 become U+FFFD.
std::string unescape_kconfig_value(std::string_view text);

}  // namespace corvane
