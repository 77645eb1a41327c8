/*
 * Implements weekdayRange, dateRange and timeRange over arguments already turned into text. Each
 * function passes its arguments through take_arguments, which drops a trailing "GMT" and chooses
 * UTC, then parses them with parse_weekday, parse_date_value or parse_pac_number and compares the
 * results with one pac_clock reading. in_range wraps when a range ends below its start.
 * Multi-field dates and times are compared as single integer keys (year*10000+month*100+day, or
 * seconds of the day), and a key that overflows makes the answer false.
 */
#include "pac/pac_date_time.h"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "pac/hostfn.h"
#include "pac/pac_clock.h"
#include "util/ascii.h"
#include "util/unicode.h"

namespace corvane::pac {
namespace {

constexpr std::array<std::string_view, 12> kMonths{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kWeekdays{"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

template <std::size_t N>
std::optional<std::int64_t> find_name(const std::array<std::string_view, N>& names, std::string_view text,
                                      std::int64_t first) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  // Only exactly three bytes after trimming can match; e.g. " feb " with first 1 gives 2.
  if (trimmed.size() != 3) return std::nullopt;
  const std::string upper = unicode::ascii_upper(trimmed);
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == upper) return first + static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

bool is_gmt(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  return trimmed.size() == 3 && unicode::ascii_iequals(trimmed, "GMT");
}

// The arguments the function reads, and whether the clock is read in UTC.
struct Intake {
  std::span<const std::string> args;
  bool utc = false;
};

// A call with more than seven arguments never gets here (see answer_before_conversion);
// with eight or more, no count the functions read could remain anyway.
std::optional<Intake> take_arguments(std::span<const std::string> args) {
  Intake in{args, false};
  // Only the last argument is checked; ("MON","FRI","gmt") becomes ("MON","FRI") read in UTC, and
  // a lone "GMT" leaves no arguments.
  if (!args.empty() && is_gmt(args.back())) {
    in.args = args.first(args.size() - 1);
    in.utc = true;
  }
  return in;
}

// Whether v lies from a to b, both included; a range whose end is below its start wraps.
constexpr bool in_range(std::int64_t v, std::int64_t a, std::int64_t b) {
  // E.g. a weekday range FRI..MON is (5, 1): Sunday 0 passes through v <= 1, Wednesday 3 fails
  // both tests.
  return a <= b ? (a <= v && v <= b) : (v >= a || v <= b);
}

// a * m + b, or none on overflow.
std::optional<std::int64_t> mul_add(std::int64_t a, std::int64_t m, std::int64_t b) {
  std::int64_t product = 0;
  std::int64_t sum = 0;
  // The addition is only tried when the multiplication did not overflow.
  if (__builtin_mul_overflow(a, m, &product) || __builtin_add_overflow(product, b, &sum)) return std::nullopt;
  return sum;
}

bool is_word_number(std::string_view body) {
  const std::string upper = unicode::ascii_upper(body);
  // The sign is already removed, so "-Infinity" is caught here too.
  return upper == "INF" || upper == "INFINITY" || upper == "NAN";
}

// Checks the decimal syntax of `text` (sign already removed) and gives the power of ten
// of its leading digit, saturated; an all-zero number gives a very small one.
std::optional<std::int64_t> decimal_magnitude(std::string_view text) {
  std::size_t pos = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  // Stands for an all-zero number; no exponent is ever added to it, so it stays far below zero.
  std::int64_t magnitude = std::numeric_limits<std::int64_t>::min() / 2;
  bool nonzero_seen = false;
  std::int64_t leading_frac_zeros = 0;
  // Counts integer digits from the first nonzero one, so the result is one above the power of ten:
  // "0123" gives 3, and anything of at least 1 gives a value above 0.
  while (pos < text.size() && ascii::is_digit(text[pos])) {
    if (nonzero_seen || text[pos] != '0') {
      if (!nonzero_seen) magnitude = 0;
      nonzero_seen = true;
      ++magnitude;
    }
    ++int_digits;
    ++pos;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && ascii::is_digit(text[pos])) {
      if (!nonzero_seen) {
        if (text[pos] != '0') {
          nonzero_seen = true;
          // E.g. "0.005" has two leading zeros and gives -2, one above its power -3.
          magnitude = -leading_frac_zeros;
        } else {
          ++leading_frac_zeros;
        }
      }
      ++frac_digits;
      ++pos;
    }
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      negative = text[pos] == '-';
      ++pos;
    }
    const std::size_t exp_start = pos;
    std::int64_t exponent = 0;
    // The exponent stops growing at the cap, so adding it to the magnitude cannot overflow; the
    // remaining digits are still consumed.
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    while (pos < text.size() && ascii::is_digit(text[pos])) {
      if (exponent < kCap) exponent = exponent * 10 + (text[pos] - '0');
      ++pos;
    }
    // "1e" and "1e-" have no exponent digits and are rejected.
    if (pos == exp_start) return std::nullopt;
    if (nonzero_seen) magnitude += negative ? -exponent : exponent;
  }
  // Trailing text such as "12abc" or "0x10" is rejected here.
  if (pos != text.size()) return std::nullopt;
  return magnitude;
}

enum class DateKind { Day, Month, Year };
struct DateValue {
  DateKind kind;
  std::int64_t value;
};

std::optional<DateValue> parse_date_value(std::string_view text) {
  // Month names are tried first; numbers 1..31 are days and 1000 or more are years, so "0", "-3"
  // and "32".."999" read as nothing.
  if (const std::optional<std::int64_t> m = parse_month(text)) return DateValue{DateKind::Month, *m};
  const std::optional<std::int64_t> n = parse_pac_number(text);
  if (!n) return std::nullopt;
  if (*n >= 1 && *n <= 31) return DateValue{DateKind::Day, *n};
  if (*n >= 1000) return DateValue{DateKind::Year, *n};
  return std::nullopt;
}

template <std::size_t N>
bool kinds_are(const std::vector<DateValue>& v, const std::array<DateKind, N>& kinds) {
  if (v.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (v[i].kind != kinds[i]) return false;
  }
  return true;
}

std::int64_t field_of(const PacClockReading& now, DateKind kind) {
  switch (kind) {
    case DateKind::Day:
      return now.day;
    case DateKind::Month:
      return now.month;
    case DateKind::Year:
      return now.year;
  }
  return 0;
}

// E.g. March 2024 gives 202403, so the keys sort the same way the months fall in time.
std::optional<std::int64_t> month_year_key(std::int64_t month, std::int64_t year) { return mul_add(year, 100, month); }

std::optional<std::int64_t> date_key(std::int64_t day, std::int64_t month, std::int64_t year) {
  // E.g. 15 March 2024 gives 20240315.
  const std::optional<std::int64_t> ym = mul_add(year, 100, month);
  if (!ym) return std::nullopt;
  return mul_add(*ym, 100, day);
}

bool range_of_keys(std::optional<std::int64_t> today, std::optional<std::int64_t> from,
                   std::optional<std::int64_t> to) {
  // A key lost to overflow, including the current one, makes the whole test false.
  return today && from && to && in_range(*today, *from, *to);
}

}  // namespace

