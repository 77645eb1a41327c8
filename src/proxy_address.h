// Reading proxy addresses: the scheme names, the host check, and the escaping used when
// an endpoint is written back as a proxy URL. `ProxyEndpoint::parse` (proxy_endpoint.h)
// is the address parser itself and lives in proxy_address.cpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "error.h"
#include "host.h"
#include "proxy_kind.h"

namespace corvane {

// "http", "https", "socks" (SOCKS5), "socks4", "socks4a", "socks5", "socks5h", after
// trimming white space and folding ASCII case. Anything else fails with
// UnsupportedProxyScheme holding the redacted, trimmed, lower-cased text.
std::expected<ProxyScheme, Error> parse_proxy_scheme(std::string_view text);

// The host of a proxy address: "[v6]", a bare IPv6 address, or a host for the URL host
// parser (a domain, which comes back lower-case ASCII, or an IPv4 address in any of the
// URL Standard's number forms). A failure is a reason text; a host text that holds a
// credential separator is shown only as its withheld form.
std::expected<Host, std::string> parse_proxy_host(std::string_view text);

// Every '%' written as "%25", so a literal '%' in a user name or password is not read as
// an escape when it is set on a URL.
std::string escape_percent(std::string_view text);

}  // namespace corvane
