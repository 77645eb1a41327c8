/*
 * Turns bypass list text in the GSettings, environment and kioslaverc dialects into BypassRules.
 * parse_bypass_list and parse_bypass_entries repair invalid UTF-8, feed each entry to add_entry
 * and finish with dedupe; GSettings item lists go to parse_ignore_hosts instead. parse_valid_entry
 * classifies one entry as a pattern, as nothing, or as a refusal. add_entry records each refusal
 * in `rejected`, where it later switches off the matcher's open list.
 */
#include "bypass/bypass_parse.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/ascii.h"
#include "bypass/domain_labels.h"
#include "bypass/ignore_hosts.h"
#include "proxy_address.h"
#include "util/host_port.h"
#include "util/ip.h"
#include "util/unicode.h"

namespace corvane {

namespace {

using EntryResult = std::expected<std::optional<BypassPattern>, Error>;

// An accepted entry that yields no pattern, such as an empty entry or "*.". Unlike a refusal, it
// leaves `rejected` untouched.
EntryResult nothing() { return std::optional<BypassPattern>{}; }

template <class P>
EntryResult pattern(P p) {
  return std::optional<BypassPattern>{BypassPattern{std::move(p)}};
}

bool is_ip_literal(std::string_view text) { return parse_ip(text).has_value(); }

Host host_of(const IpAddr& a) {
  return std::visit([](const auto& v) { return Host{v}; }, a);
}


// U+0000-U+001F, U+007F-U+009F and # % < > ? [ \ ] ^ |. The text is valid UTF-8, so
// U+0080-U+009F are exactly the two-byte sequences C2 80 to C2 9F.
bool has_forbidden_host_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b <= 0x1F || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    switch (text[i]) {
      case '#':
      case '%':
      case '<':
      case '>':
      case '?':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '|':
        return true;
      default:
        break;
    }
  }
  return false;
}

bool has_empty_label(std::string_view text) {
  return text.starts_with('.') || text.ends_with('.') || text.find("..") != std::string_view::npos;
}

