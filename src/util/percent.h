// Percent-decoding of credentials.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Decodes %XX sequences; when the decoded bytes are not UTF-8 the argument comes back unchanged.
std::string percent_decode_utf8(std::string_view text);

}  // namespace corvane
