// The debug rendering rules that every model type follows, and the duration text.
//
// A record is `Name { field: value, other: value }`, a variant with unnamed parts is
// `Name(a, b)`, a list `[a, b]`, a pair `(a, b)`, a map `{k: v}`, a text its quoted
// rendering, an optional `Some(v)` or `None`.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/wall_time.h"

namespace corvane::debug {

// The text in double quotes, with \" \\ \t \r \n \0 and \u{hex} escapes for the
// characters of the categories Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs (but the space) and
// for Grapheme_Extend characters.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// "5s", "1.5s", "250ms", "1.000001s", "0ns".
std::string duration_text(std::chrono::nanoseconds d);

// "SystemTime { tv_sec: S, tv_nsec: N }".
std::string wall_time(WallTime t);

inline std::string boolean(bool b) { return b ? "true" : "false"; }

struct Field {
  std::string_view name;
  std::string value;  // already rendered
};

// "Name { a: x, b: y }"; the name alone when there are no fields.
std::string record(std::string_view name, std::initializer_list<Field> fields);

// "Name(x, y)"; the name alone when there are no parts.
std::string tuple(std::string_view name, std::initializer_list<std::string> parts);

// "(a, b)".
std::string pair(std::string_view a, std::string_view b);

// "[x, y]" from a range, each element rendered by `render`.
template <class Range, class Render>
std::string list(const Range& items, Render render) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += render(item);
  }
  out += ']';
  return out;
}

// "{k: v, k2: v2}" from a range of key/value pairs.
template <class Range, class RenderKey, class RenderValue>
std::string map(const Range& entries, RenderKey render_key, RenderValue render_value) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) out += ", ";
    first = false;
    out += render_key(key);
    out += ": ";
    out += render_value(value);
  }
  out += '}';
  return out;
}

// "Some(x)" or "None".
template <class T, class Render>
std::string optional(const std::optional<T>& value, Render render) {
  if (!value) return "None";
  return "Some(" + render(*value) + ")";
}

}  // namespace corvane::debug
