// The text under which hosts are compared with bypass patterns.
#pragma once

#include <string>

#include "host.h"

namespace corvane {

// The dotted IPv4 address, the IPv6 address without brackets, or the domain folded to
// lower case (a non-ASCII domain converted label by label to its ASCII form first, when
// it converts).
std::string host_match_text(const Host& host);

}  // namespace corvane
