/*
 * Decides whether a host, or the host of a URL, is matched by parsed bypass rules. Each host is
 * first reduced to one comparison text and, for an address, one comparable address, held together
 * in a Subject that every pattern kind reads. matches_host then walks the patterns from last to
 * first, and the first hit decides. Around that walk, the rule flags shape the answer: the
 * implicit loopback set, reversed exceptions, simple host names, trailing dots and IPv4-mapped
 * addresses.
 */
#include "bypass/bypass_match.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bypass/bypass_rules.h"
#include "bypass/domain_labels.h"
#include "util/glob.h"
#include "util/unicode.h"
#include "util/url.h"

namespace corvane {

namespace {

// A host as the matcher sees it; a domain is a view so a URL's host need not be copied.
using HostRef = std::variant<std::string_view, Ipv4Addr, Ipv6Addr>;

bool has_ascii_upper(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The comparison text of a host; `storage` holds it when it is not the argument itself.
std::string_view match_text(const HostRef& host, std::string& storage) {
  // Addresses always go through storage. The returned view points into either storage or the
  // argument, so both must outlive it.
  if (const auto* v4 = std::get_if<Ipv4Addr>(&host)) return storage = to_string(*v4);
  if (const auto* v6 = std::get_if<Ipv6Addr>(&host)) return storage = to_string(*v6);
  const std::string_view name = std::get<std::string_view>(host);
  if (unicode::is_ascii(name)) {
    if (!has_ascii_upper(name)) return name;
    return storage = unicode::ascii_lower(name);
  }
  // A non-ASCII name is compared in its ASCII label form when every label converts. Otherwise only
  // its ASCII letters are folded.
  if (auto converted = labels_to_ascii(name)) return storage = unicode::ascii_lower(*converted);
  return storage = unicode::ascii_lower(name);
}

bool is_implicit(ImplicitBypass set, const HostRef& host, std::string_view t) {
  if (set == ImplicitBypass::Empty) return false;
  if (const auto* v4 = std::get_if<Ipv4Addr>(&host)) return (v4->bits >> 24) == 127;
  if (const auto* v6 = std::get_if<Ipv6Addr>(&host)) {
    static constexpr Ipv6Addr kLoopback{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    if (*v6 == kLoopback) return true;
    const auto mapped = ipv4_mapped(*v6);
    return mapped && (mapped->bits >> 24) == 127;
  }
  if (t.ends_with('.')) t.remove_suffix(1);
  return t == "localhost" || t == "loopback" || t.ends_with(".localhost");
}

// A pattern without a port fits any port, even none. A pattern with a port needs the subject's
// port to be known and equal.
bool port_fits(const std::optional<Port>& pattern_port, const std::optional<Port>& port) {
  return !pattern_port || (port && *port == *pattern_port);
}

// An address compared as IPv4 when the rules say so and it is IPv4-mapped.
IpAddr comparable_address(const Ipv6Addr& a, bool mapped_as_ipv4) {
  if (mapped_as_ipv4) {
    if (auto v4 = ipv4_mapped(a)) return *v4;
  }
  return a;
}

bool could_be_text_of(const Host& pattern_host, std::string_view t) {
  if (std::holds_alternative<Ipv4Addr>(pattern_host.value)) {
    return t.size() <= 15 && std::ranges::all_of(t, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  }
  if (std::holds_alternative<Ipv6Addr>(pattern_host.value)) return t.find(':') != std::string_view::npos;
  return true;
}

// Built once per lookup from locals of matches_host, so it must not outlive that call.
struct Subject {
  const HostRef& host;
  std::string_view t;        // the comparison text
  std::string_view t_cmp;    // t, maybe without one trailing '.'
  // Set only for an address host. An IPv6 address here may already be reduced to IPv4.
  std::optional<IpAddr> address;
  std::optional<Port> port;
};

// Two addresses compare as values. When either side is a domain, the comparison texts are compared
// instead.
bool matches_exact(const BypassPattern::Exact& p, const Subject& s, bool mapped_as_ipv4) {
  if (!port_fits(p.port, s.port)) return false;
  const bool pattern_is_address = !p.host.is_domain();
  if (s.address && pattern_is_address) {
    IpAddr pattern_address;
    if (const auto* v4 = std::get_if<Ipv4Addr>(&p.host.value)) {
      pattern_address = *v4;
    } else {
      pattern_address = comparable_address(std::get<Ipv6Addr>(p.host.value), mapped_as_ipv4);
    }
    return pattern_address == *s.address;
  }
  if (!could_be_text_of(p.host, s.t_cmp)) return false;
  return host_match_text(p.host) == s.t_cmp;
}

constexpr char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `tail` equals `pattern` with the pattern's ASCII letters folded to lower case.
// The comparison text never holds an upper-case ASCII letter (match_text folds it), so
// this is the case-insensitive comparison. It runs from the end, where the names of a
// bypass list mostly differ.
bool equals_folded(std::string_view tail, std::string_view pattern) {
  // Callers pass a tail as long as the pattern, so indexing `tail` stays in range.
  for (std::size_t i = pattern.size(); i-- > 0;) {
    if (tail[i] != fold_ascii(pattern[i])) return false;
  }
  return true;
}

bool matches_domain(const BypassPattern::Domain& p, const Subject& s) {
  if (!port_fits(p.port, s.port)) return false;
  std::string_view n = p.suffix;
  if (n.starts_with('.')) n.remove_prefix(1);
  const std::string_view t = s.t_cmp;
  // With suffix ".example.com", the name "a.example.com" ends in "example.com" with '.' before it
  // and matches. "badexample.com" has 'd' there and fails. "example.com" itself matches only with
  // match_self. A suffix of just "." leaves n empty and matches nothing.
  if (n.empty() || t.size() < n.size() || !equals_folded(t.substr(t.size() - n.size()), n)) return false;
  if (t.size() == n.size()) return p.match_self;
  return t[t.size() - n.size() - 1] == '.';
}

// The glob, after a cheap look at the text before the first '*' and after the last one,
// which every match must show and which rules out most hosts.
bool glob_fits(std::string_view pattern, std::string_view text) {
  // For "build*.local", the text must start with "build" and end with ".local" before glob_match
  // runs. These checks compare bytes as given, so the caller passes a lower-case pattern.
  const std::size_t first = pattern.find('*');
  if (first != std::string_view::npos) {
    const std::string_view tail = pattern.substr(pattern.rfind('*') + 1);
    if (!text.starts_with(pattern.substr(0, first)) || !text.ends_with(tail)) return false;
  }
  return glob_match(pattern, text);
}

bool matches_wildcard(const BypassPattern::Wildcard& p, const Subject& s) {
  if (!port_fits(p.port, s.port)) return false;
  // The last character alone rules out most hosts, before the pattern is scanned at all.
  if (const char last = p.pattern.empty() ? '*' : p.pattern.back(); last != '*') {
    if (s.t_cmp.empty() || s.t_cmp.back() != fold_ascii(last)) return false;
  }
  if (!has_ascii_upper(p.pattern)) return glob_fits(p.pattern, s.t_cmp);
  return glob_fits(unicode::ascii_lower(p.pattern), s.t_cmp);
}

bool matches_cidr(const BypassPattern::Cidr& p, const Subject& s, bool mapped_as_ipv4) {
  if (!s.address) return false;
  if (mapped_as_ipv4 && p.network.prefix >= 96) {
    if (const auto* v6 = std::get_if<Ipv6Addr>(&p.network.addr)) {
      if (auto v4 = ipv4_mapped(*v6)) {
        const IpNetwork narrowed{*v4, static_cast<std::uint8_t>(p.network.prefix - 96)};
        return narrowed.contains(*s.address);
      }
    }
  }
  return p.network.contains(*s.address);
}

bool pattern_matches(const BypassPattern& pattern, const Subject& s, bool mapped_as_ipv4) {
  return std::visit(
      [&](const auto& p) -> bool {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, BypassPattern::All>) {
          return true;
        } else if constexpr (std::is_same_v<T, BypassPattern::Local>) {
          // This reads `t`, not `t_cmp`, so "intranet." is not local.
          return std::holds_alternative<std::string_view>(s.host) && s.t.find('.') == std::string_view::npos;
        } else if constexpr (std::is_same_v<T, BypassPattern::Exact>) {
          return matches_exact(p, s, mapped_as_ipv4);
        } else if constexpr (std::is_same_v<T, BypassPattern::Domain>) {
          return matches_domain(p, s);
        } else if constexpr (std::is_same_v<T, BypassPattern::Wildcard>) {
          return matches_wildcard(p, s);
        } else if constexpr (std::is_same_v<T, BypassPattern::Cidr>) {
          return matches_cidr(p, s, mapped_as_ipv4);
        } else {
          static_assert(std::is_same_v<T, BypassPattern::SubtractImplicit>);
          return false;
        }
      },
      pattern.value);
}

bool matches_host(const BypassRules& rules, const HostRef& host, std::optional<Port> port) {
  std::string storage;
  const std::string_view t = match_text(host, storage);
  if (t.empty()) return false;

  std::optional<IpAddr> address;
  if (const auto* v4 = std::get_if<Ipv4Addr>(&host)) {
    address = *v4;
  } else if (const auto* v6 = std::get_if<Ipv6Addr>(&host)) {
    address = comparable_address(*v6, rules.ipv4_mapped_as_ipv4);
  }

  const bool implicit_hit = is_implicit(rules.implicit, host, t);
  const std::string_view t_cmp = rules.strip_trailing_dot && t.ends_with('.') ? t.substr(0, t.size() - 1) : t;
  // With reversed exceptions and no refused entry, hosts no pattern names are matched. One entry
  // recorded by add_entry turns this off.
  const bool open_list = rules.reversed_exceptions && rules.rejected.empty();

  // A text without '.' matches at once. The exception is a list holding SubtractImplicit with an
  // implicit host such as "localhost", which goes on to the walk.
  if (rules.exclude_simple_hostnames && t.find('.') == std::string_view::npos) {
    const bool subtracts = std::ranges::any_of(rules.patterns, [](const BypassPattern& p) {
      return std::holds_alternative<BypassPattern::SubtractImplicit>(p.value);
    });
    if (!(subtracts && implicit_hit)) return true;
  }

  const Subject subject{host, t, t_cmp, address, port};
  // A later entry overrides an earlier one. An implicit host that reaches a SubtractImplicit ends
  // the walk with the open-list answer, so entries before it never match that host. Any pattern
  // hit gives the same answer, true or, with reversed exceptions, false.
  for (auto it = rules.patterns.rbegin(); it != rules.patterns.rend(); ++it) {
    if (std::holds_alternative<BypassPattern::SubtractImplicit>(it->value)) {
      if (implicit_hit) return open_list;
      continue;
    }
    if (pattern_matches(*it, subject, rules.ipv4_mapped_as_ipv4)) return !rules.reversed_exceptions;
  }
  // With no hit, implicit hosts still match, even with reversed exceptions.
  return implicit_hit || open_list;
}

HostRef host_ref(const Host& host) {
  return std::visit([](const auto& v) -> HostRef { return v; }, host.value);
}

// Other schemes yield no port, so a port-bound pattern skips them unless the URL names one.
std::optional<Port> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

// The view may point into the local storage, so it is copied out.
std::string host_match_text(const Host& host) {
  std::string storage;
  return std::string(match_text(host_ref(host), storage));
}

bool BypassRules::matches(const Host& host, std::optional<Port> port) const {
  return matches_host(*this, host_ref(host), port);
}

bool BypassRules::matches_url(const Url& url) const {
  const std::optional<UrlHost> host = url.host();
  if (!host) return false;
  if (const auto* name = std::get_if<std::string>(&host->value); name != nullptr && name->empty()) return false;
  std::optional<Port> port = url.port();
  // With require_explicit_port set, only a port written in the URL counts.
  if (!port && !require_explicit_port) port = default_port(url.scheme());
  const HostRef ref = std::visit([](const auto& v) -> HostRef { return v; }, host->value);
  return matches_host(*this, ref, port);
}

}  // namespace corvane
