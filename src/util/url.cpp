#include "util/url.h"

#include <ada.h>
#include <utf8proc.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "util/ascii.h"
#include "util/unicode.h"

namespace corvane {

namespace {

// ---------------------------------------------------------------------------
// Text helpers

using ascii::hex_value;
constexpr bool is_ascii_alpha(char c) { return ascii::is_alpha(c); }
constexpr bool is_ascii_digit(char c) { return ascii::is_digit(c); }
constexpr bool is_ascii_alnum(char c) { return ascii::is_alnum(c); }
constexpr bool is_c0_control_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The code points a host may never hold, opaque or not.
constexpr bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A domain may in addition hold no C0 control, no '%' and no DEL.
constexpr bool is_forbidden_domain_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || u <= 0x1f || c == '%' || u == 0x7f;
}

using unicode::is_ascii;

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// IPv4 in every form the host parser accepts: one to four parts, each decimal,
// octal (leading '0') or hexadecimal ("0x"), the last part filling the remaining bytes.

// A part's value, or absent when it is not a number. Values beyond 32 bits saturate
// just above that range, which is all the callers need to refuse them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  constexpr std::uint64_t too_big = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) {
      return std::nullopt;
    }
    value = value * radix + static_cast<unsigned>(digit);
    if (value > too_big) {
      value = too_big;
    }
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Whether a domain is to be read as an IPv4 address: its last label (one trailing
// '.' aside) is a decimal number or any other number form.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (const char c : last) {
      all_digits = all_digits && is_ascii_digit(c);
    }
    if (all_digits) {
      return true;
    }
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<Ipv4Addr> parse_ipv4_host(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return std::nullopt;
  }
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto n = parse_ipv4_number(parts[i]);
    if (!n) {
      return std::nullopt;
    }
    numbers[i] = *n;
  }
  const std::size_t last = parts.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  if (numbers[last] >= std::uint64_t{1} << (8 * (5 - parts.size()))) {
    return std::nullopt;
  }
  std::uint64_t bits = numbers[last];
  for (std::size_t i = 0; i < last; ++i) {
    bits += numbers[i] << (8 * (3 - i));
  }
  return Ipv4Addr{static_cast<std::uint32_t>(bits)};
}

// ---------------------------------------------------------------------------
// Domains

// Whether every code point of the text is one that the UTS #46 mapping removes, so
// that nothing is left of the domain.
bool maps_to_nothing(std::string_view utf8) {
  if (is_ascii(utf8)) {
    return utf8.empty();  // ASCII code points are never removed
  }
  std::u32string code_points(ada::idna::utf32_length_from_utf8(utf8.data(), utf8.size()), U'\0');
  code_points.resize(ada::idna::utf8_to_utf32(utf8.data(), utf8.size(), code_points.data()));
  if (code_points.empty() || !ada::idna::map(code_points).empty()) {
    return false;
  }
  // The mapping answers nothing both for a refused code point and for a text of
  // removed ones; tell them apart one code point at a time, behind a letter that stays.
  for (const char32_t cp : code_points) {
    const std::u32string probe{U'a', cp};
    if (ada::idna::map(probe) != U"a") {
      return false;
    }
  }
  return true;
}

