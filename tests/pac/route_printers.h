// How GoogleTest shows route steps and errors in a failed expectation.
#pragma once

#include <ostream>

#include "error.h"
#include "route_step.h"

namespace corvane {

inline void PrintTo(const RouteStep& s, std::ostream* os) { *os << debug_string(s); }
inline void PrintTo(const Error& e, std::ostream* os) { *os << debug_string(e); }

}  // namespace corvane
