/*
 * Builds Error values and turns them into text: a display message, a code string, the underlying
 * cause and a structured debug record. The display and debug functions visit the Value variant
 * with one lambda per alternative joined through Overloaded, so adding an alternative means adding
 * a lambda to both visits and a code to the table in the same position. The factories shape their
 * input on the way in: bypass entries are masked through redact(), Sandboxed reasons get a fixed
 * explanation appended, and leading_store wraps any error as Io while passing on the code and
 * message of an Io cause.
 */
#include "error.h"

#include <format>
#include <system_error>
#include <type_traits>
#include <utility>

#include "util/debug.h"
#include "util/redact.h"
#include "util/redact_url.h"

namespace corvane {
namespace {

// Merges several lambdas into one callable with an overloaded call operator, as std::visit takes a
// single visitor; C++20 class template argument deduction for aggregates builds it without a
// deduction guide.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Gives the enumerator's own name for debug output; the display text uses to_string(UrlError)
// instead.
std::string_view debug_name(UrlError e) {
  switch (e) {
    case UrlError::EmptyHost: return "EmptyHost";
    case UrlError::IdnaError: return "IdnaError";
    case UrlError::InvalidPort: return "InvalidPort";
    case UrlError::InvalidIpv4Address: return "InvalidIpv4Address";
    case UrlError::InvalidIpv6Address: return "InvalidIpv6Address";
    case UrlError::InvalidDomainCharacter: return "InvalidDomainCharacter";
    case UrlError::RelativeUrlWithoutBase: return "RelativeUrlWithoutBase";
    case UrlError::RelativeUrlWithCannotBeABaseBase: return "RelativeUrlWithCannotBeABaseBase";
    case UrlError::SetHostOnCannotBeABaseUrl: return "SetHostOnCannotBeABaseUrl";
    case UrlError::Overflow: return "Overflow";
  }
  // Reached only for a value outside the enumerators.
  return "Overflow";
}

// Shows the numeric value together with the message the error category gives for it.
std::string debug_string(const std::error_code& ec) {
  return debug::record("Os", {{"code", std::to_string(ec.value())}, {"message", debug::quoted(ec.message())}});
}

std::string debug_string(const errors::Io& e) {
  // Without a message of its own the source is shown as an Os record; with one, that message
  // replaces the category's text under the name Custom, and the numeric code is kept.
  if (e.source_message.empty()) return debug_string(e.source);
  return debug::record("Custom", {{"code", std::to_string(e.source.value())},
                                  {"message", debug::quoted(e.source_message)}});
}

// The URL of a PAC script as messages show it: the password masked.
std::string shown_url(const Url& url) { return redact_url(url); }

}  // namespace

// The source message stays empty, so both debug output and source() describe this error by its
// code alone.
Error Error::io(std::string_view context, std::error_code os_error) {
  return Error(errors::Io{std::string(context), os_error, {}});
}

Error Error::io(std::string_view context, std::error_code code, std::string message) {
  return Error(errors::Io{std::string(context), code, std::move(message)});
}

// This factory stores the entry only in its masked form; the reason is kept as given.
Error Error::invalid_bypass_pattern(std::string_view entry, std::string reason) {
  return Error(errors::InvalidBypassPattern{redact(entry), std::move(reason)});
}

Error Error::sandboxed(std::string_view sandbox, std::string_view cause, std::string_view detail) {
  return Error(errors::Sandboxed{
      std::string(sandbox),
      std::format("{} ({}); GSettings cannot be trusted here because GLib would answer from the keyfile backend "
                  "with the schema default mode='none'",
                  cause, detail)});
}

Error Error::leading_store(std::string_view what, const Error& error) {
  static constexpr std::string_view kExplanation =
      "this is the leading Linux desktop store (either the store belonging to the desktop XDG_CURRENT_DESKTOP says "
      "is actually running, or, when that desktop's store is not compiled into this build, the store that inherits "
      "the position), so there is no other source left to notice a later change with";
  // The wrapped error's display text goes into the context, and the display text of an Io error is
  // its context unchanged, so the message of the result already carries the original one.
  std::string context = std::format(
      "{} failed ({}), and {}; set WatchOptions::poll_interval to fall back to polling and continue anyway", what,
      error.to_string(), kExplanation);
  // An Io cause passes on its code and message unchanged, so source() of the result reports the
  // same error code.
  if (const auto* io = error.get<errors::Io>()) {
    return Error(errors::Io{std::move(context), io->source, io->source_message});
  }
  // Any other kind has no error code, so the generic io_error code is used and the display text
  // becomes the source message, which debug output then shows as Custom.
  return Error(errors::Io{std::move(context), std::make_error_code(std::errc::io_error), error.to_string()});
}

std::string Error::to_string() const {
  using namespace errors;
  // std::visit needs every alternative to be callable, so a missing lambda fails to compile
  // instead of falling through at run time.
  return std::visit(
      Overloaded{
          [](const InvalidProxyServer& e) {
            // Both invalid-input messages quote the stored input, which for these two kinds was
            // masked when the error was made.
            return std::format("invalid proxy server specification {}: {}", debug::quoted(e.input), e.reason);
          },
          [](const InvalidBypassPattern& e) {
            return std::format("invalid bypass pattern {}: {}", debug::quoted(e.input), e.reason);
          },
          [](const InvalidProxyUrl& e) {
            // The display names the URL parser's failure through to_string(UrlError); debug output
            // uses the enumerator name instead.
            return std::format("invalid proxy URL {}: {}", debug::quoted(e.input), corvane::to_string(e.source));
          },
          [](const UnsupportedProxyScheme& e) {
            return std::format("unsupported proxy scheme {}", debug::quoted(e.scheme));
          },
          [](const CgiHttpProxy& e) {
            return std::format("refusing to use {} value in CGI environment", e.variable);
          },
          [](const Io& e) { return e.context; },
          [](const Sandboxed& e) { return std::format("running inside a {} sandbox: {}", e.sandbox, e.reason); },
          [](const Unsupported&) {
            return std::string("watching the system proxy configuration is not supported on this platform");
          },
          [](const PacNotSupported& e) {
            return std::format("resolving this URL requires evaluating a proxy auto-config script ({})", e.mode);
          },
          [](const ProxyEntryUnusable& e) {
            // Only the scheme appears here; the rejected value the error also holds is shown only
            // by debug_string.
            return std::format("the configured {} proxy could not be used and nothing else covers this request",
                               corvane::to_string(e.scheme));
          },
          [](const PacFetchRequired& e) {
            // The URL is shown through redact_url, so a password in it is masked in the message.
            return std::format("the PAC script at {} must be fetched by the caller before it can be evaluated",
                               shown_url(e.url));
          },
          [](const PacEvaluation& e) { return std::format("PAC evaluation failed: {}", e.reason); },
          [](const PacTimeout& e) {
            return std::format("PAC evaluation exceeded its {} budget", debug::duration_text(e.timeout));
          },
          [](const PacSaturated& e) {
            // The limit is printed as the count of evaluations still running when the wait gave
            // up.
            return std::format("no PAC evaluation slot came free within {} ({} still running)",
                               debug::duration_text(e.timeout), e.limit);
          },
          [](const PacInvalidResult& e) {
            return std::format("PAC script returned no usable proxy candidate: {}", debug::quoted(e.result));
          },
          [](const PacEngineUnavailable&) {
            return std::string(
                "no PAC JavaScript engine is enabled; build with `pac-quickjs` (not on Android or iOS), or attach a "
                "native resolver through `pac::PacResolver`");
          },
      },
      value_);
}

std::string_view Error::code() const {
  static constexpr std::string_view kCodes[] = {
      "ERR_INVALID_PROXY_SERVER",   "ERR_INVALID_BYPASS_PATTERN", "ERR_INVALID_PROXY_URL",
      "ERR_UNSUPPORTED_PROXY_SCHEME", "ERR_CGI_HTTP_PROXY",       "ERR_IO",
      "ERR_SANDBOXED",              "ERR_UNSUPPORTED",            "ERR_PAC_NOT_SUPPORTED",
      "ERR_PROXY_ENTRY_UNUSABLE",   "ERR_PAC_FETCH_REQUIRED",     "ERR_PAC_EVALUATION",
      "ERR_PAC_TIMEOUT",            "ERR_PAC_SATURATED",          "ERR_PAC_INVALID_RESULT",
      "ERR_PAC_ENGINE_UNAVAILABLE",
  };
  // The static_assert keeps the table as long as the variant but cannot check its order: entries
  // must follow the order of Value, since the index of the held alternative picks the code, so
  // index 5, Io, gives "ERR_IO".
  static_assert(std::size(kCodes) == std::variant_size_v<Value>);
  return kCodes[value_.index()];
}

// Only InvalidProxyUrl and Io carry a cause; every other alternative gives none.
std::optional<std::variant<UrlError, std::error_code>> Error::source() const {
  if (const auto* e = get<errors::InvalidProxyUrl>()) return e->source;
  // An Io error's code is returned even when it came with a message of its own, as leading_store
  // makes for a cause that is not Io.
  if (const auto* e = get<errors::Io>()) return e->source;
  return std::nullopt;
}

// Each alternative becomes a record, a tuple or a bare name; text fields are quoted, while enums
// and nested values use their own debug forms.
std::string debug_string(const Error& error) {
  using namespace errors;
  return std::visit(
      Overloaded{
          [](const InvalidProxyServer& e) {
            return debug::record("InvalidProxyServer",
                                 {{"input", debug::quoted(e.input)}, {"reason", debug::quoted(e.reason)}});
          },
          [](const InvalidBypassPattern& e) {
            return debug::record("InvalidBypassPattern",
                                 {{"input", debug::quoted(e.input)}, {"reason", debug::quoted(e.reason)}});
          },
          [](const InvalidProxyUrl& e) {
            return debug::record("InvalidProxyUrl",
                                 {{"input", debug::quoted(e.input)}, {"source", std::string(debug_name(e.source))}});
          },
          [](const UnsupportedProxyScheme& e) {
            return debug::tuple("UnsupportedProxyScheme", {debug::quoted(e.scheme)});
          },
          [](const CgiHttpProxy& e) { return debug::record("CgiHttpProxy", {{"variable", debug::quoted(e.variable)}}); },
          [](const Io& e) {
            // The exact match picks the Io overload above over a conversion to Error, giving the
            // Os or Custom record for the source.
            return debug::record("Io", {{"context", debug::quoted(e.context)}, {"source", debug_string(e)}});
          },
          [](const Sandboxed& e) {
            return debug::record("Sandboxed",
                                 {{"sandbox", debug::quoted(e.sandbox)}, {"reason", debug::quoted(e.reason)}});
          },
          [](const Unsupported&) { return std::string("Unsupported"); },
          [](const PacNotSupported& e) { return debug::record("PacNotSupported", {{"mode", debug::quoted(e.mode)}}); },
          [](const ProxyEntryUnusable& e) {
            // The nested rejected value is expanded through its own debug_string.
            return debug::record("ProxyEntryUnusable", {{"scheme", std::string(debug_name(e.scheme))},
                                                        {"rejected", debug_string(e.rejected)}});
          },
          [](const PacFetchRequired& e) { return debug::record("PacFetchRequired", {{"url", shown_url(e.url)}}); },
          [](const PacEvaluation& e) { return debug::record("PacEvaluation", {{"reason", debug::quoted(e.reason)}}); },
          [](const PacTimeout& e) { return debug::record("PacTimeout", {{"timeout", debug::duration_text(e.timeout)}}); },
          [](const PacSaturated& e) {
            return debug::record("PacSaturated", {{"timeout", debug::duration_text(e.timeout)},
                                                  {"limit", std::to_string(e.limit)}});
          },
          [](const PacInvalidResult& e) {
            return debug::record("PacInvalidResult", {{"result", debug::quoted(e.result)}});
          },
          [](const PacEngineUnavailable&) { return std::string("PacEngineUnavailable"); },
      },
      error.value());
}

}  // namespace corvane