// Punycode (RFC 3492): the code points of the part of a label after "xn--", or none
// when it is not valid Punycode. (ada's own decoder refuses some labels its encoder
// writes, such as those whose basic part holds "--".)
std::optional<std::u32string> decode_punycode(std::string_view text) {
  constexpr std::uint32_t base = 36;
  constexpr std::uint32_t tmin = 1;
  constexpr std::uint32_t tmax = 26;
  constexpr std::uint32_t max_code_point = 0x10FFFF;
  const auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / 700 : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + 38);
  };
  const auto digit_of = [](char c) -> std::optional<std::uint32_t> {
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
    return std::nullopt;
  };

  std::u32string out;
  std::size_t pos = 0;
  if (const std::size_t delimiter = text.rfind('-'); delimiter != std::string_view::npos) {
    for (const char c : text.substr(0, delimiter)) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        return std::nullopt;
      }
      out.push_back(static_cast<char32_t>(c));
    }
    pos = delimiter + 1;
  }
  std::uint32_t n = 128;
  std::uint32_t bias = 72;
  std::uint32_t i = 0;
  while (pos < text.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = base;; k += base) {
      if (pos >= text.size()) {
        return std::nullopt;
      }
      const std::optional<std::uint32_t> digit = digit_of(text[pos++]);
      if (!digit || *digit > (UINT32_MAX - i) / w) {
        return std::nullopt;
      }
      i += *digit * w;
      const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
      if (*digit < t) {
        break;
      }
      if (w > UINT32_MAX / (base - t)) {
        return std::nullopt;
      }
      w *= base - t;
    }
    const auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > max_code_point - n) {
      return std::nullopt;
    }
    n += i / points;
    i %= points;
    if (n > max_code_point || (n >= 0xD800 && n <= 0xDFFF)) {
      return std::nullopt;
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

// The Bidi rule (RFC 5893 section 2) that domain-to-ASCII applies to a name holding a
// right-to-left character: ada's IDNA step checks only part of it. `ascii` is the
// name as domain-to-ASCII gave it; its "xn--" labels are decoded back to their Unicode
// form, since only they can hold characters outside ASCII.
bool keeps_bidi_rule(std::string_view ascii) {
  if (ascii.find("xn--") == std::string_view::npos) {
    return true;  // ASCII holds no right-to-left character
  }
  std::u32string name;
  bool first_label = true;
  for (const std::string_view label : split_dots(ascii)) {
    if (!first_label) {
      name.push_back(U'.');
    }
    first_label = false;
    if (label.starts_with("xn--")) {
      const std::optional<std::u32string> decoded = decode_punycode(label.substr(4));
      if (!decoded) {
        return false;
      }
      name += *decoded;
    } else {
      name.append(label.begin(), label.end());
    }
  }

  const auto bidi_class = [](char32_t cp) {
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->bidi_class;
  };
  bool right_to_left_name = false;
  for (const char32_t cp : name) {
    const auto c = bidi_class(cp);
    right_to_left_name = right_to_left_name || c == UTF8PROC_BIDI_CLASS_R || c == UTF8PROC_BIDI_CLASS_AL ||
                         c == UTF8PROC_BIDI_CLASS_AN;
  }
  if (!right_to_left_name) {
    return true;
  }

  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(U'.', start);
    if (end == std::u32string::npos) {
      end = name.size();
    }
    const std::u32string_view label = std::u32string_view(name).substr(start, end - start);
    start = end + 1;
    if (label.empty()) {
      continue;
    }
    const auto first = bidi_class(label.front());
    const bool rtl = first == UTF8PROC_BIDI_CLASS_R || first == UTF8PROC_BIDI_CLASS_AL;
    if (!rtl && first != UTF8PROC_BIDI_CLASS_L) {
      return false;  // a label must start with a letter of a direction
    }
    bool european_digit = false;
    bool arabic_digit = false;
    utf8proc_propval_t last = first;  // the last class other than a non-spacing mark
    for (const char32_t cp : label) {
      const auto c = bidi_class(cp);
      switch (c) {
        case UTF8PROC_BIDI_CLASS_EN: european_digit = true; break;
        case UTF8PROC_BIDI_CLASS_AN: arabic_digit = true; break;
        case UTF8PROC_BIDI_CLASS_L:
          if (rtl) return false;
          break;
        case UTF8PROC_BIDI_CLASS_R:
        case UTF8PROC_BIDI_CLASS_AL:
          if (!rtl) return false;
          break;
        case UTF8PROC_BIDI_CLASS_ES:
        case UTF8PROC_BIDI_CLASS_CS:
        case UTF8PROC_BIDI_CLASS_ET:
        case UTF8PROC_BIDI_CLASS_ON:
        case UTF8PROC_BIDI_CLASS_BN:
        case UTF8PROC_BIDI_CLASS_NSM:
          break;
        default:
          return false;
      }
      if (c != UTF8PROC_BIDI_CLASS_NSM) {
        last = c;
      }
    }
    if (rtl) {
      if (arabic_digit && european_digit) {
        return false;
      }
      if (last != UTF8PROC_BIDI_CLASS_R && last != UTF8PROC_BIDI_CLASS_AL && last != UTF8PROC_BIDI_CLASS_EN &&
          last != UTF8PROC_BIDI_CLASS_AN) {
        return false;
      }
    } else {
      if (arabic_digit) {
        return false;
      }
      if (last != UTF8PROC_BIDI_CLASS_L && last != UTF8PROC_BIDI_CLASS_EN) {
        return false;
      }
    }
  }
  return true;
}

