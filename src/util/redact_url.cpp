#include "util/redact_url.h"

#include <string_view>

#include "util/redact.h"

namespace corvane {

std::string redact_url(const Url& url) {
  // The serialised user name holds a ':' only as "%3A", which the text masking also
  // takes for a separator.
  const std::string_view user = url.username();
  const CredentialSeparator in_user = find_credential_separator(user);
  const bool has_password = !url.password().empty();

  Url copy = url;
  bool ok = true;
  if (in_user.found) ok = copy.set_username(std::string(user.substr(0, in_user.end)) + "***");
  if (ok && has_password) ok = copy.set_password("***");
  // A URL that holds credentials always takes new ones; should it ever refuse, the text
  // masking still hides the password.
  if (!ok) return mask_passwords(url.href());

  // What follows the user information is masked as text: a password written with an
  // unencoded '/', '?' or '#' ends the authority early, so the parser reads part of it as
  // a host and a port and the rest as a path ("http://user:12/34@pac.corp/x.pac").
  // Without "//" the scheme's ':' may as well be the separator of a user name and a
  // password ("x:secret@h"), so the whole text is masked then.
  const std::string_view href = copy.href();
  std::size_t head = copy.scheme().size() + 1;
  if (!href.substr(head).starts_with("//")) return mask_passwords(href);
  head += 2;
  if (!copy.username().empty() || !copy.password().empty()) head = href.find('@', head) + 1;
  return std::string(href.substr(0, head)) + mask_passwords(href.substr(head));
}

}  // namespace corvane
