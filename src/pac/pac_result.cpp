#include "pac/pac_result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "proxy_endpoint.h"
#include "util/sanitize.h"
#include "util/unicode.h"

namespace corvane::pac {
namespace {

struct Keyword {
  std::string_view word;  // upper case
  RouteStep::Kind kind;
  ProxyScheme scheme;  // unused for DIRECT
  std::uint16_t default_port;
};

constexpr std::array<Keyword, 7> kKeywords{{
    {"DIRECT", RouteStep::Kind::Direct, ProxyScheme::Http, 0},
    {"PROXY", RouteStep::Kind::Http, ProxyScheme::Http, 80},
    {"HTTP", RouteStep::Kind::Http, ProxyScheme::Http, 80},
    {"HTTPS", RouteStep::Kind::Https, ProxyScheme::Https, 443},
    {"SOCKS", RouteStep::Kind::Socks4, ProxyScheme::Socks4, 1080},
    {"SOCKS4", RouteStep::Kind::Socks4, ProxyScheme::Socks4, 1080},
    {"SOCKS5", RouteStep::Kind::Socks5, ProxyScheme::Socks5h, 1080},
}};

const Keyword* find_keyword(std::string_view word) {
  const std::string upper = unicode::ascii_upper(word);
  for (const Keyword& k : kKeywords) {
    if (k.word == upper) return &k;
  }
  return nullptr;
}

constexpr bool is_entry_separator(char c) { return c == ';' || c == '\n' || c == '\r'; }
constexpr bool is_word_separator(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// The first word of `rest`, which loses it and the blanks before it; none when only
// blanks are left.
std::optional<std::string_view> next_word(std::string_view& rest) {
  std::size_t start = 0;
  while (start < rest.size() && is_word_separator(rest[start])) ++start;
  if (start == rest.size()) {
    rest = {};
    return std::nullopt;
  }
  std::size_t end = start;
  while (end < rest.size() && !is_word_separator(rest[end])) ++end;
  const std::string_view word = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return word;
}

// The step of one entry, or none when the entry cannot be used.
std::optional<RouteStep> read_entry(std::string_view entry) {
  const std::optional<std::string_view> first = next_word(entry);
  if (!first) return std::nullopt;
  const std::optional<std::string_view> second = next_word(entry);
  if (next_word(entry)) return std::nullopt;  // more than two words

  const Keyword* keyword = find_keyword(*first);
  if (keyword == nullptr) return std::nullopt;
  if (keyword->kind == RouteStep::Kind::Direct) {
    if (second) return std::nullopt;
    return RouteStep::direct();
  }
  if (!second) return std::nullopt;

  // An address is a host and a port, never a URL: no scheme, no path, no query.
  const std::string_view address = *second;
  if (address.find_first_of("#/?") != std::string_view::npos) return std::nullopt;
  if (unicode::contains_white_space(address)) return std::nullopt;

  std::expected<ProxyEndpoint, Error> parsed = ProxyEndpoint::parse(address, keyword->default_port);
  if (!parsed) return std::nullopt;
  ProxyEndpoint endpoint = std::move(*parsed);
  endpoint.auth.reset();
  if (endpoint.port == 0) endpoint.port = keyword->default_port;
  endpoint.scheme_hint = keyword->scheme;
  return RouteStep::via(keyword->kind, std::move(endpoint));
}

}  // namespace

std::expected<std::vector<RouteStep>, Error> parse_pac_result(std::string_view text) {
  std::vector<RouteStep> steps;
  std::size_t start = 0;
  while (steps.size() < kMaxPacResultSteps) {
    std::size_t end = start;
    while (end < text.size() && !is_entry_separator(text[end])) ++end;
    if (std::optional<RouteStep> step = read_entry(text.substr(start, end - start))) {
      // At most 64 steps are ever kept, so a linear look for an equal one stays cheap.
      bool seen = false;
      for (const RouteStep& s : steps) {
        if (s == *step) {
          seen = true;
          break;
        }
      }
      if (!seen) steps.push_back(std::move(*step));
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  if (steps.empty()) return std::unexpected(Error(errors::PacInvalidResult{sanitize_message(text)}));
  return steps;
}

}  // namespace corvane::pac