// Whether a domain's ASCII form, read again as a domain, stays what it is. ada writes some
// "xn--" labels that its own reading then refuses (a name such as "üxn--a" becomes
// "xn--xn--a-jva", whose Punycode part holds "--"). Such a host could never be read back,
// for instance as the proxy address of a route step, so it is refused at once.
bool ascii_reads_back(std::string_view ascii) {
  if (ascii.find("xn--") == std::string_view::npos) {
    return true;  // only a Punycode label can come back otherwise
  }
  return ada::idna::to_ascii(ascii) == ascii;
}

// Whether a domain's ASCII form keeps the Bidi rule and reads back as itself.
bool domain_is_sound(std::string_view ascii) { return keeps_bidi_rule(ascii) && ascii_reads_back(ascii); }

std::expected<UrlHost, UrlError> parse_special_host(std::string_view input) {
  if (input.empty()) {
    return std::unexpected(UrlError::EmptyHost);
  }
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return std::unexpected(UrlError::InvalidIpv6Address);
    }
    const auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) {
      return std::unexpected(UrlError::InvalidIpv6Address);
    }
    return UrlHost{*v6};
  }
  const std::string domain = unicode::to_valid_utf8_lossy(percent_decode(input));
  if (maps_to_nothing(domain)) {
    return std::unexpected(UrlError::EmptyHost);
  }
  // Domain to ASCII: UTS #46 processing (empty on failure), then the code points a
  // domain may not hold; both are failures of the international-name step.
  std::string ascii = ada::idna::to_ascii(domain);
  if (ascii.empty()) {
    return std::unexpected(UrlError::IdnaError);
  }
  for (const char c : ascii) {
    if (is_forbidden_domain_code_point(c)) {
      return std::unexpected(UrlError::IdnaError);
    }
  }
  if (!domain_is_sound(ascii)) {
    return std::unexpected(UrlError::IdnaError);
  }
  if (ends_in_a_number(ascii)) {
    const auto v4 = parse_ipv4_host(ascii);
    if (!v4) {
      return std::unexpected(UrlError::InvalidIpv4Address);
    }
    return UrlHost{*v4};
  }
  return UrlHost{std::move(ascii)};
}

