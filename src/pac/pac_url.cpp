#include "pac/pac_url.h"

#include <string_view>
#include <utility>

namespace corvane {

Url sanitize_pac_url(const Url& url) {
  Url copy = url;
  const bool user_cleared = copy.set_username("");
  copy.set_password("");

  // A URL written with "//" but an empty host refuses the user name setter; give it a
  // host for a moment so the credential setters run, then empty the host again. A file
  // URL refuses even then and keeps its text.
  const std::string_view after_scheme = url.href().substr(url.scheme().size());
  if (!user_cleared && after_scheme.starts_with("://")) {
    Url second = url;
    if (second.set_host("x") && second.set_username("") && second.set_password("") && second.set_host("")) {
      copy = std::move(second);
    }
  }

  copy.set_hash("");
  const std::string_view scheme = copy.scheme();
  if (scheme == "https" || scheme == "wss") {
    copy.set_pathname("/");
    copy.set_search("");
  }
  return copy;
}

}  // namespace corvane
