#include "util/redact_url.h"

#include <gtest/gtest.h>

#include <string_view>

namespace corvane {
namespace {

TEST(RedactUrl, MasksThePasswordFieldAndKeepsTheRest) {
  struct Case {
    std::string_view url;
    std::string_view shown;
  };
  const Case cases[] = {
      {"http://pac.corp/proxy.pac", "http://pac.corp/proxy.pac"},
      {"http://alice@pac.corp/proxy.pac", "http://alice@pac.corp/proxy.pac"},
      {"http://alice:s3cret@pac.corp/proxy.pac", "http://alice:***@pac.corp/proxy.pac"},
      // '@' in the path, the query or the fragment: the host stays in view.
      {"http://u:p@pac.corp/x@y.pac", "http://u:***@pac.corp/x@y.pac"},
      {"http://u:p@pac.corp/a?b=c@d#e@f", "http://u:***@pac.corp/a?b=c@d#e@f"},
      // A password holding '@', '/', ':' or a blank is encoded in the URL and masked whole.
      {"http://u:P%40ss%2F%2Fw0rd@proxy:8080/", "http://u:***@proxy:8080/"},
      {"http://u:a:b c@h/", "http://u:***@h/"},
      // An encoded ':' in the user name: what follows it is masked too.
      {"http://alice%3Asecret@h/", "http://alice%3A***@h/"},
      {"http://alice%3asecret:pw@h/", "http://alice%3a***:***@h/"},
      {"http://:pw@h/", "http://:***@h/"},
      {"file:///etc/proxy.pac", "file:///etc/proxy.pac"},
      // A password with an unencoded '/' ends the authority early: the parser reads a host
      // and a port, and the rest of the password as the path. Masked as text.
      {"http://user:12/34@pac.corp/x.pac", "http://user:***@pac.corp/x.pac"},
      {"http://u:p@h:8080/a@b", "http://u:***@h:***@b"},
      {"http://pac.corp/a?x=u:p@q", "http://pac.corp/a?x=u:***@q"},
      // Without "//" the scheme's ':' may be the separator itself.
      {"mailto:u:p@h", "mailto:***@h"},
      {"x:secret@h", "x:***@h"},
  };
  for (const Case& c : cases) {
    const auto url = Url::parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(redact_url(*url), c.shown) << c.url;
  }
}

}  // namespace
}  // namespace corvane