// The host of a scheme without special rules: an IPv6 literal in brackets, or an
// opaque text without the forbidden host code points. Only the failure matters here.
std::optional<UrlError> opaque_host_failure(std::string_view input) {
  if (input.starts_with('[')) {
    if (input.size() < 2 || input.back() != ']' ||
        !parse_ipv6(input.substr(1, input.size() - 2))) {
      return UrlError::InvalidIpv6Address;
    }
    return std::nullopt;
  }
  for (const char c : input) {
    if (is_forbidden_host_code_point(c)) {
      return UrlError::InvalidDomainCharacter;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Why a parse failed.
//
// Without a base URL the parser can fail in only a few places: a missing scheme, an
// empty host where one is required, a host the host parser refuses, and a port that
// is not a number up to 65535. This walks the input through the parser's states up
// to the authority and reports the first of those it meets, in the parser's order.
//
// Never produced by a parse without base: "relative URL with a cannot-be-a-base base"
// (it needs a base URL) and "a cannot-be-a-base URL doesn't have a host to set" (a
// setter's failure, not a parser's).

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<UrlError> host_failure(std::string_view host, bool special) {
  if (special) {
    const auto parsed = parse_special_host(host);
    if (!parsed) {
      return parsed.error();
    }
    return std::nullopt;
  }
  return opaque_host_failure(host);
}

std::optional<UrlError> port_failure(std::string_view port) {
  for (const char c : port) {
    if (!is_ascii_digit(c)) {
      return UrlError::InvalidPort;
    }
  }
  std::size_t digits = port.find_first_not_of('0');
  if (digits != std::string_view::npos && port.size() - digits > 5) {
    return UrlError::InvalidPort;
  }
  unsigned value = 0;
  if (digits != std::string_view::npos) {
    std::from_chars(port.data() + digits, port.data() + port.size(), value);
  }
  if (value > 65535) {
    return UrlError::InvalidPort;
  }
  return std::nullopt;
}

// `rest` is everything after "scheme://" (special schemes: after any run of slashes).
std::optional<UrlError> authority_failure(std::string_view rest, bool special) {
  const std::string_view delimiters = special ? "/?#\\" : "/?#";
  std::string_view authority = rest.substr(0, rest.find_first_of(delimiters));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) {
      return UrlError::EmptyHost;
    }
  }
  // The host ends at the first ':' outside square brackets.
  bool inside_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const char c = authority[i];
    if (c == '[') {
      inside_brackets = true;
    } else if (c == ']') {
      inside_brackets = false;
    } else if (c == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  if (colon != std::string_view::npos) {
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) {
      return UrlError::EmptyHost;
    }
    if (auto e = host_failure(host, special)) {
      return e;
    }
    return port_failure(authority.substr(colon + 1));
  }
  if (authority.empty()) {
    return special ? std::optional{UrlError::EmptyHost} : std::nullopt;
  }
  return host_failure(authority, special);
}

constexpr bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

std::optional<UrlError> file_host_failure(std::string_view rest) {
  const std::string_view host = rest.substr(0, rest.find_first_of("/\\?#"));
  if (host.empty() || is_windows_drive_letter(host)) {
    return std::nullopt;
  }
  return host_failure(host, true);
}

std::optional<UrlError> find_parse_failure(std::string_view input) {
  // The parser's own clean-up: outer C0 controls and spaces go, and so does every
  // tab and newline.
  while (!input.empty() && is_c0_control_or_space(input.front())) {
    input.remove_prefix(1);
  }
  while (!input.empty() && is_c0_control_or_space(input.back())) {
    input.remove_suffix(1);
  }
  std::string text;
  text.reserve(input.size());
  for (const char c : input) {
    if (!is_tab_or_newline(c)) {
      text.push_back(c);
    }
  }

  if (text.empty() || !is_ascii_alpha(text.front())) {
    return UrlError::RelativeUrlWithoutBase;
  }
  std::size_t end = 1;
  while (end < text.size() &&
         (is_ascii_alnum(text[end]) || text[end] == '+' || text[end] == '-' || text[end] == '.')) {
    ++end;
  }
  if (end == text.size() || text[end] != ':') {
    return UrlError::RelativeUrlWithoutBase;
  }
  std::string scheme = text.substr(0, end);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  std::string_view rest = std::string_view(text).substr(end + 1);
  const auto is_slash = [](char c) { return c == '/' || c == '\\'; };

  if (scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      return file_host_failure(rest.substr(2));
    }
    return std::nullopt;
  }
  if (is_special_scheme(scheme)) {
    while (!rest.empty() && is_slash(rest.front())) {
      rest.remove_prefix(1);
    }
    return authority_failure(rest, true);
  }
  if (rest.starts_with("//")) {
    return authority_failure(rest.substr(2), false);
  }
  return std::nullopt;
}

// Whether the domain of a URL that ada accepted passes `check` (ada checks the Bidi rule
// only in part). Only a special URL's host is a domain; an opaque host is not checked.
bool host_domain_passes(const ada::url_aggregator& url, bool (*check)(std::string_view)) {
  if (!url.is_special() || !url.has_hostname() || url.host_type != ada::url_host_type::DEFAULT) {
    return true;
  }
  return check(url.get_hostname());
}

// Whether a byte count reaches 4 GiB (written so that it also compiles cleanly
// where size_t has 32 bits).
bool exceeds_four_gib(std::size_t size) { return (static_cast<std::uint64_t>(size) >> 32) != 0; }

}  // namespace

