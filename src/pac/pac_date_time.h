// The PAC functions weekdayRange, dateRange and timeRange, on their arguments as texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pac/pac_policy.h"

namespace corvane::pac {

// "JAN" 1 .. "DEC" 12, after trimming white space and upper-casing ASCII letters; exactly
// three bytes.
std::optional<std::int64_t> parse_month(std::string_view text);
// "SUN" 0 .. "SAT" 6, read the same way.
std::optional<std::int64_t> parse_weekday(std::string_view text);

// A decimal number after trimming white space: sign, digits with an optional point and
// fraction, an optional exponent. Truncated toward zero to a signed 64-bit integer,
// saturating at its limits. None for anything else, and for values that are not finite
// (inf, infinity, nan, an exponent beyond the range of a double).
std::optional<std::int64_t> parse_pac_number(std::string_view text);

// Each answers false for more than seven arguments, for arguments it cannot read and for
// a count or order it does not know. A last argument "GMT" (any case, white space around
// it) is dropped and the clock is read in UTC; otherwise in the policy's local time.
bool weekday_range(std::span<const std::string> args, const PacPolicy& policy);
bool date_range(std::span<const std::string> args, const PacPolicy& policy);
bool time_range(std::span<const std::string> args, const PacPolicy& policy);

}  // namespace corvane::pac
