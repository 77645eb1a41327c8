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
  if (!has_password && !in_user.found) return std::string(url.href());

  Url copy = url;
  bool ok = true;
  if (in_user.found) ok = copy.set_username(std::string(user.substr(0, in_user.end)) + "***");
  if (ok && has_password) ok = copy.set_password("***");
  // A URL that holds credentials always takes new ones; should it ever refuse, the text
  // masking still hides the password.
  if (!ok) return redact_userinfo(url.href());
  return std::string(copy.href());
}

}  // namespace corvane
