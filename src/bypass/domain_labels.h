// Converting a host name to ASCII one label at a time, as bypass entries and the hosts
// compared with them need it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// ASCII labels (separated by '.') are kept as they are; every other label goes through
// the URL host parser with ".a" appended and must come back as a domain ending in ".a",
// which is then dropped. None when a non-ASCII label holds '*' or does not convert.
std::optional<std::string> labels_to_ascii(std::string_view host);

}  // namespace corvane
