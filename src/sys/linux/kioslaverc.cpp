/*
 * Interprets the merged "Proxy Settings" entries as a ProxyMode. read_kioslaverc scans the files,
 * and kioslaverc_store_result maps a scan with no file or no group to Missing or Unconfigured.
 * kioslaverc_to_mode then picks a builder by the numeric ProxyType: manual_mode for explicit
 * proxies, pac_mode for a script location, automatic discovery, or environment_mode, which reads
 * the variables the keys name. The builders share kioslaverc_value and expands_dollar. Values they
 * cannot use travel as RejectedValue entries with the input redacted, and only a few conditions
 * become errors.
 */
#include "sys/linux/kioslaverc.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <format>
#include <string>
#include <utility>
#include <vector>

#include "bypass/bypass_parse.h"
#include "proxy_endpoint.h"
#include "proxy_env.h"
#include "util/ascii.h"
#include "util/ip.h"
#include "util/redact.h"
#include "util/unicode.h"
#include "util/url.h"

namespace corvane {
namespace {

using Entries = KioslavercGroup::Entries;
using Found = StoreResult::Found;

constexpr std::string_view kProxyType = "ProxyType";
constexpr std::string_view kNoProxyFor = "NoProxyFor";
constexpr std::string_view kReversedException = "ReversedException";
constexpr std::string_view kConfigScript = "Proxy Config Script";
constexpr std::string_view kSocksProxy = "socksProxy";

// There is one row per proxy key. default_port fills a missing port, default_scheme sets the
// scheme hint when the value gives none, kind is the slot in PerScheme, and reported is the kind
// named in a rejection.
struct ProxyKey {
  std::string_view key;
  std::string_view env_name;  // empty: no environment variable (socksProxy)
  std::uint16_t default_port;
  std::optional<ProxyScheme> default_scheme;
  ProxyKind kind;
  ProxyKind reported;  // the kind a rejected value names
};

// The socks row has no environment variable, and manual_mode stores its endpoint under Socks and
// also under All.
constexpr std::array<ProxyKey, 4> kProxyKeys = {{
    {"httpProxy", "http_proxy", 8080, std::nullopt, ProxyKind::Http, ProxyKind::Http},
    {"httpsProxy", "https_proxy", 8080, std::nullopt, ProxyKind::Https, ProxyKind::Https},
    {"ftpProxy", "ftp_proxy", 8080, std::nullopt, ProxyKind::Ftp, ProxyKind::Ftp},
    {kSocksProxy, "", 1080, ProxyScheme::Socks5, ProxyKind::Socks, ProxyKind::All},
}};

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool all_digits(std::string_view s) {
  for (const char c : s)
    if (!ascii::is_digit(c)) return false;
  return true;
}

RejectedValue rejected(DiagnosticKind kind, std::string_view key, std::string_view input,
                       std::optional<ProxyKind> scheme) {
  return RejectedValue{kind, Origin::kioslaverc(std::string(key)), redact(input), scheme};
}

// ProxyType as a number: ASCII blanks trimmed, an optional sign, digits only, in range
// of a signed 64-bit integer.
std::optional<std::int64_t> parse_proxy_type(std::string_view value) {
  std::string_view t = trim_ascii(value);
  const bool plus = t.starts_with('+');
  if (plus) t.remove_prefix(1);
  // A leading '-' is left out of `digits` only when no '+' was taken, so "+-1" is refused.
  // from_chars then parses `t`, which keeps the '-' but not the '+'.
  const std::string_view digits = !plus && t.starts_with('-') ? t.substr(1) : t;
  if (digits.empty() || !all_digits(digits)) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // from_chars fails on values outside int64, so a 20-digit number gives nullopt and therefore
  // direct mode.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

// KDE also writes a proxy as host, blank, port ("proxy.example 3128"); that form becomes
// "host:port" ("[addr]:port" for a bare IPv6 address). Any other text is only trimmed.
std::string address_text(std::string_view value) {
  const std::string_view t = unicode::trim_white_space(value);
  std::size_t blank_start = std::string_view::npos;
  std::size_t blank_end = 0;
  // Finds the last white-space character by decoded Unicode character; blank_start to blank_end
  // spans just that one character. Example: "proxy.example 3128" gives "proxy.example:3128".
  for (std::size_t pos = 0; pos < t.size();) {
    const std::size_t start = pos;
    if (unicode::is_white_space(unicode::decode(t, pos))) {
      blank_start = start;
      blank_end = pos;
    }
  }
  if (blank_start == std::string_view::npos) return std::string(t);
  const std::string_view port = t.substr(blank_end);
  // When the part after the last blank is not all digits, the trimmed value is returned with its
  // blanks, and ProxyEndpoint::parse judges it.
  if (port.empty() || !all_digits(port)) return std::string(t);
  const std::string_view host = unicode::trim_white_space(t.substr(0, blank_start));
  const auto sep = host.find("://");
  const std::string_view prefix = sep == std::string_view::npos ? std::string_view{} : host.substr(0, sep + 3);
  const std::string_view rest = host.substr(prefix.size());
  if (parse_ipv6(rest)) return std::format("{}[{}]:{}", prefix, rest, port);
  return std::format("{}:{}", host, port);
}

// Applied to the bypass lists of both manual and environment mode after parsing, overriding
// whatever parse_no_proxy_for set for these three fields. pac_mode's rejected fallback sets the
// same fields itself, but with strip_trailing_dot true.
BypassRules finish_kioslaverc_rules(BypassRules rules) {
  rules.implicit = ImplicitBypass::Empty;
  rules.ipv4_mapped_as_ipv4 = false;
  rules.strip_trailing_dot = false;
  return rules;
}

BypassRules manual_bypass(const Entries& entries) {
  BypassRules rules = BypassRules::for_dialect(BypassDialect::Kioslaverc);
  if (const auto value = kioslaverc_value(entries, kNoProxyFor)) {
    // A '$' under the 'e' flag is not expanded. The list is rejected, and the dialect defaults
    // stay.
    if (expands_dollar(entries, kNoProxyFor)) {
      rules.rejected.push_back(rejected(DiagnosticKind::UnsupportedMapping, kNoProxyFor, *value, std::nullopt));
    } else {
      rules = parse_no_proxy_for(*value);
    }
  }
  rules = finish_kioslaverc_rules(std::move(rules));
  // Set after finish_kioslaverc_rules, so it holds on whichever path was taken.
  rules.reversed_exceptions = reversed_exception(entries);
  return rules;
}

ProxyMode manual_mode(const Entries& entries) {
  PerScheme per_scheme;
  std::vector<RejectedValue> rejects;
  std::vector<ProxyKind> empty_kinds;
  std::optional<ProxyEndpoint> socks_candidate;
  bool socks_configured = false;

  // The rows are visited in the order http, https, ftp, socks.
  for (const ProxyKey& row : kProxyKeys) {
    const KioslavercEntry* entry = nullptr;
    if (const auto it = entries.find(row.key); it != entries.end()) entry = &it->second;
    // Absent or deleted keys are skipped entirely, while a key that is present with an empty value
    // is recorded in empty_kinds.
    if (entry == nullptr || !entry->value) continue;
    const auto value = kioslaverc_value(entries, row.key);
    if (!value) {
      empty_kinds.push_back(row.kind);
      continue;
    }
    // socks_configured is set before the dollar and parse checks, so even a rejected socks value
    // stops the empty kinds from being disabled.
    if (row.key == kSocksProxy) socks_configured = true;
    if (expands_dollar(entries, row.key)) {
      rejects.push_back(rejected(DiagnosticKind::UnsupportedMapping, row.key, *value, row.reported));
      continue;
    }
    auto endpoint = ProxyEndpoint::parse(address_text(*value), row.default_port);
    if (!endpoint) {
      rejects.push_back(rejected(DiagnosticKind::InvalidProxyEndpoint, row.key, *value, row.reported));
      continue;
    }
    // The row's default hint applies only when the parsed endpoint carries none; a socks value
    // with no hint becomes Socks5 on port 1080.
    if (!endpoint->scheme_hint && row.default_scheme) endpoint->scheme_hint = row.default_scheme;
    if (row.key == kSocksProxy) socks_candidate = *endpoint;
    per_scheme[row.kind] = ProxySetting::use(std::move(*endpoint));
  }

  // A usable socks endpoint also becomes the All setting. Only when no socks key had a value are
  // the empty keys turned into explicit disabled settings.
  if (socks_candidate) {
    per_scheme[ProxyKind::All] = ProxySetting::use(std::move(*socks_candidate));
  } else if (!socks_configured) {
    for (const ProxyKind k : empty_kinds) per_scheme[k] = ProxySetting::disabled();
  }
  bool any_setting = false;
  for (const auto& [kind, setting] : per_scheme) any_setting = any_setting || !setting.is_disabled();
  // Direct only when every stored setting is disabled and nothing was rejected. A lone rejection
  // still yields manual mode, so it can be reported.
  if (!any_setting && rejects.empty()) return ProxyMode::direct();

  return ProxyMode::with_rejected(ProxyMode::manual(std::move(per_scheme), manual_bypass(entries)),
                                  std::move(rejects));
}

// A local file path as a file: URL, every byte outside the unreserved and sub-delimiter
// characters and '/' percent-encoded.
std::string file_url_text(std::string_view path) {
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=/";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char c : path) {
    if (ascii::is_alnum(c) || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::expected<ProxyMode, Error> pac_mode(const Entries& entries) {
  const auto value = kioslaverc_value(entries, kConfigScript);
  // A missing or empty script key gives direct mode, not an error.
  if (!value) return ProxyMode::direct();
  if (expands_dollar(entries, kConfigScript)) {
    // A script that needs $ expansion yields manual mode with no proxies plus one rejection naming
    // All.
    BypassRules rules = BypassRules::for_dialect(BypassDialect::Kioslaverc);
    rules.implicit = ImplicitBypass::Empty;
    rules.ipv4_mapped_as_ipv4 = false;
    rules.strip_trailing_dot = true;
    return ProxyMode::with_rejected(
        ProxyMode::manual({}, std::move(rules)),
        {rejected(DiagnosticKind::UnsupportedMapping, kConfigScript, *value, ProxyKind::All)});
  }
  // The value is tried first as a URL. Only when that fails is an absolute path turned into a
  // file: URL; any other text is an InvalidProxyUrl error.
  if (auto url = Url::parse(*value)) return ProxyMode::pac(std::move(*url));
  if (!value->starts_with('/'))
    return std::unexpected(Error(errors::InvalidProxyUrl{redact(*value), UrlError::RelativeUrlWithoutBase}));
  auto file_url = Url::parse(file_url_text(*value));
  if (!file_url) return std::unexpected(Error(errors::InvalidProxyUrl{redact(*value), file_url.error()}));
  return ProxyMode::pac(std::move(*file_url));
}

// The guard against a proxy variable a CGI client could have set through a "Proxy:"
// request header: a name beginning with "http_" in any ASCII case.
bool guarded_name(std::string_view name) {
  return name.size() >= 5 && unicode::ascii_iequals(name.substr(0, 5), "http_");
}

std::expected<ProxyMode, Error> environment_mode(const Entries& entries, const SystemEnv& env) {
  const auto method = env.get("REQUEST_METHOD");
  // A non-empty REQUEST_METHOD marks a CGI context, where a variable beginning with "http_" fails
  // the whole read instead of becoming a rejection.
  const bool cgi = method && !method->empty();
  std::vector<EnvVar> pairs;
  std::vector<RejectedValue> rejects;

  for (const ProxyKey& row : kProxyKeys) {
    // In this mode each key's value is the name of a variable, not a proxy.
    const auto name = kioslaverc_value(entries, row.key);
    if (!name) continue;
    // socksProxy has no mapped variable, so it is rejected with the input "socksProxy=name".
    if (row.env_name.empty()) {
      rejects.push_back(rejected(DiagnosticKind::UnsupportedMapping, row.key, std::format("{}={}", row.key, *name),
                                 row.reported));
      continue;
    }
    if (expands_dollar(entries, row.key)) {
      rejects.push_back(rejected(DiagnosticKind::UnsupportedMapping, row.key, *name, row.reported));
      continue;
    }
    const auto text = env.get(*name);
    // An unset variable is skipped silently. A set one is made valid UTF-8 before read_proxy_env
    // parses it.
    if (!text) continue;
    // The CGI check applies only to variables that are set.
    if (cgi && guarded_name(*name)) return std::unexpected(Error(errors::CgiHttpProxy{std::string(*name)}));
    pairs.emplace_back(std::string(row.env_name), unicode::to_valid_utf8_lossy(*text));
  }

  std::optional<std::string> no_proxy;
  if (const auto name = kioslaverc_value(entries, kNoProxyFor)) {
    if (const auto text = env.get(*name)) {
      if (cgi && guarded_name(*name)) return std::unexpected(Error(errors::CgiHttpProxy{std::string(*name)}));
      no_proxy = unicode::to_valid_utf8_lossy(*text);
      // no_proxy is also kept to build the bypass rules below.
      pairs.emplace_back("no_proxy", *no_proxy);
    }
  }

  // read_proxy_env parses the pairs as environment variables. Its rejections come first in the
  // result, followed by those of this function.
  auto layer = read_proxy_env(pairs);
  if (!layer) return std::unexpected(std::move(layer.error()));
  std::vector<RejectedValue> all_rejected = std::move(layer->rejected);
  for (auto& r : rejects) all_rejected.push_back(std::move(r));
  // Direct only when no proxy was found and nothing was rejected; a no_proxy value alone does not
  // make manual mode.
  if (layer->per_scheme.empty() && all_rejected.empty()) return ProxyMode::direct();

  BypassRules rules =
      no_proxy ? parse_no_proxy_for(*no_proxy) : BypassRules::for_dialect(BypassDialect::Kioslaverc);
  return ProxyMode::with_rejected(
      ProxyMode::manual(std::move(layer->per_scheme), finish_kioslaverc_rules(std::move(rules))),
      std::move(all_rejected));
}

}  // namespace

// The returned view points into the map entry and stays valid only while `entries` is unchanged.
std::optional<std::string_view> kioslaverc_value(const Entries& entries, std::string_view key) {
  const auto it = entries.find(key);
  if (it == entries.end() || !it->second.value || it->second.value->empty()) return std::nullopt;
  return std::string_view(*it->second.value);
}

// An 'e' flag on a value without '$' is not reported.
bool expands_dollar(const Entries& entries, std::string_view key) {
  const auto it = entries.find(key);
  return it != entries.end() && it->second.expand && it->second.value &&
         it->second.value->find('$') != std::string::npos;
}

bool reversed_exception(const Entries& entries) {
  const auto value = kioslaverc_value(entries, kReversedException);
  if (!value) return false;
  // The whole value is compared with ASCII case ignored, so "OFF" is false and "offline" is true.
  for (const std::string_view off : {"0", "no", "off", "false"})
    if (unicode::ascii_iequals(*value, off)) return false;
  return true;
}

std::expected<Found, Error> kioslaverc_to_mode(const Entries& entries, const SystemEnv& env) {
  const auto value = kioslaverc_value(entries, kProxyType);
  const auto type = value ? parse_proxy_type(*value) : std::nullopt;
  // A missing, malformed or out-of-range ProxyType, and any number other than 1 to 4, means
  // direct. Example: " 2 " parses to 2 and selects pac_mode, while "2x" becomes direct.
  switch (type.value_or(0)) {
    case 1: return Found{Source::Kioslaverc, manual_mode(entries)};
    case 2: {
      auto mode = pac_mode(entries);
      if (!mode) return std::unexpected(std::move(mode.error()));
      return Found{Source::Kioslaverc, std::move(*mode)};
    }
    case 3: return Found{Source::Kioslaverc, ProxyMode::wpad_auto_detect()};
    case 4: {
      auto mode = environment_mode(entries, env);
      if (!mode) return std::unexpected(std::move(mode.error()));
      // Only ProxyType 4 reports KioslavercEnv as the source.
      return Found{Source::KioslavercEnv, std::move(*mode)};
    }
    default: return Found{Source::Kioslaverc, ProxyMode::direct()};
  }
}

std::expected<StoreResult, Error> interpret_kioslaverc(const KioslavercGroup& group, const SystemEnv& env) {
  const KioslavercEntry* type = group.find(kProxyType);
  // A deleted ProxyType counts as unconfigured, but an empty one reaches kioslaverc_to_mode and
  // yields direct.
  if (type == nullptr || !type->value) return StoreResult::unconfigured();
  auto found = kioslaverc_to_mode(group.entries, env);
  if (!found) return std::unexpected(std::move(found.error()));
  return StoreResult{std::move(*found)};
}

std::expected<StoreResult, Error> kioslaverc_store_result(const KioslavercScan& scan, const SystemEnv& env) {
  // Files that were read but held no group header give Unconfigured, not Missing.
  if (scan.files_read == 0) return StoreResult::missing();
  if (!scan.group_seen) return StoreResult::unconfigured();
  return interpret_kioslaverc(scan.group, env);
}

std::expected<StoreResult, Error> read_kioslaverc(const SystemEnv& env) {
  auto scan = scan_kioslaverc(env);
  if (!scan) return std::unexpected(std::move(scan.error()));
  return kioslaverc_store_result(*scan, env);
}

}  // namespace corvane
