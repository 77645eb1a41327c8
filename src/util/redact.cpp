#include "util/redact.h"

#include <algorithm>
#include <cstdint>
#include <format>
#include <limits>
#include <vector>

#include "util/ip.h"
#include "util/unicode.h"

namespace corvane {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// "%3A" with either case of the letter, at `pos`.
bool encoded_colon_at(std::string_view text, std::size_t pos) {
  return pos + 3 <= text.size() && text[pos] == '%' && text[pos + 1] == '3' &&
         (text[pos + 2] == 'A' || text[pos + 2] == 'a');
}

std::size_t find_encoded_colon(std::string_view text) {
  for (std::size_t pos = text.find('%'); pos != npos; pos = text.find('%', pos + 1)) {
    if (encoded_colon_at(text, pos)) return pos;
  }
  return npos;
}

bool holds_separator(std::string_view text) { return find_credential_separator(text).found; }

// A sorted list of positions, searched by bisection. `Index` is 32 bits for every text
// below 4 GiB, which halves the memory the lists take.
//
// The searches of one masking pass mostly move forward through the text, so each search
// starts from where the previous one ended: it doubles its step until it has bracketed
// the answer, then bisects that bracket. That costs O(log d) for a distance d from the
// previous answer, and never more than O(log n).
template <class Index>
class Positions {
 public:
  void add(std::size_t pos) { items_.push_back(static_cast<Index>(pos)); }

  // The first position at or after `from`, or npos.
  std::size_t first_from(std::size_t from) {
    const std::size_t i = lower_bound(from);
    return i == items_.size() ? npos : items_[i];
  }

  // The last position before `before`, or npos.
  std::size_t last_before(std::size_t before) {
    const std::size_t i = lower_bound(before);
    return i == 0 ? npos : items_[i - 1];
  }

  const std::vector<Index>& items() const { return items_; }

 private:
  // The index of the first item not below `value`.
  std::size_t lower_bound(std::size_t value) {
    const std::size_t n = items_.size();
    std::size_t low = 0;   // every item before `low` is below `value`
    std::size_t high = n;  // the answer is at most `high`
    if (hint_ < n && items_[hint_] < value) {
      low = hint_ + 1;
      std::size_t step = 1;
      while (low + step - 1 < n && items_[low + step - 1] < value) {
        low += step;
        step *= 2;
      }
      high = std::min(low + step - 1, n);
    } else {
      high = hint_;
      std::size_t step = 1;
      while (high >= step && items_[high - step] >= value) {
        high -= step;
        step *= 2;
      }
      low = high >= step ? high - step + 1 : 0;
    }
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (items_[mid] < value) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    hint_ = low;
    return low;
  }

  std::vector<Index> items_;
  std::size_t hint_ = 0;
};

// Everything redact_userinfo needs to know about a text, gathered in one scan.
template <class Index>
struct Landmarks {
  Positions<Index> ats;
  Positions<Index> breaks;          // tab, line feed, space: where a segment ends
  Positions<Index> returns;         // carriage returns
  Positions<Index> double_slashes;  // the start of every "//"
  Positions<Index> colons;
  Positions<Index> encoded_colons;  // the start of every "%3A"
  Positions<Index> scheme_marks;    // the start of every "://"

  explicit Landmarks(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      switch (text[i]) {
        case '@':
          ats.add(i);
          break;
        case '\t':
        case '\n':
        case ' ':
          breaks.add(i);
          break;
        case '\r':
          returns.add(i);
          break;
        case ':':
          colons.add(i);
          if (text.substr(i, 3) == "://") scheme_marks.add(i);
          break;
        case '/':
          if (i + 1 < text.size() && text[i + 1] == '/') double_slashes.add(i);
          break;
        case '%':
          if (encoded_colon_at(text, i)) encoded_colons.add(i);
          break;
        default:
          break;
      }
    }
  }

  // Whether an '@' at `at` ends a user-information part although another '@' follows at
  // `next`: only when a break, a carriage return or a "//" lies strictly between them.
  // Otherwise the first '@' is taken to belong to a password that the later one closes.
  bool closes_before(std::size_t at, std::size_t next) {
    return breaks.first_from(at + 1) < next || returns.first_from(at + 1) < next ||
           double_slashes.first_from(at + 1) < next - 1;  // npos never compares below
  }
};

// The masking itself; see redact_userinfo.
template <class Index>
std::string mask_userinfo(std::string_view text) {
  Landmarks<Index> marks(text);
  const std::vector<Index>& ats = marks.ats.items();

  std::string out;
  std::size_t done = 0;  // text[0, done) is in `out` already
  for (std::size_t i = 0; i < ats.size(); ++i) {
    const std::size_t at = ats[i];
    if (i + 1 < ats.size() && !marks.closes_before(at, ats[i + 1])) continue;

    // The user information starts after the last break, or after what is already out.
    std::size_t start = done;
    if (const std::size_t brk = marks.breaks.last_before(at); brk != npos) start = std::max(start, brk + 1);

    // Past "scheme://", unless the text before "://" holds a credential separator: then
    // the part from `start` is taken as user information, so the earliest separator is used.
    std::size_t user = start;
    if (const std::size_t scheme = marks.scheme_marks.first_from(start); scheme != npos && scheme + 3 <= at) {
      const bool separator_before =
          marks.colons.first_from(start) < scheme || marks.encoded_colons.first_from(start) < scheme;
      if (!separator_before) user = scheme + 3;
    }

    const std::size_t colon = marks.colons.first_from(user);
    const std::size_t encoded = marks.encoded_colons.first_from(user);
    const bool colon_ok = colon != npos && colon < at;
    const bool encoded_ok = encoded != npos && encoded + 3 <= at;
    if (!colon_ok && !encoded_ok) continue;  // a user name alone stays visible

    const std::size_t keep_until = (colon_ok && (!encoded_ok || colon < encoded)) ? colon + 1 : encoded + 3;
    if (out.empty()) out.reserve(text.size() + 16);
    out.append(text.substr(done, keep_until - done));
    out += "***";
    done = at;
  }
  if (done == 0) return std::string(text);
  out.append(text.substr(done));
  return out;
}

