/*
 * Tests PacPolicy: its default values and how debug_string renders them, equality across every
 * field, timeout_to_millis rounding seconds up to whole milliseconds and saturating at the uint64
 * maximum, and build_pac_policy turning a PacPolicyRequest into a policy or into the message of
 * the first check it fails.
 */
#include "pac/pac_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace corvane {
namespace {

using std::chrono::milliseconds;

TEST(PacPolicy, DefaultsAndTheirRendering) {
  const PacPolicy policy;
  EXPECT_FALSE(policy.resolve_dns);
  EXPECT_FALSE(policy.allow_internal_addresses);
  EXPECT_FALSE(policy.my_ip_address);
  EXPECT_EQ(policy.timeout, std::chrono::seconds(5));
  EXPECT_EQ(policy.local_utc_offset, 0);
  EXPECT_FALSE(policy.now);
  EXPECT_EQ(debug_string(policy),
            "PacPolicy { resolve_dns: false, allow_internal_addresses: false, my_ip_address: None, "
            "timeout: Some(5s), local_utc_offset: 0, now: None }");
  // An empty request builds exactly the default policy, so build_pac_policy changes nothing when
  // no field is set.
  EXPECT_EQ(build_pac_policy({}), policy);
}

TEST(PacPolicy, RenderingOfEveryField) {
  PacPolicy policy;
  policy.resolve_dns = true;
  policy.my_ip_address = parse_ip("192.168.1.20");
  policy.timeout = std::nullopt;
  policy.local_utc_offset = -1800;
  // A WallTime renders in the SystemTime form below, as whole seconds plus nanoseconds.
  policy.now = WallTime{1700000000, 5};
  EXPECT_EQ(debug_string(policy),
            "PacPolicy { resolve_dns: true, allow_internal_addresses: false, my_ip_address: Some(192.168.1.20), "
            "timeout: None, local_utc_offset: -1800, now: Some(SystemTime { tv_sec: 1700000000, tv_nsec: 5 }) }");
}

TEST(PacPolicy, EqualityComparesEveryField) {
  const PacPolicy base;
  // changed copies the default policy and applies one edit, so each EXPECT_NE below isolates a
  // single field.
  auto changed = [&](auto change) {
    PacPolicy p = base;
    change(p);
    return p;
  };
  EXPECT_EQ(base, PacPolicy{});
  EXPECT_NE(base, changed([](PacPolicy& p) { p.resolve_dns = true; }));
  EXPECT_NE(base, changed([](PacPolicy& p) { p.allow_internal_addresses = true; }));
  EXPECT_NE(base, changed([](PacPolicy& p) { p.my_ip_address = parse_ip("127.0.0.1"); }));
  EXPECT_NE(base, changed([](PacPolicy& p) { p.timeout = std::nullopt; }));
  // A timeout one millisecond past the default 5 s is enough to make two policies unequal.
  EXPECT_NE(base, changed([](PacPolicy& p) { p.timeout = milliseconds(5001); }));
  EXPECT_NE(base, changed([](PacPolicy& p) { p.local_utc_offset = 1; }));
  EXPECT_NE(base, changed([](PacPolicy& p) { p.now = WallTime{0, 0}; }));
}

TEST(PacPolicy, TimeoutToMillisRoundsUpAndSaturates) {
  struct Case {
    double seconds;
    std::uint64_t millis;
  };
  // Fractions of a millisecond round up, so 0.0015 s gives 2 and even the smallest positive double
  // gives 1, never 0; values beyond the uint64 range saturate at its maximum rather than wrapping.
  const Case cases[] = {
      {0.0001, 1},
      {5e-324, 1},
      {0.001, 1},
      {0.0015, 2},
      {2.0004, 2001},
      // The decimal the float stands for, not its binary product with 1000.
      {16.1, 16100},
      {2.007, 2007},
      {32.2, 32200},
      {0.3, 300},
      {4.35, 4350},
      {5.0, 5000},
      {5.0001, 5001},
      {60.0, 60000},
      {60.0001, 60001},
      {1.8e16, 18000000000000000000u},
      // The double nearest 2^64 ms reads back from 1.844674407370955e16 s, which is
      // 18446744073709550000 ms and fits; the next double up does not.
      {1.8446744073709552e16, 18446744073709550000u},
      {1.8446744073709556e16, std::numeric_limits<std::uint64_t>::max()},
      {1e300, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeout_to_millis(c.seconds), c.millis) << c.seconds;
  }
}

TEST(PacPolicy, TimeoutToMillisTakesEveryWholeMillisecondAsWritten) {
  // Every count of milliseconds a caller may write as seconds with three decimals comes
  // back unchanged; one more decimal digit rounds up by one.
  for (std::uint64_t n = 1; n <= kMaxPacTimeoutMillis; ++n) {
    // n / 1000 is the double nearest n ms written with three decimals; for n = 2007 that is 2.007,
    // which must come back as 2007 and not be rounded up to 2008.
    const double seconds = static_cast<double>(n) / 1000.0;
    ASSERT_EQ(timeout_to_millis(seconds), n) << seconds;
    // Adding one to n * 10 and dividing by 10000 adds a tenth of a millisecond: for n = 2007 this
    // gives 2.0071 s, which rounds up to 2008.
    const double above = static_cast<double>(n * 10 + 1) / 10000.0;
    ASSERT_EQ(timeout_to_millis(above), n + 1) << above;
  }
}

TEST(PacPolicy, BuildsFromAcceptedValues) {
  PacPolicyRequest request;
  request.my_ip_address = "::1";
  request.resolve_dns = true;
  request.allow_internal_addresses = true;
  // -86399 s is one second short of a full day and is accepted; -86400 is refused in the cases
  // below.
  request.utc_offset_seconds = -86399;
  // 1.5 s becomes a timeout of 1500 ms.
  request.timeout_seconds = 1.5;
  auto policy = build_pac_policy(request);
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_TRUE(policy->resolve_dns);
  EXPECT_TRUE(policy->allow_internal_addresses);
  EXPECT_EQ(policy->my_ip_address, parse_ip("::1"));
  EXPECT_EQ(policy->timeout, milliseconds(1500));
  EXPECT_EQ(policy->local_utc_offset, -86399);
  EXPECT_FALSE(policy->now);
}

TEST(PacPolicy, RefusedValuesInCheckOrder) {
  struct Case {
    PacPolicyRequest request;
    const char* message;
  };
  // Checks run in this order: the timeout must be a positive, finite number, then the address must
  // parse, then the offset must lie strictly within a day, then the timeout in milliseconds must
  // fall between 1 and 60000. Zero, negative zero, NaN and infinity all fail the first check. The
  // address is quoted with escapes in the message, and an octet with a leading zero is refused.
  const Case cases[] = {
      {{.timeout_seconds = 0.0}, "timeout 0 is not a positive number of seconds"},
      {{.timeout_seconds = -0.0}, "timeout -0 is not a positive number of seconds"},
      {{.timeout_seconds = std::numeric_limits<double>::quiet_NaN()}, "timeout NaN is not a positive number of seconds"},
      {{.timeout_seconds = std::numeric_limits<double>::infinity()}, "timeout inf is not a positive number of seconds"},
      {{.my_ip_address = "010.0.0.1"}, "my IP address \"010.0.0.1\" is not an IP address"},
      {{.my_ip_address = "a\tb\"c"}, "my IP address \"a\\tb\\\"c\" is not an IP address"},
      {{.utc_offset_seconds = 86400}, "a UTC offset of 86400 s is not within a day"},
      {{.utc_offset_seconds = std::numeric_limits<std::int32_t>::min()},
       "a UTC offset of -2147483648 s is not within a day"},
      {{.timeout_seconds = 60.0001}, "a timeout of 60001 ms is not between 1 ms and 60000 ms"},
      {{.timeout_seconds = 1e300}, "a timeout of 18446744073709551615 ms is not between 1 ms and 60000 ms"},
      // The first failing check is the one reported.
      {{.my_ip_address = "x", .timeout_seconds = -1.0}, "timeout -1 is not a positive number of seconds"},
      {{.my_ip_address = "x", .utc_offset_seconds = 86400}, "my IP address \"x\" is not an IP address"},
      {{.utc_offset_seconds = -86400, .timeout_seconds = 61.0}, "a UTC offset of -86400 s is not within a day"},
  };
  for (const Case& c : cases) {
    auto policy = build_pac_policy(c.request);
    // ASSERT stops at the first case that wrongly builds, since error() is read only on a failed
    // result.
    ASSERT_FALSE(policy) << c.message;
    EXPECT_EQ(policy.error(), c.message);
  }
}

}  // namespace
}  // namespace corvane
