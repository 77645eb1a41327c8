#include "error.h"

#include <gtest/gtest.h>

#include <system_error>

namespace corvane {
namespace {

using namespace std::chrono_literals;

Url url(std::string_view text) {
  std::expected<Url, UrlError> u = Url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return std::move(*u);
}

RejectedValue rejected() {
  return RejectedValue{DiagnosticKind::InvalidProxyEndpoint, Origin::environment_variable("https_proxy"), "h:",
                       ProxyKind::Https};
}

struct Case {
  Error error;
  std::string_view display;
  std::string_view code;
  std::string_view debug;
};

std::vector<Case> cases() {
  using namespace errors;
  const std::error_code enoent = std::make_error_code(std::errc::no_such_file_or_directory);
  return {
      {InvalidProxyServer{"http://h:99999", "invalid port: 5-digit number is out of the 0-65535 range"},
       R"(invalid proxy server specification "http://h:99999": invalid port: 5-digit number is out of the 0-65535 range)",
       "ERR_INVALID_PROXY_SERVER",
       R"(InvalidProxyServer { input: "http://h:99999", reason: "invalid port: 5-digit number is out of the 0-65535 range" })"},
      {InvalidBypassPattern{"a\"b\nc", "bad"}, R"(invalid bypass pattern "a\"b\nc": bad)",
       "ERR_INVALID_BYPASS_PATTERN", R"(InvalidBypassPattern { input: "a\"b\nc", reason: "bad" })"},
      {InvalidProxyUrl{"http://[x", UrlError::InvalidIpv6Address},
       R"(invalid proxy URL "http://[x": invalid IPv6 address)", "ERR_INVALID_PROXY_URL",
       R"(InvalidProxyUrl { input: "http://[x", source: InvalidIpv6Address })"},
      {InvalidProxyUrl{"x", UrlError::SetHostOnCannotBeABaseUrl},
       "invalid proxy URL \"x\": a cannot-be-a-base URL doesn\u2019t have a host to set", "ERR_INVALID_PROXY_URL",
       R"(InvalidProxyUrl { input: "x", source: SetHostOnCannotBeABaseUrl })"},
      {UnsupportedProxyScheme{"ftp"}, R"(unsupported proxy scheme "ftp")", "ERR_UNSUPPORTED_PROXY_SCHEME",
       R"(UnsupportedProxyScheme("ftp"))"},
      {CgiHttpProxy{"HTTP_PROXY"}, "refusing to use HTTP_PROXY value in CGI environment", "ERR_CGI_HTTP_PROXY",
       R"(CgiHttpProxy { variable: "HTTP_PROXY" })"},
      {Error::io("creating the kioslaverc watcher", enoent), "creating the kioslaverc watcher", "ERR_IO",
       R"(Io { context: "creating the kioslaverc watcher", source: Os { code: 2, message: "No such file or directory" } })"},
      {Error::io("parsing /etc/xdg/kioslaverc", std::make_error_code(std::errc::invalid_argument),
                 "line 3:1: Key cannot be empty"),
       "parsing /etc/xdg/kioslaverc", "ERR_IO",
       R"(Io { context: "parsing /etc/xdg/kioslaverc", source: Custom { code: 22, message: "line 3:1: Key cannot be empty" } })"},
      {Sandboxed{"Flatpak", "no portal"}, "running inside a Flatpak sandbox: no portal", "ERR_SANDBOXED",
       R"(Sandboxed { sandbox: "Flatpak", reason: "no portal" })"},
      {Unsupported{}, "watching the system proxy configuration is not supported on this platform", "ERR_UNSUPPORTED",
       "Unsupported"},
      {PacNotSupported{"pac-inline"},
       "resolving this URL requires evaluating a proxy auto-config script (pac-inline)", "ERR_PAC_NOT_SUPPORTED",
       R"(PacNotSupported { mode: "pac-inline" })"},
      {ProxyEntryUnusable{ProxyKind::Https, rejected()},
       "the configured https proxy could not be used and nothing else covers this request",
       "ERR_PROXY_ENTRY_UNUSABLE",
       R"(ProxyEntryUnusable { scheme: Https, rejected: RejectedValue { kind: InvalidProxyEndpoint, source: EnvironmentVariable("https_proxy"), redacted_input: "h:", scheme: Some(Https) } })"},
      {PacFetchRequired{url("http://alice:s3cret@pac.corp.lan/proxy.pac")},
       "the PAC script at http://alice:***@pac.corp.lan/proxy.pac must be fetched by the caller before it can be "
       "evaluated",
       "ERR_PAC_FETCH_REQUIRED", "PacFetchRequired { url: http://alice:***@pac.corp.lan/proxy.pac }"},
      {PacEvaluation{"ReferenceError: x is not defined"}, "PAC evaluation failed: ReferenceError: x is not defined",
       "ERR_PAC_EVALUATION", R"(PacEvaluation { reason: "ReferenceError: x is not defined" })"},
      {PacTimeout{5s}, "PAC evaluation exceeded its 5s budget", "ERR_PAC_TIMEOUT", "PacTimeout { timeout: 5s }"},
      {PacTimeout{1500ms}, "PAC evaluation exceeded its 1.5s budget", "ERR_PAC_TIMEOUT",
       "PacTimeout { timeout: 1.5s }"},
      {PacSaturated{250ms, 8}, "no PAC evaluation slot came free within 250ms (8 still running)", "ERR_PAC_SATURATED",
       "PacSaturated { timeout: 250ms, limit: 8 }"},
      {PacInvalidResult{"PROXY\t"}, R"(PAC script returned no usable proxy candidate: "PROXY\t")",
       "ERR_PAC_INVALID_RESULT", R"(PacInvalidResult { result: "PROXY\t" })"},
      {PacEngineUnavailable{},
       "no PAC JavaScript engine is enabled; build with `pac-quickjs` (not on Android or iOS), or attach a native "
       "resolver through `pac::PacResolver`",
       "ERR_PAC_ENGINE_UNAVAILABLE", "PacEngineUnavailable"},
  };
}

TEST(Error, DisplayCodeAndDebugOfEveryVariant) {
  std::vector<bool> seen(std::variant_size_v<Error::Value>, false);
  for (const Case& c : cases()) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(debug_string(c.error), c.debug);
    seen[c.error.value().index()] = true;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i << " has no case";
}

TEST(Error, PacUrlShowsItsHostWhenThePathHoldsAnAt) {
  const Error e = errors::PacFetchRequired{url("http://u:p@pac.corp/x@y.pac")};
  EXPECT_EQ(e.to_string(),
            "the PAC script at http://u:***@pac.corp/x@y.pac must be fetched by the caller before it can be evaluated");
  EXPECT_EQ(debug_string(e), "PacFetchRequired { url: http://u:***@pac.corp/x@y.pac }");
}

TEST(Error, CodesFollowVariantOrder) {
  constexpr std::string_view codes[] = {
      "ERR_INVALID_PROXY_SERVER", "ERR_INVALID_BYPASS_PATTERN", "ERR_INVALID_PROXY_URL",
      "ERR_UNSUPPORTED_PROXY_SCHEME", "ERR_CGI_HTTP_PROXY", "ERR_IO", "ERR_SANDBOXED", "ERR_UNSUPPORTED",
      "ERR_PAC_NOT_SUPPORTED", "ERR_PROXY_ENTRY_UNUSABLE", "ERR_PAC_FETCH_REQUIRED", "ERR_PAC_EVALUATION",
      "ERR_PAC_TIMEOUT", "ERR_PAC_SATURATED", "ERR_PAC_INVALID_RESULT", "ERR_PAC_ENGINE_UNAVAILABLE"};
  for (const Case& c : cases()) EXPECT_EQ(c.error.code(), codes[c.error.value().index()]);
}

TEST(Error, SourceIsTheUnderlyingCauseOnlyForUrlAndIo) {
  const std::error_code eacces = std::make_error_code(std::errc::permission_denied);
  const Error io = Error::io("watching", eacces);
  ASSERT_TRUE(io.source().has_value());
  EXPECT_EQ(std::get<std::error_code>(*io.source()), eacces);
  EXPECT_EQ(io.to_string(), "watching");  // the cause is not part of the display text

  const Error bad_url = errors::InvalidProxyUrl{"x", UrlError::RelativeUrlWithoutBase};
  ASSERT_TRUE(bad_url.source().has_value());
  EXPECT_EQ(std::get<UrlError>(*bad_url.source()), UrlError::RelativeUrlWithoutBase);

  for (const Case& c : cases()) {
    const bool has_cause = c.error.get<errors::Io>() != nullptr || c.error.get<errors::InvalidProxyUrl>() != nullptr;
    EXPECT_EQ(c.error.source().has_value(), has_cause) << c.code;
  }
}

TEST(Error, IoCopiesTheContext) {
  std::string context = "reading /etc/x";
  const Error e = Error::io(context, std::error_code(5, std::generic_category()));
  context[0] = 'X';
  ASSERT_NE(e.get<errors::Io>(), nullptr);
  EXPECT_EQ(e.get<errors::Io>()->context, "reading /etc/x");
  EXPECT_EQ(e.get<errors::Io>()->source.value(), 5);
}

TEST(Error, InvalidBypassPatternStoresTheEntryRedacted) {
  const Error masked = Error::invalid_bypass_pattern("http://alice:s3cret@host", "bad entry");
  ASSERT_NE(masked.get<errors::InvalidBypassPattern>(), nullptr);
  EXPECT_EQ(masked.get<errors::InvalidBypassPattern>()->input, "http://alice:***@host");
  EXPECT_EQ(masked.get<errors::InvalidBypassPattern>()->reason, "bad entry");
  EXPECT_EQ(masked.to_string(), R"(invalid bypass pattern "http://alice:***@host": bad entry)");

  const Error withheld = Error::invalid_bypass_pattern("alice:s3cret", std::string("why"));
  EXPECT_EQ(withheld.to_string(),
            R"(invalid bypass pattern "<12 characters, withheld: it may hold a user:password fragment>": why)");
  EXPECT_EQ(withheld.code(), "ERR_INVALID_BYPASS_PATTERN");
}

TEST(Error, EqualityAndCopy) {
  const Error a = errors::InvalidProxyServer{"x", "y"};
  Error b = a;
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Error(errors::InvalidBypassPattern{"x", "y"}));
  EXPECT_NE(a, Error(errors::InvalidProxyServer{"x", "z"}));
  EXPECT_EQ(Error(errors::Unsupported{}), Error(errors::Unsupported{}));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(Error, LeadingStoreNamesWhatFailedAndKeepsTheCause) {
  const std::string explanation =
      "this is the leading Linux desktop store (either the store belonging to the desktop XDG_CURRENT_DESKTOP says "
      "is actually running, or, when that desktop's store is not compiled into this build, the store that inherits "
      "the position), so there is no other source left to notice a later change with; set "
      "WatchOptions::poll_interval to fall back to polling and continue anyway";
  const std::error_code emfile = std::make_error_code(std::errc::too_many_files_open);

  // An Io cause: its code and message stay the source.
  const Error os = Error::leading_store("watching kioslaverc for changes",
                                        Error::io("creating the kioslaverc watcher", emfile));
  EXPECT_EQ(os.code(), "ERR_IO");
  EXPECT_EQ(os.to_string(),
            "watching kioslaverc for changes failed (creating the kioslaverc watcher), and " + explanation);
  EXPECT_EQ(std::get<std::error_code>(*os.source()), emfile);
  EXPECT_EQ(os.get<errors::Io>()->source_message, "");

  const Error custom = Error::leading_store(
      "starting the GSettings change subscription",
      Error::io("subscribing to org.gnome.system.proxy", std::make_error_code(std::errc::io_error),
                "GLib is not installed"));
  EXPECT_EQ(custom.to_string(), "starting the GSettings change subscription failed (subscribing to "
                                "org.gnome.system.proxy), and " + explanation);
  EXPECT_EQ(custom.get<errors::Io>()->source_message, "GLib is not installed");

  // Any other cause: its display text is the source's message.
  const Error other = Error::leading_store("watching", Error(errors::Unsupported{}));
  EXPECT_EQ(other.code(), "ERR_IO");
  EXPECT_EQ(other.get<errors::Io>()->source_message, Error(errors::Unsupported{}).to_string());
}

}  // namespace
}  // namespace corvane