std::string_view to_string(UrlError e) {
  switch (e) {
    case UrlError::EmptyHost:
      return "empty host";
    case UrlError::IdnaError:
      return "invalid international domain name";
    case UrlError::InvalidPort:
      return "invalid port number";
    case UrlError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case UrlError::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case UrlError::SetHostOnCannotBeABaseUrl:
      return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case UrlError::Overflow:
      return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

std::expected<UrlHost, UrlError> parse_url_host(std::string_view text) {
  return parse_special_host(text);
}

struct Url::Impl {
  ada::url_aggregator url;
};

Url::Url(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Url::Url(const Url& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Url& Url::operator=(const Url& other) {
  if (this != &other) {
    impl_ = std::make_unique<Impl>(*other.impl_);
  }
  return *this;
}
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

std::expected<Url, UrlError> Url::parse(std::string_view text) {
  if (exceeds_four_gib(text.size())) {
    return std::unexpected(UrlError::Overflow);
  }
  std::string repaired;
  if (!is_ascii(text)) {
    repaired = unicode::to_valid_utf8_lossy(text);
    text = repaired;
  }
  auto parsed = ada::parse<ada::url_aggregator>(text);
  if (!parsed) {
    // The walk finds every failure of the parser proper; ada also refuses a URL whose
    // serialisation outgrows its 32-bit offsets, which is the size limit again.
    return std::unexpected(find_parse_failure(text).value_or(UrlError::Overflow));
  }
  if (!host_domain_passes(*parsed, domain_is_sound)) {
    return std::unexpected(UrlError::IdnaError);
  }
  return Url(std::make_unique<Impl>(Impl{std::move(*parsed)}));
}

std::string_view Url::href() const { return impl_->url.get_href(); }

std::string_view Url::scheme() const {
  std::string_view protocol = impl_->url.get_protocol();
  if (protocol.ends_with(':')) {
    protocol.remove_suffix(1);
  }
  return protocol;
}

std::string_view Url::username() const { return impl_->url.get_username(); }
std::string_view Url::password() const { return impl_->url.get_password(); }

std::string_view Url::host_text() const {
  if (!impl_->url.has_hostname()) {
    return {};
  }
  return impl_->url.get_hostname();
}

std::optional<UrlHost> Url::host() const {
  if (!impl_->url.has_hostname()) {
    return std::nullopt;
  }
  const std::string_view text = impl_->url.get_hostname();
  switch (impl_->url.host_type) {
    case ada::url_host_type::IPV4:
      if (const auto v4 = parse_ipv4(text)) {
        return UrlHost{*v4};
      }
      break;
    case ada::url_host_type::IPV6:
      if (text.size() >= 2) {
        if (const auto v6 = parse_ipv6(text.substr(1, text.size() - 2))) {
          return UrlHost{*v6};
        }
      }
      break;
    case ada::url_host_type::DEFAULT:
      break;
  }
  return UrlHost{std::string(text)};
}

std::optional<std::uint16_t> Url::port() const {
  if (!impl_->url.has_port()) {
    return std::nullopt;
  }
  const std::string_view digits = impl_->url.get_port();
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

namespace {

// Runs a setter on a copy and keeps the copy only when the setter succeeds: ada leaves
// a URL whose host setter failed marked invalid, and a later host setter on it then
// drops the port it was given.
template <typename Setter>
bool set_or_keep(ada::url_aggregator& url, std::string_view value, Setter setter) {
  ada::url_aggregator copy = url;
  if (!(copy.*setter)(unicode::to_valid_utf8_lossy(value))) {
    return false;
  }
  url = std::move(copy);
  return true;
}

}  // namespace

bool Url::set_username(std::string_view v) {
  return set_or_keep(impl_->url, v, &ada::url_aggregator::set_username);
}
bool Url::set_password(std::string_view v) {
  return set_or_keep(impl_->url, v, &ada::url_aggregator::set_password);
}
bool Url::set_host(std::string_view v) {
  ada::url_aggregator copy = impl_->url;
  if (!copy.set_host(unicode::to_valid_utf8_lossy(v)) || !host_domain_passes(copy, keeps_bidi_rule)) {
    return false;
  }
  impl_->url = std::move(copy);
  return true;
}
bool Url::set_pathname(std::string_view v) {
  return set_or_keep(impl_->url, v, &ada::url_aggregator::set_pathname);
}
void Url::set_search(std::string_view v) { impl_->url.set_search(unicode::to_valid_utf8_lossy(v)); }
void Url::set_hash(std::string_view v) { impl_->url.set_hash(unicode::to_valid_utf8_lossy(v)); }

}  // namespace corvane
