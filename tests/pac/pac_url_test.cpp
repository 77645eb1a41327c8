#include "pac/pac_url.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(SanitizePacUrl, StripsWhatTheScriptMustNotSee) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"https://user:pass@host.example:8443/a/b?q=1#frag", "https://host.example:8443/"},
      {"http://user:pass@host.example:8080/a/b?q=1#frag", "http://host.example:8080/a/b?q=1"},
      {"wss://user:pass@host.example:9443/a/b?q=1#frag", "wss://host.example:9443/"},
      {"ws://user:pass@host.example:9080/a/b?q=1#frag", "ws://host.example:9080/a/b?q=1"},
      {"ftp://user:pass@host.example/pub/f?x#y", "ftp://host.example/pub/f?x"},
      {"https://user@host.example/", "https://host.example/"},
      {"https://host.example", "https://host.example/"},
      {"http://[::1]:8080/p#f", "http://[::1]:8080/p"},
      {"foo://user:pass@h/p?q#f", "foo://h/p?q"},
      {"file:///etc/hosts#f", "file:///etc/hosts"},
      {"mailto:a@b.example#f", "mailto:a@b.example"},
      {"data:text/plain,x#f", "data:text/plain,x"},
      // An empty host refuses the user name; the host is given and taken back around it.
      {"foo:///x?q#f", "foo:///x?q"},
      {"foo://#f", "foo://"},
      {"file://host.example/x?q#f", "file://host.example/x?q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Url url = Url::parse(c.in).value();
    const std::string before(url.href());
    const Url clean = sanitize_pac_url(url);
    EXPECT_EQ(clean.href(), c.out);
    EXPECT_EQ(clean.username(), "");
    EXPECT_EQ(clean.password(), "");
    // The argument is left as it was.
    EXPECT_EQ(url.href(), before);
  }
}

}  // namespace
}  // namespace corvane