std::string_view without_trailing_dot(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

// The address of an address block written in a form the strict literal rules refuse but
// the URL host parser reads as IPv4 ("010.0.0.0", "0x7f.0.0.1"): four non-empty parts.
std::optional<Ipv4Addr> loose_block_address(std::string_view a) {
  // A literal the strict rules accept yields nothing here and takes the normal path. The dot and
  // label checks keep forms such as "10.1" or "0x7f..1" away from the host parser.
  if (is_ip_literal(a)) return std::nullopt;
  if (std::ranges::count(a, '.') != 3 || has_empty_label(a)) return std::nullopt;
  if (has_forbidden_host_char(a)) return std::nullopt;
  auto host = parse_proxy_host(a);
  if (!host) return std::nullopt;
  if (const auto* v4 = std::get_if<Ipv4Addr>(&host->value)) return *v4;
  return std::nullopt;
}

// A wildcard the host parser refuses because its last label looks numeric ("*.1*.2"),
// which is still taken as a pattern: '*', at most two '.', otherwise only digits.
bool is_numeric_wildcard(std::string_view x) {
  // Example: "1*.2", from "*.1*.2", qualifies; "1*.2.3.4" has three dots and does not.
  if (x.find('*') == std::string_view::npos) return false;
  if (std::ranges::count(x, '.') > 2) return false;
  return std::ranges::all_of(x, [](char c) { return ascii::is_digit(c) || c == '*' || c == '.'; });
}

EntryResult parse_valid_entry(std::string_view raw, BypassDialect d) {
  const bool gsettings = d == BypassDialect::GSettings;
  const bool kioslaverc = d == BypassDialect::Kioslaverc;

  const std::string_view trimmed = gsettings ? trim_glib_space(raw) : unicode::trim_white_space(raw);
  if (trimmed.empty()) return nothing();
  // Refusals quote the trimmed entry as written, before lower-casing.
  auto refuse = [trimmed](const char* reason) -> EntryResult {
    return std::unexpected(Error::invalid_bypass_pattern(trimmed, reason));
  };

  // Every later test reads this copy, so "<LOCAL>" and "Example.COM" are read as "<local>" and
  // "example.com".
  const std::string entry = unicode::ascii_lower(trimmed);

  if (entry == "<local>") return pattern(BypassPattern::Local{});
  if (entry == "<-loopback>") return pattern(BypassPattern::SubtractImplicit{});
  if (entry == "*" && !gsettings) return pattern(BypassPattern::All{});

  if (entry.find('@') != std::string::npos) return refuse("holds '@'");
  if (unicode::contains_white_space(entry)) return refuse("holds white space");
  if (entry.find("://") != std::string::npos) return refuse("holds a scheme");

  // Address blocks.
  if (const std::size_t slash = entry.find('/'); slash != std::string::npos) {
    if (!gsettings) {
      const std::string_view whole = entry;
      if (auto address = loose_block_address(whole.substr(0, slash))) {
        if (kioslaverc) return refuse("address block in a non-standard IPv4 form");
        std::string rewritten = to_string(*address);
        rewritten.append(whole.substr(slash));
        if (auto network = IpNetwork::parse(rewritten)) return pattern(BypassPattern::Cidr{*network});
      }
    }
    if (auto network = IpNetwork::parse(entry)) return pattern(BypassPattern::Cidr{*network});
    return refuse("holds '/' but is no address block");
  }

  auto split = split_host_port(entry);
  if (!split) return refuse("host and port do not split");
  std::string_view host = split->host;
  const std::optional<Port> port = split->port;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);

  // The exception is a host made only of '.' and '*', such as "*." or ".", which the rules below
  // accept as nothing.
  if (kioslaverc && host.ends_with('.') && host.find_first_not_of(".*") != std::string_view::npos) {
    return refuse("ends in '.'");
  }
  if (bracketed) {
    auto address = parse_proxy_host(host);
    if (!address || address->is_domain()) return refuse("no address between the brackets");
  }
  if (has_forbidden_host_char(host)) return refuse("holds a forbidden host character");

  std::string converted;
  // Names are checked and stored in their ASCII label form, the form match_text compares.
  if (!unicode::is_ascii(host)) {
    auto ascii = labels_to_ascii(host);
    if (!ascii) return refuse("a label does not convert to ASCII");
    converted = std::move(*ascii);
    host = converted;
  }

  // Prefix and labels.
  const std::string_view h = host;
  const bool star_prefix = h.starts_with("*.");
  const bool dot_prefix = !star_prefix && h.starts_with('.');
  const std::string_view rest = star_prefix ? h.substr(2) : dot_prefix ? h.substr(1) : h;
  // For "*.example.com.", x is "example.com".
  const std::string_view x = without_trailing_dot(rest);
  if (!x.empty() && has_empty_label(x)) return refuse("has an empty label");
  // A prefixed name must be a domain, so "*.10.0.0.1" is refused. A rest the host parser refuses
  // for a numeric last label survives only through is_numeric_wildcard.
  if ((star_prefix || dot_prefix) && !x.empty()) {
    auto parsed = parse_proxy_host(x);
    if (parsed) {
      if (!parsed->is_domain()) return refuse("names the subdomains of an address");
    } else if (!is_numeric_wildcard(x)) {
      return refuse("not a host name");
    }
  }

  if (star_prefix) {
    if (x.empty()) return nothing();
    if (x.find('*') != std::string_view::npos) {
      if (gsettings) return refuse("wildcard");
      return pattern(BypassPattern::Wildcard{"*." + std::string(x), port});
    }
    // Outside GSettings, match_self is false, so "*.example.com" does not match "example.com"
    // itself.
    return pattern(BypassPattern::Domain{"." + std::string(x), gsettings, port});
  }

  const std::string_view c = without_trailing_dot(h);
  if (c.empty()) return nothing();
  if (auto address = parse_ip(c)) return pattern(BypassPattern::Exact{host_of(*address), port});
  if (c.find('*') != std::string_view::npos) {
    if (gsettings) return refuse("wildcard");
    // A glob led by '.' gets a '*' in front: ".corp*" becomes "*.corp*".
    return pattern(BypassPattern::Wildcard{(c.starts_with('.') ? "*" : "") + std::string(c), port});
  }
  if (c.starts_with('.')) {
    // ".." arrives here as "." and is accepted as nothing.
    if (c == ".") return nothing();
    return pattern(BypassPattern::Domain{std::string(c), gsettings, port});
  }
  auto parsed = parse_proxy_host(c);
  if (!parsed) return refuse("not a host name");
  // A plain name matches itself and its subdomains: "example.com" becomes suffix ".example.com"
  // with match_self set.
  if (parsed->is_domain()) return pattern(BypassPattern::Domain{"." + std::string(c), true, port});
  // The host parser read an address the strict rules refuse, such as "0x7f.0.0.1". kioslaverc
  // refuses it, and the other dialects keep the parsed address.
  if (kioslaverc) return refuse("address in a non-standard form");
  return pattern(BypassPattern::Exact{std::move(*parsed), port});
}

