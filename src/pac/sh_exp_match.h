// The shell-expression match of the PAC function shExpMatch: '*' for any run of
// characters, '?' for exactly one character, everything else for itself.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::pac {

// The most steps one match with '?' takes before it gives up and answers false.
inline constexpr std::uint64_t kShExpMatchStepLimit = std::uint64_t{1} << 24;

// Whether the whole text matches the pattern, case-sensitively. Both are read as Unicode
// characters, so '?' takes one character whatever its length in bytes. A pattern without
// '?' is a '*' glob and needs no step limit; one with '?' is matched by backtracking to
// the last '*', at most kShExpMatchStepLimit steps.
bool sh_exp_match(std::string_view text, std::string_view pattern);

}  // namespace corvane::pac
