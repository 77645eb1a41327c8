// Reading the string a PAC script returns: "PROXY host:port; SOCKS5 host; DIRECT".
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "error.h"
#include "route_step.h"

namespace corvane::pac {

// The most steps one result yields; later entries are not read.
inline constexpr std::size_t kMaxPacResultSteps = 64;

// The steps of the entries in order, 1 to kMaxPacResultSteps of them, without repeats
// and without credentials. Entries are separated by ';', line feed or carriage return;
// an entry that cannot be used is skipped. Fails with PacInvalidResult, holding the
// sanitised text, when no entry gives a step. Total on any bytes; keeps no state.
std::expected<std::vector<RouteStep>, Error> parse_pac_result(std::string_view text);

}  // namespace corvane::pac