// Pattern hashing for dedupe(); equality is the structural operator==. The mixing constant is
// the golden ratio at the width of std::size_t (32 bits on the ARM target).
constexpr std::size_t golden_ratio =
    sizeof(std::size_t) >= 8 ? static_cast<std::size_t>(0x9e3779b97f4a7c15ULL) : std::size_t{0x9e3779b9u};
// The hash only has to agree with operator==, so that equal patterns hash alike.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + golden_ratio + (seed << 6) + (seed >> 2); }

// Adding 1 keeps port 0 apart from no port.
std::size_t hash_port(const std::optional<Port>& port) { return port ? std::size_t{*port} + 1 : 0; }

std::size_t hash_address(const IpAddr& a) {
  // Seeding with the alternative index keeps IPv4 and IPv6 values apart.
  std::size_t seed = a.index();
  if (const auto* v4 = std::get_if<Ipv4Addr>(&a)) {
    mix(seed, v4->bits);
  } else {
    for (std::uint8_t b : std::get<Ipv6Addr>(a).bytes) mix(seed, b);
  }
  return seed;
}

std::size_t hash_host(const Host& h) {
  if (const auto* name = std::get_if<std::string>(&h.value)) return std::hash<std::string>{}(*name);
  if (const auto* v4 = std::get_if<Ipv4Addr>(&h.value)) return hash_address(*v4);
  return hash_address(std::get<Ipv6Addr>(h.value));
}

std::size_t hash_pattern(const BypassPattern& p) {
  // All, Local and SubtractImplicit carry no data and hash by their index alone.
  std::size_t seed = p.value.index();
  std::visit(
      [&seed](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, BypassPattern::Cidr>) {
          mix(seed, hash_address(v.network.addr));
          mix(seed, v.network.prefix);
        } else if constexpr (std::is_same_v<T, BypassPattern::Exact>) {
          mix(seed, hash_host(v.host));
          mix(seed, hash_port(v.port));
        } else if constexpr (std::is_same_v<T, BypassPattern::Domain>) {
          mix(seed, std::hash<std::string>{}(v.suffix));
          mix(seed, v.match_self ? 1 : 0);
          mix(seed, hash_port(v.port));
        } else if constexpr (std::is_same_v<T, BypassPattern::Wildcard>) {
          mix(seed, std::hash<std::string>{}(v.pattern));
          mix(seed, hash_port(v.port));
        }
      },
      p.value);
  return seed;
}

// Patterns in a set by their index in a list.
struct IndexHash {
  // The set holds indices, so each lookup reads the pattern where it lies in the list.
  const std::vector<BypassPattern>* list;
  std::size_t operator()(std::size_t i) const { return hash_pattern((*list)[i]); }
};
struct IndexEqual {
  const std::vector<BypassPattern>* list;
  bool operator()(std::size_t a, std::size_t b) const { return (*list)[a] == (*list)[b]; }
};

}  // namespace

