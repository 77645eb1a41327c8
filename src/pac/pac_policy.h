// What a PAC script runs under: name resolution, internal addresses, the address that
// myIpAddress answers, the time budget of one evaluation, the script's UTC offset and an
// optional fixed clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "util/ip.h"
#include "util/wall_time.h"

namespace corvane {

struct PacPolicy {
  bool resolve_dns = false;
  bool allow_internal_addresses = false;
  std::optional<IpAddr> my_ip_address;  // none: 127.0.0.1
  std::optional<std::chrono::nanoseconds> timeout = std::chrono::seconds(5);
  std::int32_t local_utc_offset = 0;  // seconds added to UTC for the script's local time
  std::optional<WallTime> now;        // replaces the wall clock when set

  friend bool operator==(const PacPolicy&, const PacPolicy&) = default;
};

// "PacPolicy { resolve_dns: false, allow_internal_addresses: false, my_ip_address: None,
// timeout: Some(5s), local_utc_offset: 0, now: None }".
std::string debug_string(const PacPolicy& policy);

// The values a caller may choose; each one left out keeps its default.
struct PacPolicyRequest {
  std::optional<std::string> my_ip_address = std::nullopt;
  std::optional<bool> resolve_dns = std::nullopt;
  std::optional<bool> allow_internal_addresses = std::nullopt;
  std::optional<std::int32_t> utc_offset_seconds = std::nullopt;
  std::optional<double> timeout_seconds = std::nullopt;
};

inline constexpr std::uint64_t kMaxPacTimeoutMillis = 60000;
inline constexpr std::int32_t kMaxUtcOffsetSeconds = 86399;

// Seconds times 1000, rounded up to a whole number, saturating at the largest unsigned
// 64-bit value. The seconds are taken as the decimal of their shortest round-trip digits
// (the digits plain_float_text shows), so 16.1 gives 16100 and 0.0001 gives 1. `seconds`
// is finite and greater than zero.
std::uint64_t timeout_to_millis(double seconds);

// Checks the request and builds the policy; the failure is the text of the first check
// that refused a value: the timeout's sign, the address, the UTC offset, the timeout's
// range, in that order. A built policy never sets `now`.
std::expected<PacPolicy, std::string> build_pac_policy(const PacPolicyRequest& request);

}  // namespace corvane
