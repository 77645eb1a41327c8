#include "util/debug.h"

#include <utf8proc.h>

#include <format>

#include "util/unicode.h"

namespace corvane::debug {
namespace {

// Characters that would be invisible, ambiguous or would combine with the quote: the
// categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs (the space aside), and Grapheme_Extend.
bool needs_escape(char32_t cp) {
  // The plain space is in Zs but stays readable, so it is copied as it is.
  if (cp == U' ') return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return true;
    default:
      return unicode::is_grapheme_extend(cp);
  }
}

// Appends '.' and the remainder as a fraction of exactly `places` digits with trailing zeros cut:
// 500000000 with 9 places gives "500000000", cut to ".5", while 1 gives ".000000001". A zero
// remainder appends nothing, so whole values carry no point.
void append_decimal_fraction(std::string& out, std::uint64_t remainder, int places) {
  if (remainder == 0) return;
  std::string digits = std::format("{:0{}}", remainder, places);
  // The remainder is nonzero, so some digit is nonzero and find_last_not_of never yields npos
  // here.
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = unicode::decode(text, pos);
    switch (cp) {
      // Each continue moves on to the next code point of the while loop; the default's break only
      // leaves the switch, reaching the general escape test below.
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (needs_escape(cp)) {
      out += std::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      unicode::append_utf8(out, cp);  // an ill-formed byte sequence comes out as U+FFFD
    }
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  // Sized for the usual case of no escapes plus the two quotes; escapes only make the string grow
  // further.
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string duration_text(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  std::string out;
  // A negative duration cannot come from the system's own timers; it is still rendered
  // as its magnitude with a sign rather than as garbage.
  if (count < 0) out += '-';
  // Negating in unsigned arithmetic keeps the most negative count correct: its magnitude 2^63 fits
  // in uint64, where -count would overflow.
  const std::uint64_t ns = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

  struct Unit {
    std::uint64_t size;
    int places;
    std::string_view name;
  };
  constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}, {1, 0, "ns"}};
  for (const Unit& unit : units) {
    // The first unit no larger than the value wins, and the nanosecond entry is always taken so
    // zero prints "0ns". Example: 1500000000 ns gives 1 whole second with remainder 500000000, so
    // "1.5s"; 250000000 ns falls to milliseconds, "250ms".
    if (ns >= unit.size || unit.size == 1) {
      out += std::to_string(ns / unit.size);
      append_decimal_fraction(out, ns % unit.size, unit.places);
      out += unit.name;
      break;
    }
  }
  return out;
}

std::string wall_time(WallTime t) {
  return record("SystemTime", {{"tv_sec", std::to_string(t.seconds)}, {"tv_nsec", std::to_string(t.nanoseconds)}});
}

std::string record(std::string_view name, std::initializer_list<Field> fields) {
  std::string out(name);
  if (fields.size() == 0) return out;
  out += " { ";
  bool first = true;
  for (const Field& field : fields) {
    if (!first) out += ", ";
    first = false;
    out += field.name;
    out += ": ";
    out += field.value;
  }
  out += " }";
  return out;
}

std::string tuple(std::string_view name, std::initializer_list<std::string> parts) {
  std::string out(name);
  if (parts.size() == 0) return out;
  out += '(';
  bool first = true;
  for (const std::string& part : parts) {
    if (!first) out += ", ";
    first = false;
    out += part;
  }
  out += ')';
  return out;
}

std::string pair(std::string_view a, std::string_view b) {
  std::string out = "(";
  out += a;
  out += ", ";
  out += b;
  out += ')';
  return out;
}

}  // namespace corvane::debug
