/*
 * Checks a caller's PacPolicyRequest and builds the PacPolicy a PAC script runs under, and renders
 * a policy as debug text. build_pac_policy rejects a timeout that is not finite and positive,
 * converts it to whole milliseconds with timeout_to_millis, parses the address and bounds the UTC
 * offset. Only then does it check the millisecond range, so each failure is the text of the first
 * check that refused. Fields left out keep the PacPolicy defaults.
 */
#include "pac/pac_policy.h"

#include <cmath>
#include <format>
#include <limits>
#include <string>

#include "util/debug.h"
#include "util/float_text.h"

namespace corvane {

std::string debug_string(const PacPolicy& policy) {
  return debug::record(
      "PacPolicy",
      {
          {"resolve_dns", debug::boolean(policy.resolve_dns)},
          {"allow_internal_addresses", debug::boolean(policy.allow_internal_addresses)},
          {"my_ip_address", debug::optional(policy.my_ip_address, [](const IpAddr& a) { return to_string(a); })},
          {"timeout", debug::optional(policy.timeout, [](std::chrono::nanoseconds d) { return debug::duration_text(d); })},
          {"local_utc_offset", std::to_string(policy.local_utc_offset)},
          {"now", debug::optional(policy.now, [](WallTime t) { return debug::wall_time(t); })},
      });
}

std::uint64_t timeout_to_millis(double seconds) {
  // The decimal the caller wrote (the shortest digits that read back to the double), not
  // the binary product: 16.1 * 1000 is 16100.000000000002 in binary and would round up to
  // 16101. The value is 0.<digits> × 10^point seconds, so the whole milliseconds are the
  // first point + 3 digits, and any digit after them rounds up.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const ShortestDecimal d = shortest_decimal(seconds);
  // For 16.1 the digits are "161" with point 2, so five whole digits are read: 1, 6, 1 and then
  // two padding zeros, giving 16100.
  const long whole_digits = d.point + 3;
  std::uint64_t millis = 0;
  for (long i = 0; i < whole_digits; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const unsigned digit = index < d.digits.size() ? static_cast<unsigned>(d.digits[index] - '0') : 0u;
    // Stops before millis * 10 + digit could pass kMax and saturates there instead.
    if (millis > (kMax - digit) / 10) return kMax;
    millis = millis * 10 + digit;
  }
  // For 0.0001 the point is -3, so whole_digits is 0 and the loop reads nothing. Any nonzero digit
  // then counts as a fraction and rounds 0 up to 1.
  const std::size_t used = whole_digits > 0 ? static_cast<std::size_t>(whole_digits) : 0;
  const bool fraction = d.digits.find_first_not_of('0', used) != std::string::npos;
  if (fraction) {
    if (millis == kMax) return kMax;
    ++millis;
  }
  return millis;
}

std::expected<PacPolicy, std::string> build_pac_policy(const PacPolicyRequest& request) {
  std::optional<std::uint64_t> millis;
  if (request.timeout_seconds) {
    const double seconds = *request.timeout_seconds;
    // Zero and negative values, including -0.0, fail the comparison.
    if (!std::isfinite(seconds) || !(seconds > 0.0)) {
      return std::unexpected(std::format("timeout {} is not a positive number of seconds", plain_float_text(seconds)));
    }
    millis = timeout_to_millis(seconds);
  }

  std::optional<IpAddr> address;
  if (request.my_ip_address) {
    address = parse_ip(*request.my_ip_address);
    if (!address) {
      return std::unexpected(
          std::format("my IP address {} is not an IP address", debug::quoted(*request.my_ip_address)));
    }
  }

  if (request.utc_offset_seconds) {
    const std::int32_t offset = *request.utc_offset_seconds;
    if (offset < -kMaxUtcOffsetSeconds || offset > kMaxUtcOffsetSeconds) {
      return std::unexpected(std::format("a UTC offset of {} s is not within a day", offset));
    }
  }

  // Runs after the address and offset checks to keep the failure order. For example, 60.0001 s
  // becomes 60001 ms and is refused.
  if (millis && (*millis < 1 || *millis > kMaxPacTimeoutMillis)) {
    return std::unexpected(
        std::format("a timeout of {} ms is not between 1 ms and {} ms", *millis, kMaxPacTimeoutMillis));
  }

  PacPolicy policy;
  // Here millis is at most kMaxPacTimeoutMillis, so it fits in int64.
  if (millis) policy.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(*millis));
  policy.local_utc_offset = request.utc_offset_seconds.value_or(0);
  policy.resolve_dns = request.resolve_dns.value_or(false);
  policy.allow_internal_addresses = request.allow_internal_addresses.value_or(false);
  policy.my_ip_address = address;
  return policy;
}

}  // namespace corvane