std::expected<std::optional<BypassPattern>, Error> parse_bypass_entry(std::string_view entry, BypassDialect d) {
  // Repairing first means the classifier only ever sees valid UTF-8.
  if (!unicode::is_valid_utf8(entry)) return parse_valid_entry(unicode::to_valid_utf8_lossy(entry), d);
  return parse_valid_entry(entry, d);
}

void BypassRules::add_entry(std::string_view entry, BypassDialect d) {
  auto result = parse_bypass_entry(entry, d);
  if (result) {
    if (*result) patterns.push_back(std::move(**result));
    return;
  }
  // Any error other than a pattern refusal is recorded with an empty text.
  const auto* refused = result.error().get<errors::InvalidBypassPattern>();
  rejected.push_back(RejectedValue{DiagnosticKind::InvalidBypassPattern, Origin::bypass_list(),
                                   refused != nullptr ? refused->input : std::string(), std::nullopt});
}

void BypassRules::dedupe() {
  // Compacts in place: patterns[0, kept) are the ones that stay, and `seen` holds the
  // indices of those met since the last SubtractImplicit.
  using Seen = std::unordered_set<std::size_t, IndexHash, IndexEqual>;
  const IndexHash hash{&patterns};
  const IndexEqual equal{&patterns};
  Seen seen(0, hash, equal);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i != kept) patterns[kept] = std::move(patterns[i]);
    if (std::holds_alternative<BypassPattern::SubtractImplicit>(patterns[kept].value)) {
      ++kept;
      // A fresh set rather than clear(): clearing keeps the bucket array, and a long list
      // with many SubtractImplicit entries would pay for it every time.
      if (!seen.empty()) seen = Seen(0, hash, equal);
      continue;
    }
    // The first of equal patterns in a run stays. Every pattern hit gives the same answer, so
    // dropping a repeat within a run changes nothing, while SubtractImplicit positions matter. So
    // [a, b, a] becomes [a, b], but [a, <-loopback>, a] stays. A dropped slot is overwritten next,
    // and every index in `seen` stays below kept.
    if (seen.insert(kept).second) ++kept;
  }
  patterns.erase(patterns.begin() + static_cast<std::ptrdiff_t>(kept), patterns.end());
}

BypassRules parse_bypass_list(std::string_view text, BypassDialect d) {
  // The repaired text is valid, so this recurses at most once.
  if (!unicode::is_valid_utf8(text)) return parse_bypass_list(unicode::to_valid_utf8_lossy(text), d);
  // GSettings splits at every ',' without trimming and hands the items on.
  if (d == BypassDialect::GSettings) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text.find(',', start);
      items.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return parse_bypass_entries(items, d);
  }
  BypassRules rules = BypassRules::for_dialect(d);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // An empty piece, such as the middle of "a,,b", adds nothing.
    rules.add_entry(unicode::trim_white_space(piece), d);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  rules.dedupe();
  return rules;
}

BypassRules parse_bypass_entries(std::span<const std::string> items, BypassDialect d) {
  BypassRules rules = BypassRules::for_dialect(d);
  if (d == BypassDialect::GSettings) {
    parse_ignore_hosts(rules, items);
  } else {
    for (const std::string& item : items) {
      if (unicode::is_valid_utf8(item)) {
        rules.add_entry(unicode::trim_white_space(item), d);
      } else {
        const std::string fixed = unicode::to_valid_utf8_lossy(item);
        rules.add_entry(unicode::trim_white_space(fixed), d);
      }
    }
  }
  rules.dedupe();
  return rules;
}

BypassRules parse_no_proxy(std::string_view text) { return parse_bypass_list(text, BypassDialect::Env); }

// Unlike parse_no_proxy, this refuses loose address forms and names ending in '.'.
BypassRules parse_no_proxy_for(std::string_view text) { return parse_bypass_list(text, BypassDialect::Kioslaverc); }

}  // namespace corvane
