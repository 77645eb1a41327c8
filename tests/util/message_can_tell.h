// Which planted passwords a message masker can tell from the words around them. A message
// keeps its words, so only a password that holds no space or "//" after an '@' of its own
// (‘see u:p@h and v:q@i’ is two URLs) and, where it holds a space, no separator between its
// last space and its first '@' (‘Error: see http://u:p@h’ is words and a URL) can be found
// in one. Control characters count as replaced by '.', as a message is masked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/redact.h"
#include "util/sanitize.h"

namespace corvane::testing {

inline bool message_can_tell(std::string_view password) {
  const std::string t = replace_control_chars(password);
  const std::size_t at = t.find('@');
  if (at != std::string::npos && (t.find(' ', at) != std::string::npos || t.find("//", at) != std::string::npos)) {
    return false;
  }
  const std::size_t space = t.rfind(' ', at);
  if (space == std::string::npos) return true;
  const std::size_t end = at == std::string::npos ? t.size() : at;
  return !find_credential_separator(std::string_view(t).substr(space + 1, end - space - 1)).found;
}

}  // namespace corvane::testing
