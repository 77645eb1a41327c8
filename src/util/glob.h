// Glob matching with '*' as the only wildcard.
#pragma once

#include <string_view>

namespace corvane {

// Byte-wise, case-sensitive; '*' stands for any run of characters, including none.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace corvane
