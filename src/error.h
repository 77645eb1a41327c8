// The one error type of the core library. Every fallible operation returns
// std::expected<T, Error>; the Python module turns an Error into CorvaneError with the
// error's display text as the message and its code.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "proxy_kind.h"
#include "rejected_value.h"
#include "util/url.h"

namespace corvane {

namespace errors {
struct InvalidProxyServer {
  std::string input;  // stored through redact()
  std::string reason;
  friend bool operator==(const InvalidProxyServer&, const InvalidProxyServer&) = default;
};
struct InvalidBypassPattern {
  std::string input;  // stored through redact()
  std::string reason;
  friend bool operator==(const InvalidBypassPattern&, const InvalidBypassPattern&) = default;
};
struct InvalidProxyUrl {
  std::string input;
  UrlError source;
  friend bool operator==(const InvalidProxyUrl&, const InvalidProxyUrl&) = default;
};
struct UnsupportedProxyScheme {
  std::string scheme;
  friend bool operator==(const UnsupportedProxyScheme&, const UnsupportedProxyScheme&) = default;
};
struct CgiHttpProxy {
  std::string variable;
  friend bool operator==(const CgiHttpProxy&, const CgiHttpProxy&) = default;
};
struct Io {
  std::string context;
  std::error_code source;
  // The text of the source when the failure is the system's own rather than the
  // operating system's (a file refused by a parser); empty when the source is described
  // by its error code alone.
  std::string source_message;
  friend bool operator==(const Io&, const Io&) = default;
};
struct Sandboxed {
  std::string sandbox;
  std::string reason;
  friend bool operator==(const Sandboxed&, const Sandboxed&) = default;
};
struct Unsupported {
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
struct PacNotSupported {
  std::string_view mode;  // "pac", "pac-inline" or "wpad"
  friend bool operator==(const PacNotSupported&, const PacNotSupported&) = default;
};
struct ProxyEntryUnusable {
  ProxyKind scheme;
  RejectedValue rejected;
  friend bool operator==(const ProxyEntryUnusable&, const ProxyEntryUnusable&) = default;
};
struct PacFetchRequired {
  Url url;
  friend bool operator==(const PacFetchRequired&, const PacFetchRequired&) = default;
};
struct PacEvaluation {
  std::string reason;
  friend bool operator==(const PacEvaluation&, const PacEvaluation&) = default;
};
struct PacTimeout {
  std::chrono::nanoseconds timeout;
  friend bool operator==(const PacTimeout&, const PacTimeout&) = default;
};
struct PacSaturated {
  std::chrono::nanoseconds timeout;
  std::uint64_t limit;
  friend bool operator==(const PacSaturated&, const PacSaturated&) = default;
};
struct PacInvalidResult {
  std::string result;
  friend bool operator==(const PacInvalidResult&, const PacInvalidResult&) = default;
};
struct PacEngineUnavailable {
  friend bool operator==(const PacEngineUnavailable&, const PacEngineUnavailable&) = default;
};
}  // namespace errors

class Error {
 public:
  // The variants in their fixed order; the order is also the order of the codes.
  using Value = std::variant<errors::InvalidProxyServer, errors::InvalidBypassPattern, errors::InvalidProxyUrl,
                             errors::UnsupportedProxyScheme, errors::CgiHttpProxy, errors::Io, errors::Sandboxed,
                             errors::Unsupported, errors::PacNotSupported, errors::ProxyEntryUnusable,
                             errors::PacFetchRequired, errors::PacEvaluation, errors::PacTimeout,
                             errors::PacSaturated, errors::PacInvalidResult, errors::PacEngineUnavailable>;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  Error(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant alternative

  static Error io(std::string_view context, std::error_code os_error);
  // An Io error whose source is an I/O failure described by `message` (`code` says what
  // kind of failure it is).
  static Error io(std::string_view context, std::error_code code, std::string message);
  static Error invalid_bypass_pattern(std::string_view entry, std::string reason);
  // Sandboxed, for a reading that the sandbox (by its display name) kept from the settings:
  // the reason is "{cause} ({detail}); GSettings cannot be trusted here because ...".
  static Error sandboxed(std::string_view sandbox, std::string_view cause, std::string_view detail);
  // The failure of a watch's change source that the watch cannot do without, because it
  // watches the desktop's leading store: an Io error whose context is "{what} failed
  // ({error's display text}), and this is the leading Linux desktop store (...); set
  // WatchOptions::poll_interval to fall back to polling and continue anyway". Its source is
  // the cause of `error` (an Io error's code and message; otherwise its display text).
  static Error leading_store(std::string_view what, const Error& error);

  const Value& value() const { return value_; }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value_);
  }

  // The display text: the message of the CorvaneError made from this error.
  std::string to_string() const;
  // "ERR_INVALID_PROXY_SERVER", ...
  std::string_view code() const;
  // The underlying cause: the URL parser's failure or the OS error, when there is one.
  std::optional<std::variant<UrlError, std::error_code>> source() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Value value_;
};

std::string debug_string(const Error& e);

}  // namespace corvane
