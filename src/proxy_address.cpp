#include "proxy_address.h"

#include <optional>
#include <type_traits>
#include <utility>

#include "proxy_endpoint.h"
#include "util/host_port.h"
#include "util/ip.h"
#include "util/percent.h"
#include "util/redact.h"
#include "util/unicode.h"
#include "util/url.h"

namespace corvane {
namespace {

constexpr std::string_view kEmptyAddress = "empty address";
constexpr std::string_view kAtAfterDelimiter =
    "an '@' follows a '/', '?' or '#', so the host before it is the start of a user name or password rather "
    "than the proxy (percent-encode the character in the credentials: %2F, %3F, %23)";
constexpr std::string_view kNotValidText = "value is not valid text";
constexpr std::string_view kMissingHost = "missing host";
constexpr std::string_view kEmptyPort = "empty port after ':'";
// U+FFFD, what a lossy conversion leaves in place of bytes that were not text.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A host text as a failure message may show it.
std::string shown_host(std::string_view text) {
  if (find_credential_separator(text).found) return withheld_form(text);
  return std::string(text);
}

std::uint16_t port_for(std::optional<ProxyScheme> scheme, std::uint16_t fallback) {
  if (!scheme) return fallback;
  switch (*scheme) {
    case ProxyScheme::Http: return 80;
    case ProxyScheme::Https: return 443;
    case ProxyScheme::Socks4:
    case ProxyScheme::Socks4a:
    case ProxyScheme::Socks5:
    case ProxyScheme::Socks5h: return 1080;
  }
  return fallback;
}

ProxyAuth read_credentials(std::string_view userinfo) {
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return ProxyAuth{percent_decode_utf8(userinfo), Password::absent()};
  return ProxyAuth{percent_decode_utf8(userinfo.substr(0, colon)),
                   Password::present(percent_decode_utf8(userinfo.substr(colon + 1)))};
}

}  // namespace

std::expected<ProxyScheme, Error> parse_proxy_scheme(std::string_view text) {
  std::string owned;
  if (!unicode::is_valid_utf8(text)) {
    owned = unicode::to_valid_utf8_lossy(text);
    text = owned;
  }
  const std::string name = unicode::ascii_lower(unicode::trim_white_space(text));
  if (name == "http") return ProxyScheme::Http;
  if (name == "https") return ProxyScheme::Https;
  if (name == "socks" || name == "socks5") return ProxyScheme::Socks5;
  if (name == "socks4") return ProxyScheme::Socks4;
  if (name == "socks4a") return ProxyScheme::Socks4a;
  if (name == "socks5h") return ProxyScheme::Socks5h;
  return std::unexpected(Error(errors::UnsupportedProxyScheme{redact(name)}));
}

std::expected<Host, std::string> parse_proxy_host(std::string_view text) {
  std::string owned;
  if (!unicode::is_valid_utf8(text)) {
    owned = unicode::to_valid_utf8_lossy(text);
    text = owned;
  }
  const std::string_view host = unicode::trim_white_space(text);
  if (host.empty()) return std::unexpected(std::string(kMissingHost));

  if (host.size() > 1 && host.front() == '[' && host.back() == ']') {
    const std::string_view inner = host.substr(1, host.size() - 2);
    if (const std::optional<Ipv6Addr> a = parse_ipv6(inner)) return Host{*a};
    return std::unexpected("invalid IPv6 literal " + shown_host(inner));
  }
  if (const std::optional<Ipv6Addr> a = parse_ipv6(host)) return Host{*a};

  std::expected<UrlHost, UrlError> parsed = parse_url_host(host);
  if (!parsed) {
    std::string reason = "invalid host " + shown_host(host);
    reason += ": ";
    reason += to_string(parsed.error());
    return std::unexpected(std::move(reason));
  }
  return std::visit([](auto&& v) { return Host{std::move(v)}; }, std::move(parsed->value));
}

std::string escape_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<ProxyEndpoint, Error> ProxyEndpoint::parse(std::string_view text, std::uint16_t default_port) {
  // Callers hand over text; bytes that are not UTF-8 are read as a lossy conversion would
  // leave them, so they end up as U+FFFD.
  std::string owned;
  if (!unicode::is_valid_utf8(text)) {
    owned = unicode::to_valid_utf8_lossy(text);
    text = owned;
  }
  const auto fail = [text](std::string_view reason) {
    return std::unexpected(Error(errors::InvalidProxyServer{redact(text), std::string(reason)}));
  };

  std::string_view rest = unicode::trim_white_space(text);
  if (rest.empty()) return fail(kEmptyAddress);

  // The first "://" anywhere in the text ends the scheme.
  std::optional<ProxyScheme> scheme;
  if (const std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    std::expected<ProxyScheme, Error> s = parse_proxy_scheme(rest.substr(0, sep));
    if (!s) {
      // The name is cut from the value at "://", which may lie inside a password: with an
      // '@' after the cut, any separator in the name may begin a password that only that
      // later '@' closes, and the name is withheld. (A scheme name holds no separator.)
      const std::string masked = redact_userinfo(unicode::ascii_lower(unicode::trim_white_space(rest.substr(0, sep))));
      if (rest.find('@', sep + 3) != std::string_view::npos && find_credential_separator(masked).found) {
        return std::unexpected(Error(errors::UnsupportedProxyScheme{withheld_form(masked)}));
      }
      return std::unexpected(std::move(s.error()));
    }
    scheme = *s;
    rest = rest.substr(sep + 3);
  }

  // The authority ends at the first '/', '?' or '#'; what follows is ignored, unless an
  // '@' there shows that the delimiter belonged to unencoded credentials.
  std::string_view authority = rest;
  if (const std::size_t end = rest.find_first_of("/?#"); end != std::string_view::npos) {
    if (rest.find('@', end) != std::string_view::npos) return fail(kAtAfterDelimiter);
    authority = rest.substr(0, end);
  }
  if (authority.find(kReplacementCharacter) != std::string_view::npos) return fail(kNotValidText);

  std::string_view userinfo;
  std::string_view host_part = authority;
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    host_part = authority.substr(at + 1);
  }
  if (host_part.empty()) return fail(kMissingHost);

  std::expected<HostPort, std::string> split = split_host_port(host_part);
  if (!split) return fail(split.error());
  std::expected<Host, std::string> host = parse_proxy_host(split->host);
  if (!host) return fail(host.error());
  // Checked after the host, so a bad host followed by "host:" reports the host.
  if (split->host.size() < host_part.size() && !split->port) return fail(kEmptyPort);

  std::optional<ProxyAuth> auth;
  if (at != std::string_view::npos) auth = read_credentials(userinfo);
  return ProxyEndpoint{scheme, std::move(*host), split->port.value_or(port_for(scheme, default_port)),
                       std::move(auth)};
}

}  // namespace corvane