// The segments of a text split at every tab, line feed and space (a run of them gives
// empty segments); `next` is where the following one starts.
bool next_segment(std::string_view text, std::size_t& next, std::string_view& segment) {
  if (next > text.size()) return false;
  const std::size_t end = text.find_first_of("\t\n ", next);
  segment = text.substr(next, end == npos ? npos : end - next);
  next = end == npos ? text.size() + 1 : end + 1;
  return true;
}

bool is_ipv6_text(std::string_view text) { return parse_ipv6(text).has_value(); }

// An optional '-' and at least one ASCII digit, nothing else.
bool looks_like_port(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

CredentialSeparator find_credential_separator(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t encoded = find_encoded_colon(text);
  if (colon == npos && encoded == npos) return {};
  if (encoded == npos || (colon != npos && colon < encoded)) return {true, colon + 1};
  return {true, encoded + 3};
}

std::string_view strip_scheme(std::string_view text) {
  const std::size_t mark = text.find("://");
  if (mark == npos || holds_separator(text.substr(0, mark))) return text;
  return text.substr(mark + 3);
}

std::string redact_userinfo(std::string_view text) {
  if (text.find('@') == npos) return std::string(text);
  if (text.size() < std::numeric_limits<std::uint32_t>::max()) return mask_userinfo<std::uint32_t>(text);
  return mask_userinfo<std::size_t>(text);
}

bool may_hold_credentials(std::string_view text) {
  std::string_view rest = strip_scheme(text);
  if (const std::size_t at = rest.rfind('@'); at != npos) rest.remove_prefix(at + 1);
  if (const std::size_t cut = rest.find_first_of("/?#"); cut != npos && cut > 0) rest = rest.substr(0, cut);
  rest = unicode::trim_white_space(rest);
  if (is_ipv6_text(rest)) return false;
  if (const std::size_t colon = rest.rfind(':'); colon != npos && looks_like_port(rest.substr(colon + 1))) {
    rest = rest.substr(0, colon);
  }
  if (rest.size() >= 2 && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
  if (is_ipv6_text(rest)) return false;
  return holds_separator(rest);
}

std::string withheld_form(std::string_view text) {
  return std::format("<{} characters, withheld: it may hold a user:password fragment>", unicode::count_chars(text));
}

std::size_t earliest_password_start(std::string_view text, std::size_t before) {
  bool scheme_seen = false;  // the current word has had its "://"
  for (std::size_t pos = 0; pos < text.size() && pos < before;) {
    const std::size_t start = pos;
    const char32_t cp = unicode::decode(text, pos);
    if (cp == ' ' || cp == '\t' || cp == '\n') {
      scheme_seen = false;
    } else if (cp == ':') {
      // The first "://" of a word ends a scheme name; any other ':' is a separator.
      if (scheme_seen || text.substr(start, 3) != "://") return start + 1;
      scheme_seen = true;
      pos = start + 3;
    } else if (encoded_colon_at(text, start)) {
      return start + 3;
    }
  }
  return npos;
}

std::string mask_passwords(std::string_view text) {
  std::string masked = redact_userinfo(text);
  if (const std::size_t last_at = masked.rfind('@'); last_at != npos) {
    const std::size_t from = earliest_password_start(masked, last_at);
    if (from != npos) masked.replace(from, last_at - from, "***");
  }
  return masked;
}

std::string redact(std::string_view text) {
  std::string masked = redact_userinfo(text);
  const std::string_view m = masked;
  if (may_hold_credentials(m)) return withheld_form(m);

  // A part without an '@' may be a user name and a password written without a host.
  std::string_view segment;
  for (std::size_t next = 0; next_segment(m, next, segment);) {
    if (segment.find('@') == npos && may_hold_credentials(segment)) return withheld_form(m);
  }

  // A password may hold blanks, '@', "//" and separators, so any text from the first place
  // a password could begin up to the last '@' may belong to one. Masking must have turned
  // all of it into one "***"; otherwise part of a password may still show (a blank or a
  // "//" ended the masked part early, or two user informations stand in one value).
  if (const std::size_t last_at = m.rfind('@'); last_at != npos) {
    const std::size_t from = earliest_password_start(m, last_at);
    if (from != npos && m.substr(from, last_at - from) != "***") return withheld_form(m);
  }
  return masked;
}

}  // namespace corvane
