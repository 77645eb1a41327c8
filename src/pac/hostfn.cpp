/*
 * Implements the PAC host functions as a fixed table of name, argument count and handler, along
 * with the rules the engine follows around each call. The engine finds an entry by name and asks
 * answer_before_conversion whether to answer at once. Otherwise it converts arguments_to_convert
 * of them to text, then calls the handler with those texts and the policy. Handlers read absent
 * arguments as the empty text through arg_or_empty. Name lookups go through pac_host_address with
 * the policy, while the text-only rules are also exported for direct use.
 */
#include "pac/hostfn.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <variant>

#include "pac/pac_date_time.h"
#include "pac/pac_host_address.h"
#include "pac/sh_exp_match.h"
#include "util/ascii.h"
#include "util/unicode.h"

namespace corvane::pac {
namespace {

using Args = std::span<const std::string>;

// The argument at `i`, or the empty text when the call did not pass it.
std::string_view arg_or_empty(Args args, std::size_t i) { return i < args.size() ? std::string_view(args[i]) : ""; }

HostValue is_plain_host_name_fn(Args args, const PacPolicy&) {
  // With no argument there is no dot or colon to find, so the missing host counts as plain.
  if (args.empty()) return true;
  // Either a dot or a colon makes the host not plain: "a.b" and "::1" answer false, and "host"
  // answers true.
  return args[0].find_first_of(".:") == std::string::npos;
}

HostValue dns_domain_is_fn(Args args, const PacPolicy&) {
  return dns_domain_is(arg_or_empty(args, 0), arg_or_empty(args, 1));
}

HostValue local_host_or_domain_is_fn(Args args, const PacPolicy&) {
  return local_host_or_domain_is(arg_or_empty(args, 0), arg_or_empty(args, 1));
}

HostValue is_resolvable_fn(Args args, const PacPolicy& policy) {
  return pac_host_address(arg_or_empty(args, 0), policy).has_value();
}

HostValue is_in_net_fn(Args args, const PacPolicy& policy) {
  // The pattern and the mask must both be dotted quads. If either fails, the answer is false
  // before any lookup is made.
  const std::optional<Ipv4Addr> pattern = parse_dotted_quad(arg_or_empty(args, 1));
  if (!pattern) return false;
  const std::optional<Ipv4Addr> mask = parse_dotted_quad(arg_or_empty(args, 2));
  if (!mask) return false;
  const std::string_view host = arg_or_empty(args, 0);
  // A host already in dotted-quad form is used as it is. Only otherwise is it looked up, and an
  // IPv6-only result answers false.
  std::optional<Ipv4Addr> address = parse_dotted_quad(host);
  if (!address) {
    const std::optional<IpAddr> found = pac_host_address(host, policy);
    if (!found || !std::holds_alternative<Ipv4Addr>(*found)) return false;
    address = std::get<Ipv4Addr>(*found);
  }
  return ((address->bits ^ pattern->bits) & mask->bits) == 0;
}

HostValue dns_resolve_fn(Args args, const PacPolicy& policy) {
  const std::optional<IpAddr> found = pac_host_address(arg_or_empty(args, 0), policy);
  // A failed lookup or an IPv6 result gives the script null rather than a string.
  if (!found || !std::holds_alternative<Ipv4Addr>(*found)) return JsNull{};
  return to_string(std::get<Ipv4Addr>(*found));
}

HostValue my_ip_address_fn(Args, const PacPolicy& policy) {
  if (policy.my_ip_address) return to_string(*policy.my_ip_address);
  // Without a configured address, the answer is the loopback address 127.0.0.1.
  return to_string(Ipv4Addr{0x7f000001});
}

HostValue dns_domain_levels_fn(Args args, const PacPolicy&) {
  return static_cast<double>(dns_domain_levels(arg_or_empty(args, 0)));
}

HostValue sh_exp_match_fn(Args args, const PacPolicy&) {
  return sh_exp_match(arg_or_empty(args, 0), arg_or_empty(args, 1));
}

HostValue weekday_range_fn(Args args, const PacPolicy& policy) { return weekday_range(args, policy); }
HostValue date_range_fn(Args args, const PacPolicy& policy) { return date_range(args, policy); }
HostValue time_range_fn(Args args, const PacPolicy& policy) { return time_range(args, policy); }

// The message has been converted (a conversion that throws has already ended the call);
// nothing is shown anywhere.
HostValue alert_fn(Args, const PacPolicy&) { return JsUndefined{}; }

HostValue convert_addr_fn(Args args, const PacPolicy&) { return static_cast<double>(convert_addr(arg_or_empty(args, 0))); }

// The order of this table is the installation order that host_functions promises.
constexpr std::array<HostFunction, 14> kHostFunctions{{
    {"isPlainHostName", 1, is_plain_host_name_fn},
    {"dnsDomainIs", 2, dns_domain_is_fn},
    {"localHostOrDomainIs", 2, local_host_or_domain_is_fn},
    {"isResolvable", 1, is_resolvable_fn},
    {"isInNet", 3, is_in_net_fn},
    {"dnsResolve", 1, dns_resolve_fn},
    {"myIpAddress", 0, my_ip_address_fn},
    {"dnsDomainLevels", 1, dns_domain_levels_fn},
    {"shExpMatch", 2, sh_exp_match_fn},
    {"weekdayRange", kAllArguments, weekday_range_fn},
    {"dateRange", kAllArguments, date_range_fn},
    {"timeRange", kAllArguments, time_range_fn},
    {"alert", 1, alert_fn},
    {"convert_addr", 1, convert_addr_fn},
}};

// One part of convert_addr: an optional '+' and decimal digits with a value below 2^32.
std::uint32_t address_part(std::string_view text) {
  // Surrounding white space is trimmed first, so " 12 " reads as 12.
  std::string_view digits = unicode::trim_white_space(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // An empty part, such as the one between two adjacent dots, counts as 0.
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!ascii::is_digit(c)) return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The check runs after each digit in 64 bits, so a long digit string stops before it can wrap:
    // 4294967295 is accepted, and 4294967296 gives 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  // Only the low byte is kept: 256 becomes 0 and 300 becomes 44.
  return static_cast<std::uint32_t>(value) & 0xff;
}

}  // namespace

std::span<const HostFunction> host_functions() { return kHostFunctions; }

// A linear scan over the table. The pointer refers into the static table, so it stays valid for
// the whole program.
const HostFunction* find_host_function(std::string_view name) {
  for (const HostFunction& fn : kHostFunctions) {
    if (fn.name == name) return &fn;
  }
  return nullptr;
}

std::optional<HostValue> answer_before_conversion(const HostFunction& fn, std::size_t passed) {
  // Only functions that take every argument can be refused by count. For example, weekdayRange
  // passed 8 arguments answers false, while passed 7 it goes on.
  if (fn.reads == kAllArguments && passed > kMaxDateTimeArguments) return HostValue{false};
  return std::nullopt;
}

std::size_t arguments_to_convert(const HostFunction& fn, std::size_t passed) {
  if (fn.reads == kAllArguments) return passed;
  // A fixed-count function converts at most `reads` arguments: dnsDomainIs passed 3 converts 2,
  // and passed 1 converts 1.
  return std::min(passed, static_cast<std::size_t>(fn.reads));
}

// The domain only has to be a suffix, with no label boundary required. So "xfoo.com" ends with
// "foo.com" and answers true, and an empty domain matches every host.
bool dns_domain_is(std::string_view host, std::string_view domain) {
  // Compared in place: no lower-cased copy of either text.
  return host.size() >= domain.size() && unicode::ascii_iequals(host.substr(host.size() - domain.size()), domain);
}

bool local_host_or_domain_is(std::string_view host, std::string_view hostdom) {
  if (unicode::ascii_iequals(host, hostdom)) return true;
  // A host containing a dot matches only through the exact comparison above.
  if (host.find('.') != std::string_view::npos) return false;
  return hostdom.size() > host.size() && unicode::ascii_iequals(hostdom.substr(0, host.size()), host) &&
         hostdom[host.size()] == '.';
}

std::size_t dns_domain_levels(std::string_view host) {
  return static_cast<std::size_t>(std::ranges::count(host, '.'));
}

std::int32_t convert_addr(std::string_view text) {
  std::uint32_t bits = 0;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    std::uint32_t value = 0;
    // Once the text runs out, start lies past its end and the remaining parts stay 0, so "10.1"
    // gives 10.1.0.0.
    if (start <= text.size()) {
      const std::size_t dot = text.find('.', start);
      const std::size_t end = dot == std::string_view::npos ? text.size() : dot;
      value = address_part(text.substr(start, end - start));
      // With no further dot, start moves one past the end so that later parts are skipped. After a
      // trailing dot, start equals the size, which yields one empty part.
      start = dot == std::string_view::npos ? text.size() + 1 : dot + 1;
    }
    // Part 0 goes to bits 24 to 31 and part 3 to bits 0 to 7. Text after a fourth dot is never
    // read.
    bits |= value << (24 - 8 * part);
  }
  // The unsigned bits are reinterpreted as signed rather than converted by value.
  return std::bit_cast<std::int32_t>(bits);
}

}  // namespace corvane::pac
