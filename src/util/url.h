// The WHATWG URL layer: parsing, serialising, the setters routing needs, and the host
// parser on its own. It wraps ada; ada only says that a parse failed, so the failure
// kind is derived here.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/ip.h"

namespace corvane {

enum class UrlError : std::uint8_t {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};

// "empty host", "invalid international domain name", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base", "relative URL with a cannot-be-a-base base",
// "a cannot-be-a-base URL doesn’t have a host to set", "URLs more than 4 GB are not supported".
std::string_view to_string(UrlError e);

// A host as the URL parser gives it: a domain (lower-case ASCII), an IPv4 or an IPv6 address.
struct UrlHost {
  std::variant<std::string, Ipv4Addr, Ipv6Addr> value;
  friend bool operator==(const UrlHost&, const UrlHost&) = default;
};

// The host parser of the URL Standard alone (special-scheme form): percent-decoding,
// domain to ASCII by UTS #46, forbidden code points, IPv4 in every number form, IPv6 in
// brackets. Fails with one of four kinds: IdnaError (the domain-to-ASCII step refused
// the name, a forbidden domain code point or a break of the Bidi rule included),
// EmptyHost (nothing is left of the name after that step, or the text is empty),
// InvalidIpv4Address (a name ending in a number that is no IPv4 address) and
// InvalidIpv6Address (a '[' without its ']', or no IPv6 address between them).
std::expected<UrlHost, UrlError> parse_url_host(std::string_view text);

class Url {
 public:
  // An absolute URL, no base.
  static std::expected<Url, UrlError> parse(std::string_view text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

  std::string_view href() const;      // the serialisation
  std::string_view scheme() const;    // without the ':'
  std::string_view username() const;
  std::string_view password() const;
  // The host as serialised ("[::1]" for IPv6), empty when there is none.
  std::string_view host_text() const;
  // Absent for a URL without a host; a domain may be empty for non-special schemes.
  std::optional<UrlHost> host() const;
  // The port written in the URL (the parser drops the scheme's default).
  std::optional<std::uint16_t> port() const;

  // Setters as the URL Standard defines them; false when the URL refuses the value
  // (a URL without a host, with an empty host, or of the "file" scheme takes no user
  // name or password). An empty password removes the password.
  bool set_username(std::string_view v);
  bool set_password(std::string_view v);
  bool set_host(std::string_view v);
  bool set_pathname(std::string_view v);
  void set_search(std::string_view v);  // empty removes the query
  void set_hash(std::string_view v);    // empty removes the fragment

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  struct Impl;
  explicit Url(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
