/*
 * String and debug forms of proxy credentials and endpoints. Passwords are shown only as present
 * or not, and a user name is cut where a credential separator begins.
 */
#include "proxy_endpoint.h"

#include "util/debug.h"
#include "util/redact.h"

namespace corvane {

std::string_view to_string(PasswordState s) {
  switch (s) {
    case PasswordState::Present: return "Present";
    case PasswordState::Absent: return "Absent";
    case PasswordState::NotRead: return "NotRead";
  }
  // Reached only for a value outside the enumerators.
  return "Absent";
}

ProxyAuth ProxyAuth::create(std::string_view username, std::optional<std::string_view> password) {
  return ProxyAuth{std::string(username),
                   password ? Password::present(std::string(*password)) : Password::absent()};
}

std::string debug_string(const ProxyAuth& a) {
  // A user name may itself hold "user:secret" (a decoded %3A, or an encoding that could
  // not be decoded): show only what precedes the separator.
  std::string name;
  if (const CredentialSeparator sep = find_credential_separator(a.username); sep.found) {
    // A ':' separator is one byte and is cut at; otherwise the separator is taken as three bytes
    // ending at sep.end. For "user:secret", end is 5 and username[4] is ':', so the cut is at 4
    // and the output is "user:***".
    const std::size_t cut = a.username[sep.end - 1] == ':' ? sep.end - 1 : sep.end - 3;
    name = a.username.substr(0, cut);
    name += ":***";
  } else {
    name = a.username;
  }
  // Absent and NotRead both print None; the password text is never read.
  const std::string password = a.password.state == PasswordState::Present ? "Some(\"***\")" : "None";
  return debug::record("ProxyAuth", {{"username", debug::quoted(name)}, {"password", password}});
}

std::string debug_string(const ProxyEndpoint& e) {
  // auth goes through debug_string(ProxyAuth), so an endpoint's rendering hides the password too.
  return debug::record(
      "ProxyEndpoint",
      {{"scheme_hint", debug::optional(e.scheme_hint, [](ProxyScheme s) { return std::string(debug_name(s)); })},
       {"host", debug_string(e.host)},
       {"port", std::to_string(e.port)},
       {"auth", debug::optional(e.auth, [](const ProxyAuth& a) { return debug_string(a); })}});
}

}  // namespace corvane
