#include "util/sanitize.h"

#include "util/redact.h"
#include "util/unicode.h"

namespace corvane {
namespace {

constexpr std::size_t kMessageLimit = 256;  // characters
constexpr std::size_t npos = std::string_view::npos;

// Whether a password may begin in `text`: it holds a separator other than the ':' of a
// word's first "://".
bool password_may_begin(std::string_view text) { return earliest_password_start(text, text.size()) != npos; }

// Whether masking finds a password in `part`, the user information before an '@' taken
// from where masking starts it (past a leading "scheme://" with no separator before it).
bool masking_finds_password(std::string_view part) {
  std::size_t user = 0;
  const std::size_t scheme = part.find("://");
  if (scheme != npos && !find_credential_separator(part.substr(0, scheme)).found) user = scheme + 3;
  return find_credential_separator(part.substr(user)).found;
}

// Whether redact_userinfo would leave a piece of a password in view in `text` (a text
// without control characters, so the space is its only segment break). Masking takes a
// user information to start after the last space before its '@'. A password that holds a
// space therefore shows when that last part holds no separator while a password may have
// begun before it: after an earlier separator in the same stretch (‘u:1234 abcd@h’), or
// before an earlier '@', which then belongs to that password (‘u:p@ss word@h’). So does
// a password that holds an '@' and, after it, a "//" with no separator behind it
// (‘u:P@ss//w0rd@h’): the "//" makes the first '@' end a user information of its own. A
// last part with a separator of its own starts a user information: ‘see u:p@h and
// v:q@i’ reads as two URLs, and so it is masked.
bool leaves_password_in_view(std::string_view text) {
  const std::size_t first_password = earliest_password_start(text, text.size());
  if (first_password == npos) return false;
  // An '@' before the first separator ends no password.
  const std::size_t earlier = text.rfind('@', first_password - 1);
  std::size_t after_previous = earlier == npos ? 0 : earlier + 1;  // just past the previous '@'
  for (std::size_t at = text.find('@', first_password); at != npos; at = text.find('@', at + 1)) {
    const std::string_view between = text.substr(after_previous, at - after_previous);
    // The previous '@' lies where a password may run: it may be one of its characters.
    const bool password_open = after_previous > first_password;
    if (const std::size_t space = between.rfind(' '); space != npos) {
      if (!masking_finds_password(between.substr(space + 1)) &&
          (password_open || password_may_begin(between.substr(0, space)))) {
        return true;
      }
    } else if (password_open && between.find("//") != npos && !find_credential_separator(between).found) {
      return true;
    }
    after_previous = at + 1;
  }
  return false;
}

// The first 256 characters of `masked`, with "…" when it was longer.
std::string cut(std::string_view masked) {
  const std::size_t end = unicode::offset_of_char(masked, kMessageLimit);
  std::string out = replace_control_chars(masked.substr(0, end));
  if (end < masked.size()) out += "\u2026";
  return out;
}

}  // namespace

std::string replace_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = unicode::decode(text, pos);
    if (unicode::is_control(cp)) {
      out += '.';
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string sanitize_message(std::string_view text) {
  // Foreign text may be any bytes; the message must be text. Tabs and line feeds are gone
  // before masking, so only spaces end a segment there.
  const std::string plain = replace_control_chars(unicode::to_valid_utf8_lossy(text));
  if (!leaves_password_in_view(plain)) {
    std::string out = cut(redact_userinfo(plain));
    // Masking that drops a "//" between two '@', or the cut, can leave a text that masks
    // differently again; such a message takes the broad masking below, so that
    // sanitising a sanitised message changes nothing.
    if (redact_userinfo(out) == out && !leaves_password_in_view(out)) return out;
  }
  // Everything from the first place a password could begin up to the last '@' as one "***".
  return cut(mask_passwords(plain));
}

}  // namespace corvane
