// Which planted passwords a message masker can tell from the words around them. A message
// keeps its words, so only a password that holds no "//" after an '@' of its own and, where
// it holds a space, no separator between its last space and the next '@' can be found in
// one: ‘see u:p@h and v:q@i’ is two URLs, ‘Error: see http://u:p@h’ is words and a URL,
// while ‘u:p@ss word@h’ and ‘u:1234 abcd@h’ are one password each. Control characters count
// as replaced by '.', as a message is masked.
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
  if (at != std::string::npos && t.find("//", at) != std::string::npos) return false;
  const std::size_t space = t.rfind(' ');
  if (space == std::string::npos) return true;
  const std::size_t next_at = t.find('@', space);
  const std::size_t end = next_at == std::string::npos ? t.size() : next_at;
  return !find_credential_separator(std::string_view(t).substr(space + 1, end - space - 1)).found;
}

}  // namespace corvane::testing