std::optional<std::int64_t> parse_month(std::string_view text) { return find_name(kMonths, text, 1); }

std::optional<std::int64_t> parse_weekday(std::string_view text) { return find_name(kWeekdays, text, 0); }

std::optional<std::int64_t> parse_pac_number(std::string_view text) {
  std::string_view body = unicode::trim_white_space(text);
  bool negative = false;
  // The sign is removed here because from_chars accepts no leading plus.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // from_chars would read these words as infinite or NaN values, so they are turned away first.
  if (is_word_number(body)) return std::nullopt;  // read, but never finite
  const std::optional<std::int64_t> magnitude = decimal_magnitude(body);
  if (!magnitude) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // A magnitude above 0 means the text is at least 1: "1e400" (magnitude 401) is infinite, while
  // "1e-400" (magnitude -399) becomes 0.
  if (ec == std::errc::result_out_of_range) {
    // Too large is infinite; too small is a value that rounds to zero.
    if (*magnitude > 0) return std::nullopt;
    value = 0;
  } else if (ec != std::errc{} || end != body.data() + body.size()) {
    return std::nullopt;
  }
  if (negative) value = -value;

  constexpr double kTwo63 = 9223372036854775808.0;
  // 2^63 is exact as a double; values in range are truncated toward zero, e.g. -2.7 gives -2.
  if (value >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (value < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

bool weekday_range(std::span<const std::string> args, const PacPolicy& policy) {
  const std::optional<Intake> in = take_arguments(args);
  // One weekday tests a single day, since last then equals first.
  if (!in || in->args.empty() || in->args.size() > 2) return false;
  const std::optional<std::int64_t> first = parse_weekday(in->args[0]);
  if (!first) return false;
  std::optional<std::int64_t> last = first;
  if (in->args.size() == 2) {
    last = parse_weekday(in->args[1]);
    if (!last) return false;
  }
  return in_range(pac_clock(policy, in->utc).weekday, *first, *last);
}

bool date_range(std::span<const std::string> args, const PacPolicy& policy) {
  const std::optional<Intake> in = take_arguments(args);
  if (!in) return false;
  std::vector<DateValue> v;
  // Any argument that does not parse makes the whole answer false.
  v.reserve(in->args.size());
  for (const std::string& a : in->args) {
    const std::optional<DateValue> d = parse_date_value(a);
    if (!d) return false;
    v.push_back(*d);
  }
  using enum DateKind;
  // Only 1, 2, 4 or 6 values form a known shape; 3 or 5 answer false.
  switch (v.size()) {
    case 1: {
      const PacClockReading now = pac_clock(policy, in->utc);
      // A single value is compared with the matching field of today: "15" with the day, "2024"
      // with the year, "MAR" with the month.
      return field_of(now, v[0].kind) == v[0].value;
    }
    case 2: {
      // Both ends must be the same kind; ("DEC","FEB") wraps over the year end.
      if (v[0].kind != v[1].kind) return false;
      const PacClockReading now = pac_clock(policy, in->utc);
      return in_range(field_of(now, v[0].kind), v[0].value, v[1].value);
    }
    case 4: {
      if (kinds_are(v, std::array{Day, Month, Day, Month})) {
        const PacClockReading now = pac_clock(policy, in->utc);
        // Keys are month*100+day: 20 DEC to 5 JAN is 1220..105, which wraps, so 1 January (101) is
        // inside.
        return in_range(now.month * 100 + now.day, v[1].value * 100 + v[0].value, v[3].value * 100 + v[2].value);
      }
      if (kinds_are(v, std::array{Month, Year, Month, Year})) {
        const PacClockReading now = pac_clock(policy, in->utc);
        // Each key is year*100+month, so the range spans whole months from the first through the
        // last.
        return range_of_keys(month_year_key(now.month, now.year), month_year_key(v[0].value, v[1].value),
                             month_year_key(v[2].value, v[3].value));
      }
      return false;
    }
    case 6: {
      // Six values are only read as day, month, year twice.
      if (!kinds_are(v, std::array{Day, Month, Year, Day, Month, Year})) return false;
      const PacClockReading now = pac_clock(policy, in->utc);
      return range_of_keys(date_key(now.day, now.month, now.year), date_key(v[0].value, v[1].value, v[2].value),
                           date_key(v[3].value, v[4].value, v[5].value));
    }
    default:
      return false;
  }
}

bool time_range(std::span<const std::string> args, const PacPolicy& policy) {
  const std::optional<Intake> in = take_arguments(args);
  if (!in) return false;
  std::vector<std::int64_t> n;
  n.reserve(in->args.size());
  for (const std::string& a : in->args) {
    const std::optional<std::int64_t> value = parse_pac_number(a);
    if (!value) return false;
    n.push_back(*value);
  }
  // h * 3600 + m * 60 + s, each operation checked; none on overflow.
  const auto seconds_of = [](std::int64_t h, std::int64_t m, std::int64_t s) -> std::optional<std::int64_t> {
    std::int64_t hs = 0;
    std::int64_t ms = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(h, 3600, &hs) || __builtin_mul_overflow(m, 60, &ms) ||
        __builtin_add_overflow(hs, ms, &sum) || __builtin_add_overflow(sum, s, &sum)) {
      return std::nullopt;
    }
    return sum;
  };
  switch (n.size()) {
    case 1:
      return pac_clock(policy, in->utc).hour == n[0];
    case 2: {
      const std::int64_t hour = pac_clock(policy, in->utc).hour;
      // Unlike the other forms this does not wrap: (22, 2) is never true.
      return n[0] <= hour && hour <= n[1];
    }
    case 4: {
      const PacClockReading now = pac_clock(policy, in->utc);
      // The end minute counts in full through second 59: (9,0,17,30) spans 32400..63059.
      return range_of_keys(seconds_of(now.hour, now.minute, now.second), seconds_of(n[0], n[1], 0),
                           seconds_of(n[2], n[3], 59));
    }
    case 6: {
      const PacClockReading now = pac_clock(policy, in->utc);
      // Exact seconds at both ends, and in_range wraps over midnight when the end is below the
      // start.
      return range_of_keys(seconds_of(now.hour, now.minute, now.second), seconds_of(n[0], n[1], n[2]),
                           seconds_of(n[3], n[4], n[5]));
    }
    default:
      return false;
  }
}

}  // namespace corvane::pac
