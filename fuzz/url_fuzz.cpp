// The URL layer on any text: parsing is total, a serialisation parses back to itself, the
// request URL a PAC script sees carries no credentials and reads back the same, and the
// masked form of a URL shows no piece of a planted password.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "pac/pac_url.h"
#include "util/percent.h"
#include "util/redact_url.h"
#include "util/url.h"

namespace {

void check_round_trip(const corvane::Url& url, std::string_view what) {
  const std::string href(url.href());
  const auto again = corvane::Url::parse(href);
  if (!again) corvane::fuzz::fail(what, "serialisation does not parse: " + href);
  if (again->href() != href) {
    corvane::fuzz::fail(what, "serialisation changes: " + href + " -> " + std::string(again->href()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  // Planted credentials must stand in the authority: nothing before or in them ends it.
  fuzz::Input input = fuzz::read_input(data, size, {.password_excludes = "/?#\\", .prefix_excludes = "/?#\\"});
  if (input.variant == 3) {
    (void)parse_url_host(input.text);
    return 0;
  }
  // Variants 1 and 2 put a scheme in front, so the planted credentials sit in an authority.
  std::string text = input.text;
  if (input.variant == 1) text = "http://" + text;
  if (input.variant == 2) text = "socks5://" + text;
  // Without a scheme of the harness's, the text may make anything a path.
  if (input.variant == 0) input.password.clear();

  const auto url = Url::parse(text);
  if (!url) return 0;
  check_round_trip(*url, "URL");

  const std::string shown = redact_url(*url);
  fuzz::check_shown(input, shown, "masked URL");
  // The URL holds the password percent-encoded; decoded, it must still not show.
  fuzz::check_shown(input, percent_decode_utf8(shown), "masked URL, decoded");

  const Url request = sanitize_pac_url(*url);
  check_round_trip(request, "request URL for PAC");
  if (!request.username().empty() || !request.password().empty()) {
    fuzz::fail("request URL for PAC", "keeps credentials: " + std::string(request.href()));
  }
  return 0;
}
