/*
 * Builds the shared fuzz input and checks shown text for leaks. read_input reads the mode byte,
 * then either takes the rest as text or splits it into fields and assembles a credential-shaped
 * text around a password built by password(). That password carries the marker '~' every three
 * characters, while without_marker keeps '~' out of everything else. check_shown then looks for
 * any 4-character piece of the password.
 */
#include "fuzz_input.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/unicode.h"

namespace corvane::fuzz {
namespace {

constexpr char kMarker = '~';

// There is always at least one field: empty text gives one empty field, and "a\x1fb" gives "a" and
// "b".
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t cut = text.find('\x1f');
    fields.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return fields;
}

// No marker, and no escape that decodes to one.
std::string without_marker(std::string_view text) {
  // The lossy conversion comes first. The replacements below swap one ASCII byte for another, so
  // the result stays valid UTF-8.
  std::string out = unicode::to_valid_utf8_lossy(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == kMarker) out[i] = '-';
    // "%7E" or "%7e" becomes "_7E" or "_7e", so no percent escape decodes to the marker. The i + 2
    // bound checks that both following bytes exist.
    if (out[i] == '%' && i + 2 < out.size() && out[i + 1] == '7' && (out[i + 2] == 'E' || out[i + 2] == 'e')) {
      out[i] = '_';
    }
  }
  return out;
}

std::string user_name(std::string_view text) {
  std::string out = without_marker(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '@' || c == ':') c = '_';
    // "%3A" or "%3a" loses its '%' as well, so no escaped ':' can end the user name early.
    if (c == '%' && i + 2 < out.size() && out[i + 1] == '3' && (out[i + 2] == 'A' || out[i + 2] == 'a')) c = '_';
  }
  return out;
}

std::string password(std::string_view raw, std::string_view excludes, bool at_then_space) {
  const std::string text = unicode::to_valid_utf8_lossy(raw);
  std::vector<std::string> chars;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // decode moves pos past one code point, so each element of chars is one whole character.
    unicode::decode(text, pos);
    chars.push_back(text.substr(start, pos - start));
  }
  while (chars.size() < 3) chars.emplace_back("x");
  if (at_then_space) {
    // An '@' a third of the way in and a space two thirds of the way in.
    chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(2 * chars.size() / 3), " ");
    chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(chars.size() / 3), "@");
  }
  for (std::string& c : chars) {
    // Only single-byte characters are compared, so multibyte ones pass unchanged, while an
    // inserted '@' or space that is excluded also becomes '.'.
    if (c.size() == 1 && (c[0] == kMarker || excludes.find(c[0]) != std::string_view::npos)) c = ".";
  }
  std::string out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // "abcdef" becomes "~abc~def~". No run of four characters avoids a marker.
    if (i % 3 == 0) out += kMarker;
    out += chars[i];
  }
  out += kMarker;
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Input read_input(const std::uint8_t* data, std::size_t size, PlantRules rules) {
  Input input;
  // An empty input yields empty text, no password and variant 0.
  if (size == 0) return input;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // Bits 1 and 2 give the variant: a mode byte of 0x07 is variant 3 with a password planted.
  input.variant = (data[0] >> 1) & 3u;
  if ((data[0] & 1u) == 0) {
    input.text = bytes;
    return input;
  }
  const std::vector<std::string_view> f = split_fields(bytes);
  const auto field = [&f](std::size_t i) { return i < f.size() ? f[i] : std::string_view{}; };
  input.password = password(field(3), rules.password_excludes, (data[0] & 8u) != 0);
  // The low bit of the separator field's first byte chooses "%3A", and an empty field chooses ":".
  const bool encoded = !field(2).empty() && (static_cast<unsigned char>(field(2)[0]) & 1u);
  std::string prefix = without_marker(field(0));
  std::string user = user_name(field(1));
  for (std::string* part : {&prefix, &user}) {
    for (char& c : *part) {
      // prefix_excludes applies after the marker and user-name rules, so it can only narrow them
      // further.
      if (rules.prefix_excludes.find(c) != std::string_view::npos) c = '_';
    }
  }
  input.text = prefix + user + (encoded ? "%3A" : ":") + input.password + "@" +
               without_marker(field(4));
  return input;
}

void fail(std::string_view what, std::string_view detail) {
  // Bytes below 0x20 (but the line feed) as \xNN, so that the report stays readable.
  std::string shown;
  for (const char c : detail) {
    const auto b = static_cast<unsigned char>(c);
    // Every control byte but the line feed is shown as \xNN. A carriage return, for example,
    // appears as \x0d.
    if (b < 0x20 && c != '\n') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", b);
      shown += escape;
    } else {
      shown += c;
    }
  }
  std::fprintf(stderr, "\n==== fuzz invariant broken: %.*s\n%s\n", static_cast<int>(what.size()), what.data(),
               shown.c_str());
  std::abort();
}

void check_shown(const Input& input, std::string_view shown, std::string_view what) {
  if (!unicode::is_valid_utf8(shown)) fail(what, "not valid UTF-8: " + std::string(shown));
  // Without a planted password only the UTF-8 check applies.
  if (input.password.empty()) return;
  const std::string lower = ascii_lower(shown);
  // Every piece of four characters.
  std::vector<std::size_t> starts;
  // The start of every code point is collected, plus the end, so starts[i] to starts[i + 4] spans
  // exactly four characters.
  for (std::size_t pos = 0; pos < input.password.size();) {
    starts.push_back(pos);
    unicode::decode(input.password, pos);
  }
  starts.push_back(input.password.size());
  // For a password of k characters, starts holds k + 1 entries, giving the pieces i = 0 to k - 4.
  for (std::size_t i = 0; i + 4 < starts.size(); ++i) {
    // Both sides are lowered, so a rendering that changes ASCII case still matches. Non-ASCII case
    // is compared as it stands.
    const std::string piece = ascii_lower(std::string_view(input.password).substr(starts[i], starts[i + 4] - starts[i]));
    if (lower.find(piece) != std::string::npos) {
      fail(what, "shows the piece \"" + piece + "\" of the password\n  input: " + input.text +
                     "\n  shown: " + std::string(shown));
    }
  }
}

}  // namespace corvane::fuzz
