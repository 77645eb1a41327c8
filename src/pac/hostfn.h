// The functions a PAC script finds on its global object, as the script engine installs
// and calls them. Each one works on texts (the engine converts the script's arguments
// with ToString before the call) and answers a plain value that the engine turns into a
// JavaScript value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "pac/pac_policy.h"

namespace corvane::pac {

// What a host function answers to the script.
struct JsUndefined {
  friend bool operator==(JsUndefined, JsUndefined) = default;
};
struct JsNull {
  friend bool operator==(JsNull, JsNull) = default;
};
// A string is UTF-8 text, to be created as a JavaScript string; a double is a number.
using HostValue = std::variant<JsUndefined, JsNull, bool, double, std::string>;

// `reads` of the date and time functions: they take every argument passed.
inline constexpr int kAllArguments = -1;

// The most arguments a call of a kAllArguments function may pass. A call passing more is
// answered at once (false) and none of its arguments is converted; see
// answer_before_conversion.
inline constexpr std::size_t kMaxDateTimeArguments = 7;

struct HostFunction {
  std::string_view name;
  // How many leading arguments are converted to text, in order, before `call` runs; a
  // call that passes fewer converts those it passes (the missing ones are not passed).
  // kAllArguments: every argument passed.
  int reads;
  // Runs the function on the converted arguments: args.size() is arguments_to_convert()
  // for the number of arguments the script passed. Never throws a JavaScript error: the
  // only failure a call can have is a conversion that throws, which the engine raises
  // before `call` runs (later arguments are then not converted). The one C++ exception a
  // call can throw is std::bad_alloc; the engine must not let it unwind through its frames.
  HostValue (*call)(std::span<const std::string> args, const PacPolicy& policy);
};

// The fourteen functions in installation order: isPlainHostName, dnsDomainIs,
// localHostOrDomainIs, isResolvable, isInNet, dnsResolve, myIpAddress, dnsDomainLevels,
// shExpMatch, weekdayRange, dateRange, timeRange, alert, convert_addr. The table lives for
// the whole program.
std::span<const HostFunction> host_functions();

// The function of that name in host_functions(), or none.
const HostFunction* find_host_function(std::string_view name);

// The engine's steps for one call passing `passed` arguments:
//   1. answer_before_conversion(fn, passed): when it gives a value, that is the call's
//      answer; no argument is converted and `call` does not run (a date and time function
//      passed more than kMaxDateTimeArguments arguments answers false this way).
//   2. Otherwise convert the first arguments_to_convert(fn, passed) arguments with
//      ToString, in order; the first conversion that throws ends the call with that
//      exception.
//   3. Answer fn.call(converted, policy).
std::optional<HostValue> answer_before_conversion(const HostFunction& fn, std::size_t passed);
std::size_t arguments_to_convert(const HostFunction& fn, std::size_t passed);

// The behaviour of the functions that need neither the policy nor a lookup, on texts.

// ASCII-case-insensitive: whether the host ends with the domain, byte for byte.
bool dns_domain_is(std::string_view host, std::string_view domain);
// Equal texts (ASCII case aside), or a host without "." that is hostdom's first label.
bool local_host_or_domain_is(std::string_view host, std::string_view hostdom);
// The number of "." in the text.
std::size_t dns_domain_levels(std::string_view host);
// Up to four "."-separated decimal parts, each kept to its lowest 8 bits, placed from
// the top byte down; a part that is not an unsigned 32-bit decimal counts as 0. The 32
// bits read as a signed integer.
std::int32_t convert_addr(std::string_view text);

}  // namespace corvane::pac
